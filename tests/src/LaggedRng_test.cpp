/*
 * Checks that a seeded generator repeats its sequence, that the process-wide one starts as if
 * seeded with 1 and can be reseeded, and that the raw output follows a lagged sum replayed by
 * hand.
 */
#include <gtest/gtest.h>

#include "core/LaggedRng.h"

TEST(LaggedRng, SameSeedSameSequence) {
    LaggedRng a(4321), b(4321), c(4322);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        uint32_t x = a.nextShuffled();
        EXPECT_EQ(x, b.nextShuffled());
        differs |= x != c.nextShuffled();
    }
    EXPECT_TRUE(differs);
}

TEST(LaggedRng, ProcessInstanceDefaultsToSeedOne) {
    LaggedRng one(1);
    // Holds only while nothing earlier in the process has drawn from or reseeded the shared
    // generator.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(randomNext(), one.nextShuffled());
    randomSeed(4321);
    LaggedRng reseeded(4321);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(randomNext(), reseeded.nextShuffled());
}

TEST(LaggedRng, BasicStepFollowsTheLags) {
    // Replaying the recurrence by hand: x[k] += x[j] with j, k running down from 24 and 55.
    uint32_t x[56];
    x[1] = 1;
    x[2] = 5;
    for (int i = 3; i <= 55; ++i) x[i] = x[i - 2] + x[i - 1];
    int j = 24, k = 55;
    auto step = [&] {
        j = j == 1 ? 55 : j - 1;
        k = k == 1 ? 55 : k - 1;
        x[k] += x[j];
        return x[k];
    };
    // 513 steps are dropped, so r's first output must equal step 514.
    for (int i = 0; i < 256 + 256 + 1; ++i) step();
    LaggedRng r(5);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(r.next(), step());
}
