// The solver's island pair tables, mesh numbers and the rest anchoring of resting islands.
#include <algorithm>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "core/CZEL.h"
#include "core/engineMemory.h"

namespace {

// Erasures of a walk are collected first so that the walk never sees the table change.
using PairList = InlineArray<IslandPairTable::Entry, 256 * sizeof(IslandPairTable::Entry)>;

// Reads both islands, so a dissolved island's memory must stay valid until every pair naming it
// has left the tables.
bool hasDeadIsland(const IslandPairTable::Entry& e) {
    return ((e.island0->flags | e.island1->flags) & ISLAND_DEAD) != 0;
}

// Goes by ids rather than slot indexes, because each erase may shift other entries or resize the
// table.
void eraseAll(IslandPairTable& table, PairList& list) {
    for (const IslandPairTable::Entry& e : list) table.erasePair(e.id0, e.id1);
}

} // namespace

void CSolver::addIslandPair(CIsland* a, CIsland* b) {
    // A pair stored with a dead island would linger until the next purge. Adding a pair that is
    // already there is no error, only a refused insert is.
    if ((a->flags | b->flags) & ISLAND_DEAD) return;
    if (adjacency.insert(IslandPairTable::makeEntry(a, b)) == IslandPairTable::InsertResult::Refused)
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
}

// The order of a and b does not matter, as find sorts the ids. A pair whose island has died since
// still answers true until it is erased.
bool CSolver::hasIslandPair(CIsland* a, CIsland* b) const { return adjacency.find(a->id, b->id) >= 0; }

void CSolver::purgeIslandPairs() {
    for (IslandPairTable* table : {&adjacency, &restingContacts}) {
        if (!table->purge) continue;
        PairList dead;
        for (uint32_t i = 0; i < table->capacity(); ++i) {
            const IslandPairTable::Entry& e = table->slot(i);
            if (!IslandPairTable::isEmpty(e) && hasDeadIsland(e) && !dead.pushBack(e))
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
        eraseAll(*table, dead);
        table->purge = 0;
    }
}

// Follows contactIsland up to the island whose link is null, then points every island passed on
// the way straight at that root, so that repeated searches stay short.
CIsland* CSolver::findIslandRoot(CIsland* island) {
    CIsland* root = island;
    while (root->contactIsland) root = static_cast<CIsland*>(root->contactIsland);
    while (island != root) {
        auto* next = static_cast<CIsland*>(island->contactIsland);
        island->contactIsland = root;
        island = next;
    }
    return root;
}

void CSolver::linkIslands(CIsland* a, CIsland* b) {
    if (a == b) return;
    CIsland* ra = findIslandRoot(a);
    CIsland* rb = findIslandRoot(b);
    // Only a root is linked, and only to a different root: a link within one group would close a
    // cycle and findIslandRoot would never return.
    if (ra != rb) ra->contactIsland = rb;
}

// Gives all islands joined through live adjacency pairs one number, the list index of their set's
// root. Which member becomes root depends on set sizes and slot order: for islands at indexes 0, 1
// and 2 with ids in the same order, the pairs (0, 1) then (1, 2) number all three 0, the reverse
// order numbers them 1.
void CSolver::computeMeshNumbers() {
    if (!meshNumbersStale) return;
    const uint32_t n = islands.size();
    for (uint32_t i = 0; i < n; ++i)
        if (islands[i]) islands[i]->meshNumber = int32_t(i);
    struct Set {
        int32_t parent;
        int32_t size;
    };
    auto* sets = static_cast<Set*>(engineAlloc(uint64_t(n ? n : 1) * sizeof(Set), 8, nullptr));
    if (!sets) {
        // The numbers stay the list indexes and are recomputed at the next pass.
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) sets[i] = Set{int32_t(i), 1};
    // No path shortening is needed: the smaller set always goes under the larger, so a chain has
    // at most log2(n) steps, 3 for 8 islands.
    auto rootOf = [sets](int32_t i) {
        while (sets[i].parent != i) i = sets[i].parent;
        return i;
    };
    PairList dead;
    for (uint32_t s = 0; s < adjacency.capacity(); ++s) {
        const IslandPairTable::Entry& e = adjacency.slot(s);
        if (IslandPairTable::isEmpty(e)) continue;
        if (hasDeadIsland(e)) {
            if (!dead.pushBack(e)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            continue;
        }
        // meshNumber still holds the list index here, so the islands of a live pair must be in the
        // island list.
        const int32_t r0 = rootOf(e.island0->meshNumber);
        const int32_t r1 = rootOf(e.island1->meshNumber);
        if (r0 == r1) continue;
        // The larger set stays root; on a tie the first island's (the smaller id's).
        if (sets[r1].size > sets[r0].size) {
            sets[r0].parent = r1;
            sets[r1].size += sets[r0].size;
        } else {
            sets[r1].parent = r0;
            sets[r0].size += sets[r1].size;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        if (islands[i]) islands[i]->meshNumber = rootOf(int32_t(i));
    eraseAll(adjacency, dead);
    // The walk above has already found this table's dead pairs, so purgeIslandPairs can skip it.
    // The resting contacts keep their own flag.
    adjacency.purge = 0;
    meshNumbersStale = 0;
    engineFree(sets);
}

// Groups islands through adjacency and resting contacts, marks each group that reaches a fixed
// node as anchored, and queues resting islands of the other groups for rebuild. If A rests against
// B and B has a fixed node, both become anchored; a lone resting C without one is queued.
void CSolver::updateIslands() {
    for (uint32_t s = 0; s < adjacency.capacity(); ++s) {
        const IslandPairTable::Entry& e = adjacency.slot(s);
        if (IslandPairTable::isEmpty(e)) continue;
        const uint32_t f0 = e.island0->flags, f1 = e.island1->flags;
        if ((f0 & f1 & ISLAND_RESTING) && !((f0 | f1) & ISLAND_DEAD)) linkIslands(e.island0, e.island1);
    }
    // Anchoring is worked out anew each time, otherwise an island that lost its support would keep
    // the old mark.
    for (CIsland* island : islands)
        if (island) island->clearFlagsAtomic(ISLAND_ANCHORED | ISLAND_STATIC_CONTACT);
    PairList dead;
    for (uint32_t s = 0; s < restingContacts.capacity(); ++s) {
        const IslandPairTable::Entry& e = restingContacts.slot(s);
        if (IslandPairTable::isEmpty(e)) continue;
        if (hasDeadIsland(e)) {
            if (!dead.pushBack(e)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        } else if (e.island0 != e.island1) {
            // Unlike the adjacency walk, this one does not test ISLAND_RESTING; a stored pair of
            // live islands is enough.
            linkIslands(e.island0, e.island1);
        }
    }
    eraseAll(restingContacts, dead);
    restingContacts.purge = 0;

    // Needs a full pass of its own before any root is read: the member that anchors a group may
    // come last in the list.
    for (CIsland* island : islands) {
        if (!island || !(island->flags & (ISLAND_FIXED | ISLAND_RESTING))) continue;
        CIsland* root = findIslandRoot(island);
        if (island->flags & (ISLAND_HAS_FIXED_NODE | ISLAND_ANCHORED)) root->flags |= ISLAND_ANCHORED;
    }
    // Queueing below never changes the island list, so walking it by index is safe.
    for (uint32_t i = 0; i < islands.size(); ++i) {
        CIsland* island = islands[i];
        if (!island || !(island->flags & ISLAND_RESTING)) continue;
        if (findIslandRoot(island)->flags & ISLAND_ANCHORED) {
            island->flags |= ISLAND_ANCHORED;
            continue;
        }
        // Islands made during the last completed Step or since are left alone.
        if ((island->object->flags & kObjectKickstand) || island->id >= scene_->islandIdMark2()) continue;
        queueIslandRebuild(island);
        for (CStaticNode** p = island->nodesBegin(); p != island->nodesEnd(); ++p) {
            // Must come before the cast, which holds only for nodes that are not static.
            if ((*p)->isStatic()) continue;
            auto* node = static_cast<CNode*>(*p);
            node->flags &= ~uint32_t(kNodeFrozen);
            queueIslandsAround(node);
        }
    }
    // The links describe this call's groups only. Left in place, they would join islands at the
    // next call that no longer touch.
    for (CIsland* island : islands)
        if (island) island->contactIsland = nullptr;
}
