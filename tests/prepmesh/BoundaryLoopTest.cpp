/*
 * Checks two helpers on hand-made input: BoundaryLoop::extract, which reduces a triangle list to
 * the corners of its outline, and IntHash, which maps integers to pointers. The first test gives
 * every table row a new BoundaryLoop, then runs one object twice. The second fills a single table
 * step by step, so its expectations depend on the inserts before them.
 */
#include "BoundaryLoop.h"
#include "IntHash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

TEST(BoundaryLoop, Cases) {
    struct Case {
        const char* what;
        std::vector<int> corners;
        int result;
        std::vector<int> loop; // checked on success
    };
    // Success means at most one outline loop. The tetrahedron uses each edge twice, so nothing is
    // left over and the loop is empty; the ring has two loops and gives -1.
    const Case cases[] = {
        {"two triangles", {0, 1, 2, 0, 2, 3}, 0, {0, 1, 2, 3}},
        {"one triangle", {4, 5, 6}, 0, {4, 5, 6}},
        {"sharing only a vertex", {0, 1, 2, 0, 3, 4}, -1, {}},
        // A square ring: outer 0-3, inner 4-7.
        {"annulus", {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7}, -1, {}},
        {"no triangles", {}, 0, {}},
        {"a closed tetrahedron surface", {0, 1, 2, 0, 2, 3, 0, 3, 1, 3, 2, 1}, 0, {}},
    };
    for (const auto& c : cases) {
        BoundaryLoop b;
        EXPECT_EQ(b.extract(static_cast<int>(c.corners.size() / 3), c.corners.data()), c.result) << c.what;
        if (c.result == 0) {
            ASSERT_EQ(b.loopLength, static_cast<int>(c.loop.size())) << c.what;
            EXPECT_EQ(std::vector<int>(b.loop, b.loop + b.loopLength), c.loop) << c.what;
        }
    }
    BoundaryLoop reused;
    ASSERT_EQ(reused.extract(2, cases[0].corners.data()), 0);
    ASSERT_EQ(reused.extract(1, cases[1].corners.data()), 0);
    // The second call must replace the first loop of four corners, not extend it.
    EXPECT_EQ(reused.loopLength, 3);
}

TEST(IntHash, KeysValuesOrderAndOwnership) {
    IntHash h;
    int a = 1, b = 2, c = 3;
    h.insert(7, &a, false, true);
    h.insert(-7, &b, false, true);
    // 7 and -7 count as one key, and the value inserted first stays.
    EXPECT_EQ(h.count(), 1);
    EXPECT_EQ(h.find(-7), &a);
    h.insert(44, &b, false, true);
    h.insert(300, &c, false, true); // same bucket as 44
    EXPECT_EQ(h.find(44), &b);
    EXPECT_EQ(h.find(300), &c);
    // 556 is 300 + 256, so this miss is looked up beside keys 44 and 300.
    EXPECT_EQ(h.find(556), nullptr);
    EXPECT_EQ(h.first(), &c);
    EXPECT_EQ(h.next(), &b);
    EXPECT_EQ(h.next(), &a);
    EXPECT_EQ(h.next(), nullptr);

    // Owned values and nested tables go with the table; a refused owned value at once.
    auto* nested = new IntHash;
    nested->insert(1, std::malloc(16), false, false);
    h.insert(9, nested, true, false);
    h.insert(10, std::malloc(8), false, false);
    h.insert(10, std::malloc(8), false, false);
    h.insert(9, new IntHash, true, false);
    // The keys are 7, 44, 300, 9 and 10; the repeated inserts of 9 and 10 add nothing.
    EXPECT_EQ(h.count(), 5);
    IntHash empty;
    EXPECT_EQ(empty.first(), nullptr);
    EXPECT_EQ(empty.next(), nullptr);
}
