// The re-triangulation node through the host: interpolated UVs and normals, clamped inputs
// written back, the run gate, face groups, the placeholder after a failed run, empty input, and
// the point weights on their own.
#include "ZelSurfTriNode.h"
#include "pluginFixture.h"

#include <maya/MFloatArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// A query point p and the weights expected for the corners a, b and c, in that order.
struct WeightCase {
    double p[3];
    double w[3];
};

// The weights rebuild the projected point as w0*a + w1*b + w2*c and sum to 1. With legs of length
// 2 along x and y, the weight of b is x / 2 and that of c is y / 2. So (0.5, 0.5, 7) drops its 7
// and gives 0.25 and 0.25, which leaves 0.5 for a, while (-1, 0, 0) gives b -0.5 and a 1.5.
TEST(PointInTriangleWeights, BarycentricOfTheProjectionAndDegenerateRefused) {
    const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
    const WeightCase cases[] = {
        {{0, 0, 0}, {1, 0, 0}},
        {{1, 1, 0}, {0, 0.5, 0.5}},
        {{0.5, 0.5, 7}, {0.5, 0.25, 0.25}}, // off the plane: projected
        {{-1, 0, 0}, {1.5, -0.5, 0}},       // outside: a negative weight
    };
    for (const WeightCase& k : cases) {
        double w[3];
        ASSERT_TRUE(pointInTriangleWeights(k.p, a, b, c, w));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.w[i], 1e-12) << k.p[0] << " " << k.p[1] << " " << k.p[2];
    }
    const double p[3] = {0.5, 0, 0};
    double w[3];
    EXPECT_FALSE(pointInTriangleWeights(p, a, a, c, w)); // zero-length edge
    EXPECT_FALSE(pointInTriangleWeights(p, a, b, b, w));
    // The corners a, b and d are distinct but lie on one line, so no edge has zero length and the
    // refusal must come from the area. The query point lies on that same line, so being near the
    // corners does not help it.
    const double d[3] = {4, 0, 0};
    EXPECT_FALSE(pointInTriangleWeights(p, a, b, d, w)); // zero area
}

class SurfTriNode : public PluginHost {
protected:
    // The base set-up runs first, then the plug-in is loaded. A fatal failure in SetUp makes gtest
    // skip the test body, so no test goes on without the node type.
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
    }
    // Takes the full name of a mesh plug and feeds it to a new node called surf, the name the
    // tests then use. An ASSERT in a helper returns from the helper alone, so a failed connection
    // is recorded but the calling test carries on.
    void connect(const std::string& source) {
        ASSERT_TRUE(h.run("createNode ZELSurfTri -n surf; connectAttr " + source + " surf.inputMesh").status);
    }
    // Counts the polygons of the output mesh. The callers pull the output first, so that the count
    // belongs to the settings just made.
    int triangles() { return MFnMesh(h.meshObject("surf.outputMesh")).numPolygons(); }
};

TEST_F(SurfTriNode, PlaneUVsFollowTheInputsLinearMapAndNormalsStayFlat) {
    ASSERT_TRUE(h.run("polyPlane -w 2 -h 2 -sx 2 -sy 2 -n plane").status);
    connect("planeShape.outMesh");
    // The plane is open, so the watertight requirement has to be switched off before the pull. An
    // area of 0.05 on a surface of 4 forces far more triangles than the input's four quads hold.
    ASSERT_TRUE(h.run("setAttr surf.area 0.05; setAttr surf.watertight 0").status);
    ASSERT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
    for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;

    // The plane's UVs are an affine function of x and z: fit it from the input's first corners.
    MFnMesh in(h.meshObject("planeShape.outMesh"));
    MPointArray inPoints;
    in.getPoints(inPoints);
    MIntArray corners;
    in.getPolygonVertices(0, corners);
    double fit[3][4]; // x, z, u, v of three corners
    // Three corners of one quad are enough to fix an affine map, and neighbouring corners of a
    // square never lie on one line.
    for (int k = 0; k < 3; ++k) {
        float u = 0, v = 0;
        in.getPolygonUV(0, k, u, v);
        const MPoint& p = inPoints[unsigned(corners[unsigned(k)])];
        fit[k][0] = p.x, fit[k][1] = p.z, fit[k][2] = u, fit[k][3] = v;
    }
    // Despite their names, ex and ez are the x-z offsets from the first corner to the second and
    // to the third, not axis directions. Their determinant is the divisor below. For a 1 x 1 cell
    // it is 1 or -1, and zero would mean collinear corners and no solution.
    const double ex[2] = {fit[1][0] - fit[0][0], fit[1][1] - fit[0][1]};
    const double ez[2] = {fit[2][0] - fit[0][0], fit[2][1] - fit[0][1]};
    const double det = ex[0] * ez[1] - ex[1] * ez[0];
    ASSERT_NE(det, 0.0);

    MFnMesh out(h.meshObject("surf.outputMesh"));
    // Splitting the four quads into triangles alone gives 8, so a higher count shows that new
    // points were added and that interpolated UVs are really being tested.
    ASSERT_GT(out.numPolygons(), 8);
    MStringArray sets;
    out.getUVSetNames(sets);
    ASSERT_GE(sets.length(), 1u);
    MPointArray outPoints;
    out.getPoints(outPoints);
    for (int t = 0; t < out.numPolygons(); ++t) {
        MIntArray v;
        out.getPolygonVertices(t, v);
        ASSERT_EQ(v.length(), 3u);
        MFloatVectorArray normals;
        out.getFaceVertexNormals(t, normals);
        for (unsigned c = 0; c < 3; ++c) {
            const MPoint& p = outPoints[unsigned(v[c])];
            const double dx = p.x - fit[0][0], dz = p.z - fit[0][1];
            // Cramer's rule for (dx, dz) = s * ex + r * ez. At the second fitted corner this gives
            // s = 1 and r = 0, at the third s = 0 and r = 1, so the same s and r blend the corner
            // UVs in the checks below.
            const double s = (dx * ez[1] - dz * ez[0]) / det, r = (ex[0] * dz - ex[1] * dx) / det;
            // Here w holds the v coordinate, because v is already the triangle's vertex list. The
            // tolerance of 1e-5 leaves room for UVs stored in single precision.
            float u = 0, w = 0;
            ASSERT_EQ(out.getPolygonUV(t, int(c), u, w), MStatus::kSuccess);
            EXPECT_NEAR(u, fit[0][2] + s * (fit[1][2] - fit[0][2]) + r * (fit[2][2] - fit[0][2]), 1e-5);
            EXPECT_NEAR(w, fit[0][3] + s * (fit[1][3] - fit[0][3]) + r * (fit[2][3] - fit[0][3]), 1e-5);
            ASSERT_EQ(normals.length(), 3u);
            EXPECT_NEAR(normals[c].y, 1.0, 1e-6);
        }
    }
}

// Each cube corner is shared by three faces with three different normals. Averaging them at the
// vertex would tilt the normals along the edges, so the check passes just when the output keeps a
// separate normal per face corner.
TEST_F(SurfTriNode, HardCubeEdgesStayHardInTheFaceVertexNormals) {
    // A unit cube whose face-vertex normals are its face normals (every edge hard).
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MPointArray corners;
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so corner 6 is (0,
    // 1, 1). The quads below are wound to face outward with this numbering.
    for (int i = 0; i < 8; ++i) corners.append(MPoint(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    MIntArray counts(6, 4), connects;
    for (const auto& q : quads)
        for (int v : q) connects.append(v);
    MFnMesh cube;
    MStatus status;
    cube.create(8, 6, corners, counts, connects, data, &status);
    ASSERT_EQ(status, MStatus::kSuccess);
    for (int f = 0; f < 6; ++f) {
        MVector n;
        cube.getPolygonNormal(f, n);
        // Giving a face's own normal to each of its corners is what makes the edges hard. It has
        // to follow the creation of the mesh, as it addresses existing face-vertex pairs.
        for (int v : quads[f]) ASSERT_EQ(cube.setFaceVertexNormal(n, f, v), MStatus::kSuccess);
    }
    ASSERT_TRUE(h.run("createNode ZELSurfTri -n surf; setAttr surf.area 0.02").status);
    // The mesh goes straight into the input with no connection. Setting data this way does not
    // dirty the output, so it is done before the node's first pull, after the area is set.
    h.handle("surf.inputMesh").set(data);
    ASSERT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
    MFnMesh out(h.meshObject("surf.outputMesh"));
    // The cube cut into triangles has 12, so more than 12 means that the normals of inserted
    // points are checked as well.
    ASSERT_GT(out.numPolygons(), 12);
    MPointArray points;
    out.getPoints(points);
    for (int t = 0; t < out.numPolygons(); ++t) {
        MIntArray v;
        out.getPolygonVertices(t, v);
        // The reference normal comes from the triangle's own winding, (v1 - v0) x (v2 - v0). A
        // triangle wound against its stored normals therefore fails too, not just one with blended
        // normals.
        const MVector geometric =
            ((points[unsigned(v[1])] - points[unsigned(v[0])]) ^ (points[unsigned(v[2])] - points[unsigned(v[0])]))
                .normal();
        MFloatVectorArray normals;
        out.getFaceVertexNormals(t, normals);
        for (unsigned c = 0; c < normals.length(); ++c) {
            EXPECT_NEAR(normals[c].x, geometric.x, 1e-6) << "triangle " << t;
            EXPECT_NEAR(normals[c].y, geometric.y, 1e-6) << "triangle " << t;
            EXPECT_NEAR(normals[c].z, geometric.z, 1e-6) << "triangle " << t;
        }
    }
}

TEST_F(SurfTriNode, OutOfRangeInputsAreReplacedAndWrittenBack) {
    ASSERT_TRUE(h.run("polyCube -n box").status);
    connect("boxShape.outMesh");
    struct Case {
        const char* attr;
        const char* value;
        const char* readBack;
    };
    // Each row holds a value outside the range and the text expected after the node has computed.
    // For example x2 set to -250 reads back as -100, and z1 set to 300 as 100. The expected values
    // are strings because they are compared with the text of the attribute.
    const Case cases[] = {{"quality", "-5", "2"},
                          {"scale1", "100", "50"},
                          {"scale2", "0.001", "0.02"},
                          {"x2", "-250", "-100"},
                          {"z1", "300", "100"}};
    // The cases share one node, so earlier corrections stay in place while later ones are tried.
    // The read comes after the pull, since the pull is what makes the node compute.
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("setAttr surf.") + c.attr + " " + c.value).status);
        EXPECT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
        EXPECT_EQ(get(std::string("surf.") + c.attr), c.readBack) << c.attr << " " << c.value;
    }
}

TEST_F(SurfTriNode, WaitKeepsTheOutputAndOnceUpdatesItOnce) {
    ASSERT_TRUE(h.run("polyCube -n box").status);
    connect("boxShape.outMesh");
    ASSERT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
    // This count is taken while run still has its default and the node computes freely. It is the
    // baseline for the held output below.
    const int coarse = triangles();
    // With run at 1 the node keeps its last mesh. The much smaller area would raise the triangle
    // count if the node did compute, so an equal count shows that it was held.
    ASSERT_TRUE(h.run("setAttr surf.run 1; setAttr surf.area 0.01").status);
    h.pull("surf.outputMesh");
    EXPECT_EQ(triangles(), coarse);
    // A run of 2 lets a single update through, which now picks up the area of 0.01 set earlier.
    // The node then puts run back to 1, as the read below shows.
    ASSERT_TRUE(h.run("setAttr surf.run 2").status);
    h.pull("surf.outputMesh");
    const int fine = triangles();
    EXPECT_GT(fine, coarse);
    EXPECT_EQ(get("surf.run"), "1");
    // The larger area would give a coarser mesh. The unchanged count shows that the one update was
    // used up and the output is held again.
    ASSERT_TRUE(h.run("setAttr surf.area 1").status);
    h.pull("surf.outputMesh");
    EXPECT_EQ(triangles(), fine);
}

TEST_F(SurfTriNode, FaceGroupsCarryOverToTheTrianglesOfTheirFaces) {
    // Two quads side by side; group 7 holds the second, group 3 the first.
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MPointArray points;
    // The inner loop runs over y, so the point (x, y) has index 2x + y: 2 is (1, 0) and 3 is (1,
    // 1). Both quads use the edge 2-3 at x = 1.
    for (double x : {0.0, 1.0, 2.0})
        for (double y : {0.0, 1.0}) points.append(MPoint(x, y, 0));
    const int counts[] = {4, 4};
    const int connects[] = {0, 2, 3, 1, 2, 4, 5, 3};
    MFnMesh mesh;
    MStatus status;
    mesh.create(6, 2, points, MIntArray(counts, 2), MIntArray(connects, 8), data, &status);
    ASSERT_EQ(status, MStatus::kSuccess);
    MFnMeshData groups(data);
    // The groups are added as 7 then 3, and 7 holds the later face. Neither sorting by id nor
    // going by face order would give this sequence, so the checks below show that the output keeps
    // the input's group order.
    for (auto [id, face] : {std::pair{7u, 1}, std::pair{3u, 0}}) {
        MFnSingleIndexedComponent component;
        MObject c = component.create(MFn::kMeshPolygonComponent);
        component.addElement(face);
        groups.addObjectGroup(id);
        groups.addObjectGroupComponent(id, c);
    }
    ASSERT_TRUE(h.run("createNode ZELSurfTri -n surf; setAttr surf.watertight 0; setAttr surf.area 0.1").status);
    h.handle("surf.inputMesh").set(data);
    ASSERT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);

    MObject result = h.meshObject("surf.outputMesh");
    MFnMesh out(result);
    MFnMeshData outGroups(result);
    ASSERT_EQ(outGroups.objectGroupCount(), 2u);
    EXPECT_EQ(outGroups.objectGroup(0), 7u);
    EXPECT_EQ(outGroups.objectGroup(1), 3u);
    MPointArray outPoints;
    out.getPoints(outPoints);
    // Collects the triangles met in either group. Its size is compared with the polygon count at
    // the end, which catches a triangle that lost its group.
    std::set<int> seen;
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned id = outGroups.objectGroup(g);
        MIntArray members;
        MFnSingleIndexedComponent(outGroups.objectGroupComponent(id)).getElements(members);
        ASSERT_GT(members.length(), 0u);
        for (unsigned k = 0; k < members.length(); ++k) {
            seen.insert(members[k]);
            MIntArray v;
            out.getPolygonVertices(members[k], v);
            // The shared edge is at x = 1, so the centroid's x tells which quad a triangle came
            // from. The comparison works both ways: above 1 must mean group 7, and below 1 group
            // 3. A triangle listed in both groups would fail in one of them.
            double cx = 0;
            for (unsigned c = 0; c < 3; ++c) cx += outPoints[unsigned(v[c])].x / 3;
            EXPECT_EQ(cx > 1.0, id == 7u) << "triangle " << members[k] << " of group " << id;
        }
    }
    EXPECT_EQ(int(seen.size()), out.numPolygons());
}

TEST_F(SurfTriNode, AHoleInAFaceStaysOpen) {
    // A 4 x 4 square in z = 0 with a triangular hole (1, 1) (3, 1) (2, 3).
    const std::string obj = ::testing::TempDir() + "surftri_holed.obj";
    {
        std::FILE* f = std::fopen(obj.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The h line cuts its loop out of the face on the f line before it. The hole runs
        // clockwise (5, 7, 6) while the outer square runs counter-clockwise. Closing the file
        // afterwards flushes the text before the import reads it.
        std::fputs("v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 3 1 0\nv 2 3 0\nf 1 2 3 4\nh 5 7 6\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(h.run("hostImportObj -n holed \"" + obj + "\"").status);
    connect("holed.outMesh");
    ASSERT_TRUE(h.run("setAttr surf.watertight 0; setAttr surf.area 0.2").status);
    ASSERT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
    MFnMesh out(h.meshObject("surf.outputMesh"));
    MPointArray points;
    out.getPoints(points);
    double area = 0;
    for (int t = 0; t < out.numPolygons(); ++t) {
        MIntArray v;
        out.getPolygonVertices(t, v);
        const MPoint a = points[unsigned(v[0])], b = points[unsigned(v[1])], c = points[unsigned(v[2])];
        // Half the length of the cross product of two edges is the triangle's area.
        area += ((b - a) ^ (c - a)).length() / 2;
        // The centroid is outside the hole triangle.
        const double x = (a.x + b.x + c.x) / 3, y = (a.y + b.y + c.y) / 3;
        // The three tests are the hole's sides: above the base y = 1, below the left side of slope
        // 2 through (1, 1), and below the right side of slope -2 through (3, 1). The point (2, 2)
        // passes all three, as 2 > 1 and 2 < 3 twice, so it is in the hole.
        const bool inHole = y > 1 && y < 1 + 2 * (x - 1) && y < 1 + 2 * (3 - x);
        EXPECT_FALSE(inHole) << "triangle " << t << " covers the hole";
    }
    // The hole has base 2 and height 2, so its area is 2. The sum also catches what the centroid
    // test can miss, such as a triangle that overlaps the hole in part, or a gap elsewhere.
    EXPECT_NEAR(area, 16 - 2, 1e-9);
    std::remove(obj.c_str());
}

TEST_F(SurfTriNode, AFailedRunLeavesTheOneTetrahedronPlaceholder) {
    // An open plane cannot be watertight.
    ASSERT_TRUE(h.run("polyPlane -sx 1 -sy 1 -n plane").status);
    connect("planeShape.outMesh");
    h.clearMessages();
    // The pull succeeds although the re-triangulation failed. Code downstream gets a valid mesh,
    // and the failure shows up in the error messages alone.
    EXPECT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
    MFnMesh out(h.meshObject("surf.outputMesh"));
    EXPECT_EQ(out.numVertices(), 4);
    EXPECT_EQ(out.numPolygons(), 4);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"),
                              "ZEL: SurfTri failure, the mesh probably doesn't meet ZEL requirements"));
    // The message says which requirement failed: the plane's four border edges are open.
    EXPECT_TRUE(anyContains(h.messageTexts("error"), "Found: 4 open edges.")) << h.messageTexts("error").front();
}

// Inputs the quality refinement cannot finish: each fails with the reason and the sharpest
// corner, leaves the placeholder, and none refines without bound (the needle would take
// gigabytes; here the element limit is lowered so that it stops after a few thousand points).
// Corners under a degree are refused before the run; a thin plate of square corners reaches
// the point limit.
TEST_F(SurfTriNode, SliversAndNeedlesFailWithTheReasonInsteadOfRefiningWithoutBound) {
    // One input with the beginning and the inner parts expected of its single error message.
    struct Case {
        const char* name;
        const char* obj;
        const char* limit; // ZEL_ELEMENT_LIMIT, "" for the default
        const char* errorStart;
        std::vector<const char*> errorHas;
    };
    // The two openings tell the stages apart: "not run" comes from the checks before the
    // re-triangulation, "failure" from a run that began and gave up.
    const char* refused = "ZEL: SurfTri not run: ";
    const char* failed = "ZEL: SurfTri failure, the mesh probably doesn't meet ZEL requirements (";
    // The four narrow sides are 1 x 0.01 and are each cut along the diagonal. This makes 8
    // triangles with a corner of atan(0.01) = 0.573 degrees. The two large squares have corners of
    // 45 and 90 degrees and do not count.
    const std::string box =
        "v 0 0 0\nv 0 0 1\nv 0 0.01 0\nv 0 0.01 1\nv 1 0 0\nv 1 0 1\nv 1 0.01 0\nv 1 0.01 1\n"
        "f 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\nf 3 8 7\n"
        "f 1 3 7\nf 1 7 5\nf 2 6 8\nf 2 8 4\n";
    // The same shape, far thinner but in quads. Its corners are all 90 degrees, so it passes the
    // corner check and gets as far as the refinement.
    const std::string plate =
        "v 0 0 0\nv 0 0 1\nv 0 1e-5 0\nv 0 1e-5 1\nv 1 0 0\nv 1 0 1\nv 1 1e-5 0\nv 1 1e-5 1\n"
        "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
    // The needle's sharpest corner is 1e-9 radians, or 5.73e-08 degrees. For the plate, the
    // element limit of 4000 shows up in the message as 2000 new points, half the limit.
    const Case cases[] = {
        {"a box 1 x 0.01 x 1 in triangles",
         box.c_str(),
         "",
         refused,
         {"8 polygons have a corner under 1 degree (the sharpest 0.573 degrees, face 0)"}},
        {"a needle tetrahedron 1e-9 thin",
         "v 0 0 0\nv 1 0 0\nv 0 1e-9 0\nv 0 0 1e-9\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n",
         "4000",
         refused,
         {"(the sharpest 5.73e-08 degrees, face 0)"}},
        {"a plate 1 x 1e-5 x 1 in quads",
         plate.c_str(),
         "4000",
         failed,
         {"needs more than the 2000 new points a pass may make to keep the quality angle", "ZEL_ELEMENT_LIMIT"}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string obj = ::testing::TempDir() + "surftri_thin" + std::to_string(k) + ".obj";
        std::FILE* f = std::fopen(obj.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.obj, f);
        std::fclose(f);
        // The counter goes up here, after the file name has used it, so file and shape carry the
        // same number. The cases share a scene and need different node names.
        const std::string shape = "thin" + std::to_string(k++);
        ASSERT_TRUE(h.run("hostImportObj -n " + shape + " \"" + obj + "\"").status);
        ASSERT_TRUE(h.run("createNode ZELSurfTri -n " + shape + "Tri; connectAttr " + shape + ".outMesh " + shape +
                          "Tri.inputMesh")
                        .status);
        // The limit is in place just for the pull and is removed right after it, so it cannot
        // reach the next case. No ASSERT stands in between, as its early return would leave the
        // variable set for later tests.
        if (*c.limit) ::setenv("ZEL_ELEMENT_LIMIT", c.limit, 1);
        h.clearMessages();
        EXPECT_EQ(h.pull(shape + "Tri.outputMesh"), MStatus::kSuccess);
        ::unsetenv("ZEL_ELEMENT_LIMIT");
        EXPECT_EQ(MFnMesh(h.meshObject(shape + "Tri.outputMesh")).numPolygons(), 4); // the placeholder
        const auto errors = h.messageTexts("error");
        ASSERT_EQ(errors.size(), 1u);
        // Searching backwards from position 0 can match at position 0 alone, so this is a test for
        // a prefix.
        EXPECT_EQ(errors[0].rfind(c.errorStart, 0), 0u) << errors[0];
        for (const char* part : c.errorHas) EXPECT_NE(errors[0].find(part), std::string::npos) << errors[0];
        std::remove(obj.c_str());
    }
}

// A closed n-sided prism (radius 1, height 1) as OBJ text. Its caps are fans: from the centre
// (corners of 360/n degrees there) or from one rim vertex (corners of 180/n degrees there).
std::string fanCappedPrism(int n, bool fromRim) {
    // Vertices are numbered from 1, as OBJ wants: 1 to n is the rim at z = 0 and n + 1 to 2n the
    // rim at z = 1, so adding n moves a rim vertex straight up. All faces are wound outward.
    std::string text;
    char line[96];
    for (int z = 0; z < 2; ++z)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            // Seventeen significant digits carry a double through text without change.
            std::snprintf(line, sizeof line, "v %.17g %.17g %d\n", std::cos(a), std::sin(a), z);
            text += line;
        }
    text += "v 0 0 0\nv 0 0 1\n"; // the cap centres, 2n + 1 and 2n + 2
    auto face = [&](int a, int b, int c) {
        std::snprintf(line, sizeof line, "f %d %d %d\n", a, b, c);
        text += line;
    };
    for (int i = 0; i < n; ++i) { // the side, two triangles a rim edge
        // The next rim vertex, wrapping at the end: with 24 sides, i = 23 gives j = 0 and closes
        // the ring.
        const int j = (i + 1) % n;
        face(i + 1, j + 1, n + j + 1);
        face(i + 1, n + j + 1, n + i + 1);
    }
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        if (!fromRim) {
            face(2 * n + 1, j + 1, i + 1);
            face(2 * n + 2, n + i + 1, n + j + 1);
        } else if (i >= 1 && j != 0) {
            // The fan starts at rim vertex 1, so the first and last rim edges, which contain it,
            // are skipped: their triangles would name that vertex twice. This leaves n - 2
            // triangles a cap.
            face(1, j + 1, i + 1);
            face(n + 1, n + i + 1, n + j + 1);
        }
    }
    return text;
}

// A mesh with corners under a degree is refused before any re-triangulation (it would run for
// many seconds and fail), naming the rule, the cage road that takes such a mesh and the check
// that finds it; the same prism with centre fans is re-triangulated.
TEST_F(SurfTriNode, SharpCornersAreRefusedBeforeTheRunNamingTheCageRoad) {
    struct Case {
        const char* name;
        int sides;
        bool fromRim;
        bool refused;
        const char* errorHas; // with refused
    };
    // With 240 sides each cap has 238 fan triangles, all with a corner of 180 / 240 = 0.75
    // degrees, hence 2 * 238 = 476. The side triangles have about 1.5 degrees and stay out of the
    // count.
    const Case cases[] = {
        {"240 sides, caps fanned from a rim vertex (0.75 degrees)", 240, true, true,
         "476 polygons have a corner under 1 degree (the sharpest 0.75 degrees"},
        {"24 sides, caps fanned from the centre (15 degrees)", 24, false, false, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string obj = ::testing::TempDir() + "surftri_prism" + std::to_string(k) + ".obj";
        std::FILE* f = std::fopen(obj.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(fanCappedPrism(c.sides, c.fromRim).c_str(), f);
        std::fclose(f);
        const std::string shape = "prism" + std::to_string(k++);
        ASSERT_TRUE(h.run("hostImportObj -n " + shape + " \"" + obj + "\"").status);
        ASSERT_TRUE(h.run("createNode ZELSurfTri -n " + shape + "Tri; connectAttr " + shape + ".outMesh " + shape +
                          "Tri.inputMesh; setAttr " + shape + "Tri.area 0.05")
                        .status);
        h.clearMessages();
        EXPECT_EQ(h.pull(shape + "Tri.outputMesh"), MStatus::kSuccess);
        std::remove(obj.c_str());
        const auto errors = h.messageTexts("error");
        if (!c.refused) {
            for (const auto& text : errors) ADD_FAILURE() << text;
            // The input has 2n side triangles and n in each cap, 4n in all or 96 here, so a higher
            // count shows that the mesh was refined.
            EXPECT_GT(MFnMesh(h.meshObject(shape + "Tri.outputMesh")).numPolygons(), 4 * c.sides);
            continue;
        }
        EXPECT_EQ(MFnMesh(h.meshObject(shape + "Tri.outputMesh")).numPolygons(), 4); // the placeholder
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("ZEL: SurfTri not run: ", 0), 0u) << errors[0];
        for (const char* part : {c.errorHas, "ZELAutoCage", "zelMeshVerify -w", "SMALL FACE ANGLE"})
            EXPECT_NE(errors[0].find(part), std::string::npos) << part << " in " << errors[0];
    }
}

// An area far below the model's scale would make billions of triangles: refused before the run,
// with the estimate and the way to allow more.
TEST_F(SurfTriNode, AnAreaFarBelowTheModelsScaleIsRefusedWithTheEstimate) {
    // The surface is 6 * 1000 * 1000 = 6e+06. Divided by the area of 0.001 that is 6e+09, and the
    // estimate in the message is twice as much, 1.2e+10.
    ASSERT_TRUE(h.run("polyCube -w 1000 -h 1000 -d 1000 -n box").status);
    connect("boxShape.outMesh");
    ASSERT_TRUE(h.run("setAttr surf.area 0.001").status);
    h.clearMessages();
    EXPECT_EQ(h.pull("surf.outputMesh"), MStatus::kSuccess);
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(
        anyStartsWith(errors, "ZEL: SurfTri not run: area 0.001 on a surface of 6e+06 gives about 1.2e+10 triangles"))
        << errors.front();
    EXPECT_TRUE(anyContains(errors, "ZEL_ELEMENT_LIMIT"));
    EXPECT_EQ(MFnMesh(h.meshObject("surf.outputMesh")).numPolygons(), 4);
}

// An input that already holds more triangles or points than the element limit allows is refused
// before the run (it could only fail, after minutes and gigabytes at full size); one within the
// limit runs.
TEST_F(SurfTriNode, AnInputOverTheElementLimitIsRefusedBeforeTheRun) {
    struct Case {
        const char* model; // a primitive command, named by the loop
        const char* limit; // ZEL_ELEMENT_LIMIT
        bool refused;
    };
    // The triangles are held against the limit and the points against half of it. The first cube
    // has 2 * 400 + 4 * 20 = 880 quads, so 1,760 triangles. The plane stays under 850 triangles,
    // so its 21 * 21 = 441 points alone cause the refusal.
    const Case cases[] = {
        {"polyCube -sx 20 -sy 20 -sz 1", "1000", true}, // 1,760 triangles over a limit of 1,000
        {"polyPlane -sx 20 -sy 20", "850", true},       // 800 triangles, but 441 points over 425
        {"polyCube -sx 4 -sy 4 -sz 1", "1000", false},  // 96 triangles, 50 points
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ", limit " + c.limit);
        const std::string cube = "fine" + std::to_string(k++);
        ASSERT_TRUE(h.run(std::string(c.model) + " -n " + cube).status);
        ASSERT_TRUE(h.run("createNode ZELSurfTri -n " + cube + "Tri; connectAttr " + cube + "Shape.outMesh " + cube +
                          "Tri.inputMesh")
                        .status);
        ::setenv("ZEL_ELEMENT_LIMIT", c.limit, 1);
        h.clearMessages();
        EXPECT_EQ(h.pull(cube + "Tri.outputMesh"), MStatus::kSuccess);
        ::unsetenv("ZEL_ELEMENT_LIMIT");
        const auto errors = h.messageTexts("error");
        EXPECT_EQ(errors.size(), c.refused ? 1u : 0u);
        // The count above is checked with EXPECT, which does not stop the test, so the list is
        // tested again before its first entry is used.
        if (c.refused && !errors.empty()) {
            EXPECT_TRUE(anyStartsWith(errors, "ZEL: SurfTri not run: the input mesh already has")) << errors.front();
            EXPECT_TRUE(anyContains(errors, "ZEL_ELEMENT_LIMIT"));
            EXPECT_EQ(MFnMesh(h.meshObject(cube + "Tri.outputMesh")).numPolygons(), 4); // the placeholder
        }
    }
}

// With nothing connected the pull itself fails, unlike a failed or refused run, which succeeds
// with the placeholder. The reason is given as an info message, not an error.
TEST_F(SurfTriNode, EmptyInputFailsWithItsMessage) {
    ASSERT_TRUE(h.run("createNode ZELSurfTri -n surf").status);
    h.clearMessages();
    EXPECT_NE(h.pull("surf.outputMesh"), MStatus::kSuccess);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("info"), "Input mesh for SurfTriNode is empty"));
}

} // namespace
