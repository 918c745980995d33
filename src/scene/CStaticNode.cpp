/*
 * Carries out the host's position and velocity changes on a node. SetPosition, MoveTo and
 * SetVelocity first record the call through the scene, then pass the value to acceptsHostValue,
 * and only then store it, so a refused call is recorded but leaves the node as it was. MoveTo
 * stores a velocity and leaves the position alone. The node's island, when it has one, is told of
 * a new position or a move.
 */
#include "scene/CStaticNode.h"

#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "solve/CIsland.h"
#include "core/finiteValues.h"

CStaticNode::CStaticNode(FreeSlot, int32_t slotId) {
    flags = kFlagFree;
    id = slotId;
}

CStaticNode::CStaticNode(CScene* owner, CObject* parent, uint32_t initialFlags, const Vec3& p, int32_t slotId)
    : object(parent), restPosition(p), position(p), velocity(0, 0, 0) {
    scene = owner;
    flags = initialFlags;
    id = slotId;
}

int32_t CStaticNode::GetIndex() { return id - object->firstNodeId(); }

bool CStaticNode::acceptsHostValue(bool finite) {
    if (!finite) object->countNumericFailure();
    return finite;
}

Object* CStaticNode::GetObject() { return object; }

int32_t CStaticNode::GetIslandMeshNumber() { return island ? island->meshNumber : -1; }

Island* CStaticNode::GetIsland() { return island; }

void CStaticNode::journalVec(uint16_t type, const Vec3& v) {
    struct {
        double x, y, z;
        uint8_t pad0[8];
        uint32_t nodeId;
        uint8_t pad1[4];
    } rec{v.x, v.y, v.z, {}, static_cast<uint32_t>(id), {}};
    // 24 bytes of coordinates, 8 of padding, 4 of id and 4 of padding make 40; the padding is
    // named and zeroed so that no stray stack bytes enter the record.
    static_assert(sizeof(rec) == 40);
    scene->captureRecord(type, sizeof rec, &rec);
}

void CStaticNode::SetPosition(const Vec3& p) {
    journalVec(kCaptureNodeSetPosition, p);
    if (!acceptsHostValue(isFinite(p))) return;
    position = Vec3(p.x, p.y, p.z);
    if (island) island->invalidateCollider();
}

void CStaticNode::MoveTo(const Vec3& target, double dt) {
    struct {
        double x, y, z;
        uint8_t pad0[8];
        double dt;
        uint32_t nodeId;
        uint8_t pad1[4];
    } rec{target.x, target.y, target.z, {}, dt, static_cast<uint32_t>(id), {}};
    static_assert(sizeof(rec) == 48);
    scene->captureRecord(kCaptureNodeMoveTo, sizeof rec, &rec);
    // Written as a negation so that a NaN dt is turned away along with zero and negative ones;
    // none of these counts as a numeric failure.
    if (!(dt > 0.0)) return;
    // From x = 1 to a target of x = 3 with dt = 0.5 gives a velocity of 4.
    const Vec3 v((target.x - position.x) / dt, (target.y - position.y) / dt, (target.z - position.z) / dt);
    // The quotient is tested, not the target: a finite distance over a tiny dt can still overflow.
    if (!acceptsHostValue(isFinite(v))) return;
    if (!isStatic() && (flags & kNodeNotFree)) wake();
    flags |= kNodeMoved;
    velocity = v;
    if (island) island->markMovedByHost();
}

void CStaticNode::SetVelocity(const Vec3& v) {
    journalVec(kCaptureNodeSetVelocity, v);
    if (!acceptsHostValue(isFinite(v))) return;
    // A static node wakes nothing; its velocity only moves it along with the host.
    flags |= kNodeVelocitySet;
    object->flags |= 0x800000;
    velocity = Vec3(v.x, v.y, v.z);
}

void CStaticNode::GetElasticForce(Vec3* out) {
    if (out) *out = Vec3(0, 0, 0);
}
