// The object shape node's output surface through the host: a prepared mesh bound to two rest
// tetrahedra follows a hand-made simulated state (moved, rotated, split into islands, freed by
// fracture); the binding cache is reused until an input it depends on changes.
#include "objectNodeTestSupport.h"

#include <maya/MFloatVectorArray.h>
#include <maya/MFnGeometryData.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MMatrix.h>
#include <maya/MStringArray.h>

#include <functional>
#include <sstream>

using namespace objtest;

namespace {

// Prepared surface: triangle F0 inside A, triangle F1 inside B.
const std::vector<Point> kPrepared = {{0.2, 0.2, 0.2}, {0.6, 0.2, 0.1}, {0.1, 0.6, 0.2},
                                      {0.6, 0.6, 0.6}, {0.8, 0.5, 0.7}, {0.5, 0.8, 0.7}};
// The two triangles share no vertex, so the six face vertices and the six vertices have the same
// numbering and a binding given per face vertex reads directly as one per vertex. A test that
// needs a shared vertex sets its own polygons.
const std::vector<std::vector<int>> kPolygons = {{0, 1, 2}, {3, 4, 5}};

// Top bit of a flag word: marks the face as an interior one. A word without it is a plain
// tetrahedron index on an exterior face.
constexpr uint32_t kInterior = 0x80000000u;
// Packs an interior flag word: bit 31 is the mark, bits 29 and 30 hold the face, the bits below
// hold the tetrahedron. interiorWord(1, 2) is 0x80000000 | 0x40000000 | 1 = 0xC0000001. The face
// must be 0 to 3, since 4 << 29 would land on the mark itself, and the tetrahedron must stay below
// 2^29. The work is done unsigned, and the result is a negative int.
int interiorWord(int tet, int face) {
    return static_cast<int>(kInterior | (static_cast<uint32_t>(face) << 29) | static_cast<uint32_t>(tet));
}

// State of one tetrahedron for simState: the tests vary the change flags and the island number,
// and the last two fields stay zero.
TetStateRecord record(uint32_t flags, int island) { return TetStateRecord{flags, island, 0.0f, 0}; }

// Compares the three coordinates with an absolute tolerance of 1e-5; the string names the vertex
// or case in a failure message.
void expectNear(const MPoint& got, const Point& want, const std::string& what) {
    EXPECT_NEAR(got.x, want[0], 1e-5) << what;
    EXPECT_NEAR(got.y, want[1], 1e-5) << what;
    EXPECT_NEAR(got.z, want[2], 1e-5) << what;
}

} // namespace

// Fixture for the outputSurface plug. A test sets flag words and a simulated state, calls
// compute(), then reads the result through surface() and vertex(). The prepared mesh is already in
// place, but preparedFlags and tetNodes are left to each test.
class ObjectSurface : public RockObject {
protected:
    // The base set-up has to come first because the prepared mesh is written to its rockShape
    // node. Messages are cleared last so that tests counting them start from none.
    void SetUp() override {
        RockObject::SetUp();
        setData("rockShape.preparedMeshes", meshData(kPrepared, kPolygons));
        h.clearMessages();
    }

    // Hides the base overload, hence the qualified call. The result is the compute status, with 0
    // for success.
    int compute() { return RockObject::compute("outputSurface"); }
    // Values of an array attribute.
    size_t arraySize(const std::string& plug) {
        // Counts the blank-separated words of the attribute's printed value, so an empty array
        // gives 0.
        std::istringstream in(get(plug));
        size_t n = 0;
        for (std::string w; in >> w;) ++n;
        return n;
    }
    // Fetches the output mesh again on each call, so a result read after a new compute is not
    // taken from an earlier mesh object.
    MFnMesh surface() { return MFnMesh(h.meshObject("rockShape.outputSurface")); }
    MPoint vertex(int v) {
        MPoint p;
        surface().getPoint(v, p);
        return p;
    }
    // Vertices of the output after a successful compute.
    void expectVertices(const Motion& motion, const std::vector<int>& tetOfVertex, const std::string& what) {
        // A fatal assertion in a helper leaves just the helper, so the calling test goes on to its
        // next statement after a failure here.
        ASSERT_EQ(compute(), 0) << what;
        MFnMesh out = surface();
        ASSERT_EQ(out.numVertices(), 6) << what;
        // Each expected position is the rest position carried by the motion of the tetrahedron
        // listed for that vertex.
        for (int v = 0; v < 6; ++v)
            expectNear(vertex(v), motion(tetOfVertex[static_cast<size_t>(v)], kPrepared[static_cast<size_t>(v)]),
                       what + " vertex " + std::to_string(v));
    }
};

TEST_F(ObjectSurface, VerticesAndNormalsFollowTheirTetrahedraIntoTheShapesObjectSpace) {
    setInts("rockShape.preparedFlags", {kA, kA, kA, kB, kB, kB});
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    expectVertices(turnAndShift, {kA, kA, kA, kB, kB, kB}, "turned");

    // The normals are compared with those of the prepared mesh, not with constants. The motion's
    // shift must have no effect on them, so the expected values contain the turn alone.
    MFnMesh prepared(h.meshObject("rockShape.preparedMeshes"));
    MFnMesh out = surface();
    ASSERT_EQ(out.numPolygons(), 2);
    for (int p = 0; p < 2; ++p) {
        MFloatVectorArray rest, moved;
        prepared.getFaceVertexNormals(p, rest);
        out.getFaceVertexNormals(p, moved);
        ASSERT_EQ(moved.length(), 3u);
        for (unsigned k = 0; k < 3; ++k) { // the quarter turn: (x, y, z) -> (-y, x, z)
            EXPECT_NEAR(moved[k].x, -rest[k].y, 1e-5);
            EXPECT_NEAR(moved[k].y, rest[k].x, 1e-5);
            EXPECT_NEAR(moved[k].z, rest[k].z, 1e-5);
        }
    }

    // Moving the shape's transform leaves the surface where the simulation put it in the world.
    ASSERT_TRUE(
        h.run("setAttr rock.translate 1 2 3; setAttr rock.rotate 90 0 0; dgdirty rockShape.outputSurface").status);
    ASSERT_EQ(compute(), 0);
    // The attribute prints sixteen numbers row by row. Points are row vectors here, so a point
    // goes to world space as point * matrix.
    std::istringstream words(h.run("getAttr rockShape.worldMatrix[0]").text());
    MMatrix world;
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned c = 0; c < 4; ++c) words >> world[r][c];
    // With an identity matrix, object and world space would coincide and the checks below would
    // pass without showing that the transform is undone.
    ASSERT_NE(world, MMatrix());
    for (int v = 0; v < 6; ++v) {
        const MPoint back = vertex(v) * world;
        // Tetrahedron 0 is passed for vertices bound to B as well; this motion carries both
        // tetrahedra alike.
        expectNear(back, turnAndShift(0, kPrepared[static_cast<size_t>(v)]), "world " + std::to_string(v));
    }
    MFloatVectorArray rest, moved;
    prepared.getFaceVertexNormals(0, rest);
    surface().getFaceVertexNormals(0, moved);
    // Normals go to world space by the inverse transpose, the rule that keeps them perpendicular
    // to the surface. For the pure rotation used here it equals the rotation itself.
    const MVector worldNormal = MVector(moved[0].x, moved[0].y, moved[0].z) * world.inverse().transpose();
    EXPECT_NEAR(worldNormal.x, -rest[0].y, 1e-5);
    EXPECT_NEAR(worldNormal.y, rest[0].x, 1e-5);
    EXPECT_NEAR(worldNormal.z, rest[0].z, 1e-5);
}

TEST_F(ObjectSurface, BindingCacheIsReusedUntilAnInputItDependsOnChanges) {
    // Vertex 0 is used by both polygons: the later face vertex (in B) binds it.
    setData("rockShape.preparedMeshes", meshData(kPrepared, {{0, 1, 2}, {3, 4, 0}}));
    setInts("rockShape.preparedFlags", {kA, kA, kA, kB, kB, kB});
    const Point up{0, 0, 2};
    setDoubles("rockShape.tetNodes", simState(shiftPerTet({0, 0, 0}, up)));
    ASSERT_EQ(compute(), 0);
    // One entry per vertex: vertex 0 was bound to A by the first polygon and then to B by the
    // second, so it holds 1. Vertices 1 and 2 hold A, 3 and 4 hold B, and vertex 5, which no
    // polygon uses, keeps 0.
    EXPECT_EQ(get("rockShape.tets1Cache"), "1 0 0 1 1 0");
    EXPECT_EQ(get("rockShape.flags2Cache"), "");
    EXPECT_EQ(arraySize("rockShape.nbaryCoords"), 24u);

    // Weights that put every vertex on corner 0 of its tetrahedron, of the right shape: a frame
    // that only changes tetNodes uses them as they are.
    std::vector<double> corner0(24, 0.0);
    // Four weights per vertex, here 1 0 0 0. They are deliberately wrong for these points, so the
    // output reveals whether the cache was used or rebuilt.
    for (size_t v = 0; v < 6; ++v) corner0[4 * v] = 1.0;
    setDoubles("rockShape.baryCoords", corner0);
    setDoubles("rockShape.tetNodes", simState(shiftPerTet(up, up)));
    ASSERT_EQ(compute(), 0);
    // Corner 0 of A rests at the origin and is lifted by 2. Had the weights been recomputed,
    // vertex 1 would be at (0.6, 0.2, 2.1) instead.
    expectNear(vertex(1), {0, 0, 2}, "cached A corner 0");
    expectNear(vertex(0), {1, 0, 2}, "cached B corner 0");

    // showInnerFaces is part of the validity test although bindings do not depend on it.
    ASSERT_TRUE(h.run("setAttr rockShape.showInnerFaces 1").status);
    // The changed setting forces new bindings, which replaces the planted weights: the vertices
    // return to their rest positions plus 2 in z. The loop stops before vertex 5 because no
    // polygon binds it.
    ASSERT_EQ(compute(), 0);
    for (int v = 0; v < 5; ++v)
        expectNear(vertex(v),
                   {kPrepared[static_cast<size_t>(v)][0], kPrepared[static_cast<size_t>(v)][1],
                    kPrepared[static_cast<size_t>(v)][2] + 2},
                   "rebuilt");

    // Cached arrays that do not fit the prepared mesh are never used.
    setDoubles("rockShape.baryCoords", {0.5, 0.5});
    // This array has a fitting length but names vertex 9 in a mesh of six, while the weights are
    // two numbers instead of 24. Using either would read the wrong data or go out of range.
    setInts("rockShape.faceVerticesCache", {9, 9, 9, 9, 9, 9});
    ASSERT_EQ(compute(), 0);
    for (int v = 0; v < 5; ++v)
        expectNear(vertex(v),
                   {kPrepared[static_cast<size_t>(v)][0], kPrepared[static_cast<size_t>(v)][1],
                    kPrepared[static_cast<size_t>(v)][2] + 2},
                   "refit");
    EXPECT_EQ(arraySize("rockShape.baryCoords"), 24u);
}

// The words per face vertex come from dividing the lengths and dropping the rest: 9 / 6 = 1. The
// three extra words are ignored.
TEST_F(ObjectSurface, FlagsOfOneAndAHalfWordsUseTheFirstWordsAndRebuildEveryTime) {
    // Nine words for six face vertices count as one word each; the lengths never match the
    // caches, so no evaluation trusts them.
    setInts("rockShape.preparedFlags", {kA, kA, kA, kB, kB, kB, kA, kA, kA});
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    expectVertices(turnAndShift, {kA, kA, kA, kB, kB, kB}, "first");
    EXPECT_EQ(get("rockShape.flags1Cache"), "0 0 0 1 1 1");
    // Equal weights would pull each vertex to the centre of its tetrahedron. The check after the
    // next state therefore fails if these planted values are used.
    setDoubles("rockShape.baryCoords", std::vector<double>(24, 0.25));
    const Motion lifted = shiftPerTet({0, 0, 1}, {0, 0, 1});
    setDoubles("rockShape.tetNodes", simState(lifted));
    expectVertices(lifted, {kA, kA, kA, kB, kB, kB}, "rebuilt");
}

// F1 is marked as lying on face 2 of B, so its visibility depends on B's flags and showInnerFaces,
// while the exterior F0 is kept in every case.
TEST_F(ObjectSurface, OneWordInteriorFaceShowsOnlyOnceItsTetrahedronFaceIsFreed) {
    setInts("rockShape.preparedFlags", {kA, kA, kA, interiorWord(kB, 2), interiorWord(kB, 2), interiorWord(kB, 2)});
    struct Case {
        uint32_t flagsOfB;
        bool showInner;
        int polygons;
    };
    // Bit 2 stands for face 2 and reveals F1; bit 1 belongs to another face and 0x10 lies outside
    // the four face bits, so neither does. The last case shows F1 with no flag set, through
    // showInnerFaces.
    const Case cases[] = {
        {0, false, 1}, {1u << 2, false, 2}, {1u << 1, false, 1}, {0x10, false, 1}, {0, true, 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("setAttr rockShape.showInnerFaces ") + (c.showInner ? "1" : "0")).status);
        setDoubles("rockShape.tetNodes", simState(turnAndShift, {record(0, 0), record(c.flagsOfB, 0)}));
        ASSERT_EQ(compute(), 0) << c.flagsOfB;
        MFnMesh out = surface();
        EXPECT_EQ(out.numPolygons(), c.polygons) << c.flagsOfB << " " << c.showInner;
        EXPECT_EQ(out.numVertices(), 6); // vertices of dropped polygons stay, skinned
        expectNear(vertex(4), turnAndShift(kB, kPrepared[4]), "hidden vertex");
    }
}

// With twelve words for six face vertices, the words alternate between first and second binding.
// The second is followed while both tetrahedra are unchanged, share an island and the object does
// not start splintered; otherwise the first is.
TEST_F(ObjectSurface, TwoWordsFollowTheSecondTetrahedronUntilFractureOrIslandsSeparateThem) {
    // F0: interior face of A, second binding B; F1: B with second binding A.
    setInts("rockShape.preparedFlags",
            {interiorWord(kA, 0), kB, interiorWord(kA, 0), kB, interiorWord(kA, 0), kB, kB, kA, kB, kA, kB, kA});
    // A moves along x and B along y, so a vertex's position tells which of the two it followed.
    const Motion apart = shiftPerTet({1, 0, 0}, {0, 1, 0});
    struct Case {
        const char* what;
        TetStateRecord a, b;
        bool splintered;
        int polygons;
        // Expected tetrahedron for each of the six vertices, compared even where the polygon using
        // them is dropped.
        std::vector<int> follows;
    };
    // F1 is exterior and stays in each case; the count tells whether the interior F0 appears.
    // Separate islands switch the binding but leave F0 hidden (1 polygon), whereas a changed
    // neighbour, a freed face 0 of A or startSplintered also shows it (2 polygons). Here 0x10 on B
    // is enough, because B is the second tetrahedron of F0.
    const Case cases[] = {
        {"intact, one island", record(0, 3), record(0, 3), false, 1, {kB, kB, kB, kA, kA, kA}},
        {"two islands", record(0, 1), record(0, 2), false, 1, {kA, kA, kA, kB, kB, kB}},
        {"B changed", record(0, 3), record(0x10, 3), false, 2, {kA, kA, kA, kB, kB, kB}},
        {"A face freed", record(1, 3), record(0, 3), false, 2, {kA, kA, kA, kB, kB, kB}},
        {"start splintered", record(0, 3), record(0, 3), true, 2, {kA, kA, kA, kB, kB, kB}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run(std::string("setAttr rockShape.startSplintered ") + (c.splintered ? "1" : "0")).status);
        setDoubles("rockShape.tetNodes", simState(apart, {c.a, c.b}));
        expectVertices(apart, c.follows, c.what);
        EXPECT_EQ(surface().numPolygons(), c.polygons) << c.what;
    }
    EXPECT_EQ(arraySize("rockShape.tets2Cache"), 6u);

    // Switching to one word per face vertex empties the second-binding caches.
    setInts("rockShape.preparedFlags", {kA, kA, kA, kB, kB, kB});
    // The second-binding arrays must be emptied, not left at their old six entries, or they would
    // describe a layout that the flags no longer have.
    ASSERT_EQ(compute(), 0);
    EXPECT_EQ(get("rockShape.flags2Cache"), "");
    EXPECT_EQ(get("rockShape.tets2Cache"), "");
}

TEST_F(ObjectSurface, SecondTetrahedronPastTheStateIsReportedAndTheFaceFollowsTheFirst) {
    // B's record is missing from a one-tetrahedron state: vertices need it and fail, so bind
    // every vertex to A and only the face vertices' second words to B.
    setData("rockShape.preparedMeshes", meshData(kPrepared, {{0, 1, 2}, {3, 4, 5}}));
    setInts("rockShape.preparedFlags", {kA, kA, kA, kA, kA, kA, kA, kA, kA, kA, kA, kA});
    setDoubles("rockShape.tetNodes", simState(turnAndShift, {}, 1));
    // This evaluation succeeds because both words name A, the one tetrahedron in the state. It
    // also fills the caches that the next step alters.
    ASSERT_EQ(compute(), 0);
    // The bad index goes into the cache and not into preparedFlags. The inputs are unchanged, so
    // the cache still passes as valid and the index reaches the evaluation.
    setInts("rockShape.flags2Cache", {kB, kB, kB, kB, kB, kB});
    ASSERT_TRUE(h.run("dgdirty rockShape.outputSurface").status);
    h.clearMessages();
    ASSERT_EQ(compute(), 0);
    // One message per face vertex: 2 triangles * 3 = 6. Index 1 is past the end because the state
    // holds one tetrahedron. The evaluation still succeeds and keeps both polygons.
    EXPECT_EQ(h.messageTexts("info").size(), 6u);
    EXPECT_EQ(h.messageTexts("info").front(), "BAD INDEX tetindex1 0 tetindex2 1 numTets 1");
    EXPECT_EQ(surface().numPolygons(), 2);
}

// Each case starts from a good output, spoils one input and checks the status, the messages, the
// dirty state and that the old surface is still there.
TEST_F(ObjectSurface, FailuresKeepTheOutputAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void()> change;
        int status;
        std::vector<std::string> infos, errors;
        // Whether the output plug counts as clean afterwards, even when the compute returned an
        // error.
        bool clean;
    };
    // Eighteen words for six face vertices make three per face vertex, while the layouts in use
    // have one or two.
    const auto three = std::vector<int>(18, kA);
    // The state with 13 numbers is shorter than the 14 that one tetrahedron takes, so it counts as
    // no simulation: status 0, no message and an unchanged surface. A state with one whole
    // tetrahedron is an error instead, because the rest mesh has two.
    const Case cases[] = {
        {"three words",
         [&] { setInts("rockShape.preparedFlags", three); },
         1,
         {"ZEL object compute return error"},
         {},
         true},
        {"unknown rest tetrahedron",
         [] {
             // The rest mesh has tetrahedra 0 and 1, so index 7 cannot be bound.
             setInts("rockShape.preparedFlags", {kA, kA, kA, 7, 7, 7});
         },
         1,
         {"ZEL object compute return error"},
         {},
         true},
        {"fewer simulated tetrahedra",
         [] { setDoubles("rockShape.tetNodes", simState(turnAndShift, {}, 1)); },
         1,
         {},
         {"ZEL: inconsistent data, not enough simulated tetrahedra for outputSurface"},
         true},
        {"no simulation yet", [] { setDoubles("rockShape.tetNodes", std::vector<double>(13, 0.0)); }, 0, {}, {}, true},
        {"rest mesh not tetrahedra",
         [] {
             // The rest mesh must hold four triangles per tetrahedron; two triangles cannot be
             // read back as one.
             setData("rockShape.modelTetMesh", meshData(kRest, {{0, 1, 2}, {0, 2, 3}}));
         },
         1,
         {},
         {"ZEL: reverseAsPolyMesh() failed for outputSurface"},
         true},
        {"rest mesh without points",
         [] { setData("rockShape.modelTetMesh", meshData({}, {})); },
         1,
         {"ZEL object compute return error, tetmesh doesn't have any point"},
         {},
         true},
        {"prepared mesh without points",
         [] { setData("rockShape.preparedMeshes", meshData({}, {})); },
         1,
         {"ZEL object compute return error, zero point in prepared mesh"},
         {},
         true},
    };
    for (const Case& c : cases) {
        // All four inputs are restored in each round because the previous case left one of them
        // broken.
        setData("rockShape.modelTetMesh", tetMeshData(kRest, kTets));
        setData("rockShape.preparedMeshes", meshData(kPrepared, kPolygons));
        setInts("rockShape.preparedFlags", {kA, kA, kA, kB, kB, kB});
        setDoubles("rockShape.tetNodes", simState(turnAndShift));
        ASSERT_EQ(compute(), 0) << c.what;
        // Vertex 3 stands for the whole surface; it is later compared exactly, since a kept output
        // must not differ even by rounding.
        const MPoint before = vertex(3);
        c.change();
        h.clearMessages();
        EXPECT_EQ(compute(), c.status) << c.what;
        EXPECT_EQ(h.messageTexts("info"), c.infos) << c.what;
        EXPECT_EQ(h.messageTexts("error"), c.errors) << c.what;
        EXPECT_EQ(h.run("isDirty rockShape.outputSurface").text(), c.clean ? "0" : "1") << c.what;
        EXPECT_EQ(vertex(3), before) << c.what;
        // Selects the cases that fail while the bindings are built. Their flags1Cache must be
        // empty so that half-built bindings are not taken as valid later.
        if (c.status != 0 && c.infos == std::vector<std::string>{"ZEL object compute return error"}) {
            EXPECT_EQ(get("rockShape.flags1Cache"), "") << c.what; // the next evaluation rebuilds
        }
    }

    ASSERT_TRUE(h.run("createNode ZELObject -n bare").status);
    h.clearMessages();
    EXPECT_NE(h.run("hostCompute bare.outputSurface").text(), "0");
    EXPECT_EQ(h.messageTexts("error"),
              std::vector<std::string>{"ZEL: can't read prepared mesh in object node. Make sure that the ZEL "
                                       "Object is not in the \"Wait on Update\" state"});
    // The same cause on the next frames is not repeated.
    for (int frame = 0; frame < 3; ++frame) EXPECT_NE(h.run("hostCompute bare.outputSurface").text(), "0");
    // Messages were last cleared before the first of these four evaluations, so a count of one
    // shows that the three later ones added nothing.
    EXPECT_EQ(h.messageTexts("error").size(), 1u);
}

TEST_F(ObjectSurface, FirstUVSetAndFaceGroupsCarryOverToTheKeptPolygons) {
    MObject prepared = meshData(kPrepared, kPolygons);
    MFnMesh fn(prepared);
    MFloatArray u, v;
    for (int k = 0; k < 6; ++k) {
        u.append(0.1f * static_cast<float>(k));
        v.append(1.0f - 0.1f * static_cast<float>(k));
    }
    MIntArray counts(2, 3), ids;
    // The ids run backwards, 5 4 3 for F0 and 2 1 0 for F1, so a copy that confused UV ids with
    // face vertex numbers would be noticed.
    for (int k = 0; k < 6; ++k) ids.append(5 - k);
    ASSERT_TRUE(fn.setUVs(u, v));
    ASSERT_TRUE(fn.assignUVs(counts, ids));
    // The second set has u and v exchanged; had it been carried over in place of the first, the UV
    // comparison below would fail.
    const MString second = fn.createUVSetWithName("second");
    ASSERT_TRUE(fn.setUVs(v, u, &second));
    ASSERT_TRUE(fn.assignUVs(counts, ids, &second));
    MFnGeometryData groups(prepared);
    // Group 7 gets polygon 0 and group 5 polygon 1. The ids are not in ascending order, so the
    // check on the output also shows that the order of the groups is kept.
    for (auto [id, polygon] : {std::pair<unsigned, int>{7, 0}, std::pair<unsigned, int>{5, 1}}) {
        MObject comp = MFnSingleIndexedComponent().create(MFn::kMeshPolygonComponent);
        MFnSingleIndexedComponent(comp).addElement(polygon);
        ASSERT_TRUE(groups.addObjectGroup(id));
        ASSERT_TRUE(groups.addObjectGroupComponent(id, comp));
    }
    setData("rockShape.preparedMeshes", prepared);
    // F0 is an interior face of an intact tetrahedron and is dropped; F1 becomes polygon 0.
    setInts("rockShape.preparedFlags", {interiorWord(kA, 1), interiorWord(kA, 1), interiorWord(kA, 1), kB, kB, kB});
    setDoubles("rockShape.tetNodes", simState(turnAndShift));
    ASSERT_EQ(compute(), 0);

    MObject outData = h.meshObject("rockShape.outputSurface");
    MFnMesh out(outData);
    ASSERT_EQ(out.numPolygons(), 1);
    EXPECT_EQ(out.numUVSets(), 1);
    MFloatArray ou, ov;
    out.getUVs(ou, ov);
    // The UV table is copied whole, including entries 3 to 5, which served just the dropped
    // polygon. The ids therefore need no renumbering, and F1 keeps 2 1 0.
    EXPECT_EQ(ou.items(), u.items());
    MIntArray outCounts, outIds;
    out.getAssignedUVs(outCounts, outIds);
    EXPECT_EQ(outCounts.items(), std::vector<int>{3});
    EXPECT_EQ(outIds.items(), (std::vector<int>{2, 1, 0}));

    MFnGeometryData outGroups(outData);
    ASSERT_EQ(outGroups.objectGroupCount(), 2u);
    EXPECT_EQ(outGroups.objectGroup(0), 7u);
    EXPECT_EQ(outGroups.objectGroup(1), 5u);
    // A group whose polygons were all dropped stays on the output with an empty component.
    EXPECT_EQ(MFnSingleIndexedComponent(outGroups.objectGroupComponent(7)).elementCount(), 0);
    MIntArray elements;
    MFnSingleIndexedComponent(outGroups.objectGroupComponent(5)).getElements(elements);
    // The component holds output numbering: prepared polygon 1 became polygon 0 when F0 was
    // dropped.
    EXPECT_EQ(elements.items(), std::vector<int>{0});
}

// The bindings come from the tools here, so the test does not know which tetrahedron holds which
// vertex. A rigid lift makes that irrelevant: whichever one is bound, the vertex must end 3
// higher.
TEST_F(ObjectSurface, PreparedCubeFollowsItsNetgenCageThroughTheWholeToolChain) {
    // A render cube of side 1 prepared against a tetrahedral cage of side 2, as a user wires it.
    ASSERT_TRUE(h.run("polyCube -w 1 -h 1 -d 1 -n render; polyCube -w 2 -h 2 -d 2 -n outer; "
                      "createNode ZELSurfTri -n surf; connectAttr outerShape.outMesh surf.inputMesh; "
                      "createNode ZELNetgen -n net; setAttr net.height 0.7; connectAttr surf.outputMesh net.triMesh; "
                      "createNode ZELPrepMesh -n prep; connectAttr renderShape.outMesh prep.inputMesh; "
                      "connectAttr net.tetMesh prep.tetMesh; connectAttr net.tetMesh rockShape.modelTetMesh; "
                      "connectAttr prep.outputMesh rockShape.preparedMeshes; connectAttr prep.outputFlags "
                      "rockShape.preparedFlags")
                    .status);
    // The cage's tetrahedra at rest, lifted by 3 as one rigid body.
    MFnMesh cage(h.meshObject("net.tetMesh"));
    ASSERT_GT(cage.numPolygons(), 0);
    // Each tetrahedron takes 14 numbers. The corner coordinates, 12 per tetrahedron, come first
    // for the whole cage, and the remaining 2 per tetrahedron follow as its state. Zeros there
    // mean unchanged and in island 0.
    std::vector<double> state(14 * static_cast<size_t>(cage.numPolygons() / 4), 0.0);
    MIntArray first, second;
    for (int t = 0; t < cage.numPolygons() / 4; ++t) {
        cage.getPolygonVertices(4 * t, first);
        cage.getPolygonVertices(4 * t + 1, second);
        // Four consecutive triangles form one tetrahedron. The first gives three corners and the
        // last vertex of the second gives the fourth; the order must match the one the node uses
        // for the rest mesh.
        const int nodes[4] = {first[0], first[1], first[2], second[2]};
        for (int c = 0; c < 4; ++c) {
            MPoint p;
            cage.getPoint(nodes[c], p);
            // For tetrahedron 1 and corner 2 this is 12 + 6 = 18, so its x, y and z go to 18, 19
            // and 20.
            const size_t at = 12 * static_cast<size_t>(t) + 3 * static_cast<size_t>(c);
            state[at] = p.x;
            state[at + 1] = p.y;
            state[at + 2] = p.z + 3.0;
        }
    }
    setDoubles("rockShape.tetNodes", state);
    ASSERT_EQ(compute(), 0);
    for (const auto& text : h.messageTexts("error")) ADD_FAILURE() << text;

    MFnMesh prepared(h.meshObject("prep.outputMesh"));
    MFnMesh out = surface();
    ASSERT_EQ(out.numVertices(), prepared.numVertices());
    EXPECT_EQ(out.numPolygons(), prepared.numPolygons()); // a closed render surface has no interior face
    for (int v = 0; v < prepared.numVertices(); ++v) {
        MPoint rest;
        prepared.getPoint(v, rest);
        expectNear(vertex(v), {rest.x, rest.y, rest.z + 3.0}, "vertex " + std::to_string(v));
    }
}
