// CNode's fracture members: the host's threshold and forced-fracture calls and the separation
// criterion over the node's incident tetrahedra.
#include <atomic>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/captureLog.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/engineMemory.h"
#include "prefetchLines.h"

void CNode::SetFractureThreshold(double threshold) {
    struct {
        uint32_t nodeId;
        uint8_t pad[4];
        double threshold;
    } rec{static_cast<uint32_t>(id), {}, threshold};
    static_assert(sizeof(rec) == 16);
    scene->captureRecord(kCaptureNodeSetFractureThreshold, sizeof rec, &rec);
    storeFractureThreshold(threshold);
    if (threshold != DBL_MAX)
        flags |= kNodeBreakable;
    else
        flags &= ~kNodeBreakable;
}

void CNode::Fracture(const Vec3& plane) {
    journalVec(kCaptureNodeFracture, plane);
    const CZEL& root = CZEL::instance();
    // N x factor in single precision, truncated, plus the extra margin; 0 skips the test.
    const int64_t size = static_cast<int64_t>(20.0f * root.mallocTestFactor()) + root.mallocTestExtra();
    if (size != 0 && !engineMallocTest(static_cast<uint64_t>(size), 16, "MallocTest_Node_Fracture")) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    forceFracture(plane);
}

bool CNode::forceFracture(const Vec3& plane) {
    gatherUngathered();
    NodeFracture* f = ensureFracture();
    if (f && scene->fractureCandidates().forceFracture(this, id, *f, flags, plane)) return true;
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    return false;
}

namespace {

// Corner index of `node` in `t` (0..3).
int cornerOf(const CTet* t, const CNode* node) {
    int corner = 0;
    while (corner < 3 && t->nodes[corner] != node) ++corner;
    return corner;
}

} // namespace

void CNode::gatherSeparation(NodeFracture& into) const {
    SeparationSums sums;
    CStaticTet* const* const end = tets.end();
    for (CStaticTet* const* it = tets.begin(); it != end; ++it) {
        const auto* t = static_cast<const CTet*>(*it);
        if (end - it > 1) static_cast<const CTet*>(it[1])->prefetchStressBlock();
        const TetStressSplit split = t->stressSplit();
        addNodeSeparation(sums, t->rotation, t->restVolume, t->gradient(cornerOf(t, this)), split.hasTensile,
                          split.tensile, split.hasCompressive, split.compressive);
    }
    into.tensileForce = sums.tensileForce;
    into.compressiveForce = sums.compressiveForce;
    into.separationTensor = sums.separationTensor;
}

bool CNode::computeSeparationTensor() {
    NodeFracture* block = ensureFracture();
    if (!block) return false;
    // The record is written only after the loop: fetching its lines now hides their miss behind
    // the tetrahedra's sums.
    prefetchLines<1>(block, sizeof *block);
    // First the toughness changes and the bound from the whole stresses, which settles most nodes
    // of a loaded body without splitting a stress or summing a tensor.
    SeparationBoundSums bound;
    CStaticTet* const* const end = tets.end();
    for (CStaticTet* const* it = tets.begin(); it != end; ++it) {
        const auto* t = static_cast<const CTet*>(*it);
        // The tetrahedra lie far apart: the record two ahead and the stress block of the next
        // one (whose record the step before fetched) are fetched while this one adds.
        if (end - it > 2) static_cast<const CTet*>(it[2])->prefetchRecord();
        if (end - it > 1) static_cast<const CTet*>(it[1])->prefetchStressBlock();
        // Only a tetrahedron whose toughness changed this pass reads its material block.
        if (t->flags & (TET_TOUGHNESS_DECREASED | TET_TOUGHNESS_INCREASED))
            applyToughnessChange(*block, flags, t->flags, t->materialState().ownToughness);
        const TetStressState& s = t->stressState();
        addSeparationBound(bound, t->rotation, t->restVolume, t->gradient(cornerOf(t, this)), s.stress, s.boundTerms);
    }
    // A pending extra tensor is added only by a gathering recomputation.
    if (!(flags & kNodeExtraSeparation)) {
        const double b = separationStressBound(bound);
        if (b < block->fractureThreshold) {
            block->separationStress = b;
            block->stressBounded = kSeparationUngathered;
            return true;
        }
    }
    gatherSeparation(*block);
    const bool sound = finishSeparation(*block, flags);
    if (sound) return true;
    // Island workers count failures of nodes of one object at once (the object and the scene
    // each serialise their counter).
    object->countNumericFailure();
    return false;
}

NodeFracture CNode::resolvedFracture() const {
    NodeFracture r = fracture();
    if (r.stressBounded != kSeparationUngathered) return r;
    // The tetrahedra's stresses, splits and the list are those the bound was taken from: every
    // pass that changes one recomputes the node. The gathering recomputation would have added no
    // extra tensor (the bound is not taken while one is pending) and found no failure (the bound
    // is finite only for finite stresses).
    gatherSeparation(r);
    finishSeparation(r, flags & ~uint32_t(kNodeExtraSeparation));
    return r;
}

void CNode::gatherUngathered() {
    if (fractureBlock && fractureBlock->stressBounded == kSeparationUngathered) *fractureBlock = resolvedFracture();
}
