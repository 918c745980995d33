// A node of a static object: positions and velocity only; most mutators do nothing. Also the
// base of CNode, and the marker record of a free node slot.
//
// Ownership: records live in their object's node block and never move while it exists; the
// object constructs and destroys them in place. Threads: host operations between steps; island
// passes read nodes on worker threads.
#pragma once

#include <cstdint>

#include "scene/CBase.h"
#include "zel.h"

class CObject;
class CIsland;

// Node flag bits (the CBase flag word).
enum : uint32_t {
    kNodeMarkMask = 0x7, // transient marks (island finder, face linking)
    kNodeFixed = 0x20,
    kNodeFrozen = 0x40,
    kNodeBreakable = 0x80,
    kNodeNeighboursStale = 0x400,
    kNodeStatic = 0x800,
    kNodeDirty = 0x1000,
    kNodeSupportCorrection = 0x2000, // the pending correction pushes off an immovable side (CContact)
    kNodeFractureTaken = 0x40000,
    kNodeExtraSeparation = 0x200000,
    kNodeMarker = 0x400000,
    kNodeVelocitySet = 0x800000,
    kNodeFractureCandidate = 0x1000000,
    kNodeFrontListed = 0x4000000,  // listed by the frozen-front pass (CScene.cpp); set and cleared there
    kNodeRestLoadKept = 0x8000000, // frozen, with CNode::restLoad kept; cleared whenever it freezes
    kNodeAxisConstraint = 0x2000000,
    kNodeMoved = 0x10000000,
    kNodeCorrectionPending = 0x20000000,
    kNodeFlag30 = 0x40000000,
    kNodeKeepWhole = 0x80000000,
};
// Fixed or frozen: a node the solve does not move (it has no row of its own).
constexpr uint32_t kNodeNotFree = kNodeFixed | kNodeFrozen;

class CStaticNode : public Node, public CBase {
public:
    struct FreeSlot {};
    // A free slot of a node block: flags 0x10 and the slot's permanent id, nothing else.
    CStaticNode(FreeSlot, int32_t slotId);
    // A node of a static object (objects pass flags 0x820).
    CStaticNode(CScene* scene, CObject* object, uint32_t flags, const Vec3& position, int32_t slotId);
    ~CStaticNode() override = default;

    uint64_t GetUserData() override { return userData; }
    void SetUserData(uint64_t value) override { userData = value; }
    int32_t GetId() override { return id; }
    int32_t GetIndex() override;
    Object* GetObject() override;
    uint32_t GetNumericFailureCount(bool) override { return 0; }
    double GetMass() override { return 0.0; }
    const Vec3& GetPosition() override { return position; }
    void SetPosition(const Vec3& p) override;
    void MoveTo(const Vec3& target, double dt) override;
    const Vec3& GetRestPosition() override { return restPosition; }
    void SetRestPosition(const Vec3&) override {}
    const Vec3& GetVelocity() override { return velocity; }
    void SetVelocity(const Vec3& v) override;
    void AddForce(const Vec3&) override {}
    void AddAxisSpring(const Vec3&, double, double, double) override {}
    void AddVelocityDrive(const Vec3&, double, double) override {}
    void GetElasticForce(Vec3* out) override;
    uint32_t GetFlags() override { return flags; }
    void SetFlags(uint32_t) override {}
    void ClearFlags(uint32_t) override {}
    double GetFractureThreshold() override { return 0.0; }
    void SetFractureThreshold(double) override {}
    void Fracture(const Vec3&) override {}
    int32_t GetIslandMeshNumber() override;
    int32_t GetFlag30() override { return (flags & kNodeFlag30) ? 1 : 0; }
    Island* GetIsland() override;
    Node** NeighboursBegin() override { return nullptr; }
    Node** NeighboursEnd() override { return nullptr; }
    Tet** TetsBegin() override { return nullptr; }
    Tet** TetsEnd() override { return nullptr; }

    bool isStatic() const { return (flags & kNodeStatic) != 0; }
    bool isLive() const { return (flags & (kFlagFree | kFlagDeleted)) == 0; }
    // Wakes the islands around the node (see CNode); static nodes have nothing to wake.
    virtual void wake() {}
    // Whether a value the host gives this node may be taken: a value that is not finite is
    // refused and counted as a numeric failure of the object.
    bool acceptsHostValue(bool finite);

    int16_t partNumber = -1;     // mesh partition; -1 until partitioned
    int32_t islandGroupSize = 0; // island finder scratch: members of the group this node roots
    CObject* object = nullptr;
    CIsland* island = nullptr; // island simulating the node, or none
    Vec3 restPosition;
    Vec3 position;
    Vec3 velocity;

protected:
    void journalVec(uint16_t type, const Vec3& v);
};
