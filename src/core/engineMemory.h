// The engine allocator front end: every engine block goes through the root's replaceable
// callbacks with a category label; failures are journalled in the capture log.
//
// Ownership: a block belongs to whoever requested it and goes back through engineFree (which
// uses the free callback installed at the time of release).
// Threads: every function may be called from worker tasks at once; the host's callbacks must
// be thread-safe (the defaults are).
#pragma once

#include <cstdint>
#include <new>

#include "zel.h"

// Null on failure (error 2 set), after the text record "malloc returned NULL, size=%d, alignment=%d,
// category=%s" and a flush.
void* engineAlloc(uint64_t size, uint64_t alignment, const char* category);
void* engineRealloc(void* p, uint64_t size);
bool engineMallocTest(uint64_t size, uint64_t alignment, const char* label);
// Size of an estimated memory test: n x the root's test factor (single precision, truncated
// toward zero) plus its extra bytes. A result not above 0 means: run no test.
int64_t scaledMallocTestSize(uint64_t n);

// Memory-test sizes, in bytes, asked under the label named beside each. Fixed by the interface:
// a host's memory-test callback sees each size with its label and may budget by them.
constexpr uint64_t kMemoryTestCreateObject = 0x10000;       // "MallocTest_Scene_CreateObject"
constexpr uint64_t kMemoryTestPartitionMeshes = 0x100000;   // "MallocTest_Scene_partitionMeshes"
constexpr uint64_t kMemoryTestLazyDelete = 0x10000;         // "MallocTest_Scene_lazyDelete"
constexpr uint64_t kMemoryTestComputeMeshNumbers = 0x10000; // "MallocTest_Scene_solverComputeMeshNumbers"
constexpr uint64_t kMemoryTestGlue = 4256;                  // the glue calls, scaled like the estimates
constexpr double kMemoryTestBuildCollider = 65536.0;        // "MallocTest_Scene_buildCollider", scaled
// "MallocTest_Scene_findIslandsObject", scaled: (nodes + kSlack) x kPerNode.
constexpr double kMemoryTestFindIslandsPerNode = 256.0;
constexpr double kMemoryTestFindIslandsSlack = 32.0;
// "MallocTest_Scene_islandInitialize", scaled: (tetrahedra + nodes) x kPerElement + kBase.
constexpr double kMemoryTestIslandPerElement = 359.0;
constexpr double kMemoryTestIslandBase = 25555.0;

// Typed helpers for engine records.
template <class T>
T* engineAllocArray(uint64_t count, const char* category = nullptr) {
    return static_cast<T*>(engineAlloc(count * sizeof(T), alignof(T) < 16 ? alignof(T) : 16, category));
}

// A record's side block made on first use: `slot` if it is set, otherwise a new T(args...) in a
// block labelled `category`, stored in `slot`; null (error 2 set by engineAlloc) when refused.
template <class T, class... Args>
T* ensureEngineBlock(T*& slot, const char* category, const Args&... args) {
    if (slot) return slot;
    void* block = engineAlloc(sizeof(T), 16, category);
    if (block) slot = new (block) T(args...);
    return slot;
}

// Blocks handed out by the front end and not yet given back (for the allocator swap guard).
int64_t engineLiveBlocks();

// Between Steps: while the root's free callback is the default one (the C runtime's allocator),
// hands the whole free pages in the runtime's heaps back to the system. The short-lived blocks of
// the Steps (the contact records and tables of an impact, made by the collision workers in their
// threads' heaps and freed by the stepping thread) otherwise stay resident as free space
// (docs/step.md). A host's own callbacks
// manage their own heap: nothing is done then.
void engineReleaseFreePages();

// The root's default callbacks: the C runtime's allocator (16-byte aligned blocks).
void* defaultMalloc(uint64_t size, uint64_t alignment, const char* category);
void defaultFree(void* p);
void* defaultRealloc(void* p, uint64_t size);
bool defaultMallocTest(uint64_t size, uint64_t alignment, const char* category);

// Host-style aligned allocators used by the root self-test. The offset to the runtime block is
// kept as a 32-bit int just before the returned address; alignments below 4 are raised to 4 so
// that it never lies in front of the runtime block. alignedRealloc moves the contents into a
// fresh aligned block instead of resizing the shifted block in place.
void* alignedMalloc(uint64_t size, uint64_t alignment, const char* category);
void alignedFree(void* p);
void* alignedRealloc(void* p, uint64_t size);
