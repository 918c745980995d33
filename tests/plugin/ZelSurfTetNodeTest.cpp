// The shell node through the host: thickening a closed triangle surface (both sides, up, down),
// spanning between two corresponding surfaces, refusals with the placeholder, and the
// triangle-set comparison on its own.
#include "ZelSurfTetNode.h"
#include "pluginFixture.h"

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <cstdio>
#include <string>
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

// A curved open sheet, 20 x 20 squares in triangles over 1.25 x 1.25, as a breakable render
// surface of its own shell: with extrude both the clip fails and its message says what to change;
// with that change made the surface is prepared.
TEST_F(SurfTetNode, ABreakableSheetInItsShellSaysWhatToChange) {
    std::string obj;
    const int n = 20;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = 1.25 * i / n, z = 1.25 * j / n;
            obj +=
                "v " + std::to_string(x) + " " + std::to_string(0.3 * std::sin(3 * x)) + " " + std::to_string(z) + "\n";
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) + "\nf " +
                   std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) + "\n";
        }
    const std::string path = ::testing::TempDir() + "surftet_sheet.obj";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(obj.c_str(), f);
    std::fclose(f);
    ASSERT_TRUE(h.run("hostImportObj -n sheet \"" + path +
                      "\"; createNode ZELSurfTet -n sheetTets; "
                      "setAttr sheetTets.thickness 0.05; connectAttr sheet.outMesh sheetTets.triMesh1; "
                      "createNode ZELPrepMesh -n prep; setAttr prep.breakable 1; connectAttr sheet.outMesh "
                      "prep.inputMesh; connectAttr sheetTets.tetMesh prep.tetMesh")
                    .status);
    std::remove(path.c_str());
    struct Case {
        const char* change;
        const char* errorStart; // "" when the surface is prepared
    };
    const Case cases[] = {
        {"",
         "ZEL: Surface clipping failed, make sure the Tet Cage and the Input Surface Mesh don't have too many "
         "vertices that are very close. The tetrahedra are a shell around the surface (sheetTets, a ZELSurfTet "
         "with extrude both), whose middle the clip cannot follow: set sheetTets.extrude to 1 (up) or 2 (down)"},
        {"setAttr sheetTets.extrude 1; setAttr prep.surfaceTetMeshMatch 1", ""},
        {"setAttr sheetTets.extrude 2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.change ? c.change : "extrude both");
        ASSERT_TRUE(h.run(c.change).status);
        h.clearMessages();
        const MStatus status = h.pull("prep.outputMesh");
        const auto errors = h.messageTexts("error");
        if (!*c.errorStart) {
            EXPECT_EQ(status, MStatus::kSuccess);
            for (const auto& text : errors) ADD_FAILURE() << text;
            EXPECT_GE(MFnMesh(h.meshObject("prep.outputMesh")).numPolygons(), 2 * n * n);
            continue;
        }
        EXPECT_NE(status, MStatus::kSuccess);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.errorStart, 0), 0u) << errors[0];
    }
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
