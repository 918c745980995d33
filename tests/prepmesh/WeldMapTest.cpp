/*
 * Checks how WeldMap merges vertices closer than a tolerance and how it answers indices outside
 * its map. Each test calls setRange and sizeMap before the first insert. The first then inserts
 * all points before reading any back, so later inserts must leave earlier results intact.
 */
#include "WeldMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

TEST(WeldMap, WeldsWithinToleranceFirstComeFirst) {
    const double tol = 1e-3;
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> points;
        std::vector<int> welded;
        double minX, maxX;
    };
    // In "first come" the third point lies 0.75 tol from both others, which are 1.5 tol apart; it
    // must join point 0, the earlier one.
    const Case cases[] = {
        {"half a tolerance apart", {{0.5, 0, 0}, {0.5 + 0.5 * tol, 0, 0}}, {0, 0}, 0, 1},
        {"twice the tolerance apart", {{0.5, 0, 0}, {0.5 + 2 * tol, 0, 0}}, {0, 1}, 0, 1},
        {"first come", {{0.5, 0, 0}, {0.5 + 1.5 * tol, 0, 0}, {0.5 + 0.75 * tol, 0, 0}}, {0, 1, 0}, 0, 1},
        {"largest x and its neighbour", {{1, 0, 0}, {1 - 0.5 * tol, 0, 0}}, {0, 0}, 0, 1},
        {"one x for all", {{2, 0, 0}, {2, 0, 0.5 * tol}, {2, 1, 0}}, {0, 0, 1}, 2, 2},
        {"no vertices", {}, {}, 0, 1},
    };
    for (const auto& c : cases) {
        WeldMap w;
        w.setRange(tol, c.minX, c.maxX);
        w.sizeMap(static_cast<int>(c.points.size()));
        for (size_t i = 0; i < c.points.size(); ++i)
            EXPECT_EQ(w.insert(c.points[i].data(), static_cast<int>(i)), c.welded[i]) << c.what;
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(w.weldedIndex(static_cast<int>(i)), c.welded[i]) << c.what;
            // A welded point keeps the position of the vertex that made it.
            const double* p = w.weldedPoint(static_cast<int>(i));
            ASSERT_NE(p, nullptr);
            // First input index with this welded number; in "first come", points 0 and 2 both give
            // maker 0.
            const size_t maker = std::find(c.welded.begin(), c.welded.end(), c.welded[i]) - c.welded.begin();
            EXPECT_EQ(p[0], c.points[maker][0]) << c.what;
            EXPECT_EQ(w.weldedPosition(c.welded[i]), p) << c.what;
        }
        // Welded numbers run from 0 without gaps, so the largest plus one is the count, and 0
        // without points.
        int distinct = 0;
        for (size_t i = 0; i < c.welded.size(); ++i) distinct = std::max(distinct, c.welded[i] + 1);
        EXPECT_EQ(w.count(), distinct) << c.what;
    }
}

TEST(WeldMap, BadIndicesChangeNothing) {
    WeldMap w;
    w.setRange(0.1, 0, 1);
    w.sizeMap(2);
    const double p[3] = {0.5, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(w.insert(p, 2), -1);
    EXPECT_EQ(w.insert(p, -1), -1);
    EXPECT_EQ(w.weldedIndex(-3), -1);
    EXPECT_EQ(w.weldedPoint(7), nullptr);
    // Index 0 is bad here too, since both inserts failed and the table is still empty.
    EXPECT_EQ(w.weldedPosition(0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bad index 2 >= map size 2\nbad index -1 >= map size 2\nbad newIdx index -3 map size 2\n"
              "bad gvo index 7 map size 2\nbad gvn index 0 table size 0\n");
    EXPECT_EQ(w.count(), 0);
}
