// The co-rotational linear finite element of one tetrahedron: rest shape, stiffness blocks,
// rotation, stress, strain, plasticity, strain-driven material changes, principal split and
// barycentric weights, as functions over plain records so that CTet keeps its own field layout.
//
// Ownership: every function reads and writes only the records it is handed; nothing is
// allocated. Threads: no shared state; the island passes call these on disjoint tetrahedra from
// several workers at once.
// Conventions: corner positions x0..x3 (current) and X0..X3 (rest); the signed volume is
// ((x2 - x0) x (x1 - x0)) . (x3 - x0) / 6, so (0,0,0), (0,1,0), (1,0,0), (0,0,1) has +1/6.
// Symmetric tensors are a diagonal (xx, yy, zz) and an off-diagonal (yz, xz, xy); strains use
// engineering shear values in the off-diagonal.
#pragma once

#include <cstdint>

#include "core/eigenSym3.h"
#include "zel.h"
#include "core/vec3Ops.h"

// Stiffness data of one element, read by the island assembly. Allocated by the island
// initialisation with the label "TetSolverData", alignment 16. The stress blocks N_i and S_i are
// products of these parameters with the element's shape-function gradients, formed where they
// are used (normalBlock, shearBlock) rather than stored: 32 bytes per element instead of 800.
struct TetSolverData {
    double mu;              // Lame's second parameter (shear modulus), Pa
    double lambda;          // Lame's first parameter, Pa
    double lambda2mu;       // lambda + 2 mu, Pa
    int32_t tetRecordIndex; // the tetrahedron's record in its island's system block; -1 none
};
static_assert(sizeof(TetSolverData) == 32);

// N_i: displacement of corner i (gradient g) -> normal stress (xx, yy, zz).
inline Mat33 normalBlock(const Vec3& g, const TetSolverData& sd) {
    Mat33 N;
    N.row[0] = Vec3(sd.lambda2mu * g.x, sd.lambda * g.y, sd.lambda * g.z);
    N.row[1] = Vec3(sd.lambda * g.x, sd.lambda2mu * g.y, sd.lambda * g.z);
    N.row[2] = Vec3(sd.lambda * g.x, sd.lambda * g.y, sd.lambda2mu * g.z);
    return N;
}

// S_i: displacement of corner i (gradient g) -> shear stress (yz, xz, xy).
inline Mat33 shearBlock(const Vec3& g, const TetSolverData& sd) {
    Mat33 S;
    S.row[0] = Vec3(0.0, sd.mu * g.z, sd.mu * g.y);
    S.row[1] = Vec3(sd.mu * g.z, 0.0, sd.mu * g.x);
    S.row[2] = Vec3(sd.mu * g.y, sd.mu * g.x, 0.0);
    return S;
}

// Rest determinants at or below this give the DET_EPS assertion (degenerate or inverted).
constexpr double DET_EPS = 1e-9;

// Cap of the polar iteration. It converges quadratically (a handful of steps for any sound
// element); only non-finite entries keep it from settling, and those must not hang a worker.
constexpr int POLAR_ITERATION_LIMIT = 64;

// Signed volume of the tetrahedron x0..x3 in the engine's sign convention.
double tetSignedVolume(const Vec3& x0, const Vec3& x1, const Vec3& x2, const Vec3& x3);

// Gradients of the linear shape functions of the rest shape and its signed volume. Raises the
// engine assertion ("det > DET_EPS") when six times the rest volume is not above DET_EPS and
// carries on with the computed values; returns whether the rest shape was sound.
bool computeRestInverse(const Vec3 rest[4], double& restVolume, Vec3 gradients[4]);
// Corner 0's shape-function gradient from the other three (the four sum to zero): the negated
// sum (g1 + g2) + g3, which is how computeRestInverse forms it, so a record that keeps only
// gradients 1..3 gives back the very number computeRestInverse returned.
inline Vec3 firstGradient(const Vec3& g1, const Vec3& g2, const Vec3& g3) {
    return Vec3(((g1.x + g2.x) + g3.x) * -1.0, ((g1.y + g2.y) + g3.y) * -1.0, ((g1.z + g2.z) + g3.z) * -1.0);
}

// Lame parameters from Young's modulus and Poisson's ratio, in the evaluation order whose
// roundings the island assembly has been tuned with.
void lameParameters(double youngs, double poissons, double& mu, double& lambda, double& lambda2mu);

// The Lame parameters.
void computeStiffness(double youngs, double poissons, TetSolverData& out);

// F = sum_i (x_i - x0) (outer) grad N_i, rows = x, y, z components.
void deformationGradient(const Vec3 current[4], const Vec3 gradients[4], Mat33& F);

// Rotation part of F, in place. Iterates R <- (R + R^-T) / 2 while the element is not crushed;
// a crushed element (det F * 1000 / 6 <= restVolume), or an iteration that does not settle
// within POLAR_ITERATION_LIMIT steps (non-finite entries), gets the Gram-Schmidt frame of F's
// columns instead. Returns false when that fallback was taken because iteration failed.
bool polarDecompose(Mat33& F, double restVolume);

// polarDecompose of count (at most kPolarBatch) matrices at once, F[k] with restVolume[k]: the
// polar iterations run side by side in four-lane vectors, each lane by the operations and in the
// order of the single iteration, so every result has the bits polarDecompose gives it; a lane
// keeps its matrix once its own iteration has settled. One iteration waits on the one before
// (a division among its steps), so four independent ones cost little more than one.
constexpr int kPolarBatch = 4;
void polarDecomposeBatch(Mat33* F, const double* restVolume, int count);

// deformationGradient followed by polarDecompose.
void computeRotation(const Vec3 current[4], const Vec3 gradients[4], double restVolume, Mat33& rotation);

// u_i = R^T x_i - X_i: the displacement of corner i in the element's rotated-back frame.
void rotatedDisplacements(const Mat33& rotation, const Vec3 current[4], const Vec3 rest[4], Vec3 u[4]);

// Stress from the stiffness blocks, sum N_i u_i and sum S_i u_i, formed as the Lame map of the
// strain summed over the corners; with plasticStrain (plasticity active) its elastic part is
// subtracted.
void computeStress(const Mat33& rotation, const Vec3 current[4], const Vec3 rest[4], const Vec3 gradients[4],
                   const TetSolverData& solverData, const SymTensor* plasticStrain, SymTensor& stress);

// Total strain in the rotated frame (engineering shear).
void computeStrain(const Mat33& rotation, const Vec3 current[4], const Vec3 rest[4], const Vec3 gradients[4],
                   SymTensor& strain);

// xx^2 + yy^2 + zz^2 + 2 (yz^2 + xz^2 + xy^2): the squared strain measure (no square root).
double strainNorm(const SymTensor& strain);

// a - b componentwise.
SymTensor tensorDifference(const SymTensor& a, const SymTensor& b);

// Plastic flow: when the elastic strain's norm exceeds yieldSquared, creep times it moves into
// plasticStrain, whose norm is then capped at maxYield (maxYield 0 resets it).
// Returns whether plastic flow happened.
bool updatePlasticity(const SymTensor& totalStrain, SymTensor& plasticStrain, double yieldSquared, double creep,
                      double maxYield, double maxYieldSquared);

// One strain-driven material property: moves from `base` toward `reached` as the elastic
// strain measure r runs from `start` to `end`, at `rate` per pass, and never moves back.
struct StrainDrivenProperty {
    double base;    // the material's value (youngs or toughness)
    double reached; // value at r >= end (strainYoungs or strainToughness)
    double start;   // strain measure where the change starts
    double end;     // strain measure where it is complete
    double rate;    // fraction of the remaining change per pass; 0 switches the change off
};

// The candidate value of one pass (before the never-move-back rule): the new value is
// max(current, candidate) when reached >= base, else min(current, candidate).
double strainDrivenValue(double current, double r, double dt, const StrainDrivenProperty& p);

// Tetrahedron flag bits written by updateYoungsAndToughness.
constexpr uint32_t TET_STIFFNESS_STALE = 0x20000;
constexpr uint32_t TET_TOUGHNESS_DECREASED = 0x4000000;
constexpr uint32_t TET_TOUGHNESS_INCREASED = 0x8000000;

// Strain-driven Young's modulus and toughness of one pass. ownYoungs changes set
// TET_STIFFNESS_STALE; the toughness flags are cleared and then set by the direction of a
// toughness change.
void updateYoungsAndToughness(const SymTensor& totalStrain, const SymTensor& plasticStrain, double dt,
                              const StrainDrivenProperty& youngs, const StrainDrivenProperty& toughness,
                              double& ownYoungs, double& ownToughness, uint32_t& tetFlags);

// Principal split of the stress into a tensile part (positive eigenvalues) and a compressive
// part (the others). Both has-flags are cleared first; when the eigen solver refuses (NaN
// stress) it returns false and the tensors keep their previous contents. Most stresses are split
// without a full eigen frame: a stress whose principal stresses share a sign (told from its
// characteristic polynomial's coefficients, or from its eigenvalues) is all of one part; with
// three distinct principal stresses of mixed signs, one part is the single principal term alone
// on its side of zero and the other part is the stress minus that term.
bool principalSplit(const SymTensor& stress, SymTensor& tensile, SymTensor& compressive, bool& hasTensile,
                    bool& hasCompressive);

// sigma * g for the symmetric tensor sigma (SymTensor or its packed form).
template <class Tensor>
inline Vec3 tensorTimes(const Tensor& s, const Vec3& g) {
    return Vec3(s.diag.x * g.x + s.off.z * g.y + s.off.y * g.z, s.off.z * g.x + s.diag.y * g.y + s.off.x * g.z,
                s.off.y * g.x + s.off.x * g.y + s.diag.z * g.z);
}

// force += -restVolume * R (sigma g): the elastic force of the element on the corner whose
// shape-function gradient is g. R is a Mat33 or its packed form, read in place. Inline: the
// separation tensor of a node adds two of these per incident tetrahedron.
template <class Rotation, class Tensor>
inline void addElasticForce(const Rotation& R, const Tensor& stress, const Vec3& gradient, double restVolume,
                            Vec3& force) {
    const Vec3 s = tensorTimes(stress, gradient);
    const double fx = dot(R.row[0], s);
    const double fy = dot(R.row[1], s);
    const double fz = dot(R.row[2], s);
    force = Vec3(force.x + fx * -restVolume, force.y + fy * -restVolume, force.z + fz * -restVolume);
}

// Barycentric weights of p in the rest shape: w_i = grad N_i . (p - X0) for i = 1..3,
// w0 = 1 + grad N0 . (p - X0).
void restWeights(const Vec3& rest0, const Vec3 gradients[4], const Vec3& p, double weights[4]);

// Barycentric weights of p in the current shape; all 0.25 when six times the current signed
// volume is below 1e-9 (degenerate or inverted). Inline so that a caller's weights can stay in
// registers: the contact update reads them back at once, and four scalar stores read back as
// 16-byte loads wait for the stores to drain instead of being forwarded.
inline void currentBarycentric(const Vec3 x[4], const Vec3& p, double weights[4]) {
    const double e1x = x[1].x - x[0].x, e1y = x[1].y - x[0].y, e1z = x[1].z - x[0].z;
    const double e2x = x[2].x - x[0].x, e2y = x[2].y - x[0].y, e2z = x[2].z - x[0].z;
    const double e3x = x[3].x - x[0].x, e3y = x[3].y - x[0].y, e3z = x[3].z - x[0].z;
    // c23 = e2 x e3; the products and sums in the order of a cross and a dot product.
    const double cx = e2y * e3z - e2z * e3y, cy = e2z * e3x - e2x * e3z, cz = e2x * e3y - e2y * e3x;
    const double detE = e1x * cx + e1y * cy + e1z * cz;
    if (!(-detE >= 1e-9)) {
        weights[0] = weights[1] = weights[2] = weights[3] = 0.25;
        return;
    }
    const double dx = p.x - x[0].x, dy = p.y - x[0].y, dz = p.z - x[0].z;
    weights[1] = (cx * dx + cy * dy + cz * dz) / detE;
    // e3 x e1, then e1 x e2, dotted with d.
    weights[2] = ((e3y * e1z - e3z * e1y) * dx + (e3z * e1x - e3x * e1z) * dy + (e3x * e1y - e3y * e1x) * dz) / detE;
    weights[3] = ((e1y * e2z - e1z * e2y) * dx + (e1z * e2x - e1x * e2z) * dy + (e1x * e2y - e1y * e2x) * dz) / detE;
    weights[0] = 1.0 - weights[1] - weights[2] - weights[3];
}
