/*
 * Keeps one collider's triangles ready for collision queries, through a bounding tree over the
 * mesh and, when self-collision is on, a private Sap over the single triangles. Building fills
 * both; after that refit only marks them out of date, and refreshTree and updateSelfSap do the
 * work when called. The overlapping box pairs of the private Sap are kept between updates and
 * tested exactly by findSelfContacts.
 */
#include "collision/CCollider.h"

#include <cmath>
#include <new>
#include <thread>

#include "core/CZEL.h"
#include "contact/contactThresholds.h"
#include "aabbkit/triTriIntersect.h"
#include "core/engineMemory.h"
#include "core/vec3Ops.h"

namespace {

// refit moves the state to stale, the one worker that wins the exchange in refreshTree moves it to
// refitting, and the same worker sets it back to fresh.
constexpr uint8_t kTreeFresh = 0;
constexpr uint8_t kTreeStale = 1;
constexpr uint8_t kTreeRefitting = 2;

// Both triangles belong to one collider, whose vertices are one per node.
bool shareNode(const ColliderTriangle& a, const ColliderTriangle& b) {
    for (uint32_t n : a.vertexIndex)
        for (uint32_t m : b.vertexIndex)
            if (n == m) return true;
    return false;
}

void centreOf(const CCollider& c, double out[3]) {
    out[0] = (c.boxMin.x + c.boxMax.x) * 0.5;
    out[1] = (c.boxMin.y + c.boxMax.y) * 0.5;
    out[2] = (c.boxMin.z + c.boxMax.z) * 0.5;
}

} // namespace

CCollider::CCollider(CScene* sceneIn, CObject* objectIn, uint32_t objectFlags, int32_t idIn, int32_t refitStampIn,
                     Sap* worldSap)
    : flags(objectFlags & COLLIDER_SELF_COLLISION), scene(sceneIn), id(idIn), refitStamp(refitStampIn), boxMin(0, 0, 0),
      boxMax(0, 0, 0), velocity(0, 0, 0), object(objectIn), worldSap_(worldSap) {
    if (worldSap_) worldHandle = worldSap_->addBox(this);
}

CCollider::~CCollider() {
    engineFree(vertices);
    if (worldSap_ && worldHandle != 0) worldSap_->removeBox(worldHandle);
    // The Sap was constructed by placement new in engine memory, so its destructor is run by hand
    // before the block goes back.
    if (selfSap) {
        selfSap->~Sap();
        engineFree(selfSap);
    }
    model.release();
}

bool CCollider::build() {
    if (flags & COLLIDER_SELF_COLLISION) buildSelfSap();
    meshView.setCounts(triangles.size(), vertexCount > 0 ? uint32_t(vertexCount) : 0);
    meshView.setPointers(triangles.begin(), vertices);
    meshView.setStrides(sizeof(ColliderTriangle), 4 * sizeof(float));
    // The tetrahedra a triangle bounds are its owners: contacts are per tetrahedron pair.
    static_assert(sizeof(CStaticTet*) == sizeof(uint64_t));
    meshView.setOwnerOffset(offsetof(ColliderTriangle, tets));
    meshView.setSinglePrecision(true);
    treeState.store(kTreeFresh, std::memory_order_relaxed);
    return model.build(meshView);
}

void CCollider::refit(int32_t stamp) {
    selfDirty = true;
    // The release store pairs with the acquire load in refreshTree: a worker that sees the stale
    // state also sees the vertices written before this call.
    treeState.store(kTreeStale, std::memory_order_release);
    refitStamp = stamp;
}

// May be called by several workers at once: one refits, the others wait, and each returns with the
// tree fresh.
void CCollider::refreshTree() {
    uint8_t state = treeState.load(std::memory_order_acquire);
    if (state == kTreeFresh) return;
    // The strong exchange fails only if the state has changed since the load, so a loser falls
    // through to the wait below instead of refitting a second time.
    if (state == kTreeStale && treeState.compare_exchange_strong(state, kTreeRefitting, std::memory_order_acq_rel)) {
        model.refit();
        treeState.store(kTreeFresh, std::memory_order_release);
        return;
    }
    // Another worker refits it (a few microseconds for a body of a few thousand triangles).
    while (treeState.load(std::memory_order_acquire) != kTreeFresh) std::this_thread::yield();
}

// The box is taken relative to c, the frame the Sap's world box is laid out in: with the centre at
// x = 10, a vertex at 12 enters as 2.
SapAabb CCollider::selfBox(uint32_t i, const double c[3]) const {
    const ColliderTriangle& t = triangles[i];
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = double(vertex(t.vertexIndex[0])[k]) - c[k];
    for (int v = 1; v < 3; ++v)
        for (int k = 0; k < 3; ++k) {
            const double x = double(vertex(t.vertexIndex[v])[k]) - c[k];
            lo[k] = std::fmin(lo[k], x);
            hi[k] = std::fmax(hi[k], x);
        }
    uint16_t qlo[3], qhi[3];
    selfSap->quantizeWorldBox(Vec3(lo[0], lo[1], lo[2]), Vec3(hi[0], hi[1], hi[2]), qlo, qhi);
    return SapAabb{t.selfHandle, qlo[0], qlo[1], qlo[2], qhi[0], qhi[1], qhi[2]};
}

// Boxes every boundary triangle that has a handle and applies them in one update. The records
// stay in place for up to 1024 triangles.
bool CCollider::refreshSelfBoxes(bool firstTime) {
    double c[3];
    centreOf(*this, c);
    InlineArray<SapAabb, 1024 * sizeof(SapAabb)> records;
    const uint32_t n = triangleCount > 0 ? uint32_t(triangleCount) : 0;
    for (uint32_t i = 0; i < n && i < triangles.size(); ++i) {
        // The handle must exist before selfBox runs, which copies it into the record.
        if (firstTime) triangles[i].selfHandle = selfSap->addBox(&triangles[i]);
        if (triangles[i].selfHandle == 0) continue; // beyond the Sap's box limit
        // A failure here leaves before updateBoxes, so no partial set of boxes is applied.
        if (!records.pushBack(selfBox(i, c))) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return false;
        }
    }
    selfSap->updateBoxes(records.size(), records.begin());
    return true;
}

bool CCollider::buildSelfSap() {
    if (selfSap) {
        selfSap->~Sap();
        engineFree(selfSap);
        selfSap = nullptr;
    }
    // The old keys are made of handles of the Sap just destroyed and mean nothing in the new one.
    selfPairs.clear();
    // The self-collision world box: fifty times the collider's box around its centre, at most
    // +-1000 per axis; coordinates are taken relative to the centre so updates only move
    // endpoints.
    const double w[3] = {boxMax.x - boxMin.x, boxMax.y - boxMin.y, boxMax.z - boxMin.z};
    double h[3];
    // h is a half extent: a width of 2 gives 100, so the axis runs from -100 to 100; from a width
    // of 20 on, the limit of 1000 takes over.
    for (int k = 0; k < 3; ++k) h[k] = std::fmin(50.0 * w[k], 1000.0);
    void* memory = engineAlloc(sizeof(Sap), 16, "Sap");
    if (!memory) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    selfSap = new (memory) Sap(Vec3(-h[0], -h[1], -h[2]), Vec3(h[0], h[1], h[2]));
    if (!refreshSelfBoxes(true)) return false;
    const IntHashSet& added = selfSap->addedPairs();
    for (uint32_t s = 0; s < added.capacity(); ++s) {
        const uint32_t key = added.slot(s);
        // A key packs two handles of 16 bits, so 0x00030005 names handles 3 and 5; 0 marks an
        // empty slot.
        if (key == 0) continue;
        const auto* a = static_cast<const ColliderTriangle*>(selfSap->client(uint16_t(key >> 16)));
        const auto* b = static_cast<const ColliderTriangle*>(selfSap->client(uint16_t(key & 0xFFFF)));
        // Triangles with a common node touch there by construction, so such a pair would say
        // nothing about the surface running into itself.
        if (!shareNode(*a, *b)) selfPairs.insert(key);
    }
    selfDirty = false;
    return true;
}

void CCollider::updateSelfSap() {
    if (!selfDirty || !selfSap) return;
    // Returning here leaves selfDirty set, so the next call tries again.
    if (!refreshSelfBoxes(false)) return;
    const IntHashSet& added = selfSap->addedPairs();
    for (uint32_t s = 0; s < added.capacity(); ++s)
        if (added.slot(s) != 0) selfPairs.insert(added.slot(s));
    // Removals come after insertions, so a key present in both sets ends up out of selfPairs.
    const IntHashSet& removed = selfSap->removedPairs();
    for (uint32_t s = 0; s < removed.capacity(); ++s)
        if (removed.slot(s) != 0) selfPairs.remove(removed.slot(s));
    selfDirty = false;
}

// Works on the pairs as they stand, so after a refit updateSelfSap has to run first. Without a
// private Sap the result is empty and counts as success; on false, out holds the contacts found so
// far.
bool CCollider::findSelfContacts(Array<ColliderTrianglePair>& out) const {
    out.clear();
    if (!selfSap) return true;
    for (uint32_t s = 0; s < selfPairs.capacity(); ++s) {
        const uint32_t key = selfPairs.slot(s);
        if (key == 0) continue;
        const auto* t1 = static_cast<const ColliderTriangle*>(selfSap->client(uint16_t(key & 0xFFFF)));
        const auto* t2 = static_cast<const ColliderTriangle*>(selfSap->client(uint16_t(key >> 16)));
        const float* a[3] = {vertex(t1->vertexIndex[0]), vertex(t1->vertexIndex[1]), vertex(t1->vertexIndex[2])};
        const float* b[3] = {vertex(t2->vertexIndex[0]), vertex(t2->vertexIndex[1]), vertex(t2->vertexIndex[2])};
        // A stored pair only means that the boxes overlap; the triangles themselves are tested at
        // their current vertices.
        if (!aabbkit::triTriIntersect(a[0], a[1], a[2], b[0], b[1], b[2])) continue;
        if (!out.pushBack(ColliderTrianglePair{t1, t2})) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return false;
        }
    }
    return true;
}

// A collider is fast when it travels more than 1/kFastTravelDivisor (contactThresholds.h) of its box
// diagonal within the horizon h. Compared squared, hence the squared constant.
constexpr double kFastTravelDivisorSquared = kFastTravelDivisor * kFastTravelDivisor;

// Uses the velocity passed in, not the collider's own. If the divisor were 4, a box diagonal of 2
// and h = 0.01 would put the limit at a speed of 50: 2500 * 0.0001 * 16 = 4, the diagonal squared.
// Exactly at the limit is not fast.
bool isFastMoving(const CCollider& c, double h, const Vec3& v) {
    const double speedSquared = dot(v, v); // m^2/s^2
    const Vec3 boxDiagonal = c.boxMax - c.boxMin;
    return speedSquared * h * h * kFastTravelDivisorSquared > dot(boxDiagonal, boxDiagonal);
}
