// Thomas Wang's 32-bit integer hash and the probe stride shared by the engine's
// open-addressing tables. The stride is odd, so from any slot a probe run visits every slot of
// a power-of-two table once.
#pragma once

#include <cstdint>

inline uint32_t wangHash(uint32_t x) {
    x += ~(x << 15);
    x ^= x >> 10;
    x += x << 3;
    x ^= x >> 6;
    x += ~(x << 11);
    x ^= x >> 16;
    return x;
}

constexpr uint32_t kProbeStride = 0x9E3779B1u;
