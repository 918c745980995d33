#include "contact/PairNormalMap.h"

#include <gtest/gtest.h>

namespace {

TEST(PairNormalMap, SumsPerOrderedPairAcrossGrowth) {
    PairNormalMap map;
    // 200 pairs, each added three times: the table grows several times in between. A pair keeps
    // the index of its first add.
    for (int round = 0; round < 3; ++round)
        for (int32_t i = 1; i <= 200; ++i) ASSERT_EQ(map.add(i, i + 1000, Vec3(i, round, 1)), uint32_t(i - 1));
    EXPECT_EQ(map.size(), 200u);
    for (int32_t i = 1; i <= 200; ++i) {
        const Vec3* v = map.find(i, i + 1000);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(v, &map.vector(uint32_t(i - 1)));
        EXPECT_EQ(v->x, 3.0 * i);
        EXPECT_EQ(v->y, 3.0);
        EXPECT_EQ(v->z, 3.0);
        EXPECT_EQ(map.find(i + 1000, i), nullptr) << "keys are ordered, not sorted";
    }
}

TEST(PairNormalMap, ClearForgetsEveryPairAndKeepsWorking) {
    PairNormalMap map;
    map.add(7, 9, Vec3(1, 0, 0));
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.find(7, 9), nullptr);
    map.add(7, 9, Vec3(0, 2, 0));
    ASSERT_NE(map.find(7, 9), nullptr);
    EXPECT_EQ(map.find(7, 9)->x, 0.0);
    EXPECT_EQ(map.find(7, 9)->y, 2.0);
}

} // namespace
