// CObject: the flag word, collision settings, time-scale group, tetrahedron group propagation
// and the numeric-failure counter.
#include <cstdint>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "CriticalSection.h"
#include "core/captureLog.h"

namespace {

// Serialises the increments of every object's numeric-failure counter (island workers).
CriticalSection& objectFailureLock() {
    static CriticalSection lock;
    return lock;
}

// Bits that SetFlags sets plainly (after the disable, fracture and partition steps).
constexpr uint32_t kPlainSetBits =
    kObjectKickstand | kObjectSelfCollision | kObjectSpeedContacts | kObjectWakeIslands | kObjectIslandFlag;
// Bits that ClearFlags clears plainly; 0x8000 cannot be cleared.
constexpr uint32_t kPlainClearBits = kObjectFracture | kObjectPartition | kObjectKickstand | kObjectSelfCollision |
                                     kObjectSpeedContacts | kObjectIslandFlag;

// Remainder with the sign of the dividend, as C++ gives it; spelled out for the reader.
int32_t truncRem(int64_t v, int64_t m) { return static_cast<int32_t>(v % m); }

// Wraps an int64 into int32 the way two's complement hardware would, without overflow.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

} // namespace

void CObject::applyFlags(uint32_t bits) {
    const uint32_t fresh = bits & ~flags;
    // Disabling comes first, so an object disabled and flagged in one call is compressed before
    // the other bits are set.
    if (fresh & kObjectDisabled) scene->disableObject(this);
    if (fresh & kObjectFracture) flags |= kObjectFracture;
    if (fresh & kObjectPartition) scene->queuePartition(this);
    uint32_t plain = fresh & kPlainSetBits;
    // The static bit picks the record classes of the blocks (and the layout of the compressed
    // state): once a block or a compressed state exists it stays as it is.
    if ((fresh & kObjectStatic) && !nodeBlock && !tetBlock && !compressed) plain |= kObjectStatic;
    flags |= plain;
}

void CObject::SetFlags(uint32_t bits) {
    uint32_t rec[2] = {static_cast<uint32_t>(id), bits};
    scene->captureRecord(kCaptureObjectSetFlags, sizeof rec, rec);
    applyFlags(bits);
}

void CObject::ClearFlags(uint32_t bits) {
    uint32_t rec[2] = {static_cast<uint32_t>(id), bits};
    scene->captureRecord(kCaptureObjectClearFlags, sizeof rec, rec);
    const uint32_t set = bits & flags;
    if (set & kObjectDisabled) scene->enableObject(this);
    uint32_t plain = set & kPlainClearBits;
    if ((set & kObjectStatic) && !nodeBlock && !tetBlock && !compressed) plain |= kObjectStatic;
    flags &= ~plain;
}

void CObject::copySettings(const CObject& other) {
    applyFlags(other.flags);
    collisionCategories = other.collisionCategories;
    collisionMask = other.collisionMask;
    collisionGroup = other.collisionGroup;
    timeScaleGroup = other.timeScaleGroup;
}

void CObject::countNumericFailure() {
    {
        CriticalSectionLock guard(objectFailureLock());
        ++numericFailureCount;
    }
    // Taken after ours is left: the two locks are never nested.
    scene->countNumericFailure();
}

namespace {

// Categories and mask: journal, then add or remove bits (only the low 16 count).
void changeCollisionBits(CObject& o, uint16_t type, uint16_t& field, uint32_t bits, bool add) {
    uint32_t rec[2] = {static_cast<uint32_t>(o.id), bits};
    o.scene->captureRecord(type, sizeof rec, rec);
    field = static_cast<uint16_t>(add ? (field | bits) : (field & ~bits));
}

} // namespace

void CObject::AddCollisionCategories(uint32_t bits) {
    changeCollisionBits(*this, kCaptureObjectAddCollisionCategories, collisionCategories, bits, true);
}
void CObject::RemoveCollisionCategories(uint32_t bits) {
    changeCollisionBits(*this, kCaptureObjectRemoveCollisionCategories, collisionCategories, bits, false);
}
void CObject::AddCollisionMask(uint32_t bits) {
    changeCollisionBits(*this, kCaptureObjectAddCollisionMask, collisionMask, bits, true);
}
void CObject::RemoveCollisionMask(uint32_t bits) {
    changeCollisionBits(*this, kCaptureObjectRemoveCollisionMask, collisionMask, bits, false);
}

void CObject::SetCollisionGroup(int32_t group) {
    int32_t rec[2] = {id, group};
    scene->captureRecord(kCaptureObjectSetCollisionGroup, sizeof rec, rec);
    collisionGroup = group;
}

// The stored value packs a group base (a multiple of 64, rounded toward zero) with a code in
// the low part. The codes -1, -2 and -3 leave (-value) rem 32 as the solver's time-step factor
// 4, 4 and 16 with distinct low parts -4, -36 and -48 that GetTimeScaleGroup recognises.
void CObject::SetTimeScaleGroup(int32_t code) {
    int32_t rec[2] = {id, code};
    scene->captureRecord(kCaptureObjectSetTimeScaleGroup, sizeof rec, rec);
    const int64_t v = timeScaleGroup;
    const int64_t base = v < 0 ? -((-v) & ~int64_t(63)) : (v & ~int64_t(63));
    int64_t stored;
    switch (code) {
    case 0:
        stored = base;
        break;
    case -1:
        stored = base - 4;
        break;
    case -2:
        stored = int64_t(truncRem(base - 36, 64)) - 128;
        break;
    case -3:
        stored = int64_t(truncRem(base - 48, 64)) - 1024;
        break;
    default:
        stored = base + code;
        break;
    }
    timeScaleGroup = wrap32(stored);
}

int32_t CObject::GetTimeScaleGroup() {
    const int32_t v = timeScaleGroup;
    if (v >= -1) return 0;
    switch (truncRem(v, 64)) {
    case -48:
        return -3;
    case -36:
        return -2;
    case -4:
        return -1;
    default:
        return 0;
    }
}

namespace {

// Scratch bits of PropagateTetGroups on the tetrahedron flag word (clear again afterwards).
constexpr uint32_t kGroupRoot = 0x1;         // root of a component
constexpr uint32_t kGroupFixed = 0x2;        // touches a fixed node
constexpr uint32_t kGroupOwnNeighbour = 0x4; // has a face neighbour of its own group

// Union-find over the tetrahedra with the link field as the parent pointer.
CTet* findRoot(CTet* t) {
    CTet* root = t;
    while (root->link) root = static_cast<CTet*>(root->link);
    while (t != root) {
        auto* next = static_cast<CTet*>(t->link);
        t->link = root;
        t = next;
    }
    return root;
}

void unite(CTet* a, CTet* b) {
    CTet* ra = findRoot(a);
    CTet* rb = findRoot(b);
    if (ra != rb) rb->link = ra;
}

} // namespace

void CObject::PropagateTetGroups() {
    uint32_t objectId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureObjectPropagateTetGroups, 4, &objectId);
    if (flags & (kObjectDisabled | kObjectStatic)) return;

    constexpr uint32_t kScratch = kGroupRoot | kGroupFixed | kGroupOwnNeighbour;
    for (CStaticTet* s : tets) {
        s->link = nullptr;
        s->flags &= ~kScratch;
    }
    for (CStaticTet* s : tets) {
        auto* t = static_cast<CTet*>(s);
        for (CTet* f : t->faceNeighbours)
            if (f && f->group == t->group) {
                unite(t, f);
                t->flags |= kGroupOwnNeighbour;
            }
    }
    for (CStaticNode* sn : nodes) {
        if (!(sn->flags & kNodeFixed)) continue;
        auto* node = static_cast<CNode*>(sn);
        CTet* first = nullptr;
        for (CStaticTet* s : node->tets) {
            auto* t = static_cast<CTet*>(s);
            t->flags |= kGroupFixed;
            if (first)
                unite(first, t);
            else
                first = t;
        }
    }
    for (CStaticTet* s : tets) {
        auto* t = static_cast<CTet*>(s);
        if (t->flags & (kGroupFixed | kGroupOwnNeighbour)) findRoot(t)->flags |= kGroupRoot;
    }
    // Chains: a root's link heads the list of its members. After the compression above every
    // marked member's link is its root, read before the member is hung into the chain.
    for (CStaticTet* s : tets) {
        auto* t = static_cast<CTet*>(s);
        if (!(t->flags & (kGroupFixed | kGroupOwnNeighbour)) || (t->flags & kGroupRoot)) continue;
        auto* root = static_cast<CTet*>(t->link);
        t->link = root->link;
        root->link = t;
    }
    for (CStaticTet* s : tets) {
        auto* root = static_cast<CTet*>(s);
        if (!(root->flags & kGroupRoot)) continue;
        bool any = false;
        int32_t group = root->group;
        for (CTet* m = root; m; m = static_cast<CTet*>(m->link))
            if (m->flags & kGroupOwnNeighbour) {
                if (!any || m->group > group) group = m->group;
                any = true;
            }
        for (CTet* m = root; m; m = static_cast<CTet*>(m->link)) {
            m->group = group;
            m->flags &= ~kScratch;
        }
    }
    for (CStaticTet* s : tets) {
        s->link = nullptr;
        s->flags &= ~kScratch;
    }
}
