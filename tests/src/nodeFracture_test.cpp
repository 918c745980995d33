#include "fracture/nodeFracture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scene/tetModel.h"

namespace {

const Mat33 kIdentity = {{Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}};
const SymTensor kZero{Vec3(0, 0, 0), Vec3(0, 0, 0)};

// One incident tetrahedron as the criterion sees it: with the identity rotation and unit rest
// volume it exerts f = -(sigma g) on the node.
struct Pull {
    Vec3 gradient;
    SymTensor tensile;     // used when it has a positive trace
    SymTensor compressive; // used when it has a negative trace
    uint32_t tetFlags;
    double ownToughness;
};

SymTensor axial(double s) { return SymTensor{Vec3(s, 0, 0), Vec3(0, 0, 0)}; }

struct SeparationCase {
    const char* what;
    std::vector<Pull> tets;
    double threshold;
    double expectedStress;
    Vec3 expectedPlane; // up to sign; zero vector: not checked
    bool candidate;
    double expectedThreshold;
};

const SeparationCase kSeparation[] = {
    {"opposite tensile pulls f and -f: stress |f|",
     {{Vec3(1, 0, 0), axial(2), kZero, 0, 0}, {Vec3(-1, 0, 0), axial(2), kZero, 0, 0}},
     1.0,
     2.0,
     Vec3(1, 0, 0),
     true,
     1.0},
    {"a single pull moves the node, it does not tear it",
     {{Vec3(1, 0, 0), axial(2), kZero, 0, 0}},
     1.0,
     0.0,
     Vec3(0, 0, 0),
     false,
     1.0},
    {"opposite compressive pushes: largest eigenvalue 0",
     {{Vec3(1, 0, 0), kZero, axial(-2), 0, 0}, {Vec3(-1, 0, 0), kZero, axial(-2), 0, 0}},
     1.0,
     0.0,
     Vec3(0, 0, 0),
     false,
     1.0},
    {"pulls below the threshold",
     {{Vec3(0, 1, 0), axial(2), kZero, 0, 0}, {Vec3(0, -1, 0), axial(2), kZero, 0, 0}},
     5.0,
     0.0,
     Vec3(0, 0, 0),
     false,
     5.0},
    {"toughness decreased below the threshold lowers it first",
     {{Vec3(1, 0, 0), axial(2), kZero, TET_TOUGHNESS_DECREASED, 1.5}, {Vec3(-1, 0, 0), axial(2), kZero, 0, 0}},
     3.0,
     2.0,
     Vec3(1, 0, 0),
     true,
     1.5},
    {"toughness increased above the threshold raises it",
     {{Vec3(1, 0, 0), axial(2), kZero, TET_TOUGHNESS_INCREASED, 4.0}, {Vec3(-1, 0, 0), axial(2), kZero, 0, 0}},
     1.0,
     2.0,
     Vec3(1, 0, 0),
     false,
     4.0},
    {"a decrease that stays above the threshold changes nothing",
     {{Vec3(1, 0, 0), axial(2), kZero, TET_TOUGHNESS_DECREASED, 9.0}, {Vec3(-1, 0, 0), axial(2), kZero, 0, 0}},
     3.0,
     2.0,
     Vec3(1, 0, 0),
     false,
     3.0},
};

TEST(NodeFracture, SeparationTensorAndCriterion) {
    for (const auto& c : kSeparation) {
        NodeFracture node = makeNodeFracture();
        node.fractureThreshold = c.threshold;
        uint32_t flags = NODE_BREAKABLE;
        std::vector<TetSeparationSource> sources;
        for (const auto& p : c.tets) {
            const bool tensile = p.tensile.diag.x != 0;
            const bool compressive = p.compressive.diag.x != 0;
            sources.push_back(TetSeparationSource{&kIdentity, 1.0, &p.gradient, tensile, &p.tensile, compressive,
                                                  &p.compressive, p.tetFlags, p.ownToughness});
        }
        EXPECT_TRUE(computeSeparationTensor(node, flags, sources.data(), uint32_t(sources.size()))) << c.what;
        EXPECT_NEAR(resolvedSeparationStress(node), c.expectedStress, 1e-12) << c.what;
        EXPECT_EQ(exceedsThreshold(node), c.candidate) << c.what;
        EXPECT_EQ(node.fractureThreshold, c.expectedThreshold) << c.what;
        if (c.expectedPlane.x != 0 || c.expectedPlane.y != 0 || c.expectedPlane.z != 0) {
            const Vec3 plane = resolvedFracturePlane(node);
            const double d = plane.x * c.expectedPlane.x + plane.y * c.expectedPlane.y + plane.z * c.expectedPlane.z;
            EXPECT_NEAR(std::fabs(d), 1.0, 1e-12) << c.what;
        }
    }
}

TEST(NodeFracture, TensorMatchesTheClosedForm) {
    // sum m(f+) - m(sum f+) - sum m(f-) + m(sum f-), with m(a) = a a^T / |a|.
    const Vec3 g[3] = {Vec3(1, 0.2, 0), Vec3(-0.3, 1, 0.1), Vec3(-0.7, -1.2, -0.1)};
    const SymTensor t{Vec3(1, 0.5, 0.2), Vec3(0.1, 0, 0.3)};
    const SymTensor c{Vec3(-0.4, -1, -0.2), Vec3(0, 0.2, 0)};
    NodeFracture node = makeNodeFracture();
    beginSeparation(node);
    SymTensor expected = kZero;
    Vec3 sumT(0, 0, 0), sumC(0, 0, 0);
    for (const auto& gi : g) {
        addNodeSeparation(node, kIdentity, 2.0, gi, true, t, true, c);
        Vec3 ft(0, 0, 0), fc(0, 0, 0);
        addElasticForce(kIdentity, t, gi, 2.0, ft);
        addElasticForce(kIdentity, c, gi, 2.0, fc);
        addOuterOverLength(expected, ft, 1);
        addOuterOverLength(expected, fc, -1);
        sumT = Vec3(sumT.x + ft.x, sumT.y + ft.y, sumT.z + ft.z);
        sumC = Vec3(sumC.x + fc.x, sumC.y + fc.y, sumC.z + fc.z);
    }
    addOuterOverLength(expected, sumT, -1);
    addOuterOverLength(expected, sumC, 1);
    finishSeparation(node, 0);
    EXPECT_NEAR(node.separationTensor.diag.x, expected.diag.x, 1e-14);
    EXPECT_NEAR(node.separationTensor.diag.y, expected.diag.y, 1e-14);
    EXPECT_NEAR(node.separationTensor.off.z, expected.off.z, 1e-14);
    EXPECT_NEAR(node.tensileForce.x, sumT.x, 1e-14);
}

TEST(NodeFracture, ExtraTensorIsAddedOnlyWhenPending) {
    for (bool pending : {false, true}) {
        NodeFracture node = makeNodeFracture();
        node.fractureThreshold = 1.0;
        node.extraSeparationTensor = SymTensor{Vec3(0, 6, 0), Vec3(0, 0, 0)};
        beginSeparation(node);
        finishSeparation(node, pending ? NODE_EXTRA_SEPARATION : 0);
        EXPECT_EQ(resolvedSeparationStress(node), pending ? 3.0 : 0.0);
    }
}

TEST(NodeFracture, FailedDecompositionIsCountedAndHarmless) {
    NodeFracture node = makeNodeFracture();
    node.fractureThreshold = 1.0;
    node.separationStress = 7;
    const Vec3 g(1, 0, 0);
    const SymTensor nan{Vec3(NAN, 0, 0), Vec3(0, 0, 0)};
    beginSeparation(node);
    addNodeSeparation(node, kIdentity, 1.0, g, true, nan, false, kZero);
    EXPECT_FALSE(finishSeparation(node, 0));
    EXPECT_EQ(node.failureCount, 1u);
    EXPECT_EQ(node.separationStress, 0.0);
    EXPECT_EQ(node.fracturePlane.y, 1.0);
    EXPECT_FALSE(exceedsThreshold(node));
}

// Tensors of every shape the solver distinguishes: zero, diagonal, one coupled pair, repeated and
// nearly repeated eigenvalues, all negative, mixed signs, large and tiny magnitudes.
const SymTensor kBoundTensors[] = {
    {Vec3(0, 0, 0), Vec3(0, 0, 0)},
    {Vec3(3, -1, 2), Vec3(0, 0, 0)},
    {Vec3(1, 2, 0.5), Vec3(0.7, 0, 0)},
    {Vec3(2, 2, 2), Vec3(0, 0, 0)},
    {Vec3(2, 2, 2), Vec3(1e-9, -1e-9, 2e-9)},
    {Vec3(1, 1, 1), Vec3(1, 1, 1)},
    {Vec3(-4, -2, -3), Vec3(0.5, 0.2, -0.1)},
    {Vec3(0.3, -0.8, 1.1), Vec3(-0.6, 0.9, 0.4)},
    {Vec3(250.0, 240.0, -10.0), Vec3(30.0, -7.0, 12.0)},
    {Vec3(1e-12, 3e-12, -2e-12), Vec3(5e-13, 0, 1e-12)},
    {Vec3(4e5, 1e5, 2e5), Vec3(-3e4, 8e4, 1e3)},
};

// A record whose tensor is `t` as it stands (no forces, no extra tensor).
NodeFracture recordOf(const SymTensor& t, double threshold) {
    NodeFracture node = makeNodeFracture();
    node.fractureThreshold = threshold;
    node.separationTensor = t;
    return node;
}

TEST(NodeFracture, BoundSkipsOnlySolvesThatCannotReachTheThreshold) {
    for (const SymTensor& t : kBoundTensors) {
        NodeFracture solved = recordOf(t, 0.0);
        ASSERT_TRUE(finishSeparationSolved(solved, 0));
        const double s = solved.separationStress;
        EXPECT_GE(separationStressBound(solved.separationTensor), s);
        // Thresholds just under the stress (the node breaks), at it and just over it (it does
        // not), and far on either side.
        const double thresholds[] = {std::nextafter(s, -HUGE_VAL), s,
                                     std::nextafter(s, HUGE_VAL),  s - 1.0 - std::fabs(s),
                                     s + 1.0 + std::fabs(s),       1e300};
        for (const double threshold : thresholds) {
            NodeFracture reference = recordOf(t, threshold);
            NodeFracture bounded = recordOf(t, threshold);
            ASSERT_TRUE(finishSeparationSolved(reference, 0));
            ASSERT_TRUE(finishSeparation(bounded, 0));
            EXPECT_EQ(exceedsThreshold(bounded), exceedsThreshold(reference)) << s << " " << threshold;
            EXPECT_EQ(exceedsThreshold(bounded), threshold < s) << s << " " << threshold;
            const uint64_t a = std::bit_cast<uint64_t>(resolvedSeparationStress(bounded));
            EXPECT_EQ(a, std::bit_cast<uint64_t>(reference.separationStress)) << s << " " << threshold;
            const Vec3 pb = resolvedFracturePlane(bounded), pr = resolvedFracturePlane(reference);
            EXPECT_TRUE(pb.x == pr.x && pb.y == pr.y && pb.z == pr.z) << s << " " << threshold;
            // The copy a split makes carries the solved stress either way.
            EXPECT_EQ(copiedNodeFracture(bounded).separationStress, reference.separationStress);
            // A threshold lowered under a kept bound is decided by the solve.
            bounded.fractureThreshold = std::nextafter(s, -HUGE_VAL);
            EXPECT_TRUE(exceedsThreshold(bounded)) << s << " " << threshold;
        }
    }
}

// Doubles spread evenly over [-1, 1) from a fixed seed, the same sequence on every machine.
struct RandomSigned {
    uint64_t state;
    double operator()() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(1ull << 53) * 2.0 - 1.0;
    }
};

TEST(NodeFracture, BoundHoldsOverRandomTensors) {
    // Random tensors, many of them with two or three nearly equal eigenvalues, where a closed-form
    // solve rounds worst: the bound stays above every solved stress.
    RandomSigned next{0x9e3779b97f4a7c15ull};
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::pow(10.0, 6.0 * next());
        const double spread = i % 2 == 0 ? std::pow(10.0, -16.0 * std::fabs(next())) : 1.0;
        const double base = next();
        SymTensor t{
            Vec3(scale * (base + spread * next()), scale * (base + spread * next()), scale * (base + spread * next())),
            Vec3(scale * spread * next(), scale * spread * next(), scale * spread * next())};
        NodeFracture node = recordOf(t, 0.0);
        ASSERT_TRUE(finishSeparationSolved(node, 0));
        EXPECT_GE(separationStressBound(node.separationTensor), node.separationStress) << i;
    }
}

TEST(NodeFracture, BoundOfANaNTensorSkipsNothing) {
    NodeFracture node = recordOf(SymTensor{Vec3(NAN, 0, 0), Vec3(0, 0, 0)}, 1.0);
    EXPECT_FALSE(finishSeparation(node, 0));
    EXPECT_EQ(node.failureCount, 1u);
    EXPECT_EQ(node.stressBounded, 0u);
}

TEST(NodeFracture, ThresholdChangesKeepTheBreakableFlag) {
    NodeFracture node = makeNodeFracture();
    uint32_t flags = 0;
    applyToughnessChange(node, flags, TET_TOUGHNESS_DECREASED, 4.0);
    EXPECT_EQ(node.fractureThreshold, 4.0);
    EXPECT_TRUE(flags & NODE_BREAKABLE);
    applyToughnessChange(node, flags, TET_TOUGHNESS_INCREASED, DBL_MAX);
    EXPECT_EQ(node.fractureThreshold, DBL_MAX);
    EXPECT_FALSE(flags & NODE_BREAKABLE);
}

} // namespace

// The bound from the tetrahedra's whole stresses (taken before any stress is split) against the
// solved separation stress of the split stresses' sums, over random nodes of 1 to 16
// tetrahedra: rotated, of any size and scale, stresses of every sign pattern, many nearly
// isotropic (where the split and the solve round worst) and many compressive with the pushes
// nearly balanced (the resting pile, where the bound has to be tight to be of use).
TEST(NodeFracture, BoundFromWholeStressesHoldsOverRandomNodes) {
    RandomSigned next{0x2545f4914f6cdd1dull};
    for (int i = 0; i < 20000; ++i) {
        const int count = 1 + i % 16;
        const double scale = std::pow(10.0, 6.0 * next());
        const int kind = (i / 16) % 4; // 0 any signs, 1 nearly isotropic, 2 compressive, 3 tensile
        NodeFracture exact = makeNodeFracture();
        beginSeparation(exact);
        SeparationBoundSums sums;
        for (int k = 0; k < count; ++k) {
            // A rotation from a random unit quaternion.
            double q[4] = {next(), next(), next(), next()};
            const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (double& c : q) c /= len;
            const double w = q[0], x = q[1], y = q[2], z = q[3];
            const Mat33 R = {{Vec3(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)),
                              Vec3(2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)),
                              Vec3(2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y))}};
            const Vec3 g(next() * 10, next() * 10, next() * 10);
            const double volume = (k % 2 ? -1e-3 : 1e-3) * (1.5 + next());
            const double base = kind == 2 ? -1.0 : kind == 3 ? 1.0 : kind == 1 ? next() : 0.0;
            const double spread = kind == 0 ? 1.0 : kind == 1 ? 1e-9 : 0.2;
            const SymTensor sigma{Vec3(scale * (base + spread * next()), scale * (base + spread * next()),
                                       scale * (base + spread * next())),
                                  Vec3(scale * spread * next(), scale * spread * next(), scale * spread * next())};
            SymTensor tensile, compressive;
            bool hasTensile = false, hasCompressive = false;
            ASSERT_TRUE(principalSplit(sigma, tensile, compressive, hasTensile, hasCompressive));
            addNodeSeparation(exact, R, volume, g, hasTensile, tensile, hasCompressive, compressive);
            addSeparationBound(sums, R, volume, g, sigma, separationBoundTerms(sigma, volume));
        }
        ASSERT_TRUE(finishSeparationSolved(exact, 0));
        EXPECT_GE(separationStressBound(sums), exact.separationStress) << i;
    }
}

// A node pushed from every side by one uniform pressure (the inside of a resting body) has no
// separation stress; the bound, with no tensile stress to count and no net force, is the
// rounding margin alone. A NaN stress gives a NaN bound, which settles nothing.
TEST(NodeFracture, BoundOfABalancedCompressedNodeIsItsMarginAndOfANaNStressNaN) {
    SeparationBoundSums sums;
    const Vec3 gradients[4] = {Vec3(-1, -1, -1), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    const SymTensor pressure{Vec3(-1e5, -1e5, -1e5), Vec3(0, 0, 0)};
    const SeparationBoundTerms terms = separationBoundTerms(pressure, 1.0);
    for (const Vec3& g : gradients) addSeparationBound(sums, kIdentity, 1.0, Vec3(-g.x, -g.y, -g.z), pressure, terms);
    for (const Vec3& g : gradients) addSeparationBound(sums, kIdentity, 1.0, g, pressure, terms);
    EXPECT_EQ(sums.tensile, 0.0);
    EXPECT_LE(separationStressBound(sums), 1e-2 * sums.magnitude);
    SeparationBoundSums broken;
    const SymTensor nan{Vec3(NAN, 0, 0), Vec3(0, 0, 0)};
    addSeparationBound(broken, kIdentity, 1.0, Vec3(1, 0, 0), nan, separationBoundTerms(nan, 1.0));
    EXPECT_TRUE(std::isnan(separationStressBound(broken)));
}
