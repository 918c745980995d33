/*
 * Checks the maths of a linear tetrahedral element: rest gradients, stiffness, rotation, stress,
 * forces, plastic flow, strain-driven stiffness and toughness, the tensile and compressive split,
 * and barycentric weights. Several tests go through Element, which computes rest data once and
 * then derives a rotation, and from it stress or energy, for whatever corner positions it is
 * given. Expected values come from closed forms, rigid-motion invariance, finite differences, or a
 * second evaluation compared bit for bit. Random inputs use fixed seeds, so a failing case comes
 * back on the next run. The assertion count is global, so an AssertCounter has to exist before the
 * calls whose assertions are counted.
 */
#include "scene/tetModel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "core/assertion.h"

namespace {

// Corner 1 lies on y and corner 2 on x. With edges e1, e2, e3 from corner 0, e1 . (e2 x e3) is -1,
// and this winding is the one whose signed volume counts as positive, +1/6. Swapping corners 1 and
// 2 gives the mirrored element.
const Vec3 kUnitTet[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};

// The handler is a plain function, so its count lives at namespace scope; each AssertCounter
// starts it again from zero.
int gAsserts = 0;
void countingHandler(const char*, int32_t, const char*, const char*, void*) { ++gAsserts; }

// Counts assertions for the length of a scope. The earlier handler and its data are saved together
// on entry and put back together on exit, so a test that returns early still restores them.
struct AssertCounter {
    AssertHandler previous = nullptr;
    void* previousData = nullptr;
    AssertCounter() {
        gAsserts = 0;
        setAssertHandler(countingHandler, nullptr, &previous, &previousData);
    }
    ~AssertCounter() { setAssertHandler(previous, previousData, nullptr, nullptr); }
};

// Rodrigues' formula, angle in radians. The axis is normalised here, so its length is free, but a
// zero axis would divide by zero. For the z axis row 0 becomes (cos, -sin, 0), a counterclockwise
// turn of column vectors.
Mat33 rotationAbout(Vec3 axis, double angle) {
    const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double x = axis.x / len, y = axis.y / len, z = axis.z / len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    Mat33 R;
    R.row[0] = Vec3(t * x * x + c, t * x * y - s * z, t * x * z + s * y);
    R.row[1] = Vec3(t * x * y + s * z, t * y * y + c, t * y * z - s * x);
    R.row[2] = Vec3(t * x * z - s * y, t * y * z + s * x, t * z * z + c);
    return R;
}

Vec3 apply(const Mat33& R, const Vec3& v) {
    return Vec3(R.row[0].x * v.x + R.row[0].y * v.y + R.row[0].z * v.z,
                R.row[1].x * v.x + R.row[1].y * v.y + R.row[1].z * v.z,
                R.row[2].x * v.x + R.row[2].y * v.y + R.row[2].z * v.z);
}

// An element with its rest data and stiffness, deformed by 'current'.
struct Element {
    Vec3 rest[4];
    // Gradients of the four linear shape functions. They are constant over the element and sum to
    // zero, which is why translations drop out of the strain and the corner forces balance.
    Vec3 gradients[4];
    double restVolume = 0;
    TetSolverData sd;
    // The result of computeRestInverse is not looked at here, so callers must pass corners of
    // positive volume; the random test swaps two corners first to ensure that.
    Element(const Vec3 r[4], double youngs, double poissons) {
        for (int i = 0; i < 4; ++i) rest[i] = r[i];
        computeRestInverse(rest, restVolume, gradients);
        computeStiffness(youngs, poissons, sd);
    }
    // Finds the rotation for x first, since the stress is evaluated relative to that frame. The
    // null argument means no plastic strain is subtracted. Callers that go on to compute forces
    // take the same rotation through rotationOut.
    SymTensor stress(const Vec3 x[4], Mat33* rotationOut = nullptr) const {
        Mat33 R;
        computeRotation(x, gradients, restVolume, R);
        if (rotationOut) *rotationOut = R;
        SymTensor s;
        computeStress(R, x, rest, gradients, sd, nullptr, s);
        return s;
    }
    // Elastic energy V/2 sigma : eps (engineering shear pairs with shear stress).
    double energy(const Vec3 x[4]) const {
        // The rotation is extracted again for these positions, so a finite difference of the
        // energy also contains the effect of the frame turning as a corner moves.
        Mat33 R;
        computeRotation(x, gradients, restVolume, R);
        SymTensor s, e;
        computeStress(R, x, rest, gradients, sd, nullptr, s);
        computeStrain(R, x, rest, gradients, e);
        return 0.5 * restVolume *
               (s.diag.x * e.diag.x + s.diag.y * e.diag.y + s.diag.z * e.diag.z + s.off.x * e.off.x +
                s.off.y * e.off.y + s.off.z * e.off.z);
    }
};

TEST(TetModel, UnitTetrahedronRestData) {
    AssertCounter asserts;
    double V;
    Vec3 g[4];
    EXPECT_TRUE(computeRestInverse(kUnitTet, V, g));
    EXPECT_EQ(V, 1.0 / 6.0);
    EXPECT_EQ(tetSignedVolume(kUnitTet[0], kUnitTet[1], kUnitTet[2], kUnitTet[3]), 1.0 / 6.0);
    // The shape functions of this element are 1 - x - y - z, y, x and z for corners 0 to 3, and
    // these are their gradients. The entries are small whole numbers, so exact comparison is
    // possible.
    const Vec3 expected[4] = {Vec3(-1, -1, -1), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g[i].x, expected[i].x) << i;
        EXPECT_EQ(g[i].y, expected[i].y) << i;
        EXPECT_EQ(g[i].z, expected[i].z) << i;
    }
    EXPECT_EQ(gAsserts, 0);
}

TEST(TetModel, MirroredRestShapeIsNegativeAndAsserts) {
    AssertCounter asserts;
    // Exchanging corners 1 and 2 reverses the winding. The volume is still written, with its sign,
    // while the call returns false and raises exactly one assertion.
    const Vec3 mirrored[4] = {kUnitTet[0], kUnitTet[2], kUnitTet[1], kUnitTet[3]};
    double V;
    Vec3 g[4];
    EXPECT_FALSE(computeRestInverse(mirrored, V, g));
    EXPECT_EQ(V, -1.0 / 6.0);
    EXPECT_EQ(gAsserts, 1);
}

TEST(TetModel, GradientsSumToZeroAndInvertTheEdges) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (double scale : {1e-2, 1.0, 1e4}) {
        for (int n = 0; n < 50; ++n) {
            Vec3 X[4];
            for (auto& p : X) p = Vec3(u(rng) * scale, u(rng) * scale, u(rng) * scale);
            // Random corners have either winding; exchanging two of them flips the sign of the
            // volume and makes the element a valid rest shape.
            if (tetSignedVolume(X[0], X[1], X[2], X[3]) < 0) std::swap(X[1], X[2]);
            double V;
            Vec3 g[4];
            computeRestInverse(X, V, g);
            const double gs = 1.0 / scale;
            // Gradients scale as one over length, so the tolerance does too: 1e-4 for corners of
            // size 1e-2, and 1e-10 for size 1e4.
            EXPECT_NEAR(g[0].x + g[1].x + g[2].x + g[3].x, 0, 1e-9 * gs * 1e3);
            // grad N_i . (X_j - X_0) = delta_ij for i, j = 1..3
            for (int i = 1; i < 4; ++i)
                for (int j = 1; j < 4; ++j) {
                    // This product has no unit, since gradient and edge scales cancel, so one
                    // fixed tolerance serves the three sizes.
                    const double d =
                        g[i].x * (X[j].x - X[0].x) + g[i].y * (X[j].y - X[0].y) + g[i].z * (X[j].z - X[0].z);
                    EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-6);
                }
        }
    }
}

TEST(TetModel, LameParameters) {
    double mu, lambda, l2m;
    // mu = E / (2 (1 + nu)) and lambda = E nu / ((1 + nu)(1 - 2 nu)). With E = 1 and nu = 0 they
    // are exactly 0.5 and 0, and lambda + 2 mu is 1.
    lameParameters(1.0, 0.0, mu, lambda, l2m);
    EXPECT_EQ(mu, 0.5);
    EXPECT_EQ(lambda, 0.0);
    EXPECT_EQ(l2m, 1.0);
    lameParameters(2.0e9, 0.3, mu, lambda, l2m);
    // For nu = 0.3 the divisors are 2 x 1.3 = 2.6 here and 1.3 x 0.4 for lambda. The values are
    // near 1e9, so 1e-3 is a relative error of about 1e-12.
    EXPECT_NEAR(mu, 2.0e9 / 2.6, 1e-3);
    EXPECT_NEAR(lambda, 2.0e9 * 0.3 / (1.3 * 0.4), 1e-3);
    EXPECT_NEAR(l2m, lambda + 2 * mu, 1e-3);
}

TEST(TetModel, UndeformedAndRigidlyRotatedElementsAreStressFree) {
    const Element e(kUnitTet, 1000.0, 0.25);
    Mat33 R;
    SymTensor s = e.stress(kUnitTet, &R);
    for (int r = 0; r < 3; ++r) {
        // The comparison converts to 1 or 0, so the three checks together expect the identity
        // matrix.
        EXPECT_NEAR(R.row[r].x, r == 0, 1e-15);
        EXPECT_NEAR(R.row[r].y, r == 1, 1e-15);
        EXPECT_NEAR(R.row[r].z, r == 2, 1e-15);
    }
    EXPECT_NEAR(s.diag.x, 0, 1e-12);
    EXPECT_NEAR(s.off.z, 0, 1e-12);

    const Mat33 Q = rotationAbout(Vec3(1, 2, 3), 2.1);
    Vec3 x[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = apply(Q, kUnitTet[i]);
        // The offset must leave rotation and stress unchanged, because a constant added to the
        // corners is multiplied by the sum of the gradients, which is zero.
        x[i].x += 5; // plus a translation
    }
    s = e.stress(x, &R);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(R.row[r].x, Q.row[r].x, 1e-12);
        EXPECT_NEAR(R.row[r].y, Q.row[r].y, 1e-12);
        EXPECT_NEAR(R.row[r].z, Q.row[r].z, 1e-12);
    }
    const double parts[6] = {s.diag.x, s.diag.y, s.diag.z, s.off.x, s.off.y, s.off.z};
    for (double p : parts) EXPECT_NEAR(p, 0, 1e-9);
    SymTensor strain;
    computeStrain(R, x, kUnitTet, e.gradients, strain);
    // strainNorm is quadratic in the strain, so a bound of 1e-24 allows strain components of about
    // 1e-12.
    EXPECT_NEAR(strainNorm(strain), 0, 1e-24);
}

TEST(TetModel, StressIsInvariantUnderRigidRotation) {
    const Element e(kUnitTet, 1e6, 0.3);
    const Vec3 deformed[4] = {Vec3(0.01, 0, -0.02), Vec3(0.05, 1.1, 0), Vec3(0.9, 0.02, 0.1), Vec3(0, -0.03, 1.2)};
    // Turning the deformed corners by Q changes F to Q F and its rotation R to Q R, so the strain
    // seen in the rotated frame stays the same. The stress is expressed in that frame and is
    // therefore compared component by component, without turning it back.
    const SymTensor s0 = e.stress(deformed);
    for (const auto& axis : {Vec3(0, 0, 1), Vec3(1, -1, 0.5), Vec3(-2, 0.3, 1)}) {
        const Mat33 Q = rotationAbout(axis, 0.7);
        Vec3 x[4];
        for (int i = 0; i < 4; ++i) x[i] = apply(Q, deformed[i]);
        const SymTensor s = e.stress(x);
        EXPECT_NEAR(s.diag.x, s0.diag.x, 1e-6);
        EXPECT_NEAR(s.diag.y, s0.diag.y, 1e-6);
        EXPECT_NEAR(s.diag.z, s0.diag.z, 1e-6);
        EXPECT_NEAR(s.off.x, s0.off.x, 1e-6);
        EXPECT_NEAR(s.off.y, s0.off.y, 1e-6);
        EXPECT_NEAR(s.off.z, s0.off.z, 1e-6);
    }
}

TEST(TetModel, ElasticForcesSumToZeroAndAreTheEnergyGradient) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 0; n < 20; ++n) {
        Vec3 X[4];
        for (auto& p : X) p = Vec3(u(rng), u(rng), u(rng));
        if (tetSignedVolume(X[0], X[1], X[2], X[3]) < 0) std::swap(X[1], X[2]);
        // Near-flat elements have very large gradients, which would magnify the rounding error of
        // the finite differences beyond the tolerance below.
        if (tetSignedVolume(X[0], X[1], X[2], X[3]) < 0.02) continue;
        // Poisson's ratio runs from 0.2 to at most 0.39 over the 20 rounds, clear of 0.5, where
        // the divisor 1 - 2 nu of lambda vanishes.
        const Element e(X, 100.0, 0.2 + 0.01 * n);
        const Mat33 Q = rotationAbout(Vec3(u(rng), u(rng), u(rng)), 3 * u(rng));
        Vec3 x[4];
        for (int i = 0; i < 4; ++i)
            x[i] = apply(Q, Vec3(X[i].x + 0.05 * u(rng), X[i].y + 0.05 * u(rng), X[i].z + 0.05 * u(rng)));
        Mat33 R;
        // The rotation is kept because the forces need the stress and the frame it was computed in
        // as a matching pair.
        const SymTensor s = e.stress(x, &R);
        Vec3 total(0, 0, 0);
        for (int a = 0; a < 4; ++a) {
            Vec3 f(0, 0, 0);
            addElasticForce(R, s, e.gradients[a], e.restVolume, f);
            total = Vec3(total.x + f.x, total.y + f.y, total.z + f.z);
            // Central difference of the energy along each axis of corner a.
            const double h = 1e-6;
            const double fd[3] = {0, 0, 0};
            double* fdp = const_cast<double*>(fd);
            for (int c = 0; c < 3; ++c) {
                Vec3 xp[4], xm[4];
                for (int i = 0; i < 4; ++i) xp[i] = xm[i] = x[i];
                // Picks the same coordinate of corner a in both copies, so that exactly one number
                // differs from x in each.
                double* p = c == 0 ? &xp[a].x : c == 1 ? &xp[a].y : &xp[a].z;
                double* m = c == 0 ? &xm[a].x : c == 1 ? &xm[a].y : &xm[a].z;
                *p += h;
                *m -= h;
                // The force is minus the slope of the energy, and the central difference has an
                // error of order h squared. The force formula has no term for the change of the
                // rotation: for an isotropic material that term vanishes when R is the polar
                // factor, so an inaccurate rotation would show up here as a mismatch.
                fdp[c] = -(e.energy(xp) - e.energy(xm)) / (2 * h);
            }
            // An absolute part covers forces near zero and a relative part large ones, because the
            // rounding error of the difference grows with the energy.
            const double scale = 1e-5 * (1 + std::fabs(f.x) + std::fabs(f.y) + std::fabs(f.z));
            EXPECT_NEAR(f.x, fd[0], scale) << n << " corner " << a;
            EXPECT_NEAR(f.y, fd[1], scale) << n << " corner " << a;
            EXPECT_NEAR(f.z, fd[2], scale) << n << " corner " << a;
        }
        // Internal forces must not push the element as a whole. The sum vanishes because each
        // force is linear in its corner's gradient and the gradients sum to zero.
        EXPECT_NEAR(total.x, 0, 1e-9);
        EXPECT_NEAR(total.y, 0, 1e-9);
        EXPECT_NEAR(total.z, 0, 1e-9);
    }
}

TEST(TetModel, CrushedElementGetsTheOrthonormalisedFrame) {
    // Young's modulus and Poisson's ratio do not matter here; only the gradients and the rest
    // volume are used.
    const Element e(kUnitTet, 1.0, 0.0);
    // Flattened to 1/2000 of its height: det F * 1000 / 6 = 0.0833 <= 1/6.
    const Vec3 x[4] = {Vec3(0, 0, 0), Vec3(0.1, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 0.0005)};
    Mat33 F;
    deformationGradient(x, e.gradients, F);
    // Copied before the decomposition, which overwrites its argument. F's columns are the images
    // of the rest axes: (1, 0, 0), (0.1, 1, 0) and (0, 0, 0.0005). The shear in the second column
    // tells the two methods apart: a polar rotation would turn the first column by about 0.05 rad,
    // while orthonormalising from column 0 keeps its direction.
    const Vec3 c0(F.row[0].x, F.row[1].x, F.row[2].x);
    Mat33 R = F;
    EXPECT_TRUE(polarDecompose(R, e.restVolume));
    // column 0 is F's column 0 normalised
    const double l0 = std::sqrt(c0.x * c0.x + c0.y * c0.y + c0.z * c0.z);
    EXPECT_NEAR(R.row[0].x, c0.x / l0, 1e-15);
    EXPECT_NEAR(R.row[1].x, c0.y / l0, 1e-15);
    EXPECT_NEAR(R.row[2].x, c0.z / l0, 1e-15);
    // and the result is a rotation
    const double det = R.row[0].x * (R.row[1].y * R.row[2].z - R.row[1].z * R.row[2].y) -
                       R.row[0].y * (R.row[1].x * R.row[2].z - R.row[1].z * R.row[2].x) +
                       R.row[0].z * (R.row[1].x * R.row[2].y - R.row[1].y * R.row[2].x);
    // A determinant of +1 rules out a reflection, which would also have unit, perpendicular
    // columns.
    EXPECT_NEAR(det, 1.0, 1e-12);
}

TEST(TetModel, PolarIterationIsBoundedForNonFiniteInput) {
    Mat33 F;
    // Infinity times zero is NaN, and comparisons with NaN are false, so a loop that ends only on
    // convergence might never end; the false result reports that no rotation was reached.
    F.row[0] = Vec3(INFINITY, 0, 0);
    F.row[1] = Vec3(0, 1, 0);
    F.row[2] = Vec3(0, 0, 1);
    EXPECT_FALSE(polarDecompose(F, 1.0 / 6.0)); // returns instead of iterating forever
    Mat33 Z;
    Z.row[0] = Z.row[1] = Z.row[2] = Vec3(0, 0, 0);
    polarDecompose(Z, 1.0 / 6.0); // crushed to a point: identity
    EXPECT_EQ(Z.row[0].x, 1.0);
    EXPECT_EQ(Z.row[1].y, 1.0);
    EXPECT_EQ(Z.row[2].z, 1.0);
}

// A batch mixes elements that settle after different numbers of iterations, crushed ones and a
// non-finite one; every lane must come out with the very bits of its own polarDecompose.
TEST(TetModel, PolarBatchGivesTheBitsOfSingleDecompositions) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> small(-0.3, 0.3);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    // Builds F = R S, a random rotation times a matrix near the identity. Even at stretch 1 the
    // diagonal of S is at least 0.7 and the other two entries of a row add up to at most 0.6, so S
    // is diagonally dominant and F is never inverted. Stretch 0.01 stays within 0.003 of a pure
    // rotation, which lets lanes of one batch differ in how much work they need.
    auto deformed = [&](double stretch) {
        const Mat33 R = rotationAbout(Vec3(small(rng), 1.0, small(rng)), angle(rng));
        Mat33 S;
        S.row[0] = Vec3(1.0 + stretch * small(rng), stretch * small(rng), stretch * small(rng));
        S.row[1] = Vec3(stretch * small(rng), 1.0 + stretch * small(rng), stretch * small(rng));
        S.row[2] = Vec3(stretch * small(rng), stretch * small(rng), 1.0 + stretch * small(rng));
        Mat33 F;
        for (int r = 0; r < 3; ++r)
            F.row[r] = Vec3(R.row[r].x * S.row[0].x + R.row[r].y * S.row[1].x + R.row[r].z * S.row[2].x,
                            R.row[r].x * S.row[0].y + R.row[r].y * S.row[1].y + R.row[r].z * S.row[2].y,
                            R.row[r].x * S.row[0].z + R.row[r].y * S.row[1].z + R.row[r].z * S.row[2].z);
        return F;
    };
    Mat33 crushed;
    crushed.row[0] = Vec3(1, 0, 0);
    crushed.row[1] = Vec3(0, 1, 0);
    crushed.row[2] = Vec3(0, 0, 0.0005);
    Mat33 nonFinite = crushed;
    nonFinite.row[0].x = INFINITY;
    // Undoes the flattening copied from crushed, leaving the infinity as the only unusual entry.
    nonFinite.row[2].z = 1.0;
    for (int round = 0; round < 200; ++round) {
        // Cycles through the sizes from 1 to kPolarBatch, so partly filled batches are tested as
        // well as full ones.
        const int count = 1 + round % kPolarBatch;
        Mat33 batch[kPolarBatch];
        double volume[kPolarBatch];
        for (int k = 0; k < count; ++k) {
            // Kinds 0 to 3 are near-rotations, 4 to 8 strongly deformed, 9 crushed and 10
            // non-finite. Adding the round moves the special kinds through the lanes: in round 9
            // lane 0 is crushed, in round 10 it is the non-finite one.
            const int kind = (round + k) % 11;
            batch[k] = kind == 9 ? crushed : kind == 10 ? nonFinite : deformed(kind < 4 ? 0.01 : 1.0);
            volume[k] = 1.0 / 6.0;
        }
        Mat33 single[kPolarBatch];
        for (int k = 0; k < count; ++k) {
            // The single results are made from copies before the batch call, because both
            // functions replace their input with the rotation.
            single[k] = batch[k];
            polarDecompose(single[k], volume[k]);
        }
        polarDecomposeBatch(batch, volume, count);
        for (int k = 0; k < count; ++k)
            for (int r = 0; r < 3; ++r) {
                const double got[3] = {batch[k].row[r].x, batch[k].row[r].y, batch[k].row[r].z};
                const double want[3] = {single[k].row[r].x, single[k].row[r].y, single[k].row[r].z};
                // Bytes are compared because == would reject equal NaNs and accept 0.0 for -0.0.
                EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "round " << round << " lane " << k;
            }
    }
}

TEST(TetModel, PlasticStrainReducesStress) {
    const Element e(kUnitTet, 10.0, 0.25);
    // Only corner 1 moves, from y = 1 to 1.1, a strain of 0.1 along y. With E = 10 and nu = 0.25,
    // lambda and mu are both 4, so the yy stress is about 12 x 0.1 = 1.2, well above the 0.5 asked
    // for below.
    const Vec3 x[4] = {Vec3(0, 0, 0), Vec3(0, 1.1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    Mat33 R;
    computeRotation(x, e.gradients, e.restVolume, R);
    SymTensor total;
    // Taken with the same rotation as the stresses that follow; passed back as plastic strain, it
    // cancels the whole elastic part.
    computeStrain(R, x, kUnitTet, e.gradients, total);
    SymTensor elastic, full;
    computeStress(R, x, kUnitTet, e.gradients, e.sd, &total, elastic); // all strain plastic: no stress
    computeStress(R, x, kUnitTet, e.gradients, e.sd, nullptr, full);
    EXPECT_GT(full.diag.y, 0.5);
    EXPECT_NEAR(elastic.diag.x, 0, 1e-12);
    EXPECT_NEAR(elastic.diag.y, 0, 1e-12);
    EXPECT_NEAR(elastic.off.z, 0, 1e-12);
}

// The norm is a sum of squares, so a single xx entry of sqrt(n) gives n: strainWithNorm(9) has a
// strain of 3.
SymTensor strainWithNorm(double n) { return SymTensor{Vec3(std::sqrt(n), 0, 0), Vec3(0, 0, 0)}; }

struct PlasticCase {
    const char* what;
    double norm; // n(e) of the elastic strain
    double creep;
    double maxYield;
    // Tells whether the yield norm was exceeded, not whether plastic strain remains: the row with
    // maxYield 0 flows and still ends at 0.
    bool flows;
    double plasticXX; // resulting plastic strain xx
};
// The norms are squared, so a yield strain of 3 appears as 9, and flow needs a norm strictly above
// it. In the capped row the strain is 4 and creep 1 would give 4, which is scaled back to 2; with
// maxYield 0 the same scaling gives 0.
const PlasticCase kPlastic[] = {
    {"at the yield norm: no flow", 9.0, 0.5, 10.0, false, 0.0},
    {"just above: flow of creep x e", 9.0001, 0.5, 10.0, true, 0.5 * std::sqrt(9.0001)},
    {"capped at maxYield", 16.0, 1.0, 2.0, true, 2.0},
    {"maxYield 0 resets every pass", 16.0, 0.5, 0.0, true, 0.0},
};

TEST(TetModel, PlasticityFollowsYieldCreepAndCap) {
    for (const auto& c : kPlastic) {
        // Each case starts without plastic strain, so the expected value is the result of a single
        // update.
        SymTensor plastic{Vec3(0, 0, 0), Vec3(0, 0, 0)};
        const bool flowed =
            updatePlasticity(strainWithNorm(c.norm), plastic, 3.0 * 3.0, c.creep, c.maxYield, c.maxYield * c.maxYield);
        EXPECT_EQ(flowed, c.flows) << c.what;
        EXPECT_NEAR(plastic.diag.x, c.plasticXX, 1e-12) << c.what;
    }
    // Shear counts twice in the norm: (0, 0, 0 | 2.2, 0, 0) has n = 9.68 > 9.
    EXPECT_NEAR(strainNorm(SymTensor{Vec3(0, 0, 0), Vec3(2.2, 0, 0)}), 9.68, 1e-12);
}

TEST(TetModel, StrainDrivenYoungsRisesAndNeverFalls) {
    // In order: initial value, target value, strain where the change starts, strain where it is
    // complete, and rate. A squared strain of 0.25 is a strain of 0.5, halfway along the range, so
    // the target is 1.5; the rate of 0.5 covers half the gap from 1, giving 1.25. The time step of
    // 0.01 does not scale this.
    const StrainDrivenProperty youngs{1.0, 2.0, 0.0, 1.0, 0.5};
    const StrainDrivenProperty toughness{5.0, 1.0, 0.0, 1.0, 0.0};
    const SymTensor zero{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    double ownYoungs = 1.0, ownToughness = 5.0;
    uint32_t flags = 0;
    updateYoungsAndToughness(strainWithNorm(0.25), zero, 0.01, youngs, toughness, ownYoungs, ownToughness, flags);
    EXPECT_EQ(ownYoungs, 1.25);
    EXPECT_TRUE(flags & TET_STIFFNESS_STALE);
    // Cleared so that the check after the next call sees only what that call sets.
    flags = 0;
    updateYoungsAndToughness(zero, zero, 0.01, youngs, toughness, ownYoungs, ownToughness, flags);
    EXPECT_EQ(ownYoungs, 1.25); // target 1 is below: never decreases
    EXPECT_EQ(flags, 0u);
    // dt 0 (the island initialisation) makes no change.
    updateYoungsAndToughness(strainWithNorm(1.0), zero, 0.0, youngs, toughness, ownYoungs, ownToughness, flags);
    EXPECT_EQ(ownYoungs, 1.25);
}

struct ToughnessCase {
    const char* what;
    StrainDrivenProperty p;
    // Squared, as strainNorm returns it: 0.16 stands for a strain of 0.4, below a start of 0.5.
    double r2; // squared strain measure
    double expected;
    uint32_t flag;
};
// Own toughness starts at 10. Weakening: strain 1 is the end of the range, the target is 2, and
// half the gap of -8 gives 6. Strengthening: strain 0.5 is halfway to 20, the target is 15, and
// half the gap of 5 gives 12.5. In the last row the fraction is 0 / 0, which has to count as no
// progress.
const ToughnessCase kToughness[] = {
    {"weakening", {10.0, 2.0, 0.0, 1.0, 0.5}, 1.0, 6.0, TET_TOUGHNESS_DECREASED},
    {"strengthening", {10.0, 20.0, 0.0, 1.0, 0.5}, 0.25, 12.5, TET_TOUGHNESS_INCREASED},
    {"below start: nothing", {10.0, 2.0, 0.5, 1.0, 0.5}, 0.16, 10.0, 0},
    {"rate 0: off", {10.0, 2.0, 0.0, 1.0, 0.0}, 1.0, 10.0, 0},
    {"empty range and r at start: s is not a number, 0", {10.0, 2.0, 0.5, 0.5, 0.5}, 0.25, 10.0, 0},
};

TEST(TetModel, StrainDrivenToughnessSetsDirectionFlags) {
    const SymTensor zero{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    // With rate 0 the stiffness cannot change, so no stiffness bit appears and the whole flag word
    // can be compared with the toughness bit.
    const StrainDrivenProperty youngsOff{1.0, 1.0, 0.0, 0.0, 0.0};
    for (const auto& c : kToughness) {
        double ownYoungs = 1.0, ownToughness = 10.0;
        uint32_t flags = TET_TOUGHNESS_DECREASED | TET_TOUGHNESS_INCREASED; // stale bits cleared
        updateYoungsAndToughness(strainWithNorm(c.r2), zero, 0.01, youngsOff, c.p, ownYoungs, ownToughness, flags);
        EXPECT_EQ(ownToughness, c.expected) << c.what;
        EXPECT_EQ(flags, c.flag) << c.what;
    }
}

TEST(TetModel, PrincipalSplitSumsToTheStress) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 0; n < 200; ++n) {
        const SymTensor s{Vec3(u(rng), u(rng), u(rng)), Vec3(u(rng), u(rng), u(rng))};
        SymTensor t, c;
        bool hasT = false, hasC = false;
        ASSERT_TRUE(principalSplit(s, t, c, hasT, hasC));
        EXPECT_NEAR(t.diag.x + c.diag.x, s.diag.x, 1e-12);
        EXPECT_NEAR(t.diag.y + c.diag.y, s.diag.y, 1e-12);
        EXPECT_NEAR(t.off.x + c.off.x, s.off.x, 1e-12);
        EXPECT_NEAR(t.off.z + c.off.z, s.off.z, 1e-12);
        EXPECT_GE(t.diag.x + t.diag.y + t.diag.z, 0); // tensile part has a non-negative trace
        EXPECT_LE(c.diag.x + c.diag.y + c.diag.z, 0);
    }
    // Distinct values and flags preset to true make both effects visible: a failed split must
    // clear the flags yet leave the tensors as they were.
    SymTensor t{Vec3(1, 2, 3), Vec3(4, 5, 6)}, c = t;
    bool hasT = true, hasC = true;
    const SymTensor bad{Vec3(NAN, 0, 0), Vec3(0, 0, 0)};
    EXPECT_FALSE(principalSplit(bad, t, c, hasT, hasC));
    EXPECT_FALSE(hasT);
    EXPECT_FALSE(hasC);
    EXPECT_EQ(t.diag.y, 2.0); // previous contents kept
    // pure compression: nothing tensile
    EXPECT_TRUE(principalSplit(SymTensor{Vec3(-1, -2, -3), Vec3(0, 0, 0)}, t, c, hasT, hasC));
    EXPECT_FALSE(hasT);
    EXPECT_TRUE(hasC);
}

// Stresses of known principal stresses l through random frames R (sigma = R diag(l) R^T): the
// split's parts are the sums of l_k r_k r_k^T over the positive and over the other l_k. Cases:
// one sign, each mixed pattern, a principal stress next to zero, close pairs on one side of zero,
// a zero and a repeated principal stress (those take the full eigen frame).
TEST(TetModel, PrincipalSplitGivesThePartsOfTheKnownPrincipalStresses) {
    const double kPrincipal[][3] = {{-1, -2, -3},   {1, 2, 3},     {3, -1, -2},      {2, 1, -5},
                                    {1e-9, -1, -2}, {-1e-9, 1, 2}, {0.5, 0.499, -1}, {-0.5, -0.501, 1},
                                    {1, 0, -1},     {2, 1, 1},     {-1, 1, 1},       {-2, -1, -1}};
    // The same patterns at very different magnitudes would expose a threshold that is absolute
    // instead of relative to the stress.
    const double kScales[] = {1.0, 1e6, 1e-6};
    std::mt19937_64 rng(66);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const auto& l : kPrincipal) {
        for (double scale : kScales) {
            for (int n = 0; n < 50; ++n) {
                const Mat33 R = rotationAbout(Vec3(u(rng), u(rng), u(rng)), 3.2 * u(rng));
                double largest = 0;
                bool anyTensile = false, anyCompressive = false, nearZero = false;
                SymTensor stress{Vec3(0, 0, 0), Vec3(0, 0, 0)}, tensile = stress, compressive = stress;
                for (int k = 0; k < 3; ++k) {
                    const double lk = l[k] * scale;
                    // Column k of R, the direction of principal stress k; the comparisons act as
                    // factors of 1 or 0.
                    const Vec3 r(R.row[0].x * (k == 0) + R.row[0].y * (k == 1) + R.row[0].z * (k == 2),
                                 R.row[1].x * (k == 0) + R.row[1].y * (k == 1) + R.row[1].z * (k == 2),
                                 R.row[2].x * (k == 0) + R.row[2].y * (k == 1) + R.row[2].z * (k == 2));
                    // The off-diagonal entries are stored in the order yz, xz, xy.
                    const SymTensor part{Vec3(lk * r.x * r.x, lk * r.y * r.y, lk * r.z * r.z),
                                         Vec3(lk * r.y * r.z, lk * r.x * r.z, lk * r.x * r.y)};
                    // The test is strict, so a principal stress of exactly zero goes to the
                    // compressive side, where it adds nothing to the tensor.
                    SymTensor& side = lk > 0 ? tensile : compressive;
                    for (SymTensor* t : {&stress, &side}) {
                        t->diag = Vec3(t->diag.x + part.diag.x, t->diag.y + part.diag.y, t->diag.z + part.diag.z);
                        t->off = Vec3(t->off.x + part.off.x, t->off.y + part.off.y, t->off.z + part.off.z);
                    }
                    largest = std::fmax(largest, std::fabs(lk));
                    (lk > 0 ? anyTensile : anyCompressive) = true;
                    // Rounding while the stress is assembled can give a principal stress near zero
                    // either sign, so the flags are not checked for those rows. The unscaled value
                    // is tested, because at scale 1e-6 ordinary rows would otherwise look close to
                    // zero.
                    nearZero |= std::fabs(l[k]) < 1e-6;
                }
                SymTensor t, c;
                bool hasT = false, hasC = false;
                ASSERT_TRUE(principalSplit(stress, t, c, hasT, hasC));
                // Relative to the largest principal stress, since rounding errors follow the size
                // of the tensor.
                const double tol = 1e-11 * largest;
                const double got[12] = {t.diag.x, t.diag.y, t.diag.z, t.off.x, t.off.y, t.off.z,
                                        c.diag.x, c.diag.y, c.diag.z, c.off.x, c.off.y, c.off.z};
                const double want[12] = {tensile.diag.x,     tensile.diag.y,    tensile.diag.z,     tensile.off.x,
                                         tensile.off.y,      tensile.off.z,     compressive.diag.x, compressive.diag.y,
                                         compressive.diag.z, compressive.off.x, compressive.off.y,  compressive.off.z};
                for (int i = 0; i < 12; ++i)
                    EXPECT_NEAR(got[i], want[i], tol) << l[0] << " " << l[1] << " " << l[2] << " x" << scale;
                if (!nearZero) {
                    EXPECT_EQ(hasT, anyTensile) << l[0] << " " << l[1] << " " << l[2];
                    EXPECT_EQ(hasC, anyCompressive) << l[0] << " " << l[1] << " " << l[2];
                }
            }
        }
    }
}

// A stress whose principal stresses share a sign is the whole of its part, to the bit, with the
// other part zero: the split adds no rounding, even next to a triple principal stress, where
// an eigen frame is least accurate.
TEST(TetModel, AStressOfOneSignIsWhollyOnePart) {
    // In each row of these tensors the shear entries add up to less than the diagonal entry, which
    // fixes the sign of the principal stresses. For the plain compression the tightest row has 1e4
    // + 2e4 = 3e4 against 1e5.
    const struct {
        const char* what;
        SymTensor stress;
        bool tensile;
    } cases[] = {
        {"pressure with a little shear", {Vec3(-1e6, -1e6, -1e6), Vec3(1, 2, 3)}, false},
        {"compression", {Vec3(-3e5, -2e5, -1e5), Vec3(1e4, -2e4, 3e4)}, false},
        {"tension", {Vec3(3e5, 2e5, 1e5), Vec3(-1e4, 2e4, 3e4)}, true},
        {"isotropic tension with a little shear", {Vec3(5e4, 5e4, 5e4), Vec3(1e-2, 1e-2, -1e-2)}, true},
    };
    for (const auto& k : cases) {
        // Filled with 7, so a part that the split failed to write would be noticed, the zero part
        // included.
        SymTensor t{Vec3(7, 7, 7), Vec3(7, 7, 7)}, c = t;
        bool hasT = false, hasC = false;
        ASSERT_TRUE(principalSplit(k.stress, t, c, hasT, hasC)) << k.what;
        const SymTensor& whole = k.tensile ? t : c;
        const SymTensor& none = k.tensile ? c : t;
        // Reads three doubles from x onwards, which relies on Vec3 keeping x, y and z next to each
        // other.
        EXPECT_EQ(std::memcmp(&whole.diag.x, &k.stress.diag.x, 3 * sizeof(double)), 0) << k.what;
        EXPECT_EQ(std::memcmp(&whole.off.x, &k.stress.off.x, 3 * sizeof(double)), 0) << k.what;
        for (double v : {none.diag.x, none.diag.y, none.diag.z, none.off.x, none.off.y, none.off.z})
            EXPECT_EQ(v, 0.0) << k.what;
        EXPECT_EQ(hasT, k.tensile) << k.what;
        EXPECT_EQ(hasC, !k.tensile) << k.what;
    }
}

TEST(TetModel, BarycentricWeights) {
    double V;
    Vec3 g[4];
    computeRestInverse(kUnitTet, V, g);
    for (int corner = 0; corner < 4; ++corner) {
        double w[4];
        restWeights(kUnitTet[0], g, kUnitTet[corner], w);
        currentBarycentric(kUnitTet, kUnitTet[corner], w + 0);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], i == corner ? 1.0 : 0.0, 1e-15);
        // Until here w holds the output of currentBarycentric, the last call to write it; this
        // call gives restWeights a check of its own.
        restWeights(kUnitTet[0], g, kUnitTet[corner], w);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], i == corner ? 1.0 : 0.0, 1e-15);
    }
    double w[4];
    // The weights for this element are 1 - x - y - z, y, x and z, here 0.4, 0.2, 0.1 and 0.3.
    const Vec3 p(0.1, 0.2, 0.3);
    currentBarycentric(kUnitTet, p, w);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-15);
    EXPECT_NEAR(w[1] * 1 + w[2] * 0, 0.2, 1e-15); // y comes from corner 1
    // The four corners share the plane z = 0, so there is no volume to divide by and the weights
    // fall back to equal shares, which still sum to 1. The mirrored element below takes the same
    // fallback because of its sign.
    const Vec3 flat[4] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)};
    currentBarycentric(flat, p, w);
    for (double v : w) EXPECT_EQ(v, 0.25);
    const Vec3 mirrored[4] = {kUnitTet[0], kUnitTet[2], kUnitTet[1], kUnitTet[3]};
    currentBarycentric(mirrored, p, w);
    for (double v : w) EXPECT_EQ(v, 0.25);
}

// The weights written out in scalars (inline, for callers that keep them in registers) are the
// vector form's to the bit: the same differences, cross products and dot products in the same
// order. Random corners at scales from 1e-4 to 1e2, so that both signs of the volume and volumes
// on either side of the 1e-9 threshold occur, and points inside and outside.
TEST(TetModel, CurrentBarycentricMatchesTheVectorForm) {
    const auto sub = [](const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); };
    const auto dot = [](const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    };
    const auto reference = [&](const Vec3 x[4], const Vec3& p, double w[4]) {
        const Vec3 e1 = sub(x[1], x[0]), e2 = sub(x[2], x[0]), e3 = sub(x[3], x[0]);
        const Vec3 c23 = cross(e2, e3);
        const double detE = dot(e1, c23);
        // detE is minus six times the signed volume, so a valid element has it negative. The
        // negated comparison also sends NaN to the equal weights.
        if (!(-detE >= 1e-9)) {
            w[0] = w[1] = w[2] = w[3] = 0.25;
            return;
        }
        const Vec3 d = sub(p, x[0]);
        w[1] = dot(c23, d) / detE;
        w[2] = dot(cross(e3, e1), d) / detE;
        w[3] = dot(cross(e1, e2), d) / detE;
        // Subtracted from left to right; another grouping could round differently and break the
        // bitwise comparison.
        w[0] = 1.0 - w[1] - w[2] - w[3];
    };
    std::mt19937_64 rng(49);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> exponent(-4, 2);
    int weighed = 0, degenerate = 0;
    for (int k = 0; k < 200000; ++k) {
        // The determinant grows with the cube of the scale: around 1e-12 at scale 1e-4, below the
        // threshold, and around 1e6 at scale 1e2.
        const double scale = std::pow(10.0, exponent(rng));
        const Vec3 offset(u(rng) * 100, u(rng) * 100, u(rng) * 100);
        Vec3 x[4];
        for (Vec3& c : x) c = Vec3(offset.x + scale * u(rng), offset.y + scale * u(rng), offset.z + scale * u(rng));
        // The factor 1.5 lets the point fall outside the box the corners are drawn from.
        const Vec3 p(offset.x + 1.5 * scale * u(rng), offset.y + 1.5 * scale * u(rng), offset.z + 1.5 * scale * u(rng));
        double expected[4], got[4];
        reference(x, p, expected);
        currentBarycentric(x, p, got);
        ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0) << "case " << k;
        ++(expected[0] == 0.25 && expected[1] == 0.25 ? degenerate : weighed);
    }
    // Both branches were taken often.
    EXPECT_GT(weighed, 50000);
    // About half the random corner orders have the wrong sign and the smallest scales fall below
    // the threshold, so this branch is taken more often than the other.
    EXPECT_GT(degenerate, 50000);
}

} // namespace
