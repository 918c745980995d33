/*
 * Unit tests for splinterSurface, driven by small meshes held in memory. A MeshData is loaded into
 * an applicationMesh, buildFromApplicationMesh turns that into vertices, edges and faces, and the
 * tests then inspect or edit these public arrays directly. The conversion tests go on through
 * toApplicationMesh and compare the resulting mesh with the input. Error messages are part of what
 * is checked, so the build and convert helpers capture stdout around the call they wrap. Tests
 * share no surface, but many depend on the numbering that the build gives to vertices, edges and
 * faces.
 */
#include "splinterSurface.h"

#include "surfaceFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::MeshData;

// Return code of a build together with what it printed, so a test can check both from one call.
struct Built {
    int result = 0;
    std::string out;
};

// Loads the fixture, then builds the surface with stdout captured. A fixture that fails to load
// gives -99, which cannot be mistaken for the 0 or -1 the tests expect from the build itself.
// Googletest allows one stdout capture at a time, so do not call this while another capture is
// open.
Built build(splinterSurface& s, const MeshData& d) {
    applicationMesh m;
    Built b;
    if (d.load(m) != 0) {
        b.result = -99;
        return b;
    }
    testing::internal::CaptureStdout();
    b.result = s.buildFromApplicationMesh(m);
    b.out = testing::internal::GetCapturedStdout();
    return b;
}

// Makes a mesh in which each run of three indices is one face: six indices give counts {3, 3}.
// Normals, UVs, colours and groups keep their MeshData defaults.
MeshData triangles(std::vector<double> pts, std::vector<int> idx) {
    MeshData d;
    d.points = std::move(pts);
    d.indices = std::move(idx);
    d.counts.assign(d.indices.size() / 3, 3);
    return d;
}

// The unit square as two triangles sharing the edge 1-2, both counter-clockwise about +z.
MeshData twoTriangles() { return triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3}); }

// The edge from vertex a to vertex b, or -1.
int edgeBetween(const splinterSurface& s, int a, int b) {
    // The ends are compared in stored order, so callers pass vertexA first: in the two-triangle
    // mesh (1, 2) finds the shared edge and (2, 1) gives -1. If parallel edges exist, the lowest
    // index wins.
    for (int e = 0; e < s.edgeCount; ++e)
        if (s.edges[e].vertexA == a && s.edges[e].vertexB == b) return e;
    return -1;
}

// Pins the numbering other tests lean on. Both edges at vertex 0 come before edge 1-2, and among
// those two, 0-2 precedes 0-1.
TEST(SplinterSurface, TriangleEdgesAreNumberedBySmallerVertex) {
    splinterSurface s;
    ASSERT_EQ(build(s, triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})).result, 0);
    ASSERT_EQ(s.edgeCount, 3);
    const int expected[3][2] = {{0, 2}, {0, 1}, {1, 2}};
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(s.edges[e].vertexA, expected[e][0]) << e;
        EXPECT_EQ(s.edges[e].vertexB, expected[e][1]) << e;
        EXPECT_EQ(s.edges[e].faceCount, 1);
        EXPECT_EQ(s.edges[e].faces[0], 0);
        EXPECT_EQ(s.edges[e].faceMirror[0], 0);
        // Each use's records sit at the edge's ends, first at vertexA.
        EXPECT_EQ(s.edges[e].uses[0].corner[0].vertex, expected[e][0]);
        EXPECT_EQ(s.edges[e].uses[0].corner[1].vertex, expected[e][1]);
    }
    EXPECT_EQ(s.faces[0].edgeCount, 3);
    // Before faceLoop runs, the face lists its edges in creation order 0, 1, 2. The checks after
    // the call depend on this starting state.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.faces[0].edges[k], k);
    int loop[4];
    EXPECT_EQ(s.faceLoop(0, loop), 3);
    EXPECT_EQ(loop[0], 0);
    EXPECT_EQ(loop[1], 2);
    EXPECT_EQ(loop[2], 1);
    // faceLoop also reorders the face's own edge list to follow the loop. The vertices 0, 2, 1 are
    // joined by edges 0-2, 1-2 and 0-1, so the list changes from 0, 1, 2 to 0, 2, 1. Code that
    // holds a position in that list must not keep it across the call.
    EXPECT_EQ(s.faces[0].edges[1], 2);
    EXPECT_EQ(s.faces[0].edges[2], 1);
    EXPECT_FALSE(s.faceIsOpen(0));
    EXPECT_NEAR(s.faces[0].normal[2], 1, 1e-15);
    // No normals given: no normal array, every corner's normal index 0.
    EXPECT_EQ(s.normals, nullptr);
    EXPECT_EQ(s.edges[0].uses[0].corner[0].normalIndex, 0);
    EXPECT_EQ(s.faces[0].shell, 0);
}

// Slot 0 of a shared edge belongs to face 1, not face 0, so code that reads faces[0] gets the
// later face. Two faces joined by an edge also end up in the same shell.
TEST(SplinterSurface, SharedEdgeListsTheLaterFaceFirst) {
    splinterSurface s;
    ASSERT_EQ(build(s, twoTriangles()).result, 0);
    const int shared = edgeBetween(s, 1, 2);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(s.edges[shared].faceCount, 2);
    EXPECT_EQ(s.edges[shared].faces[0], 1);
    EXPECT_EQ(s.edges[shared].faces[1], 0);
    EXPECT_EQ(s.faces[0].shell, s.faces[1].shell);
}

// The loop is cyclic and directed: 9->3 counts because the last entry connects back to the first,
// while 3->9 runs against the loop. Vertex 4 is not in the loop at all.
TEST(SplinterSurface, LoopHasDirectedEdge) {
    const int loop[] = {3, 7, 9};
    struct {
        int a, b;
        bool result;
    } cases[] = {{9, 3, true}, {3, 9, false}, {3, 7, true}, {4, 7, false}, {7, 9, true}};
    for (const auto& c : cases)
        EXPECT_EQ(splinterSurface::loopHasDirectedEdge(c.a, c.b, loop, 3), c.result) << c.a << "->" << c.b;
}

struct BadMeshCase {
    const char* what;
    MeshData mesh;
};

// Takes the mesh by value, so each edit works on its own copy and the shared quad box stays intact
// for the next case. The edit is a plain function pointer, so the lambdas passed here cannot
// capture.
MeshData withEdit(MeshData d, void (*edit)(MeshData&)) {
    edit(d);
    return d;
}

TEST(SplinterSurface, BadMeshesFailWithTheConversionMessage) {
    const MeshData quad =
        fixtures::boxMesh(std::array<double, 3>{0, 0, 0}.data(), std::array<double, 3>{1, 1, 1}.data(), true, 1, 1);
    // The out-of-range values sit just past the end where possible: the box has 8 vertices, 6
    // normals and 24 UVs, so 8, 6 and 24 are the first invalid indices. The face without vertices
    // also gets a group entry, which keeps counts and groups equally long and leaves the zero
    // count as the only defect.
    const BadMeshCase cases[] = {
        {"repeated vertex 4 4 5", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 2, 3, 3, 3}, {4, 4, 5})},
        {"last equals first", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 0})},
        {"vertex index past the points", withEdit(quad, [](MeshData& d) { d.indices[5] = 8; })},
        {"negative vertex index", withEdit(quad, [](MeshData& d) { d.indices[0] = -1; })},
        {"normal index past the normals", withEdit(quad, [](MeshData& d) { d.normalIndices[3] = 6; })},
        {"uv index past the set", withEdit(quad, [](MeshData& d) { d.uvSets[0].indices[7] = 24; })},
        {"uv set shorter than the face vertices", withEdit(quad, [](MeshData& d) { d.uvSets[0].indices.pop_back(); })},
        {"colour index negative", withEdit(quad, [](MeshData& d) { d.colorSets[0].indices[2] = -3; })},
        {"face without vertices", withEdit(quad,
                                           [](MeshData& d) {
                                               d.counts.push_back(0);
                                               d.groups.push_back(0);
                                           })},
    };
    for (const auto& c : cases) {
        splinterSurface s;
        const Built b = build(s, c.mesh);
        EXPECT_EQ(b.result, -1) << c.what;
        EXPECT_EQ(b.out, "bad application mesh conversion\n") << c.what;
        // A failed build must leave the surface empty, not partly filled.
        EXPECT_EQ(s.vertexCount, 0) << c.what;
    }
}

TEST(SplinterSurface, CopyIsDeepAndIndependent) {
    splinterSurface src;
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    ASSERT_EQ(build(src, fixtures::boxMesh(lo, hi, true, 1, 1)).result, 0);
    // Both counters are set to non-zero values so the copy shows which one it carries over
    // (openingCounter) and which one it restarts at zero (visitStamp).
    src.openingCounter = 5;
    src.visitStamp = 9;
    splinterSurface c;
    ASSERT_EQ(c.copy(src), 0);
    EXPECT_NE(c.tessellator, nullptr);
    EXPECT_NE(c.tessellator, src.tessellator);
    EXPECT_EQ(c.visitStamp, 0u);
    EXPECT_EQ(c.openingCounter, 5u);
    ASSERT_EQ(c.edgeCount, src.edgeCount);
    EXPECT_NE(c.edges[0].faces, src.edges[0].faces);
    EXPECT_NE(c.faces[0].edges, src.faces[0].edges);
    // The copy allocates just what is in use, so spare capacity in the source is not reproduced.
    EXPECT_EQ(c.faces[0].edgeCapacity, c.faces[0].edgeCount);
    EXPECT_EQ(c.uvCounts[0], 24);
    EXPECT_EQ(c.uvCapacities[0], 24);

    // One write into each kind of owned array, nested ones included. If the copy shared any of
    // these with the source, the matching check below would see the new value. It also guards
    // against a double free, since both surfaces release their arrays.
    c.vertices[0].x = 42;
    c.edges[0].faces[0] = 3;
    c.edges[0].uses[0].corner[0].uvIndices[0] = 17;
    c.faces[0].edges[0] = 11;
    c.uvs[0][0].u = -5;
    c.colors[0][0].r = -5;
    c.normals[0].x = -5;
    c.appendVertex(1, 2, 3);
    EXPECT_EQ(src.vertices[0].x, 0);
    EXPECT_NE(src.edges[0].faces[0], 3);
    EXPECT_NE(src.edges[0].uses[0].corner[0].uvIndices[0], 17);
    EXPECT_NE(src.faces[0].edges[0], 11);
    EXPECT_NE(src.uvs[0][0].u, -5);
    EXPECT_NE(src.colors[0][0].r, -5);
    EXPECT_NE(src.normals[0].x, -5);
    EXPECT_EQ(src.vertexCount, 8);
    c.destroy();
    c.destroy(); // idempotent
    EXPECT_EQ(c.tessellator, nullptr);
}

TEST(SplinterSurface, OrientationFromNormalsAndNeighbours) {
    splinterSurface s;
    ASSERT_EQ(build(s, twoTriangles()).result, 0);
    // Face 0 is 0, 1, 2 and face 1 is 2, 1, 3, so their shared edge runs 1->2 in one and 2->1 in
    // the other. The third argument is the face.
    EXPECT_TRUE(s.runsCounterClockwise(0, 1, 0));
    EXPECT_FALSE(s.runsCounterClockwise(1, 0, 0));
    EXPECT_TRUE(s.runsCounterClockwise(2, 1, 1));
    // Without a usable normal the neighbour decides: face 0 still runs 0 -> 1 counter-clockwise.
    s.faces[0].normal[0] = 2;
    // Face 1 still has its normal and runs 2->1 counter-clockwise, so face 0 must run the shared
    // edge 1->2, which makes 0->1 counter-clockwise too.
    EXPECT_TRUE(s.runsCounterClockwise(0, 1, 0));
    EXPECT_FALSE(s.runsCounterClockwise(1, 0, 0));
    // A reversed stored normal flips the answer.
    s.faces[0].normal[0] = 0;
    s.faces[0].normal[2] = -1;
    EXPECT_FALSE(s.runsCounterClockwise(0, 1, 0));
}

// The orientation search moves on to neighbouring faces when a normal is unusable, and prints the
// message for each face where it finds no answer: once for a lone triangle, twice for two joined
// ones. The direct search then returns -1, which runsCounterClockwise reports as false.
TEST(SplinterSurface, NoUsableNormalAnywherePrintsOncePerFailedSearch) {
    struct {
        std::vector<int> idx;
        int facesWithoutNormal;
        const char* out;
    } cases[] = {
        {{0, 1, 2}, 1, "TOO MANY ZERO AREA FACES\n"},
        {{0, 1, 2, 2, 1, 3}, 2, "TOO MANY ZERO AREA FACES\nTOO MANY ZERO AREA FACES\n"},
    };
    for (const auto& c : cases) {
        splinterSurface s;
        ASSERT_EQ(build(s, triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, c.idx)).result, 0);
        for (int f = 0; f < c.facesWithoutNormal; ++f) s.faces[f].normal[0] = 2;
        testing::internal::CaptureStdout();
        // The search is called directly here, so the test advances the visit stamp itself; the
        // later runsCounterClockwise call needs no such step.
        ++s.visitStamp;
        const int r = s.edgeOrientationInFace(0, 1, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(r, -1);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(s.runsCounterClockwise(0, 1, 0));
        testing::internal::GetCapturedStdout();
    }
}

TEST(SplinterSurface, FaceUseBookkeeping) {
    splinterSurface s;
    ASSERT_EQ(build(s, twoTriangles()).result, 0);
    const int shared = edgeBetween(s, 1, 2);
    ASSERT_GE(shared, 0);
    // The removed use is returned by value, so it can be appended again after its slot in the edge
    // is gone. The edge's face count goes 2, 1, then 6 after five appends, and back to 1 when all
    // entries of face 1 are removed together.
    const EdgeFaceUse use = s.removeFaceUse(shared, 1);
    EXPECT_EQ(s.edges[shared].faceCount, 1);
    EXPECT_EQ(s.edges[shared].faces[0], 0);
    EXPECT_TRUE(use.corner[0].vertex == 1 || use.corner[0].vertex == 2);
    for (int i = 0; i < 5; ++i) s.appendFaceUse(shared, 1, use); // grows past its capacity of 2
    EXPECT_EQ(s.edges[shared].faceCount, 6);
    EXPECT_GE(s.edges[shared].faceCapacity, 6);
    s.removeFaceUse(shared, 1); // every entry of the face goes
    EXPECT_EQ(s.edges[shared].faceCount, 1);
    s.appendFaceUse(shared, 1, use);

    const int e2 = s.appendEdge(1, 2, 0);
    const int moved[] = {1};
    // The new edge joins the same two vertices. Moving face 1 to it has to update both directions:
    // the face lists of the two edges, and the edge list of face 1, which must now name e2.
    s.moveFaceUses(shared, e2, moved, 1);
    EXPECT_EQ(s.edges[e2].faceCount, 1);
    EXPECT_EQ(s.edges[e2].faces[0], 1);
    EXPECT_EQ(s.edges[shared].faceCount, 1);
    bool listsNew = false;
    for (int k = 0; k < s.faces[1].edgeCount; ++k) listsNew |= s.faces[1].edges[k] == e2;
    EXPECT_TRUE(listsNew);
    EXPECT_TRUE(s.sameEdgeEnds(shared, e2));

    s.detachFace(0);
    EXPECT_FALSE(s.faces[0].visible);
    // Zero is expected even for the formerly shared edge, because face 1 was moved to e2 above and
    // face 0 was its last user.
    for (int k = 0; k < s.faces[0].edgeCount; ++k) EXPECT_EQ(s.edges[s.faces[0].edges[k]].faceCount, 0);
    EXPECT_FALSE(s.faceHasRepeatedEdge(1));
}

TEST(SplinterSurface, EdgeDetachAndCornerOverwrite) {
    splinterSurface s;
    ASSERT_EQ(build(s, twoTriangles()).result, 0);
    const int shared = edgeBetween(s, 1, 2);
    ASSERT_GE(shared, 0);

    // Every corner record of the edge at vertex 1 (one per face) is overwritten; those at 2 stay.
    CornerRecord marked{};
    marked.vertex = 1;
    marked.normalIndex = 7;
    marked.cornerFlag = -2;
    s.setCornerRecords(shared, 1, marked);
    int overwritten = 0;
    for (int k = 0; k < s.edges[shared].faceCount; ++k)
        for (const CornerRecord& c : s.edges[shared].uses[k].corner) {
            // Both marked fields must match for a corner to count. Two faces use the edge, each
            // with one corner at vertex 1, hence the expected total of 2.
            if (c.vertex == 1) overwritten += c.normalIndex == 7 && c.cornerFlag == -2;
            if (c.vertex == 2) {
                EXPECT_EQ(c.cornerFlag, 0);
            }
        }
    EXPECT_EQ(overwritten, 2);

    // The edge leaves face 1's list (the last entry fills the gap) and face 1 the edge's.
    const int edgesBefore = s.faces[1].edgeCount;
    s.detachEdgeFromFace(shared, 1);
    EXPECT_EQ(s.faces[1].edgeCount, edgesBefore - 1);
    for (int k = 0; k < s.faces[1].edgeCount; ++k) EXPECT_NE(s.faces[1].edges[k], shared);
    ASSERT_EQ(s.edges[shared].faceCount, 1);
    EXPECT_EQ(s.edges[shared].faces[0], 0);
}

// A face with two vertices is accepted by the build, and the defect shows up only when faceIsOpen
// walks it. The face still counts as closed, and a dump is printed.
TEST(SplinterSurface, ClosedFaceWithTwoEdgesIsReported) {
    splinterSurface s;
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 0};
    d.counts = {2};
    d.indices = {0, 1};
    ASSERT_EQ(build(s, d).result, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.faceIsOpen(0));
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 is a prefix test: it pins the start of the dump and leaves the
    // remaining edge details free to vary.
    EXPECT_EQ(out.rfind("closed face (0) with less than 3 edges (only 2)\nFACE 0\nnum edges 2\nvisible\nEDGE 0\n", 0),
              0u)
        << out;
}

// --- conversion ---

std::unique_ptr<applicationMesh> convert(splinterSurface& s, std::string* out = nullptr) {
    // The raw pointer from toApplicationMesh is owned by the caller, so it goes straight into a
    // unique_ptr; a failed conversion yields null. The printed text is dropped unless the caller
    // passes out.
    testing::internal::CaptureStdout();
    std::unique_ptr<applicationMesh> m(s.toApplicationMesh());
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return m;
}

std::vector<int> cornersOf(const applicationMesh& m, int face) {
    // Corners are stored face after face, so a face starts at the sum of the counts before it:
    // with counts 3, 3, 3, face 2 starts at 6.
    int base = 0;
    for (int f = 0; f < face; ++f) base += m.faceVertexCounts[f];
    return {m.faceVertexIndices + base, m.faceVertexIndices + base + m.faceVertexCounts[face]};
}

// Same cyclic sequence.
bool sameCycle(std::vector<int> a, const std::vector<int>& b) {
    // Tries each rotation of a. {0, 1, 2} matches {1, 2, 0} but not {2, 1, 0}, so a reversed face
    // is told apart from a rotated one. Two empty lists give false, since the loop body never
    // runs.
    for (size_t r = 0; r < a.size(); ++r) {
        if (a == b) return true;
        std::rotate(a.begin(), a.begin() + 1, a.end());
    }
    return false;
}

TEST(SplinterSurfaceConversion, EarCuttingKeepsOrientationGroupsAndIds) {
    struct Case {
        int n;
        std::vector<std::vector<int>> expected;
    };
    // Loop order of an n-gon 0..n-1 is 0, n-1, n-2, ...: the first ear is (0, n-1, n-2).
    const Case cases[] = {
        {4, {{2, 3, 0}, {0, 1, 2}}}, // quad b,c,d,a = 0,3,2,1: own face d,a,b; new face b,c,d
        {5, {{0, 1, 2}, {3, 4, 0}, {2, 3, 0}}},
        {3, {{0, 1, 2}}},
    };
    for (const auto& c : cases) {
        MeshData d;
        // The corners lie counter-clockwise on the unit circle, so the polygon is convex. For n =
        // 5 the loop is 0, 4, 3, 2, 1: cutting (0, 4, 3) and then (0, 3, 2) leaves (0, 2, 1), and
        // reversing each gives the three expected triangles.
        for (int i = 0; i < c.n; ++i) {
            const double a = 2 * M_PI * i / c.n;
            d.points.insert(d.points.end(), {std::cos(a), std::sin(a), 0});
            d.indices.push_back(i);
        }
        d.counts = {c.n};
        d.groups = {7};
        splinterSurface s;
        ASSERT_EQ(build(s, d).result, 0);
        auto m = convert(s);
        ASSERT_TRUE(m) << c.n;
        ASSERT_EQ(m->faceCount, static_cast<int>(c.expected.size())) << c.n;
        for (int f = 0; f < m->faceCount; ++f) {
            EXPECT_EQ(m->faceVertexCounts[f], 3);
            EXPECT_EQ(m->faceGroups[f], 7);
            // Triangles cut from one polygon inherit its group, and their face ID is the index of
            // the surface face they came from, here 0 for all of them.
            EXPECT_EQ(m->faceIDs[f], 0);
            const auto corners = cornersOf(*m, f);
            bool matched = false;
            // The order of the output triangles is not pinned, so a triangle may match any
            // expected entry.
            for (const auto& e : c.expected) matched |= sameCycle(corners, e);
            EXPECT_TRUE(matched) << c.n << " face " << f << ": " << corners[0] << " " << corners[1] << " "
                                 << corners[2];
        }
    }
}

TEST(SplinterSurfaceConversion, ReversedStoredNormalReversesCorners) {
    splinterSurface s;
    ASSERT_EQ(build(s, triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})).result, 0);
    // Corner order follows the stored normal, not the order in which the face was given, so
    // negating the normal turns 0, 1, 2 into 2, 1, 0.
    for (double& x : s.faces[0].normal) x = -x;
    auto m = convert(s);
    ASSERT_TRUE(m);
    EXPECT_TRUE(sameCycle(cornersOf(*m, 0), {2, 1, 0}));
}

TEST(SplinterSurfaceConversion, CompactsToEntriesVisibleEdgesUse) {
    MeshData d = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0}, {0, 1, 2, 3, 4, 5});
    d.normals = {0, 0, -1, 0, 0, 1};
    d.normalIndices = {1, 1, 1, 0, 0, 0};
    splinterSurface s;
    ASSERT_EQ(build(s, d).result, 0);
    // Hide the first triangle with its edges and one of its vertices; its other two vertices stay
    // visible without a face.
    s.faces[0].visible = false;
    for (int k = 0; k < s.faces[0].edgeCount; ++k) s.edges[s.faces[0].edges[k]].visible = false;
    s.vertices[0].visible = false;
    auto m = convert(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vertexCount, 5); // visible vertices are written even when no face uses them
    EXPECT_EQ(m->faceCount, 1);
    EXPECT_EQ(m->faceIDs[0], 1);
    // One hidden vertex precedes them, so old vertices 3, 4, 5 become 2, 3, 4. The face ID above
    // still refers to the surface's own numbering.
    EXPECT_TRUE(sameCycle(cornersOf(*m, 0), {2, 3, 4}));
    // Normal 1 was used only by the hidden triangle and is dropped; the remaining entry is the one
    // the second triangle refers to.
    ASSERT_EQ(m->normalCount, 1);
    EXPECT_EQ(m->normals[2], -1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m->normalIndices[k], 0);
    EXPECT_EQ(m->tangentCount, 0);
}

TEST(SplinterSurfaceConversion, HiddenVertexOnAVisibleFaceFailsCleanly) {
    splinterSurface s;
    ASSERT_EQ(build(s, triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})).result, 0);
    // The face would need a vertex that is not written out, so the conversion must return null
    // instead of emitting a dangling index.
    s.vertices[1].visible = false;
    std::string out;
    EXPECT_FALSE(convert(s, &out));
    EXPECT_EQ(out, "bad application mesh conversion\n");
}

TEST(SplinterSurfaceConversion, ClosedCubeRoundTrip) {
    const double lo[3] = {-0.5, -0.25, 0}, hi[3] = {0.5, 0.75, 2};
    const MeshData d = fixtures::boxMesh(lo, hi, true, 1, 1);
    applicationMesh in;
    // Loaded here instead of through build, because the input mesh is needed again for the
    // comparison below.
    ASSERT_EQ(d.load(in), 0);
    splinterSurface s;
    ASSERT_EQ(s.buildFromApplicationMesh(in), 0);
    auto m = convert(s);
    ASSERT_TRUE(m);
    // Each of the six quads is cut into two triangles, while the vertices stay shared. The box
    // measures 1 by 1 by 2, which gives the volume of 2 checked below.
    EXPECT_EQ(m->faceCount, 12);
    EXPECT_EQ(m->vertexCount, 8);
    EXPECT_EQ(fixtures::closedProblems(*m), "");
    EXPECT_NEAR(fixtures::signedVolume(*m), fixtures::signedVolume(in), 1e-12);
    EXPECT_NEAR(fixtures::signedVolume(*m), 2.0, 1e-12);
    EXPECT_EQ(m->normalCount, 6);
    EXPECT_EQ(m->uvSetCount, 1);
    EXPECT_EQ(m->uvCounts[0], 24);
    EXPECT_EQ(m->colorCounts[0], 24);
    EXPECT_DOUBLE_EQ(m->uvScales[0], 2);
    // Every output corner carries the UV, colour and normal the input gave that face at that point.
    int base = 0;
    for (int f = 0; f < m->faceCount; ++f) {
        const int id = m->faceIDs[f];
        EXPECT_EQ(m->faceGroups[f], 10 + id);
        for (int k = 0; k < 3; ++k) {
            const int v = m->faceVertexIndices[base + k];
            // Finds the input corner with the same vertex in the quad this triangle came from.
            // Input faces have four corners each, so corner 3 of face 2 is slot 11. Vertex numbers
            // can be compared directly because no vertex was hidden and so none was renumbered.
            int slot = -1;
            for (int j = 0; j < 4; ++j)
                if (in.faceVertexIndices[4 * id + j] == v) slot = 4 * id + j;
            ASSERT_GE(slot, 0);
            // Values are compared through their indices, not the indices themselves, because
            // conversion may renumber the entries. UVs take two numbers per entry, colours four
            // and normals three.
            EXPECT_EQ(m->uvs[0][2 * m->uvIndices[0][base + k]], in.uvs[0][2 * in.uvIndices[0][slot]]);
            EXPECT_EQ(m->uvs[0][2 * m->uvIndices[0][base + k] + 1], in.uvs[0][2 * in.uvIndices[0][slot] + 1]);
            EXPECT_EQ(m->colors[0][4 * m->colorIndices[0][base + k]], in.colors[0][4 * in.colorIndices[0][slot]]);
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(m->normals[3 * m->normalIndices[base + k] + a], in.normals[3 * in.normalIndices[slot] + a]);
            EXPECT_EQ(m->faceVertexFlags[base + k], 0);
        }
        base += 3;
    }
}

TEST(SplinterSurface, SeededIndexMutationsFailCleanlyOrBuild) {
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    const MeshData good = fixtures::boxMesh(lo, hi, true, 2, 1);
    // A fixed seed makes the 200 mutations the same on each run, so a failure can be reproduced.
    // Changing the number or order of draws changes all later rounds.
    std::mt19937 g(7);
    int failed = 0;
    for (int round = 0; round < 200; ++round) {
        MeshData d = good;
        const int pick = static_cast<int>(g() % 5);
        const int k = static_cast<int>(g() % 24);
        // The range is -20 to 39, which covers negative, valid and too large indices for the box's
        // arrays, so some mutations still leave a usable mesh.
        const int value = static_cast<int>(g() % 60) - 20;
        switch (pick) {
        case 0:
            d.indices[static_cast<size_t>(k)] = value;
            break;
        case 1:
            d.normalIndices[static_cast<size_t>(k)] = value;
            break;
        case 2:
            d.uvSets[1].indices[static_cast<size_t>(k)] = value;
            break;
        case 3:
            d.colorSets[0].indices[static_cast<size_t>(k)] = value;
            break;
        default:
            // The UV set is cut to between 0 and 23 entries, always fewer than the 24 face
            // corners.
            d.uvSets[0].indices.resize(static_cast<size_t>(k));
            break;
        }
        splinterSurface s;
        const Built b = build(s, d);
        if (b.result == -1) {
            EXPECT_EQ(b.out, "bad application mesh conversion\n");
            ++failed;
            continue;
        }
        ASSERT_EQ(b.result, 0);
        // A mesh that passes the build must also convert; an index problem may not surface only at
        // this stage.
        auto m = convert(s);
        EXPECT_TRUE(m);
    }
    // Makes sure the rejection branch above ran at least once, as otherwise its message check
    // would prove nothing.
    EXPECT_GT(failed, 0);
}

} // namespace
