// The collision representation of one island: a single-precision copy of the island's surface
// node positions, its collision triangles (boundary faces first, then the inner faces touching
// the boundary), the collision kit's tree over them, the island's box and mean velocity, its box
// handle in the scene's world broad phase and, with self-collision, a broad phase of its own over
// the boundary triangles with the set of their overlapping pairs.
//
// Ownership: the island fills `vertices` (engine block, freed here), `vertexCount`, `triangles`,
// `triangleCount`, the box and the velocity, then calls build(); the collider owns the tree, the
// self-collision Sap and its world handle (released in the destructor).
// Threads: built and destroyed outside the collision pass's parallel section; during the pass a
// collider is used by one task at a time (a self-collision candidate entirely by one task).
// Scene values (collider id, refit stamp, world Sap) are handed in by the caller, so the collider
// does not depend on the scene's layout.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/IntHashSet.h"
#include "collision/Sap.h"
#include "aabbkit/Model.h"
#include "zel.h"

class CStaticNode;
class CStaticTet;
class CObject;
class CIsland;
class CScene;

// The face's nodes are the island's surface nodes at vertexIndex (one vertex per node), so they
// are not stored: two triangles of one collider share a node exactly when they share a vertex
// index. The kit reads vertexIndex and, as owners, tets.
struct ColliderTriangle {
    uint32_t vertexIndex[3]; // into the collider's vertices
    uint16_t selfHandle;     // box handle in selfSap, 0 when none
    uint16_t unused0;
    CStaticTet* tets[2]; // owner, and the tetrahedron across an inner face (else null)
};
static_assert(sizeof(ColliderTriangle) == 32);
static_assert(offsetof(ColliderTriangle, selfHandle) == 12);
static_assert(offsetof(ColliderTriangle, tets) == 16);

// One self-intersecting pair: t1 has the larger self-collision handle.
struct ColliderTrianglePair {
    const ColliderTriangle* t1;
    const ColliderTriangle* t2;
};

// Collider flag bits.
constexpr uint32_t COLLIDER_HIT = 0x40000;            // hit during the fast sweep
constexpr uint32_t COLLIDER_BOXED = 0x1;              // boxed in the current sweep interval
constexpr uint32_t COLLIDER_RELEASED = 0x8;           // waiting for destruction by the collision pass
constexpr uint32_t COLLIDER_REFITTABLE = 0x10000;     // refit in place after motion
constexpr uint32_t COLLIDER_FAST = 0x20000;           // fast in this pass
constexpr uint32_t COLLIDER_SELF_COLLISION = 0x80000; // the object's self-collision flag

class CCollider {
public:
    // flags: COLLIDER_SELF_COLLISION when objectFlags carries it. id: the scene's next collider
    // id; refitStamp: the scene's stepCount + solverPhase. worldSap may be null (no world box).
    CCollider(CScene* scene, CObject* object, uint32_t objectFlags, int32_t id, int32_t refitStamp, Sap* worldSap);
    ~CCollider();
    CCollider(const CCollider&) = delete;
    CCollider& operator=(const CCollider&) = delete;

    // Self-collision broad phase first (when flagged), then the kit's tree over all triangles.
    // False when the kit refuses (no vertices or triangles) or memory runs out.
    bool build();
    // After the island copied new positions: tree marked stale, self-collision marked dirty.
    void refit(int32_t refitStamp);
    // Brings the kit's tree up to the vertices before a query of it. refit() only marks the tree
    // stale, so a collider that meets no other in a pass (a body in free fall) never pays for
    // its tree; the boxes are a function of the vertices alone, so when they are worked out does
    // not change them. Any number of workers may call this at once: one refits, the others wait.
    void refreshTree();

    bool buildSelfSap();
    void updateSelfSap();
    // Triangle pairs of selfPairs that really intersect (single-precision Moller test), in the
    // set's slot order. False when the output could not grow (error 2 set).
    bool findSelfContacts(Array<ColliderTrianglePair>& out) const;

    const float* vertex(uint32_t i) const { return vertices + 4 * uint64_t(i); }

    uint32_t flags = 0;
    CScene* scene;
    uint64_t sweepSlot = 0; // fast sweep scratch: rate, period, time of impact
    // Fast sweep scratch: the summed outward unit normals of the fixed sides the sweep found it
    // touching at its time of impact (zero: none), the last such side's velocity, and the least
    // friction coefficient of the touching tetrahedron pairs (DBL_MAX: none met).
    Vec3 sweepNormal{0, 0, 0};
    Vec3 sweepWallVelocity{0, 0, 0};
    double sweepFriction = 0;
    int32_t id;
    int32_t refitStamp;
    float* vertices = nullptr; // 4 floats per vertex (x, y, z, spare), engine block
    int32_t vertexCount = 0;
    Vec3 boxMin, boxMax;
    Vec3 velocity; // mean velocity of the island's surface nodes
    CObject* object;
    Sap* selfSap = nullptr;
    IntHashSet selfPairs; // (smaller handle << 16) | larger handle
    bool selfDirty = true;
    std::atomic<uint8_t> treeState{0}; // kTreeFresh, kTreeStale or kTreeRefitting (CCollider.cpp)
    int32_t triangleCount = 0;         // boundary triangles, first in `triangles`
    Array<ColliderTriangle> triangles;
    aabbkit::MeshView meshView;
    aabbkit::Model model;
    uint16_t worldHandle = 0;
    CIsland* island = nullptr;

private:
    // Quantised box of triangle i relative to centre c in selfSap.
    SapAabb selfBox(uint32_t i, const double c[3]) const;
    bool refreshSelfBoxes(bool firstTime);

    Sap* worldSap_;
};

// True when v moves the collider more than a sixth of its box diagonal in time h:
// |v|^2 h h 36 > |boxMax - boxMin|^2.
bool isFastMoving(const CCollider& collider, double h, const Vec3& v);
