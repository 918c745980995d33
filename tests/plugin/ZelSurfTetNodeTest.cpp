// The shell node through the host: thickening a closed triangle surface (both sides, up, down),
// spanning between two corresponding surfaces, refusals with the placeholder, and the
// triangle-set comparison on its own.
#include "ZelSurfTetNode.h"
#include "pluginFixture.h"

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <vector>

namespace {

struct SetCase {
    const char* name;
    std::vector<int32_t> a, b;
    bool same;
};

TEST(SameTriangleSet, MatchesEachTriangleOnceInItsCyclicOrder) {
    const SetCase cases[] = {
        {"same lists", {0, 1, 2, 2, 1, 3}, {0, 1, 2, 2, 1, 3}, true},
        {"other order, other start corners", {0, 1, 2, 2, 1, 3}, {1, 3, 2, 2, 0, 1}, true},
        {"one triangle reversed", {0, 1, 2, 2, 1, 3}, {0, 2, 1, 2, 1, 3}, false},
        {"a triangle twice", {0, 1, 2, 2, 1, 3}, {0, 1, 2, 1, 2, 0}, false},
        {"no triangles", {}, {}, true},
    };
    for (const SetCase& c : cases)
        EXPECT_EQ(sameTriangleSet(int32_t(c.a.size() / 3), c.a.data(), c.b.data()), c.same) << c.name;
}

class SurfTetNode : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        // Closed triangle surfaces: cubes of sides 2 and 3 re-triangulated without an area limit,
        // so both get the same triangles over corresponding vertices.
        ASSERT_TRUE(
            h.run("polyCube -w 2 -h 2 -d 2 -n small; polyCube -w 3 -h 3 -d 3 -n large; "
                  "createNode ZELSurfTri -n s1; setAttr s1.area 0; connectAttr smallShape.outMesh s1.inputMesh; "
                  "createNode ZELSurfTri -n s2; setAttr s2.area 0; connectAttr largeShape.outMesh s2.inputMesh; "
                  "createNode ZELSurfTet -n shell; connectAttr s1.outputMesh shell.triMesh1")
                .status);
    }
    int numTets() { return std::stoi(get("shell.numTets")); }
};

TEST_F(SurfTetNode, ThickensBothSidesUpOrDown) {
    MFnMesh input(h.meshObject("s1.outputMesh"));
    const int n = input.numVertices(), nf = input.numPolygons();
    MPointArray in;
    input.getPoints(in);
    struct Case {
        const char* extrude;
        double firstDistance, secondDistance; // of each layer's point from its input point
    };
    // "up" keeps the second layer on the input surface, "down" the first.
    const Case cases[] = {{"0", 0.05, 0.05}, {"1", 0.1, 0.0}, {"2", 0.0, 0.1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("setAttr shell.extrude ") + c.extrude).status);
        ASSERT_EQ(h.pull("shell.tetMesh"), MStatus::kSuccess);
        MFnMesh out(h.meshObject("shell.tetMesh"));
        ASSERT_EQ(out.numVertices(), 2 * n) << c.extrude;
        EXPECT_EQ(out.numPolygons(), 12 * nf);
        EXPECT_EQ(numTets(), 3 * nf);
        MPointArray p;
        out.getPoints(p);
        for (int i = 0; i < n; ++i) {
            // The two layers lie 0.1 apart on one line through the input point.
            const MVector first = p[unsigned(i)] - in[unsigned(i)], second = p[unsigned(n + i)] - in[unsigned(i)];
            EXPECT_NEAR((second - first).length(), 0.1, 1e-9);
            EXPECT_NEAR(first.length(), c.firstDistance, 1e-9);
            EXPECT_NEAR(second.length(), c.secondDistance, 1e-9);
            EXPECT_NEAR(first.length() + second.length(), 0.1, 1e-9) << "input point between the layers";
        }
    }
}

TEST_F(SurfTetNode, SpansBetweenCorrespondingSurfacesAndRefusesOthers) {
    ASSERT_TRUE(h.run("setAttr shell.thickness 0; connectAttr s2.outputMesh shell.triMesh2").status);
    ASSERT_EQ(h.pull("shell.tetMesh"), MStatus::kSuccess);
    const int nf = MFnMesh(h.meshObject("s1.outputMesh")).numPolygons();
    EXPECT_EQ(numTets(), 3 * nf);
    for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;

    // A finer second surface no longer corresponds.
    ASSERT_TRUE(h.run("setAttr s2.area 0.5").status);
    h.clearMessages();
    ASSERT_EQ(h.pull("shell.tetMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZelSurfTetNode: input meshes are not isomorphic"));
    EXPECT_EQ(numTets(), 1);
    EXPECT_EQ(MFnMesh(h.meshObject("shell.tetMesh")).numPolygons(), 4);
}

TEST_F(SurfTetNode, QuadsAreRefusedWithThePlaceholder) {
    ASSERT_TRUE(h.run("connectAttr -f smallShape.outMesh shell.triMesh1").status);
    h.clearMessages();
    ASSERT_EQ(h.pull("shell.tetMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZelSurfTetNode: input mesh not triangulated"));
    EXPECT_EQ(numTets(), 1);
}

// Reading the count pulls the mesh, so it waits and computes as the mesh does.
TEST_F(SurfTetNode, WaitComputesNothingAndOnceComputesThenWaits) {
    ASSERT_TRUE(h.run("setAttr shell.run 1").status);
    EXPECT_EQ(numTets(), 0);
    EXPECT_EQ(h.pull("shell.tetMesh"), MStatus::kSuccess);
    EXPECT_EQ(numTets(), 0);
    ASSERT_TRUE(h.run("setAttr shell.run 2").status);
    EXPECT_EQ(numTets(), 3 * MFnMesh(h.meshObject("s1.outputMesh")).numPolygons());
    EXPECT_EQ(get("shell.run"), "1");
}

} // namespace
