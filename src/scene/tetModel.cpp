#include "scene/tetModel.h"

#include <cmath>
#include <cstdint>

#include "core/assertion.h"
#include "core/eigenSym3.h"
#include "core/laneKernels.h"
#include "core/vec3Ops.h"

namespace {

// Geometry: a tetrahedron's volume is a sixth of the determinant of its three edge vectors.
constexpr double kTetVolumeDivisor = 6.0;
// Fixed by the engine's results (stored caches and the pinned demo state depend on it):
// polarDecompose orthonormalises F instead of iterating when det F x this / 6 is not above the
// rest volume. The test sets the dimensionless det F against a volume in length cubed, so
// whether it fires depends on the scene's length unit; it is kept as hosts have seen it.
constexpr double kPolarCollapseScale = 1000.0;

double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// R^T v.
Vec3 timesTransposed(const Mat33& R, const Vec3& v) {
    return Vec3(R.row[0].x * v.x + R.row[1].x * v.y + R.row[2].x * v.z,
                R.row[0].y * v.x + R.row[1].y * v.y + R.row[2].y * v.z,
                R.row[0].z * v.x + R.row[1].z * v.y + R.row[2].z * v.z);
}

double determinant(const Mat33& M) { return dot(M.row[0], cross(M.row[1], M.row[2])); }

Mat33 identity() {
    Mat33 I;
    I.row[0] = Vec3(1, 0, 0);
    I.row[1] = Vec3(0, 1, 0);
    I.row[2] = Vec3(0, 0, 1);
    return I;
}

Vec3 column(const Mat33& M, int c) {
    return c == 0   ? Vec3(M.row[0].x, M.row[1].x, M.row[2].x)
           : c == 1 ? Vec3(M.row[0].y, M.row[1].y, M.row[2].y)
                    : Vec3(M.row[0].z, M.row[1].z, M.row[2].z);
}

Mat33 fromColumns(const Vec3& c0, const Vec3& c1, const Vec3& c2) {
    Mat33 M;
    M.row[0] = Vec3(c0.x, c1.x, c2.x);
    M.row[1] = Vec3(c0.y, c1.y, c2.y);
    M.row[2] = Vec3(c0.z, c1.z, c2.z);
    return M;
}

// Any unit vector perpendicular to the unit vector a.
Vec3 anyPerpendicular(const Vec3& a) {
    const double ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
    const Vec3 axis = (ax <= ay && ax <= az) ? Vec3(1, 0, 0) : (ay <= az) ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
    const Vec3 p = cross(a, axis);
    return p * (1.0 / length(p));
}

// Gram-Schmidt frame of F's columns, for crushed or inverted elements where the polar
// iteration would pick up a reflection. Chosen: a zero first column gives the identity, and
// first two columns without a usable cross product get an arbitrary perpendicular, so the
// result is always a rotation.
void orthonormalise(Mat33& F) {
    const Vec3 f0 = column(F, 0);
    const Vec3 f1 = column(F, 1);
    const double l0 = length(f0);
    if (!(l0 > 0.0)) {
        F = identity();
        return;
    }
    const Vec3 c0 = f0 * (1.0 / l0);
    const Vec3 n = cross(f0, f1);
    const double ln = length(n);
    const Vec3 c2 = ln > 0.0 ? n * (1.0 / ln) : anyPerpendicular(c0);
    const Vec3 m = cross(c2, c0);
    const Vec3 c1 = m * (1.0 / length(m));
    F = fromColumns(c0, c1, c2);
}

} // namespace

double tetSignedVolume(const Vec3& x0, const Vec3& x1, const Vec3& x2, const Vec3& x3) {
    return dot(cross(x2 - x0, x1 - x0), x3 - x0) / kTetVolumeDivisor;
}

bool computeRestInverse(const Vec3 rest[4], double& restVolume, Vec3 gradients[4]) {
    const Vec3 e1 = rest[1] - rest[0];
    const Vec3 e2 = rest[2] - rest[0];
    const Vec3 e3 = rest[3] - rest[0];
    // E has the edges as columns; the rows of its inverse are the cofactor rows over det E.
    const Vec3 c23 = cross(e2, e3);
    const double detE = dot(e1, c23);
    const double det = -detE;
    const bool sound = det > DET_EPS;
    if (!sound) {
        // The handler receives " det > DET_EPS )" as the expression, as hosts have always seen it.
        reportAssert("CTet", 673, "( det > DET_EPS ))", formatAssertMessage(false));
    }
    restVolume = det / kTetVolumeDivisor;
    gradients[1] = c23 * (1.0 / detE);
    gradients[2] = cross(e3, e1) * (1.0 / detE);
    gradients[3] = cross(e1, e2) * (1.0 / detE);
    gradients[0] = firstGradient(gradients[1], gradients[2], gradients[3]);
    return sound;
}

void lameParameters(double youngs, double poissons, double& mu, double& lambda, double& lambda2mu) {
    const double nu = poissons;
    const double E = youngs;
    const double denom = (2.0 * nu + 1.0) * nu - 1.0; // (1 + nu)(1 - 2 nu) negated
    mu = E / (2.0 * nu + 2.0);
    lambda = -nu * E / denom;
    lambda2mu = (nu - 1.0) * E / denom;
}

void computeStiffness(double youngs, double poissons, TetSolverData& out) {
    double mu, lambda, l2m;
    lameParameters(youngs, poissons, mu, lambda, l2m);
    out.mu = mu;
    out.lambda = lambda;
    out.lambda2mu = l2m;
}

void deformationGradient(const Vec3 current[4], const Vec3 gradients[4], Mat33& F) {
    F.row[0] = Vec3(0, 0, 0);
    F.row[1] = Vec3(0, 0, 0);
    F.row[2] = Vec3(0, 0, 0);
    for (int i = 1; i < 4; ++i) { // corner 0's edge is zero
        const Vec3 d = current[i] - current[0];
        const Vec3& g = gradients[i];
        F.row[0] = F.row[0] + g * d.x;
        F.row[1] = F.row[1] + g * d.y;
        F.row[2] = F.row[2] + g * d.z;
    }
}

bool polarDecompose(Mat33& F, double restVolume) {
    if (!(determinant(F) * kPolarCollapseScale / kTetVolumeDivisor > restVolume)) {
        orthonormalise(F);
        return true;
    }
    Mat33 R = F;
    for (int iter = 0; iter < POLAR_ITERATION_LIMIT; ++iter) {
        // R^-T is the cofactor matrix over the determinant: its rows are the cross products of
        // R's other two rows.
        const double det = determinant(R);
        const double inv = 1.0 / det;
        Mat33 next;
        next.row[0] = (R.row[0] + cross(R.row[1], R.row[2]) * inv) * 0.5;
        next.row[1] = (R.row[1] + cross(R.row[2], R.row[0]) * inv) * 0.5;
        next.row[2] = (R.row[2] + cross(R.row[0], R.row[1]) * inv) * 0.5;
        const double change = std::fabs(next.row[0].x - R.row[0].x) + std::fabs(next.row[1].y - R.row[1].y) +
                              std::fabs(next.row[2].z - R.row[2].z);
        R = next;
        if (change < 1e-12) {
            F = R;
            return true;
        }
    }
    orthonormalise(F);
    return false;
}

// The batch's matrices take the AVX2 or the baseline build of this function; lane k of every
// vector belongs to matrix k of the batch.
ZEL_LANE_KERNEL void polarDecomposeBatch(Mat33* F, const double* restVolume, int count) {
    // R[r][c]: entry (r, c) of every lane's iterate. Lanes without an iteration (past count, or
    // crushed elements, orthonormalised at once) hold the identity, which stays ordinary numbers.
    Lanes R[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[r][c] = Lanes{} + (r == c ? 1.0 : 0.0);
    LaneBits active = {};
    bool iterated[kPolarBatch] = {};
    for (int k = 0; k < count; ++k) {
        if (!(determinant(F[k]) * kPolarCollapseScale / kTetVolumeDivisor > restVolume[k])) {
            orthonormalise(F[k]);
            continue;
        }
        active[k] = -1;
        iterated[k] = true;
        for (int r = 0; r < 3; ++r) {
            R[r][0][k] = F[k].row[r].x;
            R[r][1][k] = F[k].row[r].y;
            R[r][2][k] = F[k].row[r].z;
        }
    }
    for (int iter = 0; iter < POLAR_ITERATION_LIMIT; ++iter) {
        bool any = false;
        for (int k = 0; k < kPolarBatch; ++k) any = any || active[k];
        if (!any) break;
        // The rows of R^-T times det: cross products of R's other two rows, as cross() forms them.
        Lanes C[3][3];
        for (int r = 0; r < 3; ++r) {
            const Lanes* a = R[(r + 1) % 3];
            const Lanes* b = R[(r + 2) % 3];
            C[r][0] = a[1] * b[2] - a[2] * b[1];
            C[r][1] = a[2] * b[0] - a[0] * b[2];
            C[r][2] = a[0] * b[1] - a[1] * b[0];
        }
        const Lanes det = R[0][0] * C[0][0] + R[0][1] * C[0][1] + R[0][2] * C[0][2];
        const Lanes inv = 1.0 / det;
        Lanes next[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) next[r][c] = (R[r][c] + C[r][c] * inv) * 0.5;
        // |a| clears the sign bit, as fabs does.
        const LaneBits magnitude = LaneBits{} + INT64_MAX;
        Lanes steps[3];
        for (int d = 0; d < 3; ++d)
            steps[d] = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(next[d][d] - R[d][d]) & magnitude);
        const Lanes change = steps[0] + steps[1] + steps[2];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R[r][c] = active ? next[r][c] : R[r][c];
        active &= ~(change < 1e-12);
    }
    for (int k = 0; k < count; ++k) {
        if (!iterated[k]) continue;
        if (active[k]) {
            orthonormalise(F[k]); // did not settle (non-finite entries)
            continue;
        }
        for (int r = 0; r < 3; ++r) F[k].row[r] = Vec3(R[r][0][k], R[r][1][k], R[r][2][k]);
    }
}

void computeRotation(const Vec3 current[4], const Vec3 gradients[4], double restVolume, Mat33& rotation) {
    deformationGradient(current, gradients, rotation);
    polarDecompose(rotation, restVolume);
}

void rotatedDisplacements(const Mat33& rotation, const Vec3 current[4], const Vec3 rest[4], Vec3 u[4]) {
    for (int i = 0; i < 4; ++i) u[i] = timesTransposed(rotation, current[i]) - rest[i];
}

namespace {

// The stress of a strain: the Lame map, lambda tr(e) I + 2 mu e (e's off-diagonal part stored
// doubled, as computeStrain writes it).
SymTensor lameStress(const SymTensor& e, const TetSolverData& sd) {
    const Vec3& d = e.diag;
    SymTensor s;
    s.diag = Vec3(sd.lambda2mu * d.x + sd.lambda * (d.y + d.z), sd.lambda2mu * d.y + sd.lambda * (d.x + d.z),
                  sd.lambda2mu * d.z + sd.lambda * (d.x + d.y));
    s.off = Vec3(sd.mu * e.off.x, sd.mu * e.off.y, sd.mu * e.off.z);
    return s;
}

} // namespace

void computeStress(const Mat33& rotation, const Vec3 current[4], const Vec3 rest[4], const Vec3 gradients[4],
                   const TetSolverData& sd, const SymTensor* plasticStrain, SymTensor& stress) {
    // Sum_i N_i u_i and Sum_i S_i u_i, taken through the strain: both blocks of a corner are the
    // Lame map of the strain g_i (x) u_i, so the strain summed over the corners is mapped once
    // (45 products instead of the eight block products' 120).
    SymTensor strain;
    computeStrain(rotation, current, rest, gradients, strain);
    stress = lameStress(strain, sd);
    if (plasticStrain) {
        const SymTensor plastic = lameStress(*plasticStrain, sd);
        stress.diag = stress.diag - plastic.diag;
        stress.off = stress.off - plastic.off;
    }
}

void computeStrain(const Mat33& rotation, const Vec3 current[4], const Vec3 rest[4], const Vec3 gradients[4],
                   SymTensor& strain) {
    Vec3 u[4];
    rotatedDisplacements(rotation, current, rest, u);
    double xx = 0, yy = 0, zz = 0, yz = 0, xz = 0, xy = 0;
    for (int i = 0; i < 4; ++i) {
        const Vec3& g = gradients[i];
        xx += g.x * u[i].x;
        yy += g.y * u[i].y;
        zz += g.z * u[i].z;
        yz += g.z * u[i].y + g.y * u[i].z;
        xz += g.z * u[i].x + g.x * u[i].z;
        xy += g.y * u[i].x + g.x * u[i].y;
    }
    strain.diag = Vec3(xx, yy, zz);
    strain.off = Vec3(yz, xz, xy);
}

double strainNorm(const SymTensor& e) { return dot(e.diag, e.diag) + 2.0 * dot(e.off, e.off); }

SymTensor tensorDifference(const SymTensor& a, const SymTensor& b) { return SymTensor{a.diag - b.diag, a.off - b.off}; }

bool updatePlasticity(const SymTensor& totalStrain, SymTensor& plasticStrain, double yieldSquared, double creep,
                      double maxYield, double maxYieldSquared) {
    const SymTensor e = tensorDifference(totalStrain, plasticStrain);
    if (!(strainNorm(e) > yieldSquared)) return false;
    plasticStrain.diag = plasticStrain.diag + e.diag * creep;
    plasticStrain.off = plasticStrain.off + e.off * creep;
    const double n = strainNorm(plasticStrain);
    if (n > maxYieldSquared) {
        const double s = maxYield / std::sqrt(n);
        plasticStrain.diag = plasticStrain.diag * s;
        plasticStrain.off = plasticStrain.off * s;
    }
    return true;
}

double strainDrivenValue(double current, double r, double dt, const StrainDrivenProperty& p) {
    double s = (r - p.start) / (p.end - p.start);
    if (!(s > 0.0)) s = 0.0; // also a non-number (r at an empty start-end range, NaN strain)
    if (s > 1.0) s = 1.0;
    const double target = p.base + (p.reached - p.base) * s;
    const double rate = dt == 0.0 ? 0.0 : p.rate;
    return current + (target - current) * rate;
}

void updateYoungsAndToughness(const SymTensor& totalStrain, const SymTensor& plasticStrain, double dt,
                              const StrainDrivenProperty& youngs, const StrainDrivenProperty& toughness,
                              double& ownYoungs, double& ownToughness, uint32_t& tetFlags) {
    const double r = std::sqrt(strainNorm(tensorDifference(totalStrain, plasticStrain)));

    double newYoungs;
    if (youngs.rate == 0.0) {
        newYoungs = youngs.base;
    } else {
        const double candidate = strainDrivenValue(ownYoungs, r, dt, youngs);
        newYoungs = youngs.reached >= youngs.base ? std::fmax(ownYoungs, candidate) : std::fmin(ownYoungs, candidate);
    }
    if (newYoungs != ownYoungs) {
        ownYoungs = newYoungs;
        tetFlags |= TET_STIFFNESS_STALE;
    }

    tetFlags &= ~(TET_TOUGHNESS_DECREASED | TET_TOUGHNESS_INCREASED);
    if (toughness.rate == 0.0) return;
    const double candidate = strainDrivenValue(ownToughness, r, dt, toughness);
    const bool rising = toughness.reached >= toughness.base;
    const double newToughness = rising ? std::fmax(ownToughness, candidate) : std::fmin(ownToughness, candidate);
    if (newToughness != ownToughness) {
        ownToughness = newToughness;
        tetFlags |= rising ? TET_TOUGHNESS_INCREASED : TET_TOUGHNESS_DECREASED;
    }
}

namespace {

// s v v^T in the diag/off layout.
SymTensor eigenPart(double s, const double v[3]) {
    return SymTensor{Vec3(s * v[0] * v[0], s * v[1] * v[1], s * v[2] * v[2]),
                     Vec3(s * v[1] * v[2], s * v[0] * v[2], s * v[0] * v[1])};
}

// The split without a full eigen frame: a stress whose principal stresses share a sign is all of
// one part; one with three distinct principal stresses of mixed signs has one part that is a
// single principal term (the only positive one, or the only other one) and the other part is the
// rest of the stress. False where neither applies.
bool splitByEigenvalues(const SymTensor& stress, SymTensor& tensile, SymTensor& compressive, bool& hasTensile,
                        bool& hasCompressive) {
    const double xx = stress.diag.x, yy = stress.diag.y, zz = stress.diag.z;
    const double yz = stress.off.x, xz = stress.off.y, xy = stress.off.z;
    int sign = definiteSignSym3(xx, xy, xz, yy, yz, zz);
    double l[3] = {0, 0, 0};
    bool positive[3] = {false, false, false};
    int positives = 0;
    if (sign == 0) {
        if (!distinctEigenvaluesSym3(xx, xy, xz, yy, yz, zz, l)) return false;
        for (int k = 0; k < 3; ++k) {
            positive[k] = l[k] > 0.0;
            positives += int(positive[k]);
        }
        // One sign after all where the coefficients' rounding left it open.
        sign = positives == 3 ? 1 : positives == 0 ? -1 : 0;
    }
    if (sign != 0) {
        const SymTensor zero{Vec3(0, 0, 0), Vec3(0, 0, 0)};
        tensile = sign > 0 ? stress : zero;
        compressive = sign > 0 ? zero : stress;
        (sign > 0 ? hasTensile : hasCompressive) = true;
        return true;
    }
    // The eigenvalue alone on its side of zero. Its vector is well conditioned for this: the
    // others lie across zero, so it is apart from them by at least its own size, and the term's
    // error stays at the rounding of the stress.
    const bool alone = positives == 1;
    int k = 0;
    while (positive[k] != alone) ++k;
    double v[3];
    if (!eigenvectorSym3(xx, xy, xz, yy, yz, zz, l[k], v)) return false;
    const SymTensor part = eigenPart(l[k], v);
    const SymTensor rest = tensorDifference(stress, part);
    tensile = alone ? part : rest;
    compressive = alone ? rest : part;
    hasTensile = hasCompressive = true;
    return true;
}

} // namespace

bool principalSplit(const SymTensor& stress, SymTensor& tensile, SymTensor& compressive, bool& hasTensile,
                    bool& hasCompressive) {
    hasTensile = hasCompressive = false;
    if (splitByEigenvalues(stress, tensile, compressive, hasTensile, hasCompressive)) return true;
    Vec3 lambda;
    Vec3 u[3];
    if (!eigenSym3(stress, lambda, u)) return false;
    tensile = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    compressive = SymTensor{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    const double l[3] = {lambda.x, lambda.y, lambda.z};
    for (int k = 0; k < 3; ++k) {
        const double v[3] = {u[k].x, u[k].y, u[k].z};
        const double s = l[k];
        const SymTensor part = eigenPart(s, v);
        SymTensor& into = s > 0.0 ? tensile : compressive;
        into.diag = into.diag + part.diag;
        into.off = into.off + part.off;
        (s > 0.0 ? hasTensile : hasCompressive) = true;
    }
    return true;
}

void restWeights(const Vec3& rest0, const Vec3 gradients[4], const Vec3& p, double weights[4]) {
    const Vec3 d = p - rest0;
    weights[0] = 1.0 + dot(gradients[0], d);
    weights[1] = dot(gradients[1], d);
    weights[2] = dot(gradients[2], d);
    weights[3] = dot(gradients[3], d);
}
