// The fracture criterion of one node: the separation tensor gathered from the tensile and
// compressive forces of its tetrahedra, the separation stress (half its largest eigenvalue),
// the fracture plane (that eigenvalue's vector) and the test against the node's threshold.
//
// Ownership: NodeFracture is a plain record that CNode keeps in a block of its own; the functions write only the
// record and flag word they are handed. Threads: the island passes run computeSeparationTensor
// on worker threads, one node per job, reading the incident tetrahedra's finished tensors.
// Why the tensor: sum m(f+) - m(sum f+) vanishes for a node pulled from one side only (a
// single pull moves the node, it does not tear it) and grows when neighbours pull apart.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/PackedVec3.h"
#include "core/eigenSym3.h"
#include "scene/tetModel.h"
#include "core/vec3Ops.h"
#include "zel.h"

// Node flag bits used by the criterion (NODE_BREAKABLE, 0x80, is in zel.h).
constexpr uint32_t NODE_TAKEN_BY_FRACTURE = 0x40000;  // taken by the current fracture pass
constexpr uint32_t NODE_EXTRA_SEPARATION = 0x200000;  // extraSeparationTensor pending
constexpr uint32_t NODE_MAY_BE_CANDIDATE = 0x1000000; // island passes may make it a candidate

// The fracture fields of a node, in CNode's field order. The vectors and tensors are packed to
// 24 bytes a vector (192 bytes a record instead of 256; a breakable body has one per node).
struct NodeFracture {
    double separationStress;     // half the largest eigenvalue of separationTensor, stress (host units; Pa in SI)
    double fractureThreshold;    // stress at which the node splits, stress (host units); DBL_MAX unbreakable
    PackedVec3 tensileForce;     // sum of the tensile forces of the incident tetrahedra
    PackedVec3 compressiveForce; // sum of their compressive forces
    PackedSymTensor separationTensor;
    PackedSymTensor extraSeparationTensor; // added once when NODE_EXTRA_SEPARATION is set
    PackedVec3 fracturePlane;              // unit normal of the fracture plane
    uint32_t failureCount;                 // failed eigen decompositions
    // 1: the last recomputation proved the stress below the threshold without the eigen solve;
    // separationStress then holds that upper bound and fracturePlane is stale. Read both through
    // resolvedSeparationStress / resolvedFracturePlane, which solve the stored tensor then.
    // kSeparationUngathered: proved below it from the whole stresses of the tetrahedra, before
    // the sums: forces, tensor and plane are stale too (CNode::resolvedFracture gathers them).
    uint32_t stressBounded;
};
static_assert(sizeof(NodeFracture) == 192);

constexpr uint32_t kSeparationUngathered = 2;

// The record of a node that never had a finite threshold (as makeNodeFracture() builds it).
inline constexpr NodeFracture kUnbreakableNodeFracture{0.0,
                                                       DBL_MAX,
                                                       PackedVec3(0, 0, 0),
                                                       PackedVec3(0, 0, 0),
                                                       PackedSymTensor(PackedVec3(0, 0, 0), PackedVec3(0, 0, 0)),
                                                       PackedSymTensor(PackedVec3(0, 0, 0), PackedVec3(0, 0, 0)),
                                                       PackedVec3(0, 0, 0),
                                                       0,
                                                       0};

// The parts of one incident tetrahedron that the criterion reads.
struct TetSeparationSource {
    const Mat33* rotation;
    double restVolume;
    const Vec3* gradient; // grad N_a of the node's corner a in this tetrahedron
    bool hasTensile;
    const SymTensor* tensileStress;
    bool hasCompressive;
    const SymTensor* compressiveStress;
    uint32_t tetFlags; // for the toughness-changed bits
    double ownToughness;
};

// Zero record (threshold DBL_MAX, plane zero), as a new CNode starts.
NodeFracture makeNodeFracture();

// The record of a node's copy made by a split: stress, threshold, forces and separation tensor
// carry over; the extra tensor, the plane and the failure count start at zero.
NodeFracture copiedNodeFracture(const NodeFracture& source);

// m(a) = a a^T / |a| (zero for a zero vector), added (sign +1) or subtracted (-1), into a
// tensor of either layout.
template <class Tensor>
inline void addOuterOverLength(Tensor& into, const Vec3& a, double sign) {
    const double len = std::sqrt(dot(a, a));
    if (len == 0.0) return;
    const double s = sign / len;
    into.diag.x += s * a.x * a.x;
    into.diag.y += s * a.y * a.y;
    into.diag.z += s * a.z * a.z;
    into.off.x += s * a.y * a.z;
    into.off.y += s * a.x * a.z;
    into.off.z += s * a.x * a.y;
}

// Starts a recomputation: zero forces and separation tensor.
void beginSeparation(NodeFracture& node);

// A tetrahedron whose toughness fell this pass below the threshold lowers it; one whose
// toughness rose above it raises it. NODE_BREAKABLE follows the threshold after a change.
void applyToughnessChange(NodeFracture& node, uint32_t& nodeFlags, uint32_t tetFlags, double ownToughness);

// The three sums a recomputation gathers over the tetrahedra, apart from the record: a local
// one whose address never leaves the caller stays in registers, while sums kept in the record,
// which the out-of-line helpers also take, would go through memory once per tetrahedron.
struct SeparationSums {
    PackedVec3 tensileForce{0, 0, 0};
    PackedVec3 compressiveForce{0, 0, 0};
    PackedSymTensor separationTensor{PackedVec3(0, 0, 0), PackedVec3(0, 0, 0)};
};

// Adds one tetrahedron's forces on the node: f = -V R (sigma g) for the tensile and the
// compressive part; m(f) goes into the tensor with + (tensile) or - (compressive). The rotation
// and the stresses are read in place, packed or not; `node` is a NodeFracture or SeparationSums.
// Inline: a node adds one per incident tetrahedron.
template <class Sums, class Rotation, class Tensor>
inline void addNodeSeparation(Sums& node, const Rotation& rotation, double restVolume, const Vec3& gradient,
                              bool hasTensile, const Tensor& tensileStress, bool hasCompressive,
                              const Tensor& compressiveStress) {
    // One part's force f, summed into `total`, and m(f) into the tensor with `sign`.
    auto addPart = [&](const Tensor& part, PackedVec3& total, double sign) {
        Vec3 f(0, 0, 0);
        addElasticForce(rotation, part, gradient, restVolume, f);
        total = total + f;
        addOuterOverLength(node.separationTensor, f, sign);
    };
    if (hasTensile) addPart(tensileStress, node.tensileForce, 1.0);
    if (hasCompressive) addPart(compressiveStress, node.compressiveForce, -1.0);
}

// Two upper bounds of a symmetric tensor's largest eigenvalue: the largest Gershgorin row bound
// (every eigenvalue lies in a disc around a diagonal entry of radius the row's other entries) and
// the Frobenius norm (|lambda| is at most it).
struct EigenvalueBounds {
    double gershgorin;
    double frobenius;
};

template <class Tensor>
inline EigenvalueBounds largestEigenvalueBounds(const Tensor& t) {
    const double a = t.diag.x, b = t.diag.y, c = t.diag.z;
    const double yz = std::fabs(t.off.x), xz = std::fabs(t.off.y), xy = std::fabs(t.off.z);
    return EigenvalueBounds{std::max(a + xy + xz, std::max(b + xy + yz, c + xz + yz)),
                            std::sqrt(a * a + b * b + c * c + 2.0 * (yz * yz + xz * xz + xy * xy))};
}

// An upper bound of half the largest eigenvalue of the tensor, above the value the eigen solve
// computes by far more than its rounding: the smaller of the largest Gershgorin row bound and the
// Frobenius norm, plus 1e-3 of the entries' magnitude (the solve's rounding is under 1e-5 of it).
// NaN when an entry is NaN.
double separationStressBound(const PackedSymTensor& tensor);

// What a bound of the separation stress gathers over a node's tetrahedra before the stresses
// are split. Why it holds: of the tensor's four terms, sum m(f+) has eigenvalues at most
// sum |f+|, m(sum f-) at most |sum f-|, and -m(sum f+) and -sum m(f-) none above 0; and
// |sum f-| = |F - sum f+| <= |F| + sum |f+|, F the whole stresses' net force. A tetrahedron's
// |f+| = V |R sigma+ g| is at most V |g| times the largest eigenvalue of sigma when that is
// positive (sigma+ keeps the positive principal stresses, R is a rotation), and 0 otherwise. So
// the separation stress is at most (|F| + 2 sum V |g| lambda+) / 2, for the cost of one force per
// tetrahedron and no decomposition; in a resting pile it settles over nine nodes in ten.
struct SeparationBoundSums {
    double fx = 0.0, fy = 0.0, fz = 0.0; // F, the net force of the whole stresses
    double tensile = 0.0;                // sum of V |g| lambda+ (an upper bound of lambda+)
    double magnitude = 0.0;              // sum of V |g| |sigma| (Frobenius), the scale of the rounding
};

// A tetrahedron's part of the bound that does not depend on the corner, worked out once with
// its stress: |V| times the upper bound of lambda+ (the smaller of the largest Gershgorin row
// bound and the Frobenius norm, or 0), and |V| times the Frobenius norm.
struct SeparationBoundTerms {
    double tensile;
    double magnitude;
};

template <class Tensor>
inline SeparationBoundTerms separationBoundTerms(const Tensor& stress, double restVolume) {
    const auto [gershgorin, frobenius] = largestEigenvalueBounds(stress);
    const double v = std::fabs(restVolume);
    // std::max(0, NaN) would drop a NaN: the tensile term keeps it through the product.
    const double positive = gershgorin < frobenius ? gershgorin : frobenius;
    return SeparationBoundTerms{v * (positive > 0.0 ? positive : 0.0 * positive), v * frobenius};
}

// Adds one tetrahedron (its stress and rotation read in place, like addNodeSeparation; `terms`
// of that stress).
template <class Rotation, class Tensor>
inline void addSeparationBound(SeparationBoundSums& sums, const Rotation& rotation, double restVolume,
                               const Vec3& gradient, const Tensor& stress, const SeparationBoundTerms& terms) {
    Vec3 f(0, 0, 0);
    addElasticForce(rotation, stress, gradient, restVolume, f);
    sums.fx += f.x;
    sums.fy += f.y;
    sums.fz += f.z;
    const double g = std::sqrt(dot(gradient, gradient));
    sums.tensile += g * terms.tensile;
    sums.magnitude += g * terms.magnitude;
}

// The bound of the sums, with a margin of 1e-3 of their scale for the rounding of the split, the
// sums and the eigen solve (each far below it) and for a rotation off orthonormal by the polar
// iteration's tolerance. NaN when a stress entry is NaN, infinite when one is infinite.
double separationStressBound(const SeparationBoundSums& sums);

// Completes the tensor (net forces, pending extra tensor) and derives separationStress and
// fracturePlane. A node whose bound lies below its threshold cannot be a candidate: it keeps the
// bound (stressBounded) and skips the eigen solve, which most nodes of a loaded body never need.
// On a failed decomposition (NaN) counts failureCount, sets stress 0 and plane (0, 1, 0) and
// returns false; the caller counts the object's numeric failure.
bool finishSeparation(NodeFracture& node, uint32_t nodeFlags);

// The same completion with the eigen solve always taken (the reference the bound is held to).
bool finishSeparationSolved(NodeFracture& node, uint32_t nodeFlags);

// The separation stress and plane the eigen solve of the stored tensor gives, bit for bit the
// values a recomputation without the bound would have stored; the stored ones where it solved.
// A record left ungathered (kSeparationUngathered) has no tensor yet: pass the node's
// CNode::resolvedFracture().
double resolvedSeparationStress(const NodeFracture& node);
Vec3 resolvedFracturePlane(const NodeFracture& node);

// The whole recomputation over the node's incident tetrahedra in list order.
bool computeSeparationTensor(NodeFracture& node, uint32_t& nodeFlags, const TetSeparationSource* tets, uint32_t count);

// The criterion: the threshold is not greater than or equal to the stress (a stress above it,
// or one that does not compare). A bound at or under the threshold settles it without a solve;
// the threshold may have been lowered under a kept bound since, which the solve then decides.
inline bool exceedsThreshold(const NodeFracture& node) {
    if (node.fractureThreshold >= node.separationStress) return false;
    return !node.stressBounded || !(node.fractureThreshold >= resolvedSeparationStress(node));
}
