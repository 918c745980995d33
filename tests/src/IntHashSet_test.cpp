/*
 * Checks a hash set of nonzero 32-bit keys in three ways: its table sizes at exact counts, its
 * answers against std::set, and its lookups after removals inside one crowded probe run. The
 * random test drives set and model with the same keys, so a differing return value or size shows
 * the step that went wrong.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/IntHashSet.h"
#include "core/LaggedRng.h"
#include "core/wangHash.h"

TEST(IntHashSet, GrowAndShrinkThresholds) {
    IntHashSet s;
    // Grow threshold is three quarters of the capacity: 3 of 4, 6 of 8, 12 of 16. The shrink
    // threshold is 0 up to 8 slots and a quarter at 16.
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(s.growThreshold(), 3);
    EXPECT_EQ(s.shrinkThreshold(), 0);
    for (uint32_t k = 1; k <= 3; ++k) EXPECT_TRUE(s.insert(k));
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_TRUE(s.insert(4));
    EXPECT_EQ(s.capacity(), 8u);
    EXPECT_EQ(s.growThreshold(), 6);
    EXPECT_EQ(s.shrinkThreshold(), 0);
    for (uint32_t k = 5; k <= 7; ++k) s.insert(k);
    EXPECT_EQ(s.capacity(), 16u);
    EXPECT_EQ(s.growThreshold(), 12);
    EXPECT_EQ(s.shrinkThreshold(), 4);
    // Four removals leave 3 keys, below the shrink threshold of 4, so 16 slots become 8.
    for (uint32_t k = 7; k >= 4; --k) s.remove(k);
    EXPECT_EQ(s.size(), 3);
    EXPECT_EQ(s.capacity(), 8u);
    // 0 marks an empty slot and can't be a key; 2 is refused as a duplicate.
    EXPECT_FALSE(s.insert(0));
    EXPECT_FALSE(s.insert(2));
}

// Seeded model test against std::set: every key findable after any mix of operations.
TEST(IntHashSet, MatchesAnOrderedSetUnderRandomOperations) {
    for (uint32_t seed : {1u, 7u, 4321u}) {
        LaggedRng rng(seed);
        IntHashSet s;
        std::set<uint32_t> model;
        for (int step = 0; step < 20000; ++step) {
            uint32_t key = rng.nextShuffled() % 300 + 1; // small range: many collisions
            // With 300 keys the set settles near 180 entries at 60 % inserts, then falls towards
            // 105 at 35 %.
            bool insert = (rng.nextShuffled() % 100) < (step < 10000 ? 60u : 35u);
            if (insert) {
                EXPECT_EQ(s.insert(key), model.insert(key).second);
            } else {
                EXPECT_EQ(s.remove(key), model.erase(key) == 1);
            }
            ASSERT_EQ(s.size(), static_cast<int32_t>(model.size()));
            ASSERT_LE(s.size(), s.growThreshold());
            if (step % 500 == 0) {
                for (uint32_t k = 1; k <= 300; ++k) ASSERT_EQ(s.contains(k), model.count(k) == 1) << k;
            }
        }
    }
}

TEST(IntHashSet, RemovingInTheMiddleOfAProbeRunKeepsOthersFindable) {
    IntHashSet s;
    // Collect keys sharing one home slot in a 64-slot table.
    for (uint32_t k = 1; s.capacity() < 64; ++k) s.insert(k + 100000);
    std::vector<uint32_t> same;
    // The fill loop stops at 25 keys, the first count above 24 of 32. Five more stay under 48, so
    // no rehash moves the run.
    for (uint32_t k = 1; same.size() < 5; ++k)
        if ((wangHash(k) & 63) == 7) same.push_back(k);
    for (uint32_t k : same) ASSERT_TRUE(s.insert(k));
    ASSERT_EQ(s.capacity(), 64u);
    // Simply emptying these slots would end the search for the third and fifth keys too early.
    EXPECT_TRUE(s.remove(same[1]));
    EXPECT_TRUE(s.remove(same[3]));
    EXPECT_TRUE(s.contains(same[0]));
    EXPECT_TRUE(s.contains(same[2]));
    EXPECT_TRUE(s.contains(same[4]));
    EXPECT_FALSE(s.contains(same[1]));
}
