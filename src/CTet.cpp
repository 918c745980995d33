/*
 * Builds a tetrahedron into the mesh, keeps the links between it and its face neighbours, and
 * answers queries about it. Construction registers it with its four nodes, queues the affected
 * islands for rebuilding and then links faces; unlinkAll undoes both kinds of link. Face links run
 * both ways, so linking and unlinking change the other tetrahedron too. Linking borrows mark bits
 * in the shared nodes' flags, so tetrahedra with common nodes must not be linked at the same time.
 */
#include "CTet.h"

#include "CMaterial.h"
#include "CNode.h"
#include "CObject.h"
#include "CScene.h"
#include "crc32.h"
#include "islandSeam.h"

CTet::CTet(CScene* owner, CObject* parent, CStaticNode* const* corners, CMaterial* m, int32_t slotId)
    : CStaticTet(owner, parent, corners, m, slotId), group(-slotId) {
    for (CStaticNode* n : nodes) static_cast<CNode*>(n)->recomputeThreshold();
    flags = kTetMaterialChanged | kTetStiffnessStale;
    stressFrame = 0;
    for (CStaticNode* n : nodes) {
        auto* node = static_cast<CNode*>(n);
        if (node->addTet(this)) {
            if (!(node->flags & kFlagDeleted)) scene->queueFixNeighbors(node);
            queueIslandRebuild(node->island);
        }
    }
    // addTet lowered the thresholds with this tetrahedron's material already.
    linkNeighbours();
    const Vec3 zero(0, 0, 0);
    for (Vec3& g : gradients) g = zero;
    tensileStress[0] = tensileStress[1] = zero;
    compressiveStress[0] = compressiveStress[1] = zero;
    rotation.row[0] = Vec3(1, 0, 0);
    rotation.row[1] = Vec3(0, 1, 0);
    rotation.row[2] = Vec3(0, 0, 1);
    // Or-ed in, because an assignment here would drop the material and stiffness marks set above.
    flags |= kTetRestStale;
}

CTet::~CTet() {
    engineFree(solverData);
    solverData = nullptr;
}

void CTet::SetGroup(int32_t value) {
    int32_t rec[2] = {id, value};
    scene->captureRecord(501, sizeof rec, rec);
    group = value;
}

void CTet::setTag(int32_t value) {
    // An unchanged tag returns early, which spares the island a rebuild.
    if (value == tag) return;
    tag = value;
    queueIslandRebuild(island);
}

void CTet::SetTag(int32_t value) {
    int32_t rec[2] = {id, value};
    // The record is written even when the value equals the current tag, because only setTag
    // compares them.
    scene->captureRecord(502, sizeof rec, rec);
    setTag(value);
}

uint32_t CTet::GetNumericFailureCount(bool reset) {
    uint32_t n = failureCount;
    if (reset) failureCount = 0;
    return n;
}

void CTet::GetRotation(Mat33* out) {
    if (out) *out = rotation;
}

double CTet::GetStrain(bool) { return 0.0; }

void CTet::GetStrains(double* elastic, double* total) {
    if (elastic) *elastic = 0.0;
    if (total) *total = 0.0;
}

void CTet::GetRestWeights(const Vec3&, double[4]) {}

void CTet::GetBarycentric(const Vec3& p, double w[4]) {
    const Vec3& x0 = nodes[0]->position;
    const Vec3& x1 = nodes[1]->position;
    const Vec3& x2 = nodes[2]->position;
    const Vec3& x3 = nodes[3]->position;
    // E = [x1-x0, x2-x0, x3-x0] as columns; d = six times the signed volume = -det E.
    const double a[3][3] = {{x1.x - x0.x, x2.x - x0.x, x3.x - x0.x},
                            {x1.y - x0.y, x2.y - x0.y, x3.y - x0.y},
                            {x1.z - x0.z, x2.z - x0.z, x3.z - x0.z}};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // Flat, inverted and NaN volumes all fail this test, negated because a NaN compares false, and
    // get equal weights. Corners (0,0,0), (0,1,0), (1,0,0), (0,0,1) give det = -1 and pass;
    // swapping the middle two gives det = 1 and the fallback.
    if (!(-det >= 1e-9)) {
        w[0] = w[1] = w[2] = w[3] = 0.25;
        return;
    }
    const double r[3] = {p.x - x0.x, p.y - x0.y, p.z - x0.z};
    // Cramer's rule for E w = r.
    double sol[3];
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = (j == k) ? r[i] : a[i][j];
        const double dk = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                          m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                          m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        sol[k] = dk / det;
    }
    // With the passing corners above and p = (0.25, 0.5, 0), w1 = 0.5, w2 = 0.25 and w3 = 0, which
    // leaves w0 = 0.25. Nothing is clamped: a point outside gets a negative weight.
    w[1] = sol[0];
    w[2] = sol[1];
    w[3] = sol[2];
    w[0] = 1.0 - w[1] - w[2] - w[3];
}

void CTet::addElasticForceOnNode(const CNode*, Vec3*) const {}

void CTet::linkNeighbours() {
    for (CTet*& f : faceNeighbours) f = nullptr;
    // Corner i is marked 4 + i, so a mark of 4 or more means a shared node and mark - 4 is its
    // corner index here.
    for (int i = 0; i < 4; ++i) nodes[i]->flags = (nodes[i]->flags & ~kNodeMarkMask) | (4u + i);
    for (int i = 0; i < 4; ++i) {
        auto* node = static_cast<CNode*>(nodes[i]);
        for (CStaticTet* st : node->tets) {
            if (st == this) continue;
            auto* t = static_cast<CTet*>(st);
            bool mineShared[4] = {false, false, false, false};
            bool theirsShared[4] = {false, false, false, false};
            int shared = 0;
            for (int c = 0; c < 4; ++c) {
                uint32_t mark = t->nodes[c]->flags & kNodeMarkMask;
                if (mark >= 4) {
                    mineShared[mark - 4] = true;
                    theirsShared[c] = true;
                    ++shared;
                }
            }
            // Three common nodes make a common face; fewer meet only at an edge or a corner. Marks
            // 4, 6 and 7 mean that corners 0, 2 and 3 are shared.
            if (shared != 3) continue;
            // A face neighbour can turn up once for each shared node, so later meetings are
            // skipped.
            bool already = false;
            for (CTet* f : faceNeighbours) already |= f == t;
            if (already) continue;
            for (int f = 0; f < 4; ++f) {
                const int* fc = kTetFaceCorners[f];
                if (mineShared[fc[0]] && mineShared[fc[1]] && mineShared[fc[2]]) {
                    faceNeighbours[f] = t;
                    break;
                }
            }
            // The neighbour may hold its link already, so its slot is filled only when none points
            // here.
            bool back = false;
            for (CTet* f : t->faceNeighbours) back |= f == this;
            if (back) continue;
            for (int g = 0; g < 4; ++g) {
                const int* gc = kTetFaceCorners[g];
                if (theirsShared[gc[0]] && theirsShared[gc[1]] && theirsShared[gc[2]]) {
                    t->faceNeighbours[g] = this;
                    break;
                }
            }
        }
    }
    // Marks left behind would count as shared corners when the next tetrahedron is linked.
    for (CStaticNode* n : nodes) n->flags &= ~kNodeMarkMask;
}

// With bits zero every neighbour is unlinked, otherwise only those that have at least one of the
// bits set.
void CTet::unlinkNeighbours(uint32_t bits) {
    for (CTet*& f : faceNeighbours) {
        if (!f || (bits != 0 && !(f->flags & bits))) continue;
        // The back link goes while f still names the neighbour, so both sides are cleared
        // together.
        for (CTet*& back : f->faceNeighbours)
            if (back == this) back = nullptr;
        f = nullptr;
    }
}

int CTet::countNeighbours() const {
    int n = 0;
    for (const CTet* f : faceNeighbours) n += f != nullptr;
    return n;
}

void CTet::unlinkAll() {
    unlinkNeighbours(0);
    for (CStaticNode* n : nodes) {
        auto* node = static_cast<CNode*>(n);
        // A deleted node is still detached but is not queued for fixing.
        if (node->removeTet(this) && !(node->flags & kFlagDeleted)) scene->queueFixNeighbors(node);
    }
}

// Materials, nodes and neighbours enter by id, so the sum does not depend on their addresses.
// Field order and byte counts are part of the result: changing either changes the checksum.
void CTet::checksum(uint32_t* crc) const {
    crc32Update(crc, &id, 4);
    const int32_t materialId = material->id;
    crc32Update(crc, &materialId, 4);
    for (const CStaticNode* n : nodes) crc32Update(crc, &n->id, 4);
    crc32Update(crc, &restVolume, 8);
    crc32Update(crc, &stressFrame, 4);
    for (const Vec3& g : gradients) crc32Update(crc, &g, 24);
    crc32Update(crc, &group, 4);
    crc32Update(crc, &failureCount, 4);
    crc32Update(crc, &tag, 4);
    for (const CTet* f : faceNeighbours) {
        // An empty face is hashed as 0, so the face a neighbour sits on also counts.
        int32_t fid = f ? f->id : 0;
        crc32Update(crc, &fid, 4);
    }
    for (const Vec3& r : rotation.row) crc32Update(crc, &r, 24);
    for (int half = 0; half < 2; ++half) {
        crc32Update(crc, &stress[3 * half], 24);
        crc32Update(crc, &tensileStress[half], 24);
        crc32Update(crc, &compressiveStress[half], 24);
        const uint8_t b = half == 0 ? hasTensile : hasCompressive;
        crc32Update(crc, &b, 1);
    }
}
