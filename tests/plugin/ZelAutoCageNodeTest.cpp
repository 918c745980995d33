// The cage node through the host: a closed cage around a cube, clamped inputs written back,
// the run gate, other plugs and empty input.
#include "pluginFixture.h"

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>

#include <map>
#include <utility>

namespace {

// Every directed edge of the mesh once and its reverse once: closed, 2-manifold, consistent.
bool closedManifold(const MObject& mesh, int* triangles) {
    MFnMesh fn(mesh);
    std::map<std::pair<int, int>, int> directed;
    *triangles = fn.numPolygons();
    for (int p = 0; p < fn.numPolygons(); ++p) {
        MIntArray v;
        fn.getPolygonVertices(p, v);
        for (unsigned k = 0; k < v.length(); ++k) ++directed[{v[k], v[(k + 1) % v.length()]}];
    }
    for (const auto& [e, n] : directed)
        if (n != 1 || !directed.count({e.second, e.first})) return false;
    return !directed.empty();
}

} // namespace

class AutoCageNode : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("polyCube -w 2 -h 2 -d 2 -n box; createNode ZELAutoCage -n cage; "
                          "connectAttr boxShape.outMesh cage.inMesh")
                        .status);
    }
};

TEST_F(AutoCageNode, WrapsACubeInAClosedCage) {
    h.clearMessages();
    EXPECT_EQ(h.pull("cage.outMesh"), MStatus::kSuccess);
    int triangles = 0;
    EXPECT_TRUE(closedManifold(h.meshObject("cage.outMesh"), &triangles));
    EXPECT_GE(triangles, 90);
    EXPECT_LE(triangles, 900);
    for (const auto& text : h.messageTexts("info")) ADD_FAILURE() << text;
}

TEST_F(AutoCageNode, OutOfRangeInputsAreClampedAndWrittenBack) {
    struct Case {
        const char* attr;
        const char* value;
        const char* readBack;
    };
    const Case cases[] = {{"scaleGap", "0.05", "0.1"}, {"scaleGap", "20", "10"}, {"targetFaceCount", "-3", "0"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("setAttr cage.") + c.attr + " " + c.value).status);
        h.pull("cage.outMesh");
        EXPECT_EQ(get(std::string("cage.") + c.attr), c.readBack) << c.attr << " " << c.value;
    }
}

TEST_F(AutoCageNode, WaitKeepsTheCageAndAutoAloneDoesNotRecompute) {
    ASSERT_EQ(h.pull("cage.outMesh"), MStatus::kSuccess);
    int before = 0;
    ASSERT_TRUE(closedManifold(h.meshObject("cage.outMesh"), &before));
    ASSERT_TRUE(h.run("setAttr cage.run 1; setAttr cage.targetFaceCount 1000").status);
    EXPECT_EQ(h.pull("cage.outMesh"), MStatus::kSuccess);
    int during = 0;
    closedManifold(h.meshObject("cage.outMesh"), &during);
    EXPECT_EQ(during, before);
    // Back to "auto": run does not affect the output, so nothing recomputes until an input changes.
    ASSERT_TRUE(h.run("setAttr cage.run 0").status);
    h.pull("cage.outMesh");
    int after = 0;
    closedManifold(h.meshObject("cage.outMesh"), &after);
    EXPECT_EQ(after, before);
    ASSERT_TRUE(h.run("setAttr cage.targetFaceCount 1001").status);
    h.pull("cage.outMesh");
    closedManifold(h.meshObject("cage.outMesh"), &after);
    EXPECT_GT(after, before);
}

TEST_F(AutoCageNode, OtherPlugsAndEmptyInput) {
    h.clearMessages();
    EXPECT_EQ(h.run("hostCompute cage.scaleGap").text(), "5");
    EXPECT_TRUE(anyStartsWith(h.messageTexts("info"), "unknown plug"));

    ASSERT_TRUE(h.run("createNode ZELAutoCage -n lonely").status);
    h.clearMessages();
    EXPECT_NE(h.pull("lonely.outMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("info"), "Input mesh for AutotetNode is empty"));
}

// A face target that would run for minutes is refused before the run with the figures and the
// way to allow more; the previous cage stays.
TEST_F(AutoCageNode, AFaceTargetPastTheLimitIsRefused) {
    ASSERT_TRUE(h.run("setAttr cage.targetFaceCount 100000").status);
    h.clearMessages();
    EXPECT_NE(h.pull("cage.outMesh"), MStatus::kSuccess);
    // The node's refusal says why the evaluation failed: one error.
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(anyStartsWith(errors, "ZEL: AutoCage not run: a cage of about 100000 faces")) << errors.front();
    EXPECT_TRUE(anyContains(errors, "ZEL_ELEMENT_LIMIT"));
    ::setenv("ZEL_ELEMENT_LIMIT", "1e8", 1);
    ASSERT_TRUE(h.run("setAttr cage.targetFaceCount 500").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("cage.outMesh"), MStatus::kSuccess);
    EXPECT_TRUE(h.messageTexts("error").empty());
    ::unsetenv("ZEL_ELEMENT_LIMIT");
}
