/*
 * Implements the deformable tetrahedron: its rest gradients, rotation, strain and stress, and its
 * links to nodes and face neighbours. Rest positions give the gradients, which together with the
 * rotation and current positions give strain and stress. Stress is stamped with the scene's frame
 * number so that it is worked out again only when a reader finds another frame, and its split into
 * tensile and compressive parts can be put off until needed. Construction registers the
 * tetrahedron with its corners before linking faces, because the neighbour search goes through the
 * nodes' lists.
 */
#include "scene/CTet.h"

#include <cmath>
#include <new>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "core/crc32.h"
#include "solve/CIsland.h"
#include "solve/CSolver.h"
#include "scene/tetModel.h"

CTet::CTet(CScene* owner, CObject* parent, CStaticNode* const* corners, CMaterial* m, int32_t slotId)
    : CStaticTet(owner, parent, corners, m, slotId), group(-slotId) {
    for (CStaticNode* n : nodes) static_cast<CNode*>(n)->recomputeThreshold();
    // An assignment that replaces the whole flag word, so bits that must survive, such as
    // kTetRestStale at the end, have to be set after it.
    flags = kTetMaterialChanged | kTetStiffnessStale;
    for (CStaticNode* n : nodes) {
        auto* node = static_cast<CNode*>(n);
        if (node->addTet(this)) {
            // A deleted node is not queued as stale, but the rebuild of its island is still
            // requested.
            if (!(node->flags & kFlagDeleted)) scene->queueStaleNode(node);
            scene->solver()->queueIslandRebuild(node->island);
        }
    }
    // addTet lowered the thresholds with this tetrahedron's material already.
    linkNeighbours();
    const Vec3 zero(0, 0, 0);
    for (PackedVec3& g : laterGradients) g = zero;
    rotation.row[0] = Vec3(1, 0, 0);
    rotation.row[1] = Vec3(0, 1, 0);
    rotation.row[2] = Vec3(0, 0, 1);
    // The zero gradients above are placeholders; this bit makes GetStrains and GetRestWeights
    // compute the real ones before using them.
    flags |= kTetRestStale;
}

const TetStressState CTet::kNoStressState{};
const TetMaterialState CTet::kNoMaterialState{};

CTet::~CTet() {
    // Frees only the blocks this tetrahedron owns. Links held by nodes and neighbours are not
    // undone here; that is the work of unlinkAll.
    engineFree(solverData);
    solverData = nullptr;
    if (stressBlock) {
        // The block's memory goes back through engineFree, which runs no destructor, so the
        // destructor is called by hand first.
        stressBlock->~TetStressState();
        engineFree(stressBlock);
        stressBlock = nullptr;
    }
    if (materialBlock) {
        materialBlock->~TetMaterialState();
        engineFree(materialBlock);
        materialBlock = nullptr;
    }
}

TetMaterialState* CTet::ensureMaterialState() { return ensureEngineBlock(materialBlock, "TetMaterialState"); }

// Returns null when the allocator refuses the block, so callers must test the result.
TetStressState* CTet::ensureStressBlock() { return ensureEngineBlock(stressBlock, "TetStressState"); }

void CTet::SetGroup(int32_t value) {
    int32_t rec[2] = {id, value};
    scene->captureRecord(kCaptureTetSetGroup, sizeof rec, rec);
    group = value;
}

void CTet::setTag(int32_t value) {
    // Setting the same tag again must not cost an island rebuild; SetTag has recorded the call by
    // then all the same.
    if (value == tag) return;
    tag = value;
    scene->solver()->queueIslandRebuild(island);
}

void CTet::SetTag(int32_t value) {
    int32_t rec[2] = {id, value};
    scene->captureRecord(kCaptureTetSetTag, sizeof rec, rec);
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

void CTet::computeRestInverse() {
    flags &= ~kTetRestStale;
    const Vec3 rest[4] = {nodes[0]->restPosition, nodes[1]->restPosition, nodes[2]->restPosition,
                          nodes[3]->restPosition};
    Vec3 g[4];
    ::computeRestInverse(rest, restVolume, g);
    // Corner i goes to slot i - 1, so corner 3 lands in slot 2. Corner 0 has no slot; readers get
    // all four through gradient().
    for (int i = 1; i < 4; ++i) laterGradients[i - 1] = g[i];
}

void CTet::restGradients(Vec3 out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = gradient(i);
}

// Takes the positions from the caller rather than from the nodes. It does not test kTetRestStale,
// so the gradients must be up to date on entry; the same holds for computeStrain and
// computeStress.
void CTet::updateRotation(const Vec3 current[4]) {
    Vec3 g[4];
    restGradients(g);
    // The previous rotation is handed to the computation as its starting value.
    Mat33 r = rotation;
    ::computeRotation(current, g, restVolume, r);
    rotation = r;
}

void CTet::computeStrain(SymTensor& total) const {
    const Vec3 current[4] = {nodes[0]->position, nodes[1]->position, nodes[2]->position, nodes[3]->position};
    const Vec3 rest[4] = {nodes[0]->restPosition, nodes[1]->restPosition, nodes[2]->restPosition,
                          nodes[3]->restPosition};
    Vec3 g[4];
    restGradients(g);
    ::computeStrain(rotation, current, rest, g, total);
}

void CTet::computeStress() {
    // Without solver data or a stress block the old stress and its frame stamp stay, so a later
    // reader will still see the stress as out of date.
    if (!solverData) return;
    TetStressState* s = ensureStressBlock();
    if (!s) return;
    // A deferred split is worked out from the stored stress, so it has to be done before that
    // stress is overwritten.
    if (s->splitPending) splitStress();
    const Vec3 current[4] = {nodes[0]->position, nodes[1]->position, nodes[2]->position, nodes[3]->position};
    const Vec3 rest[4] = {nodes[0]->restPosition, nodes[1]->restPosition, nodes[2]->restPosition,
                          nodes[3]->restPosition};
    Vec3 g[4];
    restGradients(g);
    const SymTensor plastic = materialState().plasticStrain;
    SymTensor stress = s->stress;
    ::computeStress(rotation, current, rest, g, *static_cast<const TetSolverData*>(solverData),
                    (flags & kTetPlastic) ? &plastic : nullptr, stress);
    storeStress(stress);
    s->stressFrame = scene->frameNumber();
}

// Needs an existing stressBlock. The bound terms are derived from the stress, so both are written
// together and cannot drift apart.
void CTet::storeStress(const SymTensor& stress) {
    stressBlock->stress = stress;
    stressBlock->boundTerms = separationBoundTerms(stressBlock->stress, restVolume);
}

namespace {

bool finiteStress(const PackedSymTensor& t) {
    return std::isfinite(t.diag.x) && std::isfinite(t.diag.y) && std::isfinite(t.diag.z) && std::isfinite(t.off.x) &&
           std::isfinite(t.off.y) && std::isfinite(t.off.z);
}

// The split of `stress` into the block; a failed split leaves the previous tensors, as
// principalSplit leaves its outputs.
bool storeSplit(TetStressState& s, const SymTensor& stress) {
    // Cleared whether or not the split succeeds, so a failed one is not tried again for the same
    // stress.
    s.splitPending = false;
    SymTensor tensile, compressive;
    const bool sound = principalSplit(stress, tensile, compressive, s.hasTensile, s.hasCompressive);
    if (sound) {
        s.tensileStress = tensile;
        s.compressiveStress = compressive;
    }
    return sound;
}

} // namespace

bool CTet::splitStress() { return storeSplit(*stressBlock, stressBlock->stress); }

// Brings the stress up to the current frame and leaves a finite one with its split deferred. The
// result is false only when a split was attempted at once and failed; having no block counts as
// success.
bool CTet::updateStressAndSplit() {
    if (stressState().stressFrame != scene->frameNumber()) {
        // A pending split of the stress replaced here would be overwritten by the new stress's
        // split, except where that fails and leaves it: the old stress is kept for that case.
        const bool pending = stressBlock && stressBlock->splitPending;
        const PackedSymTensor previous = pending ? stressBlock->stress : PackedSymTensor{};
        // Stops computeStress from carrying out the old split itself, which would be wasted work
        // when the new stress is finite.
        if (pending) stressBlock->splitPending = false;
        computeStress();
        // The new stress cannot be split, so the old one is split now and its tensors are the ones
        // that remain.
        if (pending && !finiteStress(stressBlock->stress)) storeSplit(*stressBlock, previous);
    }
    // The block is null only when the allocator refused it.
    if (!stressBlock) return true;
    // A stress that is not finite is never deferred: the caller learns of the failure here, and
    // stressSplit may rely on a pending stress being finite.
    if (!finiteStress(stressBlock->stress)) return splitStress();
    stressBlock->splitPending = true;
    return true;
}

// Being const, this stores nothing: while the split is pending, each call repeats the
// decomposition. splitStress is the one that keeps the result and clears the pending mark.
TetStressSplit CTet::stressSplit() const {
    const TetStressState& s = stressState();
    if (!s.splitPending) return TetStressSplit{s.tensileStress, s.compressiveStress, s.hasTensile, s.hasCompressive};
    SymTensor tensile, compressive;
    bool hasTensile = false, hasCompressive = false;
    // Pending only for a finite stress, whose decomposition does not fail.
    principalSplit(s.stress, tensile, compressive, hasTensile, hasCompressive);
    return TetStressSplit{tensile, compressive, hasTensile, hasCompressive};
}

double CTet::GetStrain(bool elastic) {
    double e, t;
    GetStrains(&e, &t);
    return elastic ? e : t;
}

void CTet::GetStrains(double* elastic, double* total) {
    if (flags & kTetRestStale) computeRestInverse();
    SymTensor strain;
    computeStrain(strain);
    if (total) *total = strainNorm(strain);
    // The plastic strain is subtracted as a tensor before the norm is taken. A total of 0.01 along
    // x with a plastic part of 0.03 gives the norm of a tensor holding -0.02, not a difference of
    // two norms.
    if (elastic) *elastic = strainNorm(tensorDifference(strain, materialState().plasticStrain));
}

void CTet::GetRestWeights(const Vec3& p, double w[4]) {
    if (flags & kTetRestStale) computeRestInverse();
    Vec3 g[4];
    restGradients(g);
    restWeights(nodes[0]->restPosition, g, p, w);
}

// Works from current positions alone, so unlike GetRestWeights it needs no rest gradients and no
// stale check.
void CTet::GetBarycentric(const Vec3& p, double w[4]) {
    const Vec3 current[4] = {nodes[0]->position, nodes[1]->position, nodes[2]->position, nodes[3]->position};
    currentBarycentric(current, p, w);
}

void CTet::addElasticForceOnNode(const CNode* node, Vec3* force) const {
    if (!solverData) return;
    if (stressState().stressFrame != scene->frameNumber()) {
        // The corners' separation records may still be worked out from the stress replaced here.
        for (CStaticNode* n : nodes)
            if (!n->isStatic()) static_cast<CNode*>(n)->gatherUngathered();
        // The method is const to its callers, but the stress acts as a cache that is refreshed on
        // first use in a frame.
        const_cast<CTet*>(this)->computeStress();
    }
    // Fetched after the refresh, since computeStress may only just have created the block.
    const SymTensor& stress = stressState().stress;
    // Only the corner that is this node adds to the force; a node that is not a corner leaves it
    // unchanged.
    for (int c = 0; c < 4; ++c)
        if (nodes[c] == node) addElasticForce(rotation, stress, gradient(c), restVolume, *force);
}

void CTet::linkNeighbours() {
    // The face (opposite corner f) whose three corners are marked shared.
    auto sharedFace = [](const bool shared[4]) {
        // Meant for exactly three shared corners: faces 0 to 2 are tested and 3 is what remains.
        // Corners 0, 1 and 3 shared gives face 2.
        int f = 0;
        while (f < 3 &&
               !(shared[kTetFaceCorners[f][0]] && shared[kTetFaceCorners[f][1]] && shared[kTetFaceCorners[f][2]]))
            ++f;
        return f;
    };
    for (CTet*& f : faceNeighbours) f = nullptr;
    // Writes 4 plus the corner number into the three mark bits: corner 2 becomes 6. Any mark of 4
    // or more thus means one of our corners, and subtracting 4 gives back which. Other nodes must
    // not carry such marks on entry, and the last loop clears ours.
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
            // Two shared corners are only an edge, and four are the same set of corners; just
            // three make a common face.
            if (shared != 3) continue;
            // A neighbour across a face is in the lists of all three shared nodes, so it turns up
            // again after it has been linked.
            bool already = false;
            for (CTet* f : faceNeighbours) already |= f == t;
            if (already) continue;
            const int mine = sharedFace(mineShared), theirs = sharedFace(theirsShared);
            // chosen: a face that a third tetrahedron shares (a host may add one) stays linked to
            // the first pair only, the others see a boundary face there. Links are always mutual:
            // a one-sided link would outlive the removal of the tetrahedron it names.
            CTet* theirsNow = t->faceNeighbours[theirs];
            // A link from the other side that already names this tetrahedron is no conflict; it is
            // completed from our side.
            if (faceNeighbours[mine] || (theirsNow && theirsNow != this)) continue;
            faceNeighbours[mine] = t;
            t->faceNeighbours[theirs] = this;
        }
    }
    for (CStaticNode* n : nodes) n->flags &= ~kNodeMarkMask;
}

// With bits 0 every link is cut; otherwise only links to neighbours that have at least one of the
// bits set. Both sides are cleared, which keeps links mutual.
void CTet::unlinkNeighbours(uint32_t bits) {
    for (CTet*& f : faceNeighbours) {
        if (!f || (bits != 0 && !(f->flags & bits))) continue;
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

void CTet::addMassToNodes() const {
    const double quarter = mass * 0.25;
    for (CStaticNode* n : nodes) static_cast<CNode*>(n)->mass += quarter;
}

// Undoes addMassToNodes only while mass is the same as when it was added: a mass of 2 puts 0.5 on
// each corner and takes 0.5 off again. Remove the old share before changing mass.
void CTet::removeMassFromNodes() const {
    const double quarter = mass * 0.25;
    for (CStaticNode* n : nodes) static_cast<CNode*>(n)->mass -= quarter;
}

// Takes the tetrahedron out of its neighbours and its corners' lists. The nodes' masses are not
// adjusted here; removeMassFromNodes does that.
void CTet::unlinkAll() {
    unlinkNeighbours(0);
    for (CStaticNode* n : nodes) {
        auto* node = static_cast<CNode*>(n);
        if (node->removeTet(this) && !(node->flags & kFlagDeleted)) scene->queueStaleNode(node);
    }
}

// The order and byte counts of the updates determine the result, so changing either changes the
// checksum of an unchanged tetrahedron.
void CTet::checksum(uint32_t* crc) const {
    crc32Update(crc, &id, 4);
    const int32_t materialId = material->id;
    crc32Update(crc, &materialId, 4);
    for (const CStaticNode* n : nodes) crc32Update(crc, &n->id, 4);
    const TetStressState& f = stressState();
    // Taken through stressSplit so that a deferred split contributes its tensors just as a stored
    // one does, without altering the state.
    const TetStressSplit split = stressSplit();
    crc32Update(crc, &restVolume, 8);
    crc32Update(crc, &f.stressFrame, 4);
    for (int c = 0; c < 4; ++c) {
        const PackedVec3 g = gradient(c);
        crc32Update(crc, &g, 24);
    }
    crc32Update(crc, &group, 4);
    crc32Update(crc, &failureCount, 4);
    crc32Update(crc, &tag, 4);
    for (const CTet* f : faceNeighbours) {
        // A face without a neighbour still contributes four bytes, as id 0, so the position of the
        // links counts too.
        int32_t fid = f ? f->id : 0;
        crc32Update(crc, &fid, 4);
    }
    for (const PackedVec3& r : rotation.row) crc32Update(crc, &r, 24);
    // The first pass feeds the diagonals of the three tensors and the tensile flag, the second the
    // off-diagonals and the compressive flag: 3 x 24 + 1 = 73 bytes a pass.
    for (int half = 0; half < 2; ++half) {
        crc32Update(crc, half == 0 ? &f.stress.diag : &f.stress.off, 24);
        crc32Update(crc, half == 0 ? &split.tensile.diag : &split.tensile.off, 24);
        crc32Update(crc, half == 0 ? &split.compressive.diag : &split.compressive.off, 24);
        const uint8_t b = half == 0 ? split.hasTensile : split.hasCompressive;
        crc32Update(crc, &b, 1);
    }
}
