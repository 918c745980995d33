/*
 * Gathers contacts into one entry per material pair and folds one map of such entries into
 * another. In both, counts and speeds add up while the point and tetrahedra follow the fastest
 * contact. A failed allocation becomes a false return instead of an exception.
 */
#include "CollisionEventMap.h"

#include <cmath>
#include <new>

#include "CContact.h"
#include "CMaterial.h"
#include "CStaticTet.h"

namespace {

CollisionEventKey keyOf(const CContact& c) {
    CMaterial* a = c.tet0->material;
    CMaterial* b = c.tet1->material;
    // Ids 7 and 3 give the key (3, 7), so both contact orders reach one entry.
    if (b->id < a->id) std::swap(a, b);
    return {a->id, b->id, a, b};
}

}  // namespace

bool collisionEventAdd(CollisionEventMap& events, const CContact& contact, double threshold) {
    if (contact.flags & CONTACT_GLUED) return true;
    const double speed = -contact.normalSpeed;
    // The negated test also drops a NaN speed.
    if (!(speed >= threshold)) return true;
    try {
        CollisionEventAccumulator& e = events[keyOf(contact)];
        const double magnitude = std::fabs(speed);
        e.count += 1;
        e.speedSum += magnitude;
        // A new entry's largest is -1, so even a first contact at speed 0 sets the point.
        if (magnitude > e.largest) {
            e.largest = magnitude;
            e.point[0] = contact.point.x;
            e.point[1] = contact.point.y;
            e.point[2] = contact.point.z;
            e.tet0 = contact.tet0;
            e.tet1 = contact.tet1;
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool collisionEventMerge(CollisionEventMap& into, CollisionEventMap& from) {
    bool whole = true;
    for (const auto& [key, entry] : from) {
        try {
            CollisionEventAccumulator& e = into[key];
            e.count += entry.count;
            e.speedSum += entry.speedSum;
            if (entry.largest > e.largest) {
                e.largest = entry.largest;
                for (int i = 0; i < 3; ++i) e.point[i] = entry.point[i];
                e.tet0 = entry.tet0;
                e.tet1 = entry.tet1;
            }
        } catch (const std::bad_alloc&) {
            whole = false;
        }
    }
    from.clear();
    return whole;
}
