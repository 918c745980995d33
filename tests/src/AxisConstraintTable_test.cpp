/*
 * Checks the per-node constraint table through its public calls: slot order after a collision,
 * several springs on one node, and agreement with a std::map under random load. Springs differ
 * only in their target, so the targets read back through find or forEach show which spring was
 * stored and in what order. Clearing for the step ends the last two tests, which then check what
 * remains.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "scene/AxisConstraintTable.h"
#include "core/LaggedRng.h"
#include "core/wangHash.h"

namespace {

AxisConstraint spring(double target) { return AxisConstraint{Vec3(0, 1, 0), target, 2.0, 3.0}; }

// Two non-zero ids with the same home slot in a 4-slot table, the larger one first.
std::pair<int32_t, int32_t> collidingPair() {
    // Ids start at 1 because the table refuses 0. Five ids cannot all have different homes among
    // four slots, so a pair turns up by a = 5 at the latest.
    for (int32_t a = 2; a < 1000; ++a)
        for (int32_t b = 1; b < a; ++b)
            if ((wangHash(uint32_t(a)) & 3) == (wangHash(uint32_t(b)) & 3)) return {a, b};
    return {0, 0};
}

} // namespace

TEST(AxisConstraintTable, KeysOfAProbeRunStayInAscendingOrder) {
    const auto [larger, smaller] = collidingPair();
    ASSERT_NE(larger, 0);
    AxisConstraintTable table;
    // The larger key goes in first, so the smaller one has to displace it; adding them in
    // ascending order would not exercise the reordering.
    ASSERT_TRUE(table.add(larger, spring(1)));
    ASSERT_TRUE(table.add(smaller, spring(2)));
    const uint32_t home = table.homeSlot(smaller);
    EXPECT_EQ(table.slot(home).nodeId, smaller);
    // The mask wraps the probe past the last slot, which relies on a power-of-two capacity.
    EXPECT_EQ(table.slot((home + kProbeStride) & (table.capacity() - 1)).nodeId, larger);
    EXPECT_EQ(table.find(larger)->first.target, 1.0);
    EXPECT_EQ(table.find(smaller)->first.target, 2.0);
}

TEST(AxisConstraintTable, FurtherSpringsOfANodeGoToItsOverflowListUntilTheStepEnds) {
    AxisConstraintTable table;
    ASSERT_TRUE(table.add(7, spring(1)));
    ASSERT_TRUE(table.add(7, spring(2)));
    ASSERT_TRUE(table.add(7, spring(3)));
    EXPECT_EQ(table.size(), 1);
    const AxisConstraintTable::Entry* e = table.find(7);
    ASSERT_NE(e, nullptr);
    // The entry holds the first spring itself, so three adds leave two in the overflow list.
    EXPECT_EQ(e->overflowCount, 2);
    EXPECT_EQ(e->overflowCapacity, 2);
    std::vector<double> targets;
    table.forEach(7, [&](const AxisConstraint& c) { targets.push_back(c.target); });
    EXPECT_EQ(targets, (std::vector<double>{1, 2, 3}));
    table.clearForStep();
    EXPECT_EQ(table.size(), 0);
    EXPECT_EQ(table.find(7), nullptr);
    EXPECT_FALSE(table.add(0, spring(1)));
}

TEST(AxisConstraintTable, AgreesWithAMapThroughGrowthAndShrinksBackAtTheStepEnd) {
    // Seeded once outside the loop, so the steps draw different ids while every run repeats the
    // same sequence.
    LaggedRng rng(99);
    for (int step = 0; step < 3; ++step) {
        AxisConstraintTable table;
        std::map<int32_t, std::vector<double>> model;
        for (int i = 0; i < 400; ++i) {
            const int32_t id = 1 + int32_t(rng.next() % 150);
            const double target = double(i);
            ASSERT_TRUE(table.add(id, spring(target)));
            model[id].push_back(target);
        }
        EXPECT_EQ(table.size(), int32_t(model.size()));
        // The load limit is three quarters: 4 slots take 3 nodes, 128 take 96.
        EXPECT_LE(table.size(), int32_t(table.capacity() * 3 / 4));
        for (const auto& [id, targets] : model) {
            std::vector<double> got;
            table.forEach(id, [&](const AxisConstraint& c) { got.push_back(c.target); });
            EXPECT_EQ(got, targets) << id;
        }
        // Ids are drawn from 1 to 150, so 151 was never added.
        EXPECT_EQ(table.find(151), nullptr);
        table.clearForStep();
        EXPECT_EQ(table.capacity(), 4u);
    }
}
