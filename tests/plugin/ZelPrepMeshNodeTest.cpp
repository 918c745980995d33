// The prepare-mesh node through the host: a render cube clipped against a netgen cage, the
// vertex split by tetrahedron pair, the run gate, empty input and an unconvertible cage.
#include "ZelPrepMeshNode.h"
#include "pluginFixture.h"

#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>

#include <map>
#include <utility>
#include <vector>

namespace {

struct SplitCase {
    const char* name;
    std::vector<int> vertexIndices, flags, flagIndices;
    int words;
    std::vector<int> connects, sourceOf;
};

TEST(SplitVerticesByTet, OneOutputVertexPerVertexAndTetrahedronPair) {
    const SplitCase cases[] = {
        {"one pair: vertices kept", {0, 1, 2, 2, 1, 3}, {5, 5}, {0, 0, 0, 0, 0, 0}, 2, {0, 1, 2, 2, 1, 3}, {0, 1, 2, 3}},
        {"two pairs split the shared edge",
         {0, 1, 2, 2, 1, 3}, {5, 5, 6, 5}, {0, 0, 0, 1, 1, 1}, 2, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 2, 1, 3}},
        {"high bits are not part of the key",
         {0, 1, 2, 2, 1, 3}, {5, 5, int(0xE0000005u), 5}, {0, 0, 0, 1, 1, 1}, 2, {0, 1, 2, 2, 1, 3}, {0, 1, 2, 3}},
        {"one word a face vertex", {0, 1, 2, 2, 1, 3}, {5, 6}, {0, 0, 0, 1, 1, 1}, 1, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 2, 1, 3}},
        {"unused vertices get none", {4, 7, 4}, {1, 1}, {0, 0, 0}, 2, {0, 1, 0}, {4, 7}},
    };
    for (const SplitCase& c : cases) {
        std::vector<int> sourceOf;
        const auto connects = ZelPrepMeshNode::splitVerticesByTet(int(c.vertexIndices.size()), c.vertexIndices.data(),
                                                                  c.flags.data(), c.flagIndices.data(), c.words, &sourceOf);
        EXPECT_EQ(connects, c.connects) << c.name;
        EXPECT_EQ(sourceOf, c.sourceOf) << c.name;
    }
}

class PrepMeshNode : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        // A render cube of side 1 inside a tetrahedral cage of side 2.
        ASSERT_TRUE(h.run("polyCube -w 1 -h 1 -d 1 -n render; polyCube -w 2 -h 2 -d 2 -n outer; "
                          "createNode ZELSurfTri -n surf; connectAttr outerShape.outMesh surf.inputMesh; "
                          "createNode ZELNetgen -n net; setAttr net.height 0.7; connectAttr surf.outputMesh net.triMesh; "
                          "createNode ZELPrepMesh -n prep; connectAttr renderShape.outMesh prep.inputMesh; "
                          "connectAttr net.tetMesh prep.tetMesh")
                        .status);
    }
    std::vector<int> flags() {
        h.pull("prep.outputFlags");
        MFnIntArrayData data(h.handle("prep.outputFlags").data());
        return data.array().items();
    }
};

TEST_F(PrepMeshNode, ClipsTheSurfaceAgainstTheCageWithTwoTetrahedronWordsPerFaceVertex) {
    ASSERT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;
    MFnMesh out(h.meshObject("prep.outputMesh"));
    ASSERT_GT(out.numPolygons(), 6);
    const int tets = std::stoi(get("net.numTets"));
    const std::vector<int> words = flags();
    ASSERT_EQ(int(words.size()), 2 * out.numFaceVertices());
    // Every output vertex carries one tetrahedron pair; the indices name cage tetrahedra.
    std::map<int, std::pair<int, int>> pairOf;
    for (int f = 0, i = 0; f < out.numPolygons(); ++f) {
        MIntArray v;
        out.getPolygonVertices(f, v);
        for (unsigned c = 0; c < v.length(); ++c, ++i) {
            const int a = words[size_t(2 * i)] & 0x1FFFFFFF, b = words[size_t(2 * i + 1)] & 0x1FFFFFFF;
            EXPECT_LT(a, tets);
            EXPECT_LT(b, tets);
            EXPECT_EQ(words[size_t(2 * i + 1)] & int(0xE0000000u), 0);
            const auto [it, fresh] = pairOf.emplace(v[c], std::make_pair(a, b));
            if (!fresh) {
                EXPECT_EQ(it->second, std::make_pair(a, b)) << "vertex " << v[c];
            }
        }
    }
}

TEST_F(PrepMeshNode, WaitLeavesTheOutputsAndOnceComputesThenWaits) {
    ASSERT_TRUE(h.run("setAttr prep.run 1").status);
    EXPECT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(h.meshObject("prep.outputMesh").isNull());
    ASSERT_TRUE(h.run("setAttr prep.run 2").status);
    EXPECT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_FALSE(h.meshObject("prep.outputMesh").isNull());
    EXPECT_EQ(get("prep.run"), "1");
}

TEST_F(PrepMeshNode, NoInputPolygonsLeaveTheOutputsUntouched) {
    ASSERT_TRUE(h.run("disconnectAttr renderShape.outMesh prep.inputMesh").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(h.meshObject("prep.outputMesh").isNull());
    EXPECT_TRUE(h.messageTexts("error").empty());
}

TEST_F(PrepMeshNode, ACageThatIsNoTetrahedralMeshIsRefused) {
    ASSERT_TRUE(h.run("connectAttr -f outerShape.outMesh prep.tetMesh").status);
    h.clearMessages();
    EXPECT_NE(h.pull("prep.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZelPrepMeshNode: reverseAsPolyMesh() failed"));
}

}  // namespace
