// Internal consistency checks of a scene's structures. Debug and sanitizer builds run them after
// every Step (see CScene::Step), so every test that steps a scene also checks the bookkeeping a
// refused allocation or a host deletion could break; release builds compile the call out.
//
// The checks read only: no engine allocation, no flag written. They use standard containers for
// their own sets (the engine allocator's accounting stays untouched).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "contact/CContact.h"
#include "solve/CIsland.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "solve/CSolver.h"
#include "scene/CStaticTet.h"

namespace {

bool fail(char* message, uint32_t size, const char* format, ...) {
    if (message && size) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, size, format, args);
        va_end(args);
    }
    return false;
}

} // namespace

bool CScene::checkConsistency(char* message, uint32_t size) const {
    // Tetrahedra removed since the last deferred deletion: their contacts may still be listed.
    std::vector<int32_t> pending(deletedTetIds_.begin(), deletedTetIds_.end());
    std::sort(pending.begin(), pending.end());
    // A contact of a pending tetrahedron may point into a released block: it is not read.
    auto contactUsable = [&](const CContact* c) {
        if (std::binary_search(pending.begin(), pending.end(), c->smallerId()) ||
            std::binary_search(pending.begin(), pending.end(), c->largerId()))
            return true;
        return c->tet0 && c->tet1 && c->tet0->isLive() && c->tet1->isLive();
    };

    // Objects, nodes and tetrahedra.
    for (Object* const* op = objects_.begin(); op != objects_.end(); ++op) {
        const auto* o = static_cast<const CObject*>(*op);
        if (o->flags & kFlagDeleted) return fail(message, size, "object %d is listed but deleted", o->id);
        for (CStaticTet* t : o->tets) {
            if (!t->isLive() || t->object != o)
                return fail(message, size, "object %d lists tetrahedron %d that is not its live one", o->id, t->id);
            for (CStaticNode* c : t->nodes) {
                if (!c || !c->isLive() || c->object != o)
                    return fail(message, size, "tetrahedron %d has a corner that is not a live node of its object",
                                t->id);
                if (c->isStatic()) continue;
                const auto& list = static_cast<const CNode*>(c)->tets;
                if (std::find(list.begin(), list.end(), t) == list.end())
                    return fail(message, size, "tetrahedron %d is missing from the list of its corner node %d", t->id,
                                c->id);
            }
            if (t->isStatic()) continue;
            for (const CTet* f : static_cast<const CTet*>(t)->faceNeighbours) {
                if (!f) continue;
                if (!f->isLive() || f->object != o)
                    return fail(message, size,
                                "tetrahedron %d has a face neighbour that is not a live one of its object", t->id);
                const auto& back = f->faceNeighbours;
                if (std::find(std::begin(back), std::end(back), t) == std::end(back))
                    return fail(message, size, "tetrahedron %d is not the face neighbour of its face neighbour %d",
                                t->id, f->id);
            }
        }
        for (CStaticNode* n : o->nodes) {
            if (!n->isLive() || n->object != o)
                return fail(message, size, "object %d lists node %d that is not its live one", o->id, n->id);
            if (n->isStatic()) continue;
            for (CStaticTet* t : static_cast<const CNode*>(n)->tets) {
                if (!t || !t->isLive() || t->object != o)
                    return fail(message, size, "node %d lists a tetrahedron that is not a live one of its object",
                                n->id);
                if (std::find(std::begin(t->nodes), std::end(t->nodes), n) == std::end(t->nodes))
                    return fail(message, size, "node %d lists tetrahedron %d that does not have it as a corner", n->id,
                                t->id);
            }
        }
    }

    // Islands: every member points back at its island, and every element that names an island
    // is one of its members.
    if (solver_) {
        std::unordered_set<const CIsland*> live;
        std::unordered_set<const void*> members;
        for (CIsland* island : solver_->islands) {
            if (!island || (island->flags & ISLAND_DEAD)) continue;
            live.insert(island);
            for (CStaticNode** p = island->nodesBegin(); p != island->nodesEnd(); ++p) {
                if ((*p)->island != island)
                    return fail(message, size, "island %d lists node %d that belongs elsewhere", island->id, (*p)->id);
                members.insert(*p);
            }
            for (CStaticTet* t : island->tets) {
                if (!t->isLive() || t->island != island)
                    return fail(message, size, "island %d lists tetrahedron %d that is not a live member", island->id,
                                t->id);
                members.insert(t);
            }
        }
        for (Object* const* op = objects_.begin(); op != objects_.end(); ++op) {
            const auto* o = static_cast<const CObject*>(*op);
            for (CStaticNode* n : o->nodes)
                if (n->island && (!live.count(n->island) || !members.count(n)))
                    return fail(message, size, "node %d names island %d, which does not list it", n->id, n->island->id);
            for (CStaticTet* t : o->tets)
                if (t->island && (!live.count(t->island) || !members.count(t)))
                    return fail(message, size, "tetrahedron %d names island %d, which does not list it", t->id,
                                t->island->id);
        }
    }

    // Contacts: table, parking and glue index hold records of usable tetrahedra; every glue
    // entry and every solved contact is a registered record.
    std::unordered_set<const CContact*> registered;
    for (uint32_t s = 0; s < contactTable_.capacity(); ++s) {
        const CContact* c = contactTable_.slot(s);
        if (!c) continue;
        if (!contactUsable(c))
            return fail(message, size, "a listed contact names a removed tetrahedron (%d, %d)", c->smallerId(),
                        c->largerId());
        registered.insert(c);
    }
    for (const auto& [islandId, c] : islandContacts_) {
        if (!contactUsable(c))
            return fail(message, size, "a contact parked under island %d names a removed tetrahedron", islandId);
        if (registered.count(c))
            return fail(message, size, "contact (%d, %d) is both listed and parked", c->smallerId(), c->largerId());
    }
    for (const auto& entry : islandContacts_) registered.insert(entry.second);
    for (const auto& [tetId, c] : glueIndex_) {
        if (!registered.count(c))
            return fail(message, size, "the glue entry of tetrahedron %d names an unregistered contact", tetId);
        if (c->smallerId() != tetId && c->largerId() != tetId)
            return fail(message, size, "the glue entry of tetrahedron %d names a contact of other tetrahedra", tetId);
    }
    for (const CContact* c : solvedContacts_)
        if (!registered.count(c)) return fail(message, size, "the solved-contact list holds an unregistered contact");
    return true;
}
