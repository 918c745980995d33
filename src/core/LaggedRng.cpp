/*
 * Produces random words by adding pairs from a 55-word ring, then shuffles them through a table.
 * Seeding must come first, as it sets the ring indices.
 */
#include "core/LaggedRng.h"

namespace {
constexpr int kState = 1, kShuffle = 56, kLast = 312, kJ = 313, kK = 314;
}

uint32_t LaggedRng::next() {
    uint32_t& j = w_[kJ];
    uint32_t& k = w_[kK];
    j = (j == 1) ? 55 : j - 1;
    k = (k == 1) ? 55 : k - 1;
    w_[kState - 1 + k] += w_[kState - 1 + j];
    return w_[kState - 1 + k];
}

void LaggedRng::seed(uint32_t s) {
    uint32_t* x = w_ + kState - 1; // x[1..55]
    // The fixed 1 keeps the state from being all even, even for seed 0 (1, 0, 1, 1, 2, ...).
    x[1] = 1;
    x[2] = s;
    for (int i = 3; i <= 55; ++i) x[i] = x[i - 2] + x[i - 1];
    w_[kJ] = 24;
    w_[kK] = 55;
    for (int i = 0; i < 256; ++i) next();
    for (int i = 255; i >= 0; --i) w_[kShuffle + i] = next();
    w_[kLast] = next();
}

uint32_t LaggedRng::nextShuffled() {
    // The top 8 bits of the previous output pick one of 256 entries, which is returned and
    // replaced by a fresh word.
    uint32_t i = w_[kLast] >> 24;
    uint32_t out = w_[kShuffle + i];
    w_[kShuffle + i] = next();
    w_[kLast] = out;
    return out;
}

namespace {
LaggedRng* gRandom = nullptr; // never destroyed
}

void randomSeed(uint32_t s) {
    if (!gRandom) gRandom = new LaggedRng;
    gRandom->seed(s);
}

uint32_t randomNext() {
    if (!gRandom) randomSeed(1);
    return gRandom->nextShuffled();
}
