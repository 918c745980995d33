#include "nodeFracture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tetModel.h"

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
        EXPECT_NEAR(node.separationStress, c.expectedStress, 1e-12) << c.what;
        EXPECT_EQ(exceedsThreshold(node), c.candidate) << c.what;
        EXPECT_EQ(node.fractureThreshold, c.expectedThreshold) << c.what;
        if (c.expectedPlane.x != 0 || c.expectedPlane.y != 0 || c.expectedPlane.z != 0) {
            const double d = node.fracturePlane.x * c.expectedPlane.x + node.fracturePlane.y * c.expectedPlane.y +
                             node.fracturePlane.z * c.expectedPlane.z;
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
        EXPECT_EQ(node.separationStress, pending ? 3.0 : 0.0);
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
