/*
 * Checks which pairs of colliders the collision filter lets through. Sides are built by hand: a
 * table covers masks and groups, and separate tests cover mesh numbers and the skipping of
 * recently refit pairs on most steps. Each test sets the other fields so that the remaining rules
 * let the pair pass.
 */
#include "collision/collisionFilter.h"

#include <gtest/gtest.h>

namespace {

CollisionFilterSide side(int32_t id, uint16_t categories, uint16_t mask, int32_t group, int32_t mesh = 0) {
    return CollisionFilterSide{id, 0, categories, mask, group, mesh, true};
}

struct FilterCase {
    const char* what;
    uint16_t categoriesA, maskA;
    int32_t groupA;
    uint16_t categoriesB, maskB;
    int32_t groupB;
    bool collide;
};
// Group rows have categories 0, so the category test cannot accept the pair for them. In the
// one-sided row, A's mask 3 & B's category 1 is nonzero while B's mask 1 & A's category 2 is 0.
const FilterCase kFilterCases[] = {
    {"default objects share category 1", 1, 1, 0, 1, 1, 0, true},
    {"no shared category bit", 2, 2, 0, 1, 1, 0, false},
    {"one side accepting is enough", 2, 3, 0, 1, 1, 0, true},
    {"category bits above 0x1F in the mask do nothing", 0x80, 0x80, 0, 0x80, 0x80, 0, false},
    {"category bits above the low byte do nothing", 0x100, 0x1F, 0, 0x100, 0x1F, 0, false},
    {"mask 0x20: equal groups collide", 0, 0x20, 7, 0, 0x20, 7, true},
    {"mask 0x20: different groups do not", 0, 0x20, 7, 0, 0x20, 8, false},
    {"mask 0x40: different groups collide", 0, 0x40, 7, 0, 0x40, 8, true},
    {"mask 0x40: equal groups do not", 0, 0x40, 7, 0, 0x40, 7, false},
    {"mask 0x60: 0x20 wins, different groups do not", 0, 0x60, 7, 0, 0x60, 8, false},
    {"mask 0 never collides, whatever the categories", 0xFF, 0, 1, 0xFF, 0, 1, false},
    {"group mode on one side only", 0, 0x20, 3, 0, 0, 3, true},
};

TEST(CollisionFilter, MaskAndGroupRules) {
    for (const auto& c : kFilterCases) {
        // Different mesh numbers, and stamps not ahead of step 0, leave the result to masks and
        // groups.
        const CollisionFilterSide a = side(1, c.categoriesA, c.maskA, c.groupA, 1);
        const CollisionFilterSide b = side(2, c.categoriesB, c.maskB, c.groupB, 2);
        EXPECT_EQ(collisionFilterAllows(a, b, 0), c.collide) << c.what;
        EXPECT_EQ(collisionFilterAllows(b, a, 0), c.collide) << c.what << " (swapped)";
    }
}

TEST(CollisionFilter, SameMeshNumberNeverCollides) {
    CollisionFilterSide a = side(1, 1, 1, 0, 5), b = side(2, 1, 1, 0, 5);
    EXPECT_FALSE(collisionFilterAllows(a, b, 0));
    b.meshNumber = 6;
    EXPECT_TRUE(collisionFilterAllows(a, b, 0));
    a.hasIsland = b.hasIsland = false;
    b.meshNumber = 5;
    EXPECT_TRUE(collisionFilterAllows(a, b, 0)) << "colliders without islands have no mesh number";
}

TEST(CollisionFilter, TimeSlicingOfRecentlyRefitPairs) {
    // Ids 3 and 6 sum to 9: of the steps 10..17 only 17 (rem 8 = 1) tests the pair while both
    // stamps are ahead of the step counter.
    for (int32_t step = 10; step < 18; ++step) {
        CollisionFilterSide a = side(3, 1, 1, 0, 1), b = side(6, 1, 1, 0, 2);
        a.refitStamp = b.refitStamp = step + 1;
        EXPECT_EQ(collisionFilterAllows(a, b, step), step == 17) << step;
        // Only b's stamp drops back; a's is still ahead, so one such side is enough.
        b.refitStamp = step; // refit no later than the step's first solver phase: always tested
        EXPECT_TRUE(collisionFilterAllows(a, b, step)) << step;
    }
    // Remainders keep the dividend's sign: -1 rem 8 is -1, which no positive id sum gives.
    CollisionFilterSide a = side(3, 1, 1, 0, 1), b = side(4, 1, 1, 0, 2);
    // The id sum 7 is chosen because a floored -1 mod 8 would be 7 and wrongly match.
    a.refitStamp = b.refitStamp = 0;
    EXPECT_FALSE(collisionFilterAllows(a, b, -1));
    // The true sum 4294967294 has remainder 6, matching step 6; wrapped to 32 bits it would be -2.
    EXPECT_TRUE(collisionTimeSliceAllows(side(0x7FFFFFFF, 1, 1, 0), side(0x7FFFFFFF, 1, 1, 0), 6))
        << "ids near the int limit do not overflow";
}

} // namespace
