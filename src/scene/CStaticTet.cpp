/*
 * Implements the tetrahedron operations that static and dynamic objects share, with fixed answers
 * for a shape that does not deform: identity rotation and zero strains. Host setters record the
 * call first and then hand over to an unrecorded worker, setMaterial or setFlag22. A material
 * change moves the scene's use counts and, for a dynamic tetrahedron, also refreshes the corner
 * nodes and queues its island for a rebuild.
 */
#include "scene/CStaticTet.h"

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "solve/CIsland.h"
#include "solve/CSolver.h"
#include "scene/tetModel.h"

CStaticTet::CStaticTet(FreeSlot, int32_t slotId) {
    flags = kFlagFree;
    id = slotId;
}

CStaticTet::CStaticTet(CScene* owner, CObject* parent, CStaticNode* const* corners, CMaterial* m, int32_t slotId)
    : object(parent), material(m) {
    scene = owner;
    id = slotId;
    for (int c = 0; c < 4; ++c) nodes[c] = corners[c];
}

CStaticTet::~CStaticTet() { flags |= kFlagFree; }

// Ids run on from the object's first one: id 12 in an object whose first id is 10 has index 2.
int32_t CStaticTet::GetIndex() { return id - object->firstTetId(); }

Object* CStaticTet::GetObject() { return object; }

Island* CStaticTet::GetIsland() { return island; }

Material* CStaticTet::GetMaterial() { return material; }

int32_t CStaticTet::GetIslandMeshNumber() { return island ? island->meshNumber : -1; }

Node* CStaticTet::GetNode(int32_t corner) { return (corner >= 0 && corner < 4) ? nodes[corner] : nullptr; }

void CStaticTet::setMaterial(CMaterial* m) {
    // The scene keeps a destroyed material until no tetrahedron uses it: the count must follow.
    if (m != material) {
        scene->materialUsed(material, -1);
        scene->materialUsed(m, +1);
    }
    material = m;
    // The casts to CNode below hold only for a dynamic object's corners, so static tetrahedra must
    // leave here. A dynamic one goes on even when the material is unchanged.
    if (isStatic()) return;
    for (CStaticNode* n : nodes) static_cast<CNode*>(n)->recomputeThreshold();
    flags |= kTetMaterialChanged | kTetStiffnessStale;
    scene->solver()->queueIslandRebuild(island);
}

void CStaticTet::SetMaterial(Material* m) {
    auto* cm = static_cast<CMaterial*>(m);
    // A null material is recorded as id 0.
    uint32_t rec[2] = {static_cast<uint32_t>(id), cm ? static_cast<uint32_t>(cm->id) : 0u};
    scene->captureRecord(kCaptureTetSetMaterial, sizeof rec, rec);
    // chosen: a tetrahedron always has a material; null or a material of another scene is
    // ignored after journalling.
    if (!cm || cm->scene != scene || (cm->flags & kFlagDeleted)) return;
    setMaterial(cm);
}

bool CStaticTet::setFlag22(bool on) {
    bool was = (flags & kTetHostFlag22) != 0;
    if (on)
        flags |= kTetHostFlag22;
    else
        flags &= ~kTetHostFlag22;
    return was;
}

void CStaticTet::SetFlag22() {
    uint32_t tetId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureTetSetFlag22, 4, &tetId);
    setFlag22(true);
}

void CStaticTet::ClearFlag22() {
    uint32_t tetId = static_cast<uint32_t>(id);
    scene->captureRecord(kCaptureTetClearFlag22, 4, &tetId);
    setFlag22(false);
}

void CStaticTet::GetRotation(Mat33* out) {
    if (!out) return;
    out->row[0] = Vec3(1, 0, 0);
    out->row[1] = Vec3(0, 1, 0);
    out->row[2] = Vec3(0, 0, 1);
}

void CStaticTet::GetStrains(double* elastic, double* total) {
    if (elastic) *elastic = 0.0;
    if (total) *total = 0.0;
}

int32_t CStaticTet::GetGluedTets(Tet** buffer, int32_t capacity) { return scene->gluedTetsOf(this, buffer, capacity); }

// The sign depends on corner order. With X0 at the origin and X1, X2, X3 one unit along x, y and
// z, the formula in the header gives -1/6; swapping X1 and X2 gives +1/6.
double CStaticTet::computeRestVolume() const {
    return tetSignedVolume(nodes[0]->restPosition, nodes[1]->restPosition, nodes[2]->restPosition,
                           nodes[3]->restPosition);
}
