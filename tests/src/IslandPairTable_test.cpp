/*
 * Checks a table of unordered id pairs: one entry per pair whichever id comes first, growth and
 * shrinking at fixed fill levels, and agreement with std::set over random edits. Entries are built
 * with the smaller id first, while lookups may name the ids in either order. The random test ends
 * with a walk over the raw slots, which compares the stored entries themselves with the model.
 */
#include "solve/IslandPairTable.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

namespace {

IslandPairTable::Entry pair(int32_t a, int32_t b) {
    // pair(7, 3) and pair(3, 7) both give {3, 7}; equal ids take the second branch and stay as
    // they are.
    return a < b ? IslandPairTable::Entry{a, b, nullptr, nullptr} : IslandPairTable::Entry{b, a, nullptr, nullptr};
}

TEST(IslandPairTable, APairEntersOnceInEitherOrder) {
    IslandPairTable t;
    EXPECT_EQ(t.insert(pair(3, 7)), IslandPairTable::InsertResult::Inserted);
    EXPECT_EQ(t.insert(pair(3, 7)), IslandPairTable::InsertResult::Present);
    EXPECT_EQ(t.insert(pair(7, 3)), IslandPairTable::InsertResult::Present);
    EXPECT_EQ(t.count(), 1u);
    EXPECT_GE(t.find(7, 3), 0);
    EXPECT_EQ(t.find(3, 8), -1);
    EXPECT_EQ(t.insert(pair(5, 5)), IslandPairTable::InsertResult::Inserted);
    EXPECT_GE(t.find(5, 5), 0);
}

TEST(IslandPairTable, GrowsAtThreeQuartersAndShrinksBelowAQuarterAboveEightBuckets) {
    IslandPairTable t;
    EXPECT_EQ(t.capacity(), 4u);
    for (int i = 1; i <= 3; ++i) t.insert(pair(i, 100));
    EXPECT_EQ(t.capacity(), 4u);
    t.insert(pair(4, 100));
    EXPECT_EQ(t.capacity(), 8u);
    // The 7th pair exceeds 6 of 8 and the 13th exceeds 12 of 16, which gives 16 and then 32
    // buckets.
    for (int i = 5; i <= 13; ++i) t.insert(pair(i, 100));
    EXPECT_EQ(t.capacity(), 32u);
    for (int i = 13; i >= 8; --i) EXPECT_TRUE(t.erasePair(i, 100));
    EXPECT_EQ(t.count(), 7u); // below 32 / 4: halved
    EXPECT_EQ(t.capacity(), 16u);
    // On the way to zero the count drops below 16 / 4, which halves the table once more to 8.
    for (int i = 7; i >= 1; --i) EXPECT_TRUE(t.erasePair(i, 100));
    EXPECT_EQ(t.capacity(), 8u); // 8 buckets or fewer never shrink
    EXPECT_EQ(t.count(), 0u);
}

TEST(IslandPairTable, RandomInsertsAndErasesMatchASet) {
    std::mt19937 rng(77);
    IslandPairTable t;
    std::set<std::pair<int32_t, int32_t>> model;
    for (int step = 0; step < 20000; ++step) {
        int32_t a = 1 + int32_t(rng() % 60), b = 1 + int32_t(rng() % 60);
        // The model's key is an ordered std::pair, so the ids must be sorted before it sees them.
        if (b < a) std::swap(a, b);
        if (rng() % 3 == 0) {
            EXPECT_EQ(t.erasePair(a, b), model.erase({a, b}) == 1);
        } else {
            const bool fresh = model.insert({a, b}).second;
            EXPECT_EQ(t.insert(pair(a, b)),
                      fresh ? IslandPairTable::InsertResult::Inserted : IslandPairTable::InsertResult::Present);
        }
        ASSERT_EQ(t.count(), model.size());
    }
    // Equal counts, every occupied slot known to the model and every model pair found together
    // mean that each pair sits in exactly one slot.
    uint32_t occupied = 0;
    for (uint32_t i = 0; i < t.capacity(); ++i) {
        const auto& e = t.slot(i);
        if (IslandPairTable::isEmpty(e)) continue;
        ++occupied;
        EXPECT_TRUE(model.count({e.id0, e.id1}));
    }
    EXPECT_EQ(occupied, model.size());
    for (const auto& [a, b] : model) EXPECT_GE(t.find(b, a), 0);
}

} // namespace
