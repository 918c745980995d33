// The object shape node's outputs made from its rest tetrahedral mesh, through the host: the
// simulated tetrahedra as triangles (welded per node until fracture separates the copies),
// material regions per tetrahedron (the smallest containing region wins) and driven marks.
#include "objectNodeTestSupport.h"

#include <maya/MFnGeometryData.h>
#include <maya/MMatrix.h>

#include <sstream>

using namespace objtest;

namespace {

// Builds the text of a pure translation for setAttr. Maya matrices are written row by row and
// carry the translation in the last row, at positions 12 to 14.
std::string matrixText(const Point& translate) {
    std::ostringstream m;
    m << "1 0 0 0 0 1 0 0 0 0 1 0 " << translate[0] << " " << translate[1] << " " << translate[2] << " 1";
    return m.str();
}

// The three corners of face k of tetrahedron (n0, n1, n2, n3) in the four-triangle layout.
std::array<int, 3> faceCorners(int k) {
    // Face k of tetrahedron t is polygon 4 * t + k. The faces leave out corners 3, 1, 2 and 0 in
    // that order, so the face number is not the same as the opposite corner that the flag words
    // count by.
    static const std::array<int, 3> faces[4] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {3, 2, 1}};
    return faces[k];
}

} // namespace

// Adds readers for the two mesh outputs to the shared fixture, so that the tests compare plain
// vertex counts and marks.
class ObjectTetOutputs : public RockObject {
protected:
    MFnMesh tetSurface() { return MFnMesh(h.meshObject("rockShape.outputTetSurface")); }
    std::vector<int> drivenValues() {
        MFnMesh mesh(h.meshObject("rockShape.outputDrivenTetMesh"));
        std::vector<int> values;
        for (int v = 0; v < mesh.numVertices(); ++v) {
            // -1 is neither of the expected marks 0 and 1, so a vertex whose read delivers nothing
            // stands out from one marked as not driven.
            int value = -1;
            mesh.getIntBlindData(v, MFn::kMeshVertComponent, 2003, "driven", value);
            values.push_back(value);
        }
        return values;
    }
};

// Follows one state through three settings: welded, disconnected, and under a moved transform. The
// polygon order is checked together with the positions.
TEST_F(ObjectTetOutputs, TetSurfaceIsFourTrianglesPerSimulatedTetrahedronAtItsCorners) {
    const std::vector<double> state = simState(turnAndShift);
    setDoubles("rockShape.tetNodes", state);
    ASSERT_EQ(compute("outputTetSurface"), 0);
    MFnMesh mesh = tetSurface();
    EXPECT_EQ(mesh.numVertices(), 5); // the shared face's corners coincide: one vertex per node
    // Two tetrahedra with four faces each. The shared face is present twice, once from either
    // side, even though its vertices are welded.
    ASSERT_EQ(mesh.numPolygons(), 8);
    MIntArray vertices;
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 4; ++k) {
            mesh.getPolygonVertices(4 * t + k, vertices);
            ASSERT_EQ(vertices.length(), 3u);
            for (unsigned c = 0; c < 3; ++c) {
                MPoint p;
                mesh.getPoint(vertices[c], p);
                // The corner positions of all tetrahedra come first in the state, 12 doubles for
                // each. Corner 3 of the second tetrahedron starts at 12 + 9 = 21.
                const size_t corner = 12 * static_cast<size_t>(t) + 3 * static_cast<size_t>(faceCorners(k)[c]);
                EXPECT_EQ(p, MPoint(state[corner], state[corner + 1], state[corner + 2])) << t << " " << k << " " << c;
            }
        }

    // With this switch on, nothing is welded: each tetrahedron keeps its own four vertices, which
    // makes 2 * 4 = 8 instead of 5.
    ASSERT_TRUE(h.run("setAttr rockShape.disconnectedTets 1").status);
    ASSERT_EQ(compute("outputTetSurface"), 0);
    EXPECT_EQ(tetSurface().numVertices(), 8);

    // The shape's transform moved: the same world corners, in its object space.
    ASSERT_TRUE(h.run("setAttr rock.translate 1 2 3; dgdirty rockShape.outputTetSurface").status);
    ASSERT_EQ(compute("outputTetSurface"), 0);
    MPoint p;
    tetSurface().getPoint(0, p);
    EXPECT_EQ(p, MPoint(state[0] - 1, state[1] - 2, state[2] - 3));
}

TEST_F(ObjectTetOutputs, FractureOpensTheTetSurfaceAndFreesTheSharedFaceInTheFlagWords) {
    // Unbroken: the shared face lies inside; A's face opposite node 0 and B's opposite node 3.
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    // In 14 bit 0 is clear and in 7 bit 3 is clear; these are the two sides of the shared face.
    EXPECT_EQ(get("rockShape.outputTetFlags"), "14 7");

    // B's copy of node 1 has come away and both sides of the shared face were reported freed.
    std::vector<double> broken = simState(turnAndShift, {{1, 4, 0.0f, 0}, {8, 5, 0.0f, 0}});
    // Index 12 is the x coordinate of B's first corner. Only this copy moves away, so node 1 gets
    // a second vertex while nodes 2 and 3 stay welded, giving 5 + 1 = 6.
    broken[12] += 0.1;
    setDoubles("rockShape.tetNodes", broken);
    ASSERT_EQ(compute("outputTetSurface"), 0);
    EXPECT_EQ(tetSurface().numVertices(), 6);
    EXPECT_EQ(get("rockShape.outputTetFlags"), "15 15");
}

// The state must describe exactly as many tetrahedra as the rest mesh. When it does not, or when
// the mesh cannot be created, the last good surface with its 5 vertices has to remain.
TEST_F(ObjectTetOutputs, TetSurfaceOfAnotherObjectsStateKeepsTheOutput) {
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    ASSERT_EQ(compute("outputTetSurface"), 0);
    struct Case {
        int tets;
        int status;
        std::vector<std::string> errors;
    };
    // The rest mesh has two tetrahedra, so 1 and 0 are too few and 3 is too many. An empty state
    // is reported as an error here, while the flag words accept it and return success.
    const Case cases[] = {
        {1, 1, {"ZEL: not enough simulated tetrahedra for outputTetSurface"}},
        {3, 1, {"ZEL: too many simulated tetrahedra for outputTetSurface"}},
        {0, 1, {"ZEL: not enough simulated tetrahedra for outputTetSurface"}}, // nothing simulated yet
    };
    for (const Case& c : cases) {
        setDoubles("rockShape.tetNodes", simState(shiftPerTet({9, 9, 9}, {9, 9, 9}), {}, c.tets));
        h.clearMessages();
        EXPECT_EQ(compute("outputTetSurface"), c.status) << c.tets;
        EXPECT_EQ(h.messageTexts("error"), c.errors) << c.tets;
        // A mismatch leaves the plug clean, so it is evaluated again only after something dirties
        // it.
        EXPECT_EQ(h.run("isDirty rockShape.outputTetSurface").text(), "0") << c.tets;
        EXPECT_EQ(tetSurface().numVertices(), 5) << c.tets;
    }
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    // A failure inside the host behaves differently from a mismatch: it is reported as info and
    // the plug stays dirty, so the next pull tries again.
    h.failAt("MFnMesh::create");
    h.clearMessages();
    EXPECT_NE(compute("outputTetSurface"), 0);
    h.clearFaults();
    ASSERT_EQ(h.messageTexts("info").size(), 1u);
    // rfind with position 0 tests for a prefix. The host's own reason follows the colon and is not
    // pinned.
    EXPECT_EQ(h.messageTexts("info")[0].rfind("mesh create failed: ", 0), 0u) << h.messageTexts("info")[0];
    EXPECT_EQ(h.run("isDirty rockShape.outputTetSurface").text(), "1");
    EXPECT_EQ(tetSurface().numVertices(), 5);

    // A single triangle cannot form a tetrahedron, which takes four, so the failure happens while
    // the rest mesh is read and before the state is used.
    setData("rockShape.modelTetMesh", meshData(kRest, {{0, 1, 2}}));
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    h.clearMessages();
    EXPECT_EQ(compute("outputTetSurface"), 1);
    EXPECT_EQ(h.messageTexts("error"),
              std::vector<std::string>{"ZEL: reverseAsPolyMesh() failed for outputTetSurface"});
}

// The indices are region positions counted from 1, and 0 means that no region holds the centroid.
// Size decides between overlapping regions, not their order.
TEST_F(ObjectTetOutputs, MaterialIndexIsTheSmallestRegionHoldingTheTetrahedronsCentroid) {
    // A's centroid is (0.25, 0.25, 0.25), B's (0.5, 0.5, 0.5). "small" holds only A's.
    const MObject big = boxData({-10, -10, -10}, {10, 10, 10});
    // Moved to atA, this box spans 0.15 to 0.35 on each axis: 0.25 lies inside and 0.5 outside.
    const MObject small = boxData({-0.1, -0.1, -0.1}, {0.1, 0.1, 0.1});
    const Point atA{0.25, 0.25, 0.25};
    struct Case {
        const char* what;
        std::vector<std::pair<MObject, Point>> regions; // region mesh and its translation
        int matrices;                                   // matrix elements given
        Point restTranslate;
        double restDiagonal;
        std::string indices;
        bool warning;
    };
    // In the first case A lies in both boxes and takes the smaller, region 2, while B lies only in
    // the big one, region 1, hence "2 1". Swapping the regions swaps the numbers.
    const Case cases[] = {
        {"big then small", {{big, {0, 0, 0}}, {small, atA}}, 2, {0, 0, 0}, 1, "2 1", false},
        {"small then big", {{small, atA}, {big, {0, 0, 0}}}, 2, {0, 0, 0}, 1, "1 2", false},
        {"single region", {{small, atA}}, 1, {0, 0, 0}, 1, "1 0", false},
        {"rest mesh moved", {{small, {5.25, 0.25, 0.25}}}, 1, {5, 0, 0}, 1, "1 0", false},
        {"rest mesh moved, region left behind", {{small, atA}}, 1, {5, 0, 0}, 1, "0 0", false},
        {"one matrix for two regions", {{big, {0, 0, 0}}, {small, atA}}, 1, {0, 0, 0}, 1, "0 0", true},
        {"unset rest matrix", {{big, {0, 0, 0}}, {small, atA}}, 2, {0, 0, 0}, 0, "0 0", false},
        {"no region", {}, 0, {0, 0, 0}, 1, "0 0", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A node of its own per case: region elements cannot be removed from the script.
        const std::string node = "case" + std::to_string(n++);
        ASSERT_TRUE(h.run("createNode ZELObject -n " + node).status);
        setData(node + ".modelTetMesh", tetMeshData(kRest, kTets));
        for (size_t k = 0; k < c.regions.size(); ++k) {
            setData(node + ".materialRegions[" + std::to_string(k) + "]", c.regions[k].first);
            // Leaves out the remaining matrices so that the counts can differ. A mismatch turns
            // off the whole assignment with a warning, even for the region that has its matrix.
            if (static_cast<int>(k) >= c.matrices) continue;
            ASSERT_TRUE(h.run("setAttr " + node + ".materialRegionsTransforms[" + std::to_string(k) +
                              "] -type matrix " + matrixText(c.regions[k].second))
                            .status);
        }
        // A diagonal of 0 imitates a matrix that was never set. It would collapse the mesh to the
        // origin, which the big box contains, so the expected "0 0" shows that this matrix is
        // handled as a case of its own.
        const std::string d = std::to_string(c.restDiagonal);
        const Point& r = c.restTranslate;
        ASSERT_TRUE(h.run("setAttr " + node + ".modelTetMeshTransform -type matrix " + d + " 0 0 0 0 " + d +
                          " 0 0 0 0 " + d + " 0 " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                          std::to_string(r[2]) + " 1")
                        .status);
        h.clearMessages();
        EXPECT_EQ(get(node + ".outputTetMaterialIndices"), c.indices) << c.what;
        EXPECT_EQ(
            h.messageTexts("warning"),
            c.warning
                ? std::vector<std::string>{"ZEL: Number of material regions and material region transforms don't match"}
                : std::vector<std::string>{})
            << c.what;
    }
}

// Without regions the marks are 0. A passive object marks each vertex whatever the regions say,
// and switching it off brings the region result back.
TEST_F(ObjectTetOutputs, DrivenMarksComeFromPassiveOrDrivenRegions) {
    EXPECT_EQ(drivenValues(), (std::vector<int>{0, 0, 0, 0, 0}));
    // Node 0 sits on the region's corner: on the boundary counts as inside.
    setData("rockShape.drivenRegions[0]", boxData({0, 0, 0}, {0.5, 0.5, 0.5}));
    ASSERT_TRUE(h.run("setAttr rockShape.drivenRegionTransforms[0] -type matrix " + matrixText({0, 0, 0})).status);
    EXPECT_EQ(drivenValues(), (std::vector<int>{1, 0, 0, 0, 0}));
    ASSERT_TRUE(h.run("setAttr rockShape.zelPassive 1").status);
    EXPECT_EQ(drivenValues(), (std::vector<int>{1, 1, 1, 1, 1}));
    ASSERT_TRUE(h.run("setAttr rockShape.zelPassive 0").status);

    // A rest mesh that already carries the type keeps it; its values are overwritten.
    MObject marked = tetMeshData(kRest, kTets);
    // Vertex 4 lies outside the region, so its old value 7 must become 0. The data is written
    // before the mesh is handed to the node.
    ASSERT_TRUE(MFnMesh(marked).setIntBlindData(4, MFn::kMeshVertComponent, 2003, "driven", 7));
    setData("rockShape.modelTetMesh", marked);
    h.clearMessages();
    EXPECT_EQ(drivenValues(), (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_TRUE(h.messageTexts("warning").empty());

    // Now there are two transforms for one region. The mismatch drops the regions altogether, so
    // node 0 loses its mark too.
    ASSERT_TRUE(h.run("setAttr rockShape.drivenRegionTransforms[1] -type matrix " + matrixText({0, 0, 0})).status);
    h.clearMessages();
    EXPECT_EQ(drivenValues(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(h.messageTexts("warning"),
              std::vector<std::string>{"ZEL: Number of driven regions and driven region transforms don't match"});
}

// A scene script reads the driven marks of the object shape node with the application's
// blind-data commands, through a mesh fed by the driven tetrahedral mesh.
TEST_F(ObjectTetOutputs, ScriptsReadTheDrivenMarksWithTheBlindDataCommands) {
    setData("rockShape.drivenRegions[0]", boxData({0, 0, 0}, {0.5, 0.5, 0.5}));
    // The blind-data commands address components of a mesh node, so the output is passed through
    // drivenView. This also shows that the marks survive the connection.
    ASSERT_TRUE(h.run("setAttr rockShape.drivenRegionTransforms[0] -type matrix " + matrixText({0, 0, 0}) +
                      "; createNode mesh -n drivenView; connectAttr rockShape.outputDrivenTetMesh drivenView.inMesh")
                    .status);
    EXPECT_EQ(h.run("polyQueryBlindData -id 2003 -at vertex -ldn driven drivenView.vtx[0:4]").values,
              (std::vector<std::string>{"1", "0", "0", "0", "0"}));
    // The type has to be registered with its long name, short name and value type, because the
    // query below selects the data by the short name.
    EXPECT_EQ(h.run("blindDataType -q -id 2003").values, (std::vector<std::string>{"driven", "dri", "int"}));
    ASSERT_TRUE(h.run("setAttr rockShape.zelPassive 1").status);
    // With -showComp each value is preceded by its component and long name, so two vertices return
    // four strings.
    EXPECT_EQ(h.run("polyQueryBlindData -id 2003 -at vertex -sdn dri -showComp drivenView.vtx[3:4]").values,
              (std::vector<std::string>{"drivenView.vtx[3].driven", "1", "drivenView.vtx[4].driven", "1"}));
}

// A mesh that cannot be read as tetrahedra gives an error, an empty mesh only the failed status.
// Both leave the plug clean.
TEST_F(ObjectTetOutputs, RestMeshFailuresAreReported) {
    struct Case {
        MObject rest;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {meshData(kRest, {{0, 1, 2}}), {"ZEL: reverseAsPolyMesh() failed for model tetmesh"}},
        {meshData({}, {}), {}},
    };
    for (const Case& c : cases) {
        setData("rockShape.modelTetMesh", c.rest);
        h.clearMessages();
        EXPECT_EQ(compute("outputTetMaterialIndices"), 1);
        EXPECT_EQ(h.messageTexts("error"), c.errors);
        EXPECT_EQ(h.run("isDirty rockShape.outputTetMaterialIndices").text(), "0");
    }
    ASSERT_TRUE(h.run("createNode ZELObject -n bare").status);
    h.clearMessages();
    // With no rest mesh at all, the driven output reports the failed copy but still returns
    // success, unlike the cases above.
    EXPECT_EQ(h.run("hostCompute bare.outputDrivenTetMesh").text(), "0");
    ASSERT_EQ(h.messageTexts("error").size(), 1u);
    EXPECT_EQ(h.messageTexts("error")[0].rfind("ZEL: mesh copy failed: ", 0), 0u) << h.messageTexts("error")[0];
}
