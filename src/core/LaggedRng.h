// Additive lagged random generator (55 words, lags 24 and 55) with a 256-entry output shuffle.
//
// Ownership: plain value; the process-wide instance behind randomSeed/randomNext is never
// destroyed. Threads: an instance is used by one thread at a time; randomSeed/randomNext are
// for the mesh partitioning on the stepping thread only.
// Layout: word 0 unused, words 1-55 the state, 56-311 the shuffle table, 312 the last output,
// 313 and 314 the lag indices j and k. All arithmetic is modulo 2^32.
#pragma once

#include <cstdint>

class LaggedRng {
public:
    LaggedRng() = default;
    explicit LaggedRng(uint32_t s) { seed(s); }

    void seed(uint32_t s);
    // The basic lagged step, without the shuffle table.
    uint32_t next();
    uint32_t nextShuffled();

    static constexpr int kWords = 315;

private:
    uint32_t w_[kWords] = {};
};
static_assert(sizeof(LaggedRng) == 315 * 4);

void randomSeed(uint32_t s);
// nextShuffled() of the process-wide instance, seeded with 1 when randomSeed was never called.
uint32_t randomNext();
