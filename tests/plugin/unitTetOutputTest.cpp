// The placeholder tetrahedron: geometry, its reading as one tetrahedron, and a create fault.
#include "pluginFixture.h"
#include "TetPolyConverter.h"
#include "unitTetOutput.h"

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

using UnitTetOutput = PluginHost;

TEST_F(UnitTetOutput, WritesOneOutwardWoundTetrahedron) {
    ASSERT_TRUE(h.run("createNode mesh -n tetShape").status);
    MDataHandle out = h.handle("tetShape.inMesh");
    ASSERT_TRUE(setUnitTetOutput(out));

    MStatus st;
    MFnMesh fn(h.meshObject("tetShape.inMesh"), &st);
    ASSERT_TRUE(st);
    MPointArray pts;
    fn.getPoints(pts);
    const std::vector<MPoint> want = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(pts.items(), want);
    MIntArray counts, tris;
    fn.getVertices(counts, tris);
    EXPECT_EQ(counts.items(), std::vector<int>(4, 3));
    EXPECT_EQ(tris.items(), (std::vector<int>{0, 1, 2, 0, 2, 3, 1, 3, 2, 0, 3, 1}));

    TetPolyConverter conv;
    ASSERT_EQ(conv.reverseAsPolyMesh(4, tris.items().data()), 0);
    ASSERT_EQ(conv.tetCount, 1);
    EXPECT_EQ(std::vector<int>(conv.tets, conv.tets + 4), (std::vector<int>{0, 1, 2, 3}));
    const MVector e1 = pts[1] - pts[0], e2 = pts[2] - pts[0], e3 = pts[3] - pts[0];
    EXPECT_EQ((e1 ^ e2) * e3, -1.0);
    conv.release();
}

TEST_F(UnitTetOutput, AFailedCreateLeavesTheHandleAlone) {
    ASSERT_TRUE(h.run("createNode mesh -n tetShape").status);
    MDataHandle out = h.handle("tetShape.inMesh");
    h.failAt("MFnMesh::create");
    EXPECT_FALSE(setUnitTetOutput(out));
    h.clearFaults();
    EXPECT_EQ(h.run("getAttr tetShape.inMesh").text(), "");
}

// The placeholder is marked, its copies keep the mark, and a mesher fed a placeholder hands the
// mark on; a mesh of the same shape made otherwise is not taken for one.
TEST_F(UnitTetOutput, ThePlaceholderIsMarkedAndTheMarkTravelsDownstream) {
    ASSERT_TRUE(h.run("createNode mesh -n tetShape").status);
    MDataHandle out = h.handle("tetShape.inMesh");
    ASSERT_TRUE(setUnitTetOutput(out));
    const MObject placeholder = h.meshObject("tetShape.inMesh");
    EXPECT_TRUE(isFailedMeshPlaceholder(placeholder));
    MFnMesh copier;
    MStatus st;
    const MObject copy = copier.copy(placeholder, MFnMeshData().create(), &st);
    ASSERT_TRUE(st);
    EXPECT_TRUE(isFailedMeshPlaceholder(copy));

    MPointArray points;
    MFnMesh(placeholder).getPoints(points);
    MIntArray counts, corners;
    MFnMesh(placeholder).getVertices(counts, corners);
    MFnMesh maker;
    const MObject same = maker.create(4, 4, points, counts, corners, MObject(), &st);
    ASSERT_TRUE(st);
    EXPECT_FALSE(isFailedMeshPlaceholder(same));

    // A re-triangulation that fails (a plane is no closed surface) feeds the mesher its placeholder.
    ASSERT_TRUE(load().status);
    ASSERT_TRUE(h.run("polyPlane -n p -sx 2 -sy 2; createNode ZELSurfTri -n tri; connectAttr pShape.outMesh "
                      "tri.inputMesh; createNode ZELNetgen -n net; setAttr net.height 0.2; connectAttr tri.outputMesh "
                      "net.triMesh")
                    .status)
        << ::testing::PrintToString(h.messageTexts("error"));
    h.pull("net.tetMesh");
    EXPECT_TRUE(isFailedMeshPlaceholder(h.meshObject("tri.outputMesh")));
    EXPECT_TRUE(isFailedMeshPlaceholder(h.meshObject("net.tetMesh")));
}
