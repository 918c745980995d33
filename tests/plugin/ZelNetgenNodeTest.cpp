// The netgen node through the host: a re-triangulated cube filled with tetrahedra, the placeholder
// for a mesh that is not triangulated, clamped inputs written back, the numTets plug, the run
// gate and density regions.
#include "pluginFixture.h"

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

class NetgenNode : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        // A closed triangle surface: a 2 x 2 x 2 cube through the re-triangulation node.
        ASSERT_TRUE(h.run("polyCube -w 2 -h 2 -d 2 -n box; createNode ZELSurfTri -n surf; "
                          "connectAttr boxShape.outMesh surf.inputMesh; createNode ZELNetgen -n net; "
                          "connectAttr surf.outputMesh net.triMesh; setAttr net.height 0.6")
                        .status);
    }
    int numTets() { return std::stoi(get("net.numTets")); }
    // Sum of the tetrahedra's absolute volumes, read back from the polygon form.
    double volume(int* tets) {
        MFnMesh fn(h.meshObject("net.tetMesh"));
        MPointArray p;
        fn.getPoints(p);
        *tets = fn.numPolygons() / 4;
        double sum = 0;
        for (int t = 0; t < *tets; ++t) {
            MIntArray f0, f1;
            fn.getPolygonVertices(4 * t, f0);
            fn.getPolygonVertices(4 * t + 1, f1);
            const MVector a = p[unsigned(f0[1])] - p[unsigned(f0[0])], b = p[unsigned(f0[2])] - p[unsigned(f0[0])],
                          c = p[unsigned(f1[2])] - p[unsigned(f0[0])];
            sum += std::fabs((a ^ b) * c) / 6;
        }
        return sum;
    }
};

TEST_F(NetgenNode, FillsAClosedTriangleMeshWithTetrahedra) {
    ASSERT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;
    int tets = 0;
    EXPECT_NEAR(volume(&tets), 8.0, 1e-9);
    EXPECT_GT(tets, 5);
    EXPECT_EQ(numTets(), tets);
}

TEST_F(NetgenNode, AMeshThatIsNotTriangulatedGivesThePlaceholder) {
    ASSERT_TRUE(h.run("connectAttr -f boxShape.outMesh net.triMesh").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZEL: mesh not triangulated"));
    EXPECT_EQ(MFnMesh(h.meshObject("net.tetMesh")).numPolygons(), 4);
    EXPECT_EQ(numTets(), 1);
}

// Non-positive and undefined heights never reach netgen (whose grading recursion does not end
// for them): an error naming the value and the placeholder.
TEST_F(NetgenNode, NonPositiveHeightsAreRefused) {
    for (const char* value : {"-1", "0", "-0.001"}) {
        ASSERT_TRUE(h.run(std::string("setAttr net.height ") + value).status);
        h.clearMessages();
        EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess) << value;
        EXPECT_TRUE(anyStartsWith(h.messageTexts("error"),
                                  std::string("ZEL: Netgen height must be a positive length, not ") + value))
            << value;
        EXPECT_EQ(numTets(), 1) << value;
    }
}

// A height far below the model's scale is refused before the run with the estimate; the limit
// is raised through the environment.
TEST_F(NetgenNode, AHeightFarBelowTheModelsScaleIsRefusedUntilTheLimitIsRaised) {
    ASSERT_TRUE(h.run("setAttr net.height 0.01").status); // about 8.5 * 8 / 1e-6 = 6.8e7 tetrahedra
    h.clearMessages();
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(
        anyStartsWith(errors, "ZEL: Netgen not run: height 0.01 in a volume of 8 gives about 6.79e+07 tetrahedra"))
        << errors.front();
    EXPECT_TRUE(anyContains(errors, "ZEL_ELEMENT_LIMIT"));
    EXPECT_EQ(numTets(), 1);
    // With the limit lowered below a sound run's estimate (8.5 * 8 / 0.6^3, about 315) it is refused too.
    ::setenv("ZEL_ELEMENT_LIMIT", "100", 1);
    ASSERT_TRUE(h.run("setAttr net.height 0.6").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZEL: Netgen not run"));
    ::setenv("ZEL_ELEMENT_LIMIT", "1000", 1);
    ASSERT_TRUE(h.run("setAttr net.height 0.61").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_TRUE(h.messageTexts("error").empty());
    EXPECT_GT(numTets(), 5);
    ::unsetenv("ZEL_ELEMENT_LIMIT");
}

// A re-triangulation scaled along an axis is a surface of needles in the model; netgen does not
// finish on it, so it is refused before the run unless the mesher is given the same scale (its
// meshing space then sees even triangles again, and the block is filled).
TEST_F(NetgenNode, NeedleSurfacesAreRefusedUnlessTheMesherScalesThemBack) {
    struct Case {
        const char* settings;
        bool refused;
    };
    const Case cases[] = {
        {"setAttr surf.scale1 0.02", true},
        {"setAttr surf.scale1 0.02; setAttr net.scale2 0.5", true},
        {"setAttr surf.scale1 0.02; setAttr net.scale1 0.02; setAttr net.height 3", false},
        {"setAttr surf.scale2 0.02; setAttr surf.x2 1; setAttr surf.y2 0; setAttr surf.z2 0; "
         "setAttr net.scale2 0.02; setAttr net.x2 1; setAttr net.y2 0; setAttr net.z2 0; setAttr net.height 3",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(h.run(c.settings).status);
        h.clearMessages();
        EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
        const auto errors = h.messageTexts("error");
        if (c.refused) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(anyStartsWith(errors, "ZEL: Netgen not run: the input surface is made of needles"))
                << errors.front();
            EXPECT_TRUE(anyContains(errors, "give ZELNetgen the same scales and axes"));
            EXPECT_EQ(numTets(), 1);
        } else {
            for (const auto& text : errors) ADD_FAILURE() << text;
            int tets = 0;
            EXPECT_NEAR(volume(&tets), 8.0, 1e-6);
            EXPECT_GT(tets, 5);
        }
        ASSERT_TRUE(h.run("setAttr surf.scale1 1; setAttr surf.scale2 1; setAttr net.scale1 1; setAttr net.scale2 1; "
                          "setAttr net.height 0.6")
                        .status);
    }
}

TEST_F(NetgenNode, NoInputSaysSoAndNotToCheckTheNormals) {
    ASSERT_TRUE(h.run("createNode ZELNetgen -n bare").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("bare.tetMesh"), MStatus::kSuccess);
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ZEL: Netgen has no input mesh: connect a closed triangle mesh to its triMesh");
}

TEST_F(NetgenNode, AFailedRunSaysWhichRequirementFailed) {
    // A re-triangulated open plane: netgen finds no volume to fill.
    ASSERT_TRUE(h.run("polyPlane -sx 1 -sy 1 -n plane; createNode ZELSurfTri -n open; setAttr open.watertight 0; "
                      "connectAttr planeShape.outMesh open.inputMesh; connectAttr -f open.outputMesh net.triMesh")
                    .status);
    h.clearMessages();
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    const auto errors = h.messageTexts("error");
    EXPECT_TRUE(anyStartsWith(errors,
                              "ZEL: Netgen failure, the mesh probably doesn't meet ZEL requirements. "
                              "Run mesh verification and check the normals. Found: "));
    EXPECT_TRUE(anyContains(errors, " open edges")) << (errors.empty() ? "" : errors.front());
}

// Two closed boxes that overlap, in one mesh: every edge has two faces and zelMeshVerify -w finds
// nothing, so the failure names the crossing shells and the check that finds them.
TEST_F(NetgenNode, AFailureOnCrossingShellsNamesTheCrossing) {
    std::string obj;
    const double corners[2][3] = {{0, 0, 0}, {0.4, 0.3, 0.2}};
    for (const auto& c : corners)
        for (int i = 0; i < 8; ++i)
            obj += "v " + std::to_string(c[0] + (i & 1)) + " " + std::to_string(c[1] + ((i >> 1) & 1)) + " " +
                   std::to_string(c[2] + (i >> 2)) + "\n";
    const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (int box = 0; box < 2; ++box)
        for (const auto& f : faces)
            obj += "f " + std::to_string(8 * box + f[0] + 1) + " " + std::to_string(8 * box + f[1] + 1) + " " +
                   std::to_string(8 * box + f[2] + 1) + "\n";
    const std::string path = ::testing::TempDir() + "netgen_two_boxes.obj";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(obj.c_str(), f);
    std::fclose(f);
    ASSERT_TRUE(h.run("hostImportObj -n boxes \"" + path + "\"; connectAttr -f boxes.outMesh net.triMesh").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    std::remove(path.c_str());
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("ZEL: Netgen failure, the mesh probably doesn't meet ZEL requirements. "
                              "Run mesh verification and check the normals. Found: ",
                              0),
              0u)
        << errors[0];
    for (const char* part : {"edges that pass through a face", "intersect", "zelMeshVerify -f", "ZELAutoCage"})
        EXPECT_NE(errors[0].find(part), std::string::npos) << part << " in " << errors[0];
    EXPECT_EQ(numTets(), 1); // the placeholder
}

// Reading numTets alone runs netgen: the count is that of the mesh it made, which fills the cube
// (more tetrahedra than the placeholder's one).
TEST_F(NetgenNode, NumTetsComputesTheMeshItCounts) {
    const int count = numTets();
    EXPECT_EQ(h.lastComputeStatus("net.tetMesh"), 0);
    EXPECT_GT(count, 5);
    int tets = 0;
    EXPECT_NEAR(volume(&tets), 8.0, 1e-9);
    EXPECT_EQ(count, tets);
}

TEST_F(NetgenNode, OutOfRangeScalesAreClampedAndWrittenBack) {
    struct Case {
        const char* attr;
        const char* value;
        const char* readBack;
    };
    const Case cases[] = {
        {"scale1", "0", "0.02"}, {"x2", "500", "100"}, {"scale2", "80", "50"}, {"y1", "-101", "-100"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("setAttr net.") + c.attr + " " + c.value).status);
        EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
        EXPECT_EQ(get(std::string("net.") + c.attr), c.readBack) << c.attr;
    }
    EXPECT_EQ(get("net.height"), "0.6");
}

TEST_F(NetgenNode, WaitKeepsBothOutputsAndOnceComputesThenWaits) {
    ASSERT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    const int before = numTets();
    // A finer input surface gives more tetrahedra, but only once the node may compute.
    ASSERT_TRUE(h.run("setAttr net.run 1; setAttr surf.area 0.1").status);
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_EQ(numTets(), before);
    ASSERT_TRUE(h.run("setAttr net.run 2").status);
    EXPECT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_GT(numTets(), before);
    EXPECT_EQ(get("net.run"), "1");
}

TEST_F(NetgenNode, DensityRegionsRefineTheMeshAndScaleZeroCountsAsOne) {
    ASSERT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    const int plain = numTets();
    // A region around one corner of the cube.
    ASSERT_TRUE(h.run("polyCube -w 1.2 -h 1.2 -d 1.2 -n region; "
                      "connectAttr regionShape.outMesh net.densityRegions[0].densityMesh; "
                      "setAttr net.densityRegions[0].densityScale 0; setAttr net.densityRegions[0].densityTransform "
                      "-type \"matrix\" 1 0 0 0 0 1 0 0 0 0 1 0 0.7 0.7 0.7 1")
                    .status);
    h.clearMessages();
    ASSERT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_EQ(numTets(), plain) << "scale 0 counts as 1";
    ASSERT_TRUE(h.run("setAttr net.densityRegions[0].densityScale 3").status);
    ASSERT_EQ(h.pull("net.tetMesh"), MStatus::kSuccess);
    EXPECT_GT(numTets(), plain);
    int tets = 0;
    EXPECT_NEAR(volume(&tets), 8.0, 1e-9);
    for (const auto& text : h.messageTexts("warning")) ADD_FAILURE() << text;
}

} // namespace
