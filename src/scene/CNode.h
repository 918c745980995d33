// A node of a dynamic object: the simulated corner point with its mass, incident tetrahedra,
// neighbour lists and fracture-criterion state.
//
// Ownership: lives in its object's node block; the node owns its three lists (engine
// allocator) and, once its threshold has been finite, its fracture-criterion block. Threads: host operations between steps; the island passes read it on worker
// threads and the separation pass writes only the node it processes.
// The neighbour and contact-neighbour lists count in 16 bits: a list that would need more than
// 65535 entries reports out of memory instead of wrapping.
#pragma once

#include <cfloat>

#include "core/Array.h"
#include "scene/CStaticNode.h"
#include "fracture/nodeFracture.h"

class CMaterial;
class CStaticTet;

// Node references with a 16-bit count and capacity.
struct NodeList {
    Node** items = nullptr;
    uint16_t count = 0;
    uint16_t capacity = 0;

    Node** begin() const { return items; }
    Node** end() const { return items + count; }
    bool contains(const Node* node) const {
        for (Node* n : *this)
            if (n == node) return true;
        return false;
    }
    // Exactly n entries of storage (count dropped to 0); false when n does not fit 16 bits or
    // the allocation fails.
    bool resizeExact(uint32_t n);
    bool pushBack(Node* node); // doubles from 1; false past 65535 entries
    // Empties the list, keeping only the storage pushBack would have grown to for the count it held.
    void fitAndClear();
    void release();
};

class CNode final : public CStaticNode {
public:
    CNode(CScene* scene, CObject* object, const Vec3& position, int32_t slotId);
    // Copy made when fracture splits a node: no island, empty lists, not queued.
    CNode(const CNode& source, int32_t slotId);
    ~CNode() override;

    uint32_t GetNumericFailureCount(bool reset) override;
    double GetMass() override { return mass; }
    void SetRestPosition(const Vec3& p) override;
    void SetVelocity(const Vec3& v) override;
    void AddForce(const Vec3& f) override;
    void AddAxisSpring(const Vec3& direction, double target, double stiffness, double damping) override;
    void AddVelocityDrive(const Vec3& direction, double targetSpeed, double gain) override;
    void GetElasticForce(Vec3* out) override;
    void SetFlags(uint32_t bits) override;
    void ClearFlags(uint32_t bits) override;
    double GetFractureThreshold() override { return fracture().fractureThreshold; }
    void SetFractureThreshold(double threshold) override;
    void Fracture(const Vec3& plane) override;
    Node** NeighboursBegin() override;
    Node** NeighboursEnd() override;
    Tet** TetsBegin() override;
    Tet** TetsEnd() override;

    // Engine-internal twins without capture records.
    void addForce(const Vec3& f);
    void addAxisSpring(const Vec3& direction, double target, double stiffness, double damping);
    void setFlags(uint32_t bits);
    void clearFlags(uint32_t bits);
    void wake() override;

    // Incident tetrahedra; both return true when the node became newly stale.
    bool addTet(CStaticTet* tet);
    bool removeTet(CStaticTet* tet);
    void recomputeThreshold();
    // Rebuilds the neighbour list: the node itself, then every other corner of its
    // tetrahedra once. False (error 2 set, node left stale) when memory runs out.
    bool rebuildNeighbours();
    void checksum(uint32_t* crc) const;

    // Fracture criterion (CNodeFracture.cpp). Recomputes the separation data from the incident
    // tetrahedra's finished tensile/compressive stresses (island passes, one node per job, and
    // the fracture pass around a split). False on a failed decomposition, which is counted on
    // the node and its object.
    bool computeSeparationTensor();
    // The record as a recomputation that gathers every node would have left it: the stored one,
    // or for a node the bound settled before the sums (kSeparationUngathered) the same sums and
    // completion worked out now from the tetrahedra the bound read. Read the stress and plane of
    // a node through it. Any thread while no thread writes the node or its tetrahedra.
    NodeFracture resolvedFracture() const;
    // Stores resolvedFracture() where it differs, before a stress the record depends on changes
    // outside the island passes.
    void gatherUngathered();
    // Fracture without the capture record and the memory test: the node goes into the
    // candidate set with its threshold as stress and the given plane. False (error 2 set) when
    // the set could not grow.
    bool forceFracture(const Vec3& plane);

    // The fracture criterion's state. Only a node that has had a finite threshold (host value
    // or a breakable incident material) gets a block of its own ("NodeFracture", 192 bytes);
    // the others read the unbreakable record (threshold DBL_MAX, zeros), so bodies that cannot
    // break do not carry it.
    const NodeFracture& fracture() const { return fractureBlock ? *fractureBlock : kUnbreakableNodeFracture; }
    // The block, made from the unbreakable record on first use; null (error 2 set) when the
    // allocator refuses. Any thread, one per node.
    NodeFracture* ensureFracture();
    // The tensile and compressive sums over the tetrahedra in list order, into `into`.
    void gatherSeparation(NodeFracture& into) const;
    // Sets the threshold, taking the block only when the value is not the one read already.
    void storeFractureThreshold(double value);

    Vec3 force;                             // accumulated for the next integration
    double mass = 0.0;                      // a quarter of every incident tetrahedron's mass
    NodeList neighbours;                    // self first, then the other corners, each once
    NodeList contactNeighbours;             // coupled through contacts this step
    NodeFracture* fractureBlock = nullptr;  // owned criterion state; null: never breakable
    CMaterial* strongestMaterial = nullptr; // incident material with the largest splitLimit
    Array<CStaticTet*> tets;                // incident tetrahedra
    Vec3 positionCorrection;
    double correctionWeight = 0.0;
    Vec3 previousPosition;
    // Frozen (kNodeRestLoadKept): its weight and its tetrahedra's elastic forces, summed when a
    // neighbour woke, which its supports and the frozen body around it held then; force units.
    Vec3 restLoad = Vec3(0, 0, 0);
    double pulledTime = 0.0; // frozen: how long, s, the change of its load has been beyond what holds it

private:
    void queueSurroundingIslands();
};
