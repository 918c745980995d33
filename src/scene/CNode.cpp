/*
 * Keeps a dynamic node's motion state, flags, incident tetrahedra, neighbour list and fracture
 * threshold consistent while the host and the object change them. Host calls that leave a capture
 * record write it before they check or change state, and several then hand the work to a
 * lower-case twin that records nothing. addTet and removeTet derive the threshold from the
 * incident materials' toughness but only mark the neighbour list stale; rebuildNeighbours makes it
 * when it is next needed. Fixing, freezing or releasing a node queues the islands around it for
 * rebuilding.
 */
#include "scene/CNode.h"

#include <cstring>
#include <new>

#include "scene/CMaterial.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "scene/CStaticTet.h"
#include "core/CZEL.h"
#include "core/crc32.h"
#include "core/finiteValues.h"
#include "solve/CIsland.h"
#include "solve/CSolver.h"
#include "core/vec3Ops.h"

namespace {

Vec3 zero() { return Vec3(0, 0, 0); }

} // namespace

// The old block is freed only once the new one is in hand, so a failed call leaves the list as it
// was. A successful call never carries entries over.
bool NodeList::resizeExact(uint32_t n) {
    if (n > 0xFFFF) return false;
    if (n == capacity) {
        count = 0;
        return true;
    }
    Node** fresh = nullptr;
    if (n > 0) {
        fresh = static_cast<Node**>(engineAlloc(uint64_t(n) * sizeof(Node*), 8, nullptr));
        if (!fresh) return false;
    }
    engineFree(items);
    items = fresh;
    capacity = static_cast<uint16_t>(n);
    count = 0;
    return true;
}

bool NodeList::pushBack(Node* node) {
    if (count == capacity) {
        // Capacity runs 1, 2, 4 up to 32768; the next doubling, 65536, is cut to 65535 to fit the
        // 16-bit field. At 65535 the cut value equals the capacity, and the push is refused.
        uint32_t grown = capacity ? uint32_t(capacity) * 2 : 1;
        if (grown > 0xFFFF) grown = 0xFFFF;
        if (grown == capacity) return false;
        auto* fresh = static_cast<Node**>(engineAlloc(uint64_t(grown) * sizeof(Node*), 8, nullptr));
        if (!fresh) return false;
        if (count) std::memcpy(fresh, items, count * sizeof(Node*));
        engineFree(items);
        items = fresh;
        capacity = static_cast<uint16_t>(grown);
    }
    items[count++] = node;
    return true;
}

void NodeList::fitAndClear() {
    // Finds the smallest power of two that holds count: 5 entries give 1, 2, 4, 8, so a capacity
    // of 64 shrinks to 8. An empty list gives 0 and drops its storage.
    uint32_t fit = count ? 1 : 0;
    while (fit < count) fit *= 2;
    if (fit > 0xFFFF) fit = 0xFFFF;
    if (capacity > fit) {
        if (fit == 0) {
            release();
            return;
        }
        if (resizeExact(fit)) return;
    }
    count = 0;
}

void NodeList::release() {
    engineFree(items);
    items = nullptr;
    count = capacity = 0;
}

CNode::CNode(CScene* owner, CObject* parent, const Vec3& p, int32_t slotId)
    : CStaticNode(owner, parent, kNodeFractureCandidate, p, slotId), force(zero()),
      strongestMaterial(owner->firstMaterial()), positionCorrection(zero()), previousPosition(p) {
    owner->queueFixNeighbors(this);
}

// Force and mass start at zero, so a load waiting on the source is not applied twice. A source
// with a fracture block passes on its resolved record, because the stored one may still lack its
// sums; a source without one gives a copy without one.
CNode::CNode(const CNode& s, int32_t slotId)
    : CStaticNode(s.scene, s.object, s.fracture().fractureThreshold < DBL_MAX ? 0x1000080u : 0x1000000u, s.position,
                  slotId),
      force(zero()), strongestMaterial(s.strongestMaterial), positionCorrection(s.positionCorrection),
      correctionWeight(s.correctionWeight), previousPosition(s.previousPosition) {
    // The copy keeps a node of the same object; the fracture plane and failure count start anew.
    partNumber = s.partNumber;
    restPosition = s.restPosition;
    velocity = s.velocity;
    if (s.fractureBlock && ensureFracture()) *fractureBlock = copiedNodeFracture(s.resolvedFracture());
}

CNode::~CNode() {
    tets.clearAndFree();
    neighbours.release();
    contactNeighbours.release();
    engineFree(fractureBlock);
    fractureBlock = nullptr;
}

NodeFracture* CNode::ensureFracture() {
    return ensureEngineBlock(fractureBlock, "NodeFracture", kUnbreakableNodeFracture);
}

// Returns the count from before the reset. A node without a block reads the shared unbreakable
// record, so it has nothing of its own to reset.
uint32_t CNode::GetNumericFailureCount(bool reset) {
    const uint32_t n = fracture().failureCount;
    if (reset && fractureBlock) fractureBlock->failureCount = 0;
    return n;
}

void CNode::SetRestPosition(const Vec3& p) {
    journalVec(kCaptureNodeSetRestPosition, p);
    if (!acceptsHostValue(isFinite(p))) return;
    for (CStaticTet* t : tets) t->flags |= 0x10000;
    restPosition = Vec3(p.x, p.y, p.z);
}

void CNode::SetVelocity(const Vec3& v) {
    journalVec(kCaptureNodeSetVelocity, v);
    if (!acceptsHostValue(isFinite(v))) return;
    // A zero velocity is stored without waking the node, so writing zeros every step does not
    // disturb a resting body.
    if ((flags & kNodeNotFree) && dot(v, v) != 0.0) wake();
    flags |= kNodeVelocitySet;
    object->flags |= 0x800000;
    velocity = Vec3(v.x, v.y, v.z);
}

// Calls add up in force. A non-finite value is refused whole, because one NaN would spoil the sum
// for good. A frozen node wakes even for a zero force, unlike in SetVelocity.
void CNode::addForce(const Vec3& f) {
    if (!acceptsHostValue(isFinite(f))) return;
    force.x += f.x;
    force.y += f.y;
    force.z += f.z;
    if (flags & kNodeFrozen) wake();
    object->flags |= 0x800000;
}

void CNode::AddForce(const Vec3& f) {
    journalVec(kCaptureNodeAddForce, f);
    addForce(f);
}

void CNode::addAxisSpring(const Vec3& direction, double target, double stiffness, double damping) {
    if (!acceptsHostValue(isFinite(direction) && std::isfinite(target) && std::isfinite(stiffness) &&
                          std::isfinite(damping)))
        return;
    flags |= kNodeAxisConstraint;
    object->addAxisConstraint(this, direction, target, stiffness, damping);
    if (flags & kNodeFrozen) wake();
    object->flags |= 0x800000;
}

void CNode::AddAxisSpring(const Vec3& direction, double target, double stiffness, double damping) {
    // The pads are named and zeroed so that no undefined bytes reach the record: 24 + 8 + 24 + 4 +
    // 4 = 64.
    struct {
        double x, y, z;
        uint8_t pad0[8];
        double target, stiffness, damping;
        uint32_t nodeId;
        uint8_t pad1[4];
    } rec{direction.x, direction.y, direction.z, {}, target, stiffness, damping, static_cast<uint32_t>(id), {}};
    static_assert(sizeof(rec) == 64);
    scene->captureRecord(kCaptureNodeAddAxisSpring, sizeof rec, &rec);
    addAxisSpring(direction, target, stiffness, damping);
}

// Builds a speed controller from a spring that has only damping and a constant push of targetSpeed
// times gain. With a unit direction, gain 50 and target 2, the push is 100 and the damping cancels
// it at speed 2. Calling the twins keeps the host's one call to one record.
void CNode::AddVelocityDrive(const Vec3& direction, double targetSpeed, double gain) {
    struct {
        double x, y, z;
        uint8_t pad0[8];
        double speed, gain;
        uint32_t nodeId;
        uint8_t pad1[4];
    } rec{direction.x, direction.y, direction.z, {}, targetSpeed, gain, static_cast<uint32_t>(id), {}};
    static_assert(sizeof(rec) == 56);
    scene->captureRecord(kCaptureNodeAddVelocityDrive, sizeof rec, &rec);
    addAxisSpring(direction, 0.0, 0.0, gain);
    const double k = targetSpeed * gain;
    addForce(Vec3(direction.x * k, direction.y * k, direction.z * k));
}

void CNode::GetElasticForce(Vec3* out) {
    uint32_t nodeId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureNodeGetElasticForce, 4, &nodeId);
    Vec3 sum = zero();
    for (CStaticTet* t : tets) t->addElasticForceOnNode(this, &sum);
    if (out) *out = sum;
}

// A change of state here can join or split islands across the tetrahedra, so the islands of all
// their corners are queued too. The same island may be passed many times, since each tetrahedron
// has this node as a corner.
void CNode::queueSurroundingIslands() {
    CSolver* solver = scene->solver();
    solver->queueIslandRebuild(island);
    for (CStaticTet* t : tets)
        for (int c = 0; c < 4; ++c) solver->queueIslandRebuild(t->nodes[c]->island);
}

void CNode::setFlags(uint32_t bits) {
    // Only bits going from clear to set act, so setting a flag again queues no second rebuild.
    // Bits other than the four tested below are ignored.
    const uint32_t fresh = bits & ~flags;
    if (fresh & kNodeFixed) {
        flags = (flags | kNodeFixed) & ~kNodeFrozen;
        queueSurroundingIslands();
    }
    if ((fresh & kNodeFrozen) && !(flags & kNodeNotFree)) {
        // A rest load kept from an earlier freeze does not describe this one, so its flag is
        // dropped.
        flags = (flags | kNodeFrozen) & ~uint32_t(kNodeRestLoadKept);
        queueSurroundingIslands();
    }
    if (fresh & kNodeMarker) {
        // A marked node does not stay frozen. This holds also when both bits arrive in one call,
        // because freezing has already run.
        if (flags & kNodeFrozen) {
            flags &= ~kNodeFrozen;
            queueSurroundingIslands();
        }
        flags |= kNodeMarker;
    }
    if (fresh & kNodeKeepWhole) flags |= kNodeKeepWhole;
}

// Releasing a fixed or frozen node changes the islands; the other two flags need no rebuild.
// Clearing kNodeFixed does not bring back a frozen state that fixing removed.
void CNode::clearFlags(uint32_t bits) {
    const uint32_t set = bits & flags;
    if (set & kNodeFixed) {
        flags &= ~kNodeFixed;
        queueSurroundingIslands();
    }
    if (set & kNodeFrozen) {
        flags &= ~kNodeFrozen;
        queueSurroundingIslands();
    }
    if (set & kNodeMarker) flags &= ~kNodeMarker;
    if (set & kNodeKeepWhole) flags &= ~kNodeKeepWhole;
}

void CNode::SetFlags(uint32_t bits) {
    uint32_t rec[2] = {static_cast<uint32_t>(id), bits};
    scene->captureRecord(kCaptureNodeSetFlags, sizeof rec, rec);
    setFlags(bits);
}

void CNode::ClearFlags(uint32_t bits) {
    uint32_t rec[2] = {static_cast<uint32_t>(id), bits};
    scene->captureRecord(kCaptureNodeClearFlags, sizeof rec, rec);
    clearFlags(bits);
}

Node** CNode::NeighboursBegin() {
    uint32_t nodeId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureNodeNeighboursBegin, 4, &nodeId);
    if (flags & kNodeNeighboursStale) rebuildNeighbours();
    return neighbours.begin();
}

Node** CNode::NeighboursEnd() {
    uint32_t nodeId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureNodeNeighboursEnd, 4, &nodeId);
    if (flags & kNodeNeighboursStale) rebuildNeighbours();
    return neighbours.end();
}

// Tet is the first base of CStaticTet, so a CStaticTet* and its Tet* hold the same address.
Tet** CNode::TetsBegin() { return reinterpret_cast<Tet**>(tets.begin()); }
Tet** CNode::TetsEnd() { return reinterpret_cast<Tet**>(tets.end()); }

void CNode::wake() { scene->wakeAroundNode(this); }

// True only when this call made the neighbour list stale. False covers a duplicate, a failed
// allocation and a node that was stale already, so it is not an error signal by itself.
bool CNode::addTet(CStaticTet* tet) {
    for (CStaticTet* t : tets)
        if (t == tet) return false;
    const bool wasEmpty = tets.empty();
    if (!tets.pushBack(tet)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    CMaterial* m = tet->material;
    if (m->toughness < fracture().fractureThreshold) storeFractureThreshold(m->toughness);
    // The stored value is read back: if the block could not be allocated, the node still reads
    // DBL_MAX and must stay unflagged.
    if (fracture().fractureThreshold < DBL_MAX)
        flags |= kNodeBreakable;
    else
        flags &= ~kNodeBreakable;
    if (wasEmpty || !strongestMaterial || m->solver.splitLimit > strongestMaterial->solver.splitLimit)
        strongestMaterial = m;
    if (flags & kNodeNeighboursStale) return false;
    flags |= kNodeNeighboursStale;
    return true;
}

// Works from the incident tetrahedra alone and overwrites a threshold stored by other means. With
// no tetrahedra it changes nothing, which is why removeTet resets the state first.
void CNode::recomputeThreshold() {
    if (tets.empty()) return;
    bool first = true;
    double threshold = fracture().fractureThreshold;
    for (CStaticTet* t : tets) {
        CMaterial* m = t->material;
        if (first) {
            threshold = m->toughness;
            strongestMaterial = m;
            first = false;
        } else {
            if (m->toughness < threshold) threshold = m->toughness;
            if (m->solver.splitLimit > strongestMaterial->solver.splitLimit) strongestMaterial = m;
        }
    }
    storeFractureThreshold(threshold);
    if (fracture().fractureThreshold < DBL_MAX)
        flags |= kNodeBreakable;
    else
        flags &= ~kNodeBreakable;
}

void CNode::storeFractureThreshold(double value) {
    if (!fractureBlock && value == DBL_MAX) return; // what the node reads already
    if (NodeFracture* f = ensureFracture()) f->fractureThreshold = value;
}

bool CNode::removeTet(CStaticTet* tet) {
    // A running minimum cannot rise again: taking toughness 5 from a node with 5 and 8 must give
    // 8. So everything is reset, then recomputed from the tetrahedra that remain.
    storeFractureThreshold(DBL_MAX);
    flags &= ~kNodeBreakable;
    strongestMaterial = scene->firstMaterial();
    for (uint32_t i = 0; i < tets.size(); ++i)
        if (tets[i] == tet) {
            tets.eraseAt(i);
            break;
        }
    recomputeThreshold();
    neighbours.count = 0;
    if (flags & kNodeNeighboursStale) return false;
    flags |= kNodeNeighboursStale;
    return true;
}

bool CNode::rebuildNeighbours() {
    neighbours.count = 0;
    // The incident list grew by doubling while tetrahedra were added; its final size is known
    // by now (a failed shrink keeps the larger storage).
    tets.reserveExact(tets.size());
    InlineArray<Node*, 64 * sizeof(Node*)> collected;
    for (CStaticTet* t : tets)
        for (int c = 0; c < 4; ++c) {
            Node* n = t->nodes[c];
            if (n == this) continue;
            bool seen = false;
            for (Node* e : collected) seen |= e == n;
            if (!seen && !collected.pushBack(n)) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                return false;
            }
        }
    uint32_t g = collected.size();
    // Fills the bits below the highest one, then adds one: 5 becomes 7 and wants 8, 8 becomes 15
    // and wants 16. As smear is never below g, the node itself and its g corners fit.
    uint32_t smear = g | (g >> 1) | (g >> 2) | (g >> 3);
    smear |= smear >> 4;
    uint32_t wanted = smear + 1;
    if (wanted < g + 1) wanted = g + 1;
    // The old entries need no saving, as the count is already 0. On failure the stale flag stays
    // set and a later reader tries again.
    if (neighbours.capacity != wanted && !neighbours.resizeExact(wanted)) {
        // Also when more than 65535 entries would be needed: the count is 16 bits.
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    neighbours.items[neighbours.count++] = this;
    for (Node* n : collected) neighbours.items[neighbours.count++] = n;
    flags &= ~kNodeNeighboursStale;
    return true;
}

// The result depends on the order of the fields and of the list entries, so reordering either
// changes the checksum of an unchanged state.
void CNode::checksum(uint32_t* crc) const {
    crc32Update(crc, &id, 4);
    const Vec3* vecs[] = {&restPosition, &position, &velocity, &force};
    for (const Vec3* v : vecs) crc32Update(crc, v, 24);
    crc32Update(crc, &mass, 8);
    const NodeFracture f = resolvedFracture();
    // The solved stress and plane, whether or not the step needed the solve.
    const double stress = resolvedSeparationStress(f);
    const PackedVec3 plane = resolvedFracturePlane(f);
    crc32Update(crc, &stress, 8);
    crc32Update(crc, &f.fractureThreshold, 8);
    const PackedVec3* state[] = {&f.tensileForce,
                                 &f.compressiveForce,
                                 &f.separationTensor.diag,
                                 &f.separationTensor.off,
                                 &f.extraSeparationTensor.diag,
                                 &f.extraSeparationTensor.off,
                                 &plane};
    for (const PackedVec3* v : state) crc32Update(crc, v, 24);
    crc32Update(crc, &f.failureCount, 4);
    // Ids go in instead of pointers, so addresses that differ between runs do not affect the
    // result.
    for (const CStaticTet* t : tets) crc32Update(crc, &t->id, 4);
    for (Node* n : neighbours) {
        int32_t nid = static_cast<CStaticNode*>(n)->id;
        crc32Update(crc, &nid, 4);
    }
    for (Node* n : contactNeighbours) {
        int32_t nid = static_cast<CStaticNode*>(n)->id;
        crc32Update(crc, &nid, 4);
    }
}
