// A tetrahedron of a static object (corners and material only), the base of CTet and the
// marker record of a free tetrahedron slot.
//
// Ownership: lives in its object's tetrahedron block; the object constructs and destroys it in
// place. Threads: host operations between steps; island passes read it on worker threads.
// Faces: face f is opposite corner f, with corners (1,2,3), (0,3,2), (0,1,3), (0,2,1).
#pragma once

#include <cstdint>

#include "scene/CBase.h"
#include "tetFaces.h"
#include "zel.h"

class CObject;
class CIsland;
class CMaterial;
class CStaticNode;
class CNode;

enum : uint32_t {
    kTetVisited = 0x1,
    kTetSplitMark = 0x2,
    kTetBreakable = 0x80,
    kTetGlued = 0x200,
    kTetStatic = 0x800,
    kTetRestStale = 0x10000,
    kTetStiffnessStale = 0x20000,
    kTetChangedListed = 0x40000,
    kTetPlastic = 0x80000,
    kTetHostFlag22 = 0x400000,
    kTetStrainDriven = 0x1000000,
    kTetMaterialChanged = 0x2000000,
};

class CStaticTet : public Tet, public CBase {
public:
    struct FreeSlot {};
    CStaticTet(FreeSlot, int32_t slotId);
    // Steps 1 and 2 of construction: corners, material; dynamic objects' nodes recompute
    // their thresholds (CTet continues from there).
    CStaticTet(CScene* scene, CObject* object, CStaticNode* const* nodes, CMaterial* material, int32_t slotId);
    ~CStaticTet() override;

    uint64_t GetUserData() override { return userData; }
    void SetUserData(uint64_t value) override { userData = value; }
    int32_t GetId() override { return id; }
    int32_t GetIndex() override;
    Object* GetObject() override;
    Island* GetIsland() override;
    Material* GetMaterial() override;
    void SetMaterial(Material* material) override;
    int32_t GetGroup() override { return 0; }
    void SetGroup(int32_t) override {}
    int32_t GetTag() override { return 0; }
    void SetTag(int32_t) override {}
    uint32_t GetNumericFailureCount(bool) override { return 0; }
    int32_t GetFlag22() override { return (flags & kTetHostFlag22) ? 1 : 0; }
    void SetFlag22() override;
    void ClearFlag22() override;
    void GetRotation(Mat33* out) override;
    double GetStrain(bool) override { return 0.0; }
    void GetStrains(double* elastic, double* total) override;
    int32_t GetIslandMeshNumber() override;
    int32_t GetGluedTets(Tet** buffer, int32_t capacity) override;
    Node* GetNode(int32_t corner) override;
    void GetRestWeights(const Vec3&, double[4]) override {}
    void GetBarycentric(const Vec3&, double[4]) override {}

    bool isStatic() const { return (flags & kTetStatic) != 0; }
    bool isLive() const { return (flags & (kFlagFree | kFlagDeleted)) == 0; }
    // setMaterial without a record; setFlag22 returns the previous bit.
    void setMaterial(CMaterial* material);
    bool setFlag22(bool on);
    // Adds the elastic force this tetrahedron exerts on node; static ones exert none.
    virtual void addElasticForceOnNode(const CNode*, Vec3*) const {}
    // Signed volume of the rest shape: ((X2-X0) x (X1-X0)) . (X3-X0) / 6.
    double computeRestVolume() const;

    CObject* object = nullptr;
    CIsland* island = nullptr;
    CMaterial* material = nullptr;
    CStaticNode* nodes[4] = {};
    int16_t partNumber = 0; // a dynamic tetrahedron's first fields fill the rest of this slot
    // A fixed object's tetrahedron: bit f set when face f lies on the object's surface (no
    // tetrahedron of the object across it); written when the object's collider is built, all
    // four until then. Dynamic tetrahedra keep face links instead and leave it alone.
    uint8_t staticSurfaceFaces = 0xf;
};
