/*
 * Checks the eigenvalues and eigenvectors of symmetric 3x3 matrices, and the scalar hypot and cube
 * root, in two ways: fixed tables with known answers, and seeded random sweeps judged by
 * properties such as residual, orthonormality and handedness. Matrices travel as six numbers, the
 * upper triangle row by row. Where a sweep needs repeated roots or known signs it builds its input
 * backwards: randomRotation draws a frame and fromPrincipal turns frame and eigenvalues into
 * entries, so those facts are known before the call. Each sweep seeds its own generator, so the
 * tests do not depend on their order.
 */
#include "core/eigenSym3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

struct Decomposition {
    double l[3];
    double u[3][3];
};

// Unpacks the solver's flat output: the three eigenvalues come first, then the vectors one after
// another, so component 2 of vector 1 is out[3 + 3 + 2] = out[8].
Decomposition decompose(const double a[6]) {
    double out[12];
    eigenSym3Core(a[0], a[1], a[2], a[3], a[4], a[5], out);
    Decomposition d;
    for (int k = 0; k < 3; ++k) {
        d.l[k] = out[k];
        for (int c = 0; c < 3; ++c) d.u[k][c] = out[3 + 3 * k + c];
    }
    return d;
}

constexpr double r2 = 0.70710678118654752440; // 1/sqrt(2)
constexpr double r3 = 0.57735026918962576451; // 1/sqrt(3)
constexpr double r6 = 0.40824829046386301637; // 1/sqrt(6)

struct EigenCase {
    const char* what;
    double a[6]; // a00 a01 a02 a11 a12 a22
    double l[3];
    double u[3][3];
    bool exactValues; // eigenvalues reproduce bit for bit
};

// Roots stand in the order the solver returns them, which is not sorted here: a diagonal matrix
// keeps 3, -1, 7 with the axes as vectors. In the x-z block the uncoupled y root 5 comes first,
// then 5 + 1 = 6 and 5 - 1 = 4.
const EigenCase kCases[] = {
    {"zero matrix", {0, 0, 0, 0, 0, 0}, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true},
    {"diagonal, unsorted", {3, 0, 0, -1, 0, 7}, {3, -1, 7}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true},
    {"2x2 block x-z with a tie", {5, 0, 1, 5, 0, 5}, {5, 6, 4}, {{0, 1, 0}, {-r2, 0, -r2}, {-r2, 0, r2}}, true},
    {"double root, completion in plane y-z",
     {2, 1, 1, 2, 1, 2},
     {1, 1, 4},
     {{0, -r2, r2}, {2 * r6, -r6, -r6}, {r3, r3, r3}},
     true},
    {"double root 2, 2, 8", {4, -2, 2, 4, -2, 4}, {2, 2, 8}, {{-r2, 0, r2}, {-r6, -2 * r6, -r6}, {r3, -r3, r3}}, true},
    {"zero pair x-z", {0, 1, 0, 1, 1, 0}, {0, 2, -1}, {{r2, 0, -r2}, {r6, 2 * r6, r6}, {r3, -r3, r3}}, true},
};

TEST(EigenSym3Core, DocumentedCasesReproduce) {
    for (const auto& c : kCases) {
        const Decomposition d = decompose(c.a);
        for (int k = 0; k < 3; ++k) {
            if (c.exactValues) {
                EXPECT_EQ(d.l[k], c.l[k]) << c.what << " eigenvalue " << k;
            }
            // Components are compared with their signs, so a negated vector fails although it is
            // an equally valid eigenvector. The choice of basis inside a double root is pinned the
            // same way.
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(d.u[k][j], c.u[k][j], 1e-15) << c.what << " u" << k << "[" << j << "]";
        }
    }
}

TEST(EigenSym3Core, ThreeDistinctRootsDescend) {
    const double a[6] = {1, 2, 3, 4, 5, 6};
    const Decomposition d = decompose(a);
    // The roots can be checked by hand: they add up to the trace, 1 + 4 + 6 = 11, and multiply to
    // the determinant, -1.
    EXPECT_NEAR(d.l[0], 11.344814282762078, 1e-12);
    EXPECT_NEAR(d.l[1], 0.17091518882717921, 1e-12);
    EXPECT_NEAR(d.l[2], -0.5157294715892573, 1e-12);
}

TEST(EigenSym3, NaNInAnyEntryIsRefusedAndWritesNothing) {
    for (int entry = 0; entry < 6; ++entry) {
        double v[6] = {1, 2, 3, 4, 5, 6};
        v[entry] = std::numeric_limits<double>::quiet_NaN();
        const SymTensor t{Vec3(v[0], v[1], v[2]), Vec3(v[3], v[4], v[5])};
        Vec3 lambda(-7, -7, -7);
        Vec3 u[3] = {Vec3(-7, -7, -7), Vec3(-7, -7, -7), Vec3(-7, -7, -7)};
        Vec3 lambdaBefore = lambda;
        Vec3 uBefore[3] = {u[0], u[1], u[2]};
        EXPECT_FALSE(eigenSym3(t, lambda, u)) << entry;
        // The outputs were filled with -7 beforehand, and comparing bytes covers the pad member
        // too, so even a partial write before the refusal shows up.
        EXPECT_EQ(std::memcmp(&lambda, &lambdaBefore, sizeof lambda), 0);
        EXPECT_EQ(std::memcmp(u, uBefore, sizeof u), 0);
    }
}

TEST(EigenSym3, MapsTheTensorLayoutOntoTheSolver) {
    // diag (xx, yy, zz) = (1, 4, 6), off (yz, xz, xy) = (5, 3, 2): the matrix of (1, 2, 3, 4, 5, 6).
    const SymTensor t{Vec3(1, 4, 6), Vec3(5, 3, 2)};
    Vec3 lambda;
    Vec3 u[3];
    lambda.pad = 42.0;
    ASSERT_TRUE(eigenSym3(t, lambda, u));
    // The same root as in the direct solver test. Swapping the xy and yz entries would keep the
    // trace but turn the determinant from -1 into -106, which moves this root, so a wrong mapping
    // is caught.
    EXPECT_NEAR(lambda.x, 11.344814282762078, 1e-12);
    EXPECT_EQ(lambda.pad, 42.0); // only x, y, z are written
}

struct HypotCase {
    double x, y, expected;
};
// The extreme rows defeat a plain sqrt(x*x + y*y): the square of 1e300 overflows to infinity and
// the square of 1e-320 underflows to zero. In the last row the small side is lost in rounding,
// leaving exactly 1.
const HypotCase kHypot[] = {
    {3, 4, 5},
    {0, 0, 0},
    {-3, 4, 5},
    {1e300, 1e300, 1.4142135623730952e300},
    {1e-320, 1e-320, 1.4140158783976476e-320},
    {1, 1e-20, 1},
};

TEST(AccurateHypot, DocumentedValues) {
    for (const auto& c : kHypot) EXPECT_EQ(accurateHypot(c.x, c.y), c.expected) << c.x << ", " << c.y;
    EXPECT_EQ(accurateHypot(INFINITY, 1), INFINITY);
}

TEST(AccurateHypot, MatchesLibraryHypotAcrossScales) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(0.5, 1.0);
    // The low end reaches denormal numbers; the top leaves room for the result, which stays below
    // sqrt(2) * 2^1020 and so cannot overflow.
    std::uniform_int_distribution<int> ex(-1070, 1020);
    for (int i = 0; i < 20000; ++i) {
        const double x = std::ldexp(mant(rng), ex(rng));
        const double y = std::ldexp(mant(rng), ex(rng));
        const double ours = accurateHypot(x, y);
        const double ref = std::hypot(x, y);
        EXPECT_LE(std::fabs(ours - ref), std::nextafter(ref, INFINITY) - ref) << x << " " << y;
    }
}

TEST(CubeRoot, DocumentedValues) {
    EXPECT_EQ(cubeRoot(-8), -2);
    // Compared exactly, so this pins the function's own rounding, one ulp below 3. A more accurate
    // cube root would fail here.
    EXPECT_EQ(cubeRoot(27), 2.9999999999999996);
    // -0.0 == 0.0 holds, so only the sign bit can show that the sign of zero survives.
    EXPECT_TRUE(std::signbit(cubeRoot(-0.0)));
    EXPECT_EQ(cubeRoot(0.0), 0.0);
    EXPECT_FALSE(std::signbit(cubeRoot(0.0)));
    EXPECT_EQ(cubeRoot(INFINITY), INFINITY);
    EXPECT_EQ(cubeRoot(-INFINITY), -INFINITY);
    EXPECT_TRUE(std::isnan(cubeRoot(NAN)));
    EXPECT_NEAR(cubeRoot(5e-320), 3.684e-107, 1e-110);
}

TEST(CubeRoot, WithinThreeUlpsAcrossTheRange) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mant(0.5, 1.0);
    std::uniform_int_distribution<int> ex(-1074, 1023);
    for (int i = 0; i < 20000; ++i) {
        double x = std::ldexp(mant(rng), ex(rng));
        if (i & 1) x = -x;
        const double ours = cubeRoot(x);
        // Where long double is wider than double, the reference's own rounding hardly counts
        // against the three ulps allowed.
        const long double ref = std::cbrt(static_cast<long double>(x));
        const double ulp = std::fabs(std::nextafter(ours, INFINITY) - ours);
        EXPECT_LE(std::fabs(static_cast<long double>(ours) - ref), 3 * ulp) << x;
    }
}

// Random orthonormal frame from a seeded generator.
void randomRotation(std::mt19937_64& rng, double Q[3][3]) {
    std::normal_distribution<double> n(0.0, 1.0);
    double q[4];
    double len = 0;
    // Four normal samples scaled to length one give a unit quaternion with no preferred direction,
    // hence an evenly distributed rotation.
    for (double& v : q) {
        v = n(rng);
        len += v * v;
    }
    len = std::sqrt(len);
    const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    // The size must come from the local R: Q is a pointer here, and its sizeof would not cover the
    // nine doubles.
    std::memcpy(Q, R, sizeof R);
}

// Q diag(l) Q^T as (a00, a01, a02, a11, a12, a22).
void fromPrincipal(const double Q[3][3], const double l[3], double a[6]) {
    double M[3][3] = {};
    // Column k of Q is the eigenvector of l[k]. The sums are rounded, so roots that are equal in l
    // are only nearly equal in the resulting matrix.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) M[i][j] += Q[i][k] * l[k] * Q[j][k];
    const double b[6] = {M[0][0], M[0][1], M[0][2], M[1][1], M[1][2], M[2][2]};
    std::memcpy(a, b, sizeof b);
}

// Sweep biased to the dispatch's special cases: repeated roots, exact zeros off the diagonal,
// zero diagonal pairs, and scales from 1e-45 to 1e45 (the cubic's p^3 stays inside the double
// range there).
TEST(EigenSym3Core, SeededSweepHasSmallResidualsAndRightHandedFrames) {
    std::mt19937_64 rng(20261212);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> scaleExp(-45, 45);
    // Worst residual of near-triple roots apart: there the cubic's coefficients cancel and the
    // roots carry the cube root of the rounding error (eps^(1/3) ~ 6e-6 of |A|).
    double worstResidual = 0, worstTripleResidual = 0, worstOrtho = 0, worstHanded = 0;
    for (int iter = 0; iter < 100000; ++iter) {
        double a[6];
        const double s = std::pow(10.0, scaleExp(rng));
        bool triple = false;
        switch (kind(rng)) {
        case 0: // generic
            for (double& v : a) v = uni(rng);
            break;
        case 1:
        case 2: { // repeated roots (double or triple) through a random frame
            double Q[3][3];
            randomRotation(rng, Q);
            double l[3] = {uni(rng), uni(rng), uni(rng)};
            l[1] = l[0];
            // A second draw makes about one in six of these matrices a triple root, and the flag
            // sends its residual to the looser limit.
            if (kind(rng) == 0) {
                l[2] = l[0];
                triple = true;
            }
            fromPrincipal(Q, l, a);
            break;
        }
        case 3: { // some off-diagonals exactly zero
            for (double& v : a) v = uni(rng);
            // The mask is never 0, so at least one entry is cleared; 5, for example, clears a01
            // and a12 and leaves a02.
            const int mask = std::uniform_int_distribution<int>(1, 7)(rng);
            if (mask & 1) a[1] = 0;
            if (mask & 2) a[2] = 0;
            if (mask & 4) a[4] = 0;
            break;
        }
        case 4: { // zero diagonal pairs with their coupling
            for (double& v : a) v = uni(rng);
            const int pair = std::uniform_int_distribution<int>(0, 2)(rng);
            // Both diagonal entries and the entry joining them go to zero, leaving a zero 2x2
            // block: pair 1 clears a00, a22 and a02.
            if (pair == 0) a[0] = a[3] = a[1] = 0;
            if (pair == 1) a[0] = a[5] = a[2] = 0;
            if (pair == 2) a[3] = a[5] = a[4] = 0;
            break;
        }
        default: // small integers: exact ties everywhere
            // The values are the integers -3 to 2, so equal and zero entries are frequent.
            for (double& v : a) v = std::floor(uni(rng) * 3);
            break;
        }
        // One common factor is applied last, which keeps zeros zero and equal entries equal at
        // every scale.
        for (double& v : a) v *= s;
        double out[12];
        eigenSym3Core(a[0], a[1], a[2], a[3], a[4], a[5], out);
        const double M[3][3] = {{a[0], a[1], a[2]}, {a[1], a[3], a[4]}, {a[2], a[4], a[5]}};
        double norm = 0;
        for (auto& row : M)
            for (double v : row) norm = std::fmax(norm, std::fabs(v));
        const double* u[3] = {out + 3, out + 6, out + 9};
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i) {
                const double r = M[i][0] * u[k][0] + M[i][1] * u[k][1] + M[i][2] * u[k][2] - out[k] * u[k][i];
                double& worst = triple ? worstTripleResidual : worstResidual;
                // Dividing by the largest entry makes residuals comparable across 90 decades. The
                // small-integer case can produce the zero matrix, which has to be left out of the
                // division.
                if (norm > 0) worst = std::fmax(worst, std::fabs(r) / norm);
            }
            for (int j = 0; j < 3; ++j) {
                const double d = u[k][0] * u[j][0] + u[k][1] * u[j][1] + u[k][2] * u[j][2];
                worstOrtho = std::fmax(worstOrtho, std::fabs(d - (k == j ? 1.0 : 0.0)));
            }
        }
        // For a right-handed frame u0 x u1 is u2. A left-handed one gives -u2, which differs by at
        // least 2 / sqrt(3), about 1.15, in some component, far above the limit.
        const double c[3] = {u[0][1] * u[1][2] - u[0][2] * u[1][1], u[0][2] * u[1][0] - u[0][0] * u[1][2],
                             u[0][0] * u[1][1] - u[0][1] * u[1][0]};
        for (int i = 0; i < 3; ++i) worstHanded = std::fmax(worstHanded, std::fabs(c[i] - u[2][i]));
    }
    std::printf(
        "worst |Au - lu| / |A| = %.3g (near-triple roots %.3g), orthonormality %.3g, "
        "u0 x u1 - u2 %.3g\n",
        worstResidual, worstTripleResidual, worstOrtho, worstHanded);
    EXPECT_LT(worstResidual, 1e-5);
    EXPECT_LT(worstTripleResidual, 1e-4);
    EXPECT_LT(worstOrtho, 1e-6);
    EXPECT_LT(worstHanded, 1e-6);
}

TEST(DefiniteSignSym3, DocumentedCases) {
    const double inf = std::numeric_limits<double>::infinity();
    // A result of 0 means that no sign is told, not that the matrix is indefinite: the tiny and
    // huge rows are definite and still expect 0. The last row shows why the trace is not enough:
    // -5, -1, 2 sum to -4, yet their product is +10, which three negative roots cannot give.
    const struct {
        const char* what;
        double a[6];
        int sign;
    } cases[] = {
        {"pressure", {-3, 0, 0, -2, 0, -1}, -1},
        {"tension with shear", {2, 0.5, 0.25, 3, -0.5, 4}, 1},
        {"one principal stress of the other sign", {-3, 0, 0, -2, 0, 1}, 0},
        {"a zero principal stress", {-3, 0, 0, -2, 0, 0}, 0},
        {"zero", {0, 0, 0, 0, 0, 0}, 0},
        {"uniaxial (two zero principal stresses)", {-1, 0, 0, 0, 0, 0}, 0},
        {"tiny scale", {-3e-95, 0, 0, -2e-95, 0, -1e-95}, 0},
        {"huge scale", {3e95, 0, 0, 2e95, 0, 1e95}, 0},
        {"infinite entry", {-inf, 0, 0, -2, 0, -1}, 0},
        {"NaN entry", {-3, NAN, 0, -2, 0, -1}, 0},
        {"indefinite with negative trace and positive determinant", {-5, 0, 0, -1, 0, 2}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(definiteSignSym3(c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5]), c.sign) << c.what;
}

// Matrices of known eigenvalues through random frames: a sign is told only when every eigenvalue
// has it, including eigenvalues a few hundred ulps from zero, and it is told for every
// well-conditioned definite one.
TEST(DefiniteSignSym3, TellsASignOnlyWhenEveryEigenvalueHasIt) {
    std::mt19937_64 rng(66);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::uniform_int_distribution<int> scaleExp(-30, 30);
    int told = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        double Q[3][3];
        randomRotation(rng, Q);
        double l[3] = {uni(rng), uni(rng), uni(rng)};
        // Relative to a root near 1, 1e-13 is about 450 ulps. The index iter % 3 moves the small
        // root through all three positions.
        if (iter % 4 == 1) l[iter % 3] *= 1e-13; // one eigenvalue next to zero
        if (iter % 4 == 2) l[0] = l[1] = -std::fabs(l[0]);
        const double s = std::pow(10.0, scaleExp(rng));
        for (double& v : l) v *= s;
        double a[6];
        fromPrincipal(Q, l, a);
        const int sign = definiteSignSym3(a[0], a[1], a[2], a[3], a[4], a[5]);
        const int positives = int(l[0] > 0) + int(l[1] > 0) + int(l[2] > 0);
        // A told sign must be right, while 0 is accepted here whatever the roots are. The next
        // check limits that freedom: when all roots share a sign and the smallest exceeds a
        // thousandth of the largest, the sign must be told.
        if (sign != 0) {
            EXPECT_EQ(positives, sign > 0 ? 3 : 0) << iter;
        }
        double smallest = INFINITY, largest = 0;
        for (double v : l) {
            smallest = std::fmin(smallest, std::fabs(v));
            largest = std::fmax(largest, std::fabs(v));
        }
        if ((positives == 0 || positives == 3) && smallest > 1e-3 * largest) {
            EXPECT_EQ(sign, positives == 3 ? 1 : -1) << iter;
        }
        told += sign != 0;
    }
    // Makes sure the sweep really exercised the told case; about a quarter of the unmodified draws
    // alone have three roots of one sign.
    EXPECT_GT(told, 2000);
}

// The eigenvalues alone are the general case's to the bit, and the single eigenvector is a unit
// vector of its eigenvalue.
TEST(DistinctEigenvaluesSym3, AreTheGeneralCasesOwnAndGiveTheirVectors) {
    std::mt19937_64 rng(6666);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    int general = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        double a[6];
        for (double& v : a) v = uni(rng);
        // Every tenth matrix gets a zero: iteration 10 clears a[1], iteration 20 clears a[1 + 3] =
        // a[4]. These must be refused, which leaves about 18000 general ones for the count checked
        // at the end.
        if (iter % 10 == 0) a[1 + 3 * (iter % 20 == 0)] = 0; // a01 or a12: a special case
        double l[3];
        const bool distinct = distinctEigenvaluesSym3(a[0], a[1], a[2], a[3], a[4], a[5], l);
        if (a[1] == 0 || a[4] == 0) {
            EXPECT_FALSE(distinct) << iter;
            continue;
        }
        ASSERT_TRUE(distinct) << iter;
        ++general;
        double out[12];
        eigenSym3Core(a[0], a[1], a[2], a[3], a[4], a[5], out);
        // Comparing bytes is stricter than ==, since it also tells -0.0 from 0.0; both functions
        // must arrive at identical doubles.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(&l[k], &out[k], sizeof(double)), 0) << iter;
        for (int k = 0; k < 3; ++k) {
            double v[3];
            ASSERT_TRUE(eigenvectorSym3(a[0], a[1], a[2], a[3], a[4], a[5], l[k], v)) << iter;
            const double M[3][3] = {{a[0], a[1], a[2]}, {a[1], a[3], a[4]}, {a[2], a[4], a[5]}};
            EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-14);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(M[i][0] * v[0] + M[i][1] * v[1] + M[i][2] * v[2], l[k] * v[i], 1e-9) << iter;
        }
    }
    EXPECT_GT(general, 17000);
    double l[3];
    // No off-diagonal entry is zero here, so the refusal comes from the repeated root itself.
    EXPECT_FALSE(distinctEigenvaluesSym3(2, 1, 1, 2, 1, 2, l)) << "eigenvalues 4, 1, 1";
    EXPECT_FALSE(distinctEigenvaluesSym3(NAN, 0.5, 0.5, 1, 0.5, 1, l));
}

} // namespace
