/*
 * Turns the tensile and compressive forces at a node into one symmetric tensor, and half its
 * largest eigenvalue into the stress held against the threshold. A recomputation zeroes the sums,
 * adds each tetrahedron, then calls one finishing function once, because completion adds into the
 * stored tensor and a second call would count its terms twice. The finishing step may keep a cheap
 * upper bound instead of solving; the resolving functions then solve the stored tensor on demand
 * and leave the record unchanged.
 */
#include "fracture/nodeFracture.h"

#include <algorithm>
#include <cmath>

#include "scene/tetModel.h"

NodeFracture makeNodeFracture() {
    NodeFracture n{};
    // Zero here would let any positive stress count as exceeding the threshold.
    n.fractureThreshold = DBL_MAX;
    n.tensileForce = Vec3(0, 0, 0);
    n.compressiveForce = Vec3(0, 0, 0);
    n.separationTensor = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    n.extraSeparationTensor = n.separationTensor;
    n.fracturePlane = Vec3(0, 0, 0);
    return n;
}

NodeFracture copiedNodeFracture(const NodeFracture& source) {
    NodeFracture n = makeNodeFracture();
    // The copy keeps stressBounded at 0, so a bound copied as it stands would pass for the solved
    // stress.
    n.separationStress = resolvedSeparationStress(source);
    n.fractureThreshold = source.fractureThreshold;
    n.tensileForce = source.tensileForce;
    n.compressiveForce = source.compressiveForce;
    n.separationTensor = source.separationTensor;
    return n;
}

void beginSeparation(NodeFracture& node) {
    // extraSeparationTensor is left alone: it may still be pending for completeTensor.
    node.tensileForce = Vec3(0, 0, 0);
    node.compressiveForce = Vec3(0, 0, 0);
    node.separationTensor = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
}

void applyToughnessChange(NodeFracture& node, uint32_t& nodeFlags, uint32_t tetFlags, double ownToughness) {
    bool changed = false;
    // Strict comparisons keep the extreme: from a threshold of 50, falls to 30 and 40 give 30 in
    // either order.
    if ((tetFlags & TET_TOUGHNESS_DECREASED) && ownToughness < node.fractureThreshold) {
        node.fractureThreshold = ownToughness;
        changed = true;
    } else if ((tetFlags & TET_TOUGHNESS_INCREASED) && ownToughness > node.fractureThreshold) {
        node.fractureThreshold = ownToughness;
        changed = true;
    }
    if (changed) {
        if (node.fractureThreshold != DBL_MAX)
            nodeFlags |= NODE_BREAKABLE;
        else
            nodeFlags &= ~NODE_BREAKABLE;
    }
}

namespace {

// Adds the net forces' terms and a pending extra tensor to the sums of the tetrahedra.
void completeTensor(NodeFracture& node, uint32_t nodeFlags) {
    // Signs are opposite to the per-tetrahedron ones. A single pull (4,0,0) adds 4 to diag.x and
    // loses 4 here, leaving 0; pulls of +4 and -4 along x add 8 and have no net force, so the
    // stress is 4.
    addOuterOverLength(node.separationTensor, node.tensileForce, -1.0);
    addOuterOverLength(node.separationTensor, node.compressiveForce, 1.0);
    // The flag word is a copy, so the pending bit stays set for the caller.
    if (nodeFlags & NODE_EXTRA_SEPARATION) {
        PackedSymTensor& t = node.separationTensor;
        const PackedSymTensor& x = node.extraSeparationTensor;
        t.diag = t.diag + x.diag;
        t.off = t.off + x.off;
    }
}

// Half the largest eigenvalue and its vector; false (writing nothing) on a NaN entry.
bool solveSeparation(const PackedSymTensor& tensor, double& stress, Vec3& plane) {
    Vec3 lambda;
    Vec3 u[3];
    if (!eigenSym3(tensor, lambda, u)) return false;
    // The solver sorts only in its general case: search for the largest eigenvalue.
    const double l[3] = {lambda.x, lambda.y, lambda.z};
    // Ties keep the lower index; eigenvalues (2, 5, 3) pick index 1 and give stress 2.5.
    int pick = l[1] > l[0] ? 1 : 0;
    if (l[2] > l[pick]) pick = 2;
    stress = 0.5 * l[pick];
    plane = Vec3(u[pick].x, u[pick].y, u[pick].z);
    return true;
}

bool storeSolved(NodeFracture& node) {
    node.stressBounded = 0;
    double stress = 0.0;
    Vec3 plane(0, 1, 0);
    // A failed solve leaves the defaults above in place, and they are stored as the result.
    const bool solved = solveSeparation(node.separationTensor, stress, plane);
    if (!solved) node.failureCount += 1;
    node.separationStress = stress;
    node.fracturePlane = plane;
    return solved;
}

} // namespace

double separationStressBound(const PackedSymTensor& tensor) {
    // Either bound can be the tighter: diagonal (2,0,0) with xy = xz = 1 gives row bound 4 but
    // norm 2.83, so the result is about 1.417 with the margin.
    const auto [gershgorin, frobenius] = largestEigenvalueBounds(tensor);
    const double a = tensor.diag.x, b = tensor.diag.y, c = tensor.diag.z;
    const double yz = std::fabs(tensor.off.x), xz = std::fabs(tensor.off.y), xy = std::fabs(tensor.off.z);
    // The closed-form solve rounds by up to about the cube root of the machine epsilon (6e-6) of
    // the entries' magnitude when the three eigenvalues nearly coincide; the margin is 160 times that.
    const double margin = 1e-3 * (std::fabs(a) + std::fabs(b) + std::fabs(c) + 2.0 * (yz + xz + xy));
    // A NaN entry makes the margin NaN, and so the bound, which then skips nothing.
    return 0.5 * (std::min(gershgorin, frobenius) + margin);
}

double separationStressBound(const SeparationBoundSums& sums) {
    const double net = std::sqrt(sums.fx * sums.fx + sums.fy * sums.fy + sums.fz * sums.fz);
    // With net 6, tensile 5 and magnitude 10 this is (6 + 10 + 0.064) / 2 = 8.032.
    return 0.5 * (net + 2.0 * sums.tensile + 4e-3 * (sums.magnitude + net));
}

bool finishSeparation(NodeFracture& node, uint32_t nodeFlags) {
    completeTensor(node, nodeFlags);
    const double bound = separationStressBound(node.separationTensor);
    // A NaN bound fails this test and goes on to the solve, which reports it. With a DBL_MAX
    // threshold an ordinary finite bound passes, so unbreakable nodes skip the solve.
    if (bound < node.fractureThreshold) {
        node.separationStress = bound;
        node.stressBounded = 1;
        return true;
    }
    return storeSolved(node);
}

bool finishSeparationSolved(NodeFracture& node, uint32_t nodeFlags) {
    completeTensor(node, nodeFlags);
    return storeSolved(node);
}

double resolvedSeparationStress(const NodeFracture& node) {
    if (!node.stressBounded) return node.separationStress;
    double stress = 0.0;
    Vec3 plane(0, 1, 0);
    // The result is ignored: on failure the defaults match what storeSolved would store, but
    // failureCount does not move.
    solveSeparation(node.separationTensor, stress, plane);
    return stress;
}

Vec3 resolvedFracturePlane(const NodeFracture& node) {
    if (!node.stressBounded) return Vec3(node.fracturePlane.x, node.fracturePlane.y, node.fracturePlane.z);
    double stress = 0.0;
    Vec3 plane(0, 1, 0);
    solveSeparation(node.separationTensor, stress, plane);
    return plane;
}

bool computeSeparationTensor(NodeFracture& node, uint32_t& nodeFlags, const TetSeparationSource* tets, uint32_t count) {
    beginSeparation(node);
    for (uint32_t i = 0; i < count; ++i) {
        const TetSeparationSource& t = tets[i];
        // Threshold changes must all be in before finishSeparation, which compares the bound with
        // the final threshold.
        applyToughnessChange(node, nodeFlags, t.tetFlags, t.ownToughness);
        // The stress pointers are dereferenced even when their flag is false, so they must point
        // to real tensors.
        addNodeSeparation(node, *t.rotation, t.restVolume, *t.gradient, t.hasTensile, *t.tensileStress,
                          t.hasCompressive, *t.compressiveStress);
    }
    return finishSeparation(node, nodeFlags);
}
