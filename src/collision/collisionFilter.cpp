#include "collision/collisionFilter.h"

bool collisionSideAccepts(const CollisionFilterSide& x, const CollisionFilterSide& y) {
    if ((y.categories & 0xFF & x.mask & kCollisionMaskCategories) != 0) return true;
    if (x.mask & kCollisionMaskSameGroup) return x.group == y.group;
    return (x.mask & kCollisionMaskOtherGroup) != 0 && x.group != y.group;
}

bool collisionTimeSliceAllows(const CollisionFilterSide& a, const CollisionFilterSide& b, int32_t stepCount) {
    if (a.refitStamp <= stepCount || b.refitStamp <= stepCount) return true;
    // Remainders keep the sign of the dividend, as C++'s % does; the sum is taken in 64 bits so
    // that large ids cannot overflow.
    return (int64_t(a.id) + int64_t(b.id)) % 8 == int64_t(stepCount) % 8;
}

bool collisionFilterAllows(const CollisionFilterSide& a, const CollisionFilterSide& b, int32_t stepCount) {
    if (!collisionTimeSliceAllows(a, b, stepCount)) return false;
    if (!collisionSideAccepts(a, b) && !collisionSideAccepts(b, a)) return false;
    // Chosen: a collider without an island (only ever built by hand) has no mesh number to share.
    if (a.hasIsland && b.hasIsland && a.meshNumber == b.meshNumber) return false;
    return true;
}
