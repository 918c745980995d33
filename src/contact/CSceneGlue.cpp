// Glue between tetrahedra: a glued contact is an ordinary contact of the contact table that
// carries CONTACT_GLUED, holds the glue's spring constant and damping ratio in its two
// coefficients, and is entered in the scene's glue index under both tetrahedra's ids.
#include <cmath>
#include <cstddef>
#include <new>

#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "core/engineMemory.h"
#include "scene/CStaticTet.h"
#include "core/CZEL.h"
#include "solve/sceneIslandAccess.h"

namespace {

// Payload of the capture records for GlueTets and SetGlueStrength. The three ids take 12 bytes,
// and the explicit pad brings the first double to offset 16, so no hidden padding with undefined
// bytes reaches the record. The two asserts below pin this layout.
struct GluePayload {
    uint32_t sceneId;
    uint32_t tetA;
    uint32_t tetB;
    uint8_t pad[4];
    double strength;
    double value;
    uint64_t user;
};
static_assert(sizeof(GluePayload) == 40);
static_assert(offsetof(GluePayload, strength) == 16);

// A null tetrahedron is recorded as id 0, so the public calls can write their record before the
// pointers are checked.
uint32_t idOf(Tet* t) { return t ? static_cast<uint32_t>(static_cast<CStaticTet*>(t)->id) : 0u; }

// The glue operations' memory test: kMemoryTestGlue bytes scaled like the other estimates.
bool glueMemoryTest(const char* label) {
    // A scaled size of zero or less means there is nothing to test, and the operation goes ahead.
    const int64_t size = scaledMallocTestSize(kMemoryTestGlue);
    if (size <= 0) return true;
    if (engineMallocTest(uint64_t(size), 16, label)) return true;
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    return false;
}

// Puts the smaller id first. Table lookups and the tet0/tet1 comparison in unglueContact depend on
// this order, so a pair given either way round reaches the same contact.
void orderPair(CStaticTet*& a, CStaticTet*& b) {
    if (b->id < a->id) std::swap(a, b);
}

// The damping is stored relative to the strength: strength 200 with value 50 gives coefficients
// 200 and 0.25. A strength of zero or NaN gives a ratio of 0.0 instead of a division that would
// put infinity or NaN into the contact.
void setGlueCoefficients(CContact* c, double strength, double value, uint64_t user) {
    c->tangentialCoefficient = strength;
    c->normalCoefficient = (strength != 0 && !std::isnan(strength)) ? value / strength : 0.0;
    c->userValue = user;
}

bool glueable(const CStaticTet* t) {
    return t && t->isLive() && t->object && !(t->object->flags & (kObjectDisabled | kFlagDeleted));
}

} // namespace

bool CScene::GlueTets(Tet* a, Tet* b, double strength, double value, uint64_t user) {
    // Recorded before the memory test and the argument checks, so calls that fail are captured
    // too.
    GluePayload rec{static_cast<uint32_t>(id_), idOf(a), idOf(b), {}, strength, value, user};
    captureRecord(kCaptureSceneGlueTets, sizeof rec, &rec);
    if (!glueMemoryTest("MallocTest_Scene_GlueTets")) return false;
    return createGlue(static_cast<CStaticTet*>(a), static_cast<CStaticTet*>(b), strength, value, user);
}

void CScene::SetGlueStrength(Tet* a, Tet* b, double strength, double value, uint64_t user) {
    GluePayload rec{static_cast<uint32_t>(id_), idOf(a), idOf(b), {}, strength, value, user};
    captureRecord(kCaptureSceneSetGlueStrength, sizeof rec, &rec);
    if (!glueMemoryTest("MallocTest_Scene_SetGlueStrength")) return;
    setGlue(static_cast<CStaticTet*>(a), static_cast<CStaticTet*>(b), strength, value, user);
}

void CScene::UnglueTets(Tet* a, Tet* b) {
    uint32_t rec[3] = {static_cast<uint32_t>(id_), idOf(a), idOf(b)};
    captureRecord(kCaptureSceneUnglueTets, sizeof rec, rec);
    unglue(static_cast<CStaticTet*>(a), static_cast<CStaticTet*>(b));
}

bool CScene::createGlue(CStaticTet* a, CStaticTet* b, double strength, double value, uint64_t user) {
    if (!glueable(a) || !glueable(b) || a->scene != this || b->scene != this) return false;
    // A tetrahedron glued to itself would make a contact of one tetrahedron with itself.
    if (a == b) return false;
    // Must come before the lookup and before a new contact is built from the pair.
    orderPair(a, b);
    const uint32_t slot = contactTable_.findPair(a->id, b->id);
    CContact* c = slot != contactTable_.capacity() ? contactTable_.slot(slot) : nullptr;
    bool created = false;
    if (!c) {
        // The overlap is tried on a stack contact first, so a pair that does not touch costs no
        // allocation and never enters the table. The negated condition also rejects a NaN volume.
        CContact probe(a, b);
        probe.flags |= CONTACT_GLUED;
        probe.update(stepCount_, true);
        if (!(probe.stepStamp == stepCount_ && probe.overlapVolume > 0.0)) return false;
        c = newContact(a, b);
        if (!c) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return false;
        }
        c->applyObjectContactFlags();
        if (!contactTable_.insert(c).inserted) {
            // The contact is in no index yet, so freeing the record is enough.
            freeContact(c);
            return false;
        }
        c->flags |= CONTACT_GLUED;
        c->update(stepCount_, true);
        created = true;
    }
    // State to put back if registration fails. It is taken before the coefficients, rest volume
    // and weights are overwritten, and is needed only for a contact that existed before this call.
    const uint32_t savedFlags = c->flags;
    const double saved[3] = {c->tangentialCoefficient, c->normalCoefficient, c->restVolume};
    const uint64_t savedUser = c->userValue;
    double savedWeights[2][4];
    c->weights(savedWeights[0], savedWeights[1]);
    setGlueCoefficients(c, strength, value, user);
    // The present overlap becomes the rest state, so gluing an already glued pair again also
    // resets its rest volume and anchor.
    c->restVolume = c->overlapVolume;
    c->anchorGlue();
    if (!registerGlue(c)) {
        // Out of memory: no half-made glue. A contact made here goes again; an existing one gets
        // its old state back.
        if (created) {
            c->flags &= ~CONTACT_GLUED; // it was never registered: nothing to unglue
            destroyContact(c);
        } else {
            c->flags = savedFlags;
            c->tangentialCoefficient = saved[0];
            c->normalCoefficient = saved[1];
            c->restVolume = saved[2];
            c->userValue = savedUser;
            c->setWeights(savedWeights[0], savedWeights[1]);
        }
        return false;
    }
    return true;
}

// Changes only the coefficients and user value; unlike createGlue, it keeps the rest volume and
// anchor. A pair without a table entry is left alone.
void CScene::setGlue(CStaticTet* a, CStaticTet* b, double strength, double value, uint64_t user) {
    if (!a || !b || a == b) return;
    orderPair(a, b);
    const uint32_t slot = contactTable_.findPair(a->id, b->id);
    if (slot == contactTable_.capacity()) return;
    setGlueCoefficients(contactTable_.slot(slot), strength, value, user);
}

// Enters the contact under both ids, skipping an id that already lists it, so repeated
// registration adds no duplicates. The flags are set only after both entries exist; on failure
// they are untouched.
bool CScene::registerGlue(CContact* contact) {
    auto registeredUnder = [this, contact](int32_t id) {
        auto [first, last] = glueIndex_.equal_range(id);
        for (auto it = first; it != last; ++it)
            if (it->second == contact) return true;
        return false;
    };
    const bool under0 = registeredUnder(contact->smallerId());
    const bool under1 = registeredUnder(contact->largerId());
    // Stays at end() unless this call adds the first entry, so the rollback never removes an entry
    // that was there before.
    ContactIndex::iterator added = glueIndex_.end();
    try {
        if (!under0) added = glueIndex_.emplace(contact->smallerId(), contact);
        if (!under1) glueIndex_.emplace(contact->largerId(), contact);
    } catch (const std::bad_alloc&) {
        if (added != glueIndex_.end()) glueIndex_.erase(added);
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    contact->flags |= CONTACT_GLUED;
    for (CStaticTet* t : {contact->tet0, contact->tet1}) {
        t->flags |= kTetGlued;
        if (t->object) t->object->flags |= kObjectGlued;
    }
    return true;
}

// Uses the key only for its two tetrahedra, so a temporary contact serves as well as a listed one.
// The contact found loses its glued flag and index entries but is not freed.
void CScene::unglueContact(const CContact& key) {
    for (CStaticTet* t : {key.tet0, key.tet1}) {
        if (!(t->flags & kTetGlued)) continue;
        if (t->object) t->object->flags &= ~kObjectGlued;
        auto [first, last] = glueIndex_.equal_range(t->id);
        // The tetrahedron's flag is cleared here only when its range is already empty. After its
        // last entry is erased below, the flag stays set until a later call, so a set flag does
        // not prove that entries exist.
        if (first == last) {
            t->flags &= ~kTetGlued;
            continue;
        }
        for (auto it = first; it != last; ++it) {
            CContact* c = it->second;
            if (c->tet0 == key.tet0 && c->tet1 == key.tet1) {
                c->flags &= ~CONTACT_GLUED;
                glueIndex_.erase(it);
                // The erase has invalidated the iterator, so the loop must not advance it.
                break;
            }
        }
    }
}

void CScene::unglue(CStaticTet* a, CStaticTet* b) {
    if (!a || !b || a == b) return;
    if (!(a->flags & kTetGlued) || !(b->flags & kTetGlued)) return;
    orderPair(a, b);
    // Only the pair matters to unglueContact; this key is never listed.
    CContact key(a, b);
    unglueContact(key);
}

void CScene::dropGlueOf(CStaticTet* tet) {
    // Each round takes the first entry left under the id, so the loop ends even for an entry
    // whose contact no longer names the tetrahedron.
    for (auto it = glueIndex_.find(tet->id); it != glueIndex_.end(); it = glueIndex_.find(tet->id)) {
        CContact* c = it->second;
        // The contact pointer is read before this erase. unglueContact then removes the partner's
        // entry, and eraseGlueEntriesOf takes whatever is left under either id.
        glueIndex_.erase(it);
        if (c->flags & CONTACT_GLUED) unglueContact(*c);
        eraseGlueEntriesOf(c);
        c->flags &= ~CONTACT_GLUED;
    }
    tet->flags &= ~kTetGlued;
}

// Returns the full number of partners even when the buffer is too small: with three partners and
// capacity 2, two are written and 3 is returned. A null buffer just counts.
int32_t CScene::gluedTetsOf(CStaticTet* tet, Tet** buffer, int32_t capacity) {
    auto [first, last] = glueIndex_.equal_range(tet->id);
    int32_t total = 0;
    for (auto it = first; it != last; ++it, ++total) {
        if (!buffer || total >= capacity) continue;
        CContact* c = it->second;
        buffer[total] = c->tet0 == tet ? c->tet1 : c->tet0;
    }
    return total;
}

// Appends the glue partners of one tetrahedron to a traversal's list, passing over those already
// visited and those in fixed islands.
void CScene::visitGluePartners(CStaticTet* t, InlineArray<CStaticTet*, 8192>& visitList) {
    if (!(t->flags & kTetGlued)) return;
    auto [first, last] = glueIndex_.equal_range(t->id);
    for (auto it = first; it != last; ++it) {
        CContact* c = it->second;
        CStaticTet* other = c->tet0 == t ? c->tet1 : c->tet0;
        if ((other->flags & kTetVisited) || islandIsFixed(other->island)) continue;
        // Marked only once it is in the list; a partner that could not be appended stays
        // unvisited.
        if (visitList.pushBack(other)) other->flags |= kTetVisited;
    }
}
