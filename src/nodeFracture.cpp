/*
 * Works out how strongly the tetrahedra around one node pull it apart, and the plane it would
 * split along. A pass through computeSeparationTensor clears the accumulators, lets each
 * tetrahedron adjust the threshold and add its share of force and tensor, then reduces the sum to
 * a stress and a plane by an eigenvalue solve. The stress is only stored beside the threshold; the
 * two are not compared here.
 */
#include "nodeFracture.h"

#include <cmath>

#include "tetModel.h"

NodeFracture makeNodeFracture() {
    NodeFracture n{};
    // DBL_MAX means the node has no breaking limit; applyToughnessChange clears NODE_BREAKABLE
    // when the threshold ends up at this value.
    n.fractureThreshold = DBL_MAX;
    n.tensileForce = Vec3(0, 0, 0);
    n.compressiveForce = Vec3(0, 0, 0);
    n.separationTensor = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    n.extraSeparationTensor = n.separationTensor;
    n.fracturePlane = Vec3(0, 0, 0);
    return n;
}

// The extra tensor, the plane and failureCount are not taken from the source; they stay as
// makeNodeFracture leaves them.
NodeFracture copiedNodeFracture(const NodeFracture& source) {
    NodeFracture n = makeNodeFracture();
    n.separationStress = source.separationStress;
    n.fractureThreshold = source.fractureThreshold;
    n.tensileForce = source.tensileForce;
    n.compressiveForce = source.compressiveForce;
    n.separationTensor = source.separationTensor;
    return n;
}

void beginSeparation(NodeFracture& node) {
    // extraSeparationTensor is deliberately outside this reset: it is an input that
    // finishSeparation adds on top of the sum.
    node.tensileForce = Vec3(0, 0, 0);
    node.compressiveForce = Vec3(0, 0, 0);
    node.separationTensor = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
}

void applyToughnessChange(NodeFracture& node, uint32_t& nodeFlags, uint32_t tetFlags, double ownToughness) {
    bool changed = false;
    // The threshold moves only in the direction the flag announces. At a threshold of 50, a
    // toughness of 30 lowers it to 30 with the decreased flag, but changes nothing with the
    // increased flag alone.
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

bool finishSeparation(NodeFracture& node, uint32_t nodeFlags) {
    addOuterOverLength(node.separationTensor, node.tensileForce, -1.0);
    addOuterOverLength(node.separationTensor, node.compressiveForce, 1.0);
    if (nodeFlags & NODE_EXTRA_SEPARATION) {
        PackedSymTensor& t = node.separationTensor;
        const PackedSymTensor& x = node.extraSeparationTensor;
        t.diag = Vec3(t.diag.x + x.diag.x, t.diag.y + x.diag.y, t.diag.z + x.diag.z);
        t.off = Vec3(t.off.x + x.off.x, t.off.y + x.off.y, t.off.z + x.off.z);
    }
    Vec3 lambda;
    Vec3 u[3];
    if (!eigenSym3(node.separationTensor, lambda, u)) {
        node.failureCount += 1;
        // A failed solve leaves zero stress and a fixed unit plane, so no result of an earlier
        // pass lingers.
        node.separationStress = 0.0;
        node.fracturePlane = Vec3(0, 1, 0);
        return false;
    }
    // The solver sorts only in its general case: search for the largest eigenvalue.
    const double l[3] = {lambda.x, lambda.y, lambda.z};
    int pick = l[1] > l[0] ? 1 : 0;
    // For eigenvalues 1, 3, 2 index 1 is kept, giving a stress of 1.5 and the plane u[1].
    if (l[2] > l[pick]) pick = 2;
    node.separationStress = 0.5 * l[pick];
    node.fracturePlane = Vec3(u[pick].x, u[pick].y, u[pick].z);
    return true;
}

bool computeSeparationTensor(NodeFracture& node, uint32_t& nodeFlags, const TetSeparationSource* tets, uint32_t count) {
    beginSeparation(node);
    for (uint32_t i = 0; i < count; ++i) {
        const TetSeparationSource& t = tets[i];
        applyToughnessChange(node, nodeFlags, t.tetFlags, t.ownToughness);
        addNodeSeparation(node, *t.rotation, t.restVolume, *t.gradient, t.hasTensile, *t.tensileStress,
                          t.hasCompressive, *t.compressiveStress);
    }
    return finishSeparation(node, nodeFlags);
}
