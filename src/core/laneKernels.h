// Four-lane double vectors (GCC vector extension) for the engine's hottest loops, and the
// attribute that builds a kernel twice, for AVX2 and for the baseline processor, picked once when
// the library loads. Every lane is computed by exactly the operations, in the order, of the plain
// scalar expression it replaces, and the build never fuses a multiply and an add, so a kernel
// written with lanes gives the scalar bits whatever width the processor runs it at.
//
// Ownership: types and attributes only. Threads: any.
// The ThreadSanitizer build defines ZEL_NO_TARGET_CLONES and keeps the baseline kernels only.
#pragma once

#include <cstdint>

using Lanes = double __attribute__((vector_size(32)));
using LaneBits = int64_t __attribute__((vector_size(32))); // a comparison's result, or a lane's bits

#ifdef ZEL_NO_TARGET_CLONES
#define ZEL_LANE_KERNEL
#else
#define ZEL_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
#endif
#define ZEL_LANE_INLINE [[gnu::always_inline]] inline
