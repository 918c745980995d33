/*
 * Tests how the surface inside a density region is triangulated again and how that change is
 * carried into the tetrahedra around it. Some tests drive the whole mesher and judge its outputs
 * and log; others hand-build a run with a few nodes, faces and tetrahedra and call the
 * re-triangulation directly, so that its polygons and lists can be checked against known numbers.
 * The small helpers it rests on, for normalizing, for points on a segment, for splitting at an
 * edge and for growing arrays, have tests of their own. The hand-built runs own their context, and
 * their destructors release what the call leaves in the run.
 */
#include "subcageRetriangulation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TetMeshRun.h"
#include "densityRegions.h"
#include "meshChecks.h"
#include "meshFixtures.h"

namespace {

using fixtures::Surface;
using namespace meshchecks;

// A vector without a usable length becomes (0, 0, 1), so a caller gets a unit vector even from a
// null one. For 3e-170 the square would be 9e-340, below the smallest double, yet the direction
// (0.6, 0, 0.8) must still come out.
TEST(NormalizeVector, UnitLengthUnderflowRescueAndNull) {
    struct Case {
        double in[3];
        double out[3];
    } cases[] = {
        {{3, 0, 4}, {0.6, 0, 0.8}},
        {{0, -2, 0}, {0, -1, 0}},
        {{3e-170, 0, 4e-170}, {0.6, 0, 0.8}}, // squares underflow to 0
        {{0, 0, 0}, {0, 0, 1}},
        {{1e-300, 0, 0}, {0, 0, 1}}, // too small even for the rescue
    };
    for (const auto& c : cases) {
        // The vector is normalized in place, so the constant table entry is copied first.
        double v[3] = {c.in[0], c.in[1], c.in[2]};
        tetmesh::normalizeVector(v);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.out[k], 1e-15) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
}

// The limit 2^-32 is about 2.3e-10 and applies to the sideways offset relative to the distance
// along the segment. At x = 1 an offset of 1e-12 passes and 1e-8 does not, while 1e-9 along the
// line from an end point is already inside.
TEST(IsBetween, StrictlyInsideTheSegmentAndAlmostOnItsLine) {
    const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0};
    struct Case {
        double v[3];
        bool inside;
    } cases[] = {
        {{1, 0, 0}, true},     {{1e-9, 0, 0}, true}, {{1, 1e-12, 0}, true}, // tangent 1e-12 below 2^-32
        {{1, 1e-8, 0}, false},                                              // tangent 1e-8 above 2^-32
        {{0, 0, 0}, false},                                                 // an end point is not inside
        {{2, 0, 0}, false},    {{3, 0, 0}, false},   {{-1, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tetmesh::isBetween(c.v, a, b), c.inside) << c.v[0] << " " << c.v[1];
}

TEST(SplitTetsAtEdge, EveryTetrahedronWithTheEdgeSplitsOnceKeepingOrientation) {
    TetMeshGen gen;
    TetMeshGen::Node* n[6];
    // Node 5 is the middle of edge 0-1, the point at which the edge is split. The first two
    // tetrahedra lie on either side of the plane y = 0 and share that edge.
    const double xyz[6][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        n[i] = gen.getNode();
        for (int k = 0; k < 3; ++k) n[i]->modelPos[k] = xyz[i][k];
    }
    TetMeshGen::Tet* head = nullptr;
    TetMeshGen::Tet* tail = nullptr;
    const int corners[3][4] = {{0, 1, 2, 3}, {1, 0, 4, 3}, {2, 3, 4, 0}}; // the third lacks edge 0-1
    for (const auto& c : corners) {
        TetMeshGen::Tet* t = gen.getTet();
        for (int k = 0; k < 4; ++k) t->corners[k] = n[c[k]];
        appendToList(head, tail, t);
    }
    auto volume = [](const TetMeshGen::Tet* t) {
        return fixtures::tripleProduct(t->corners[0]->modelPos, t->corners[1]->modelPos, t->corners[2]->modelPos,
                                       t->corners[3]->modelPos);
    };
    // Taken before the split, which changes these two tetrahedra in place. Both values are 2, as
    // the helper gives six times the volume.
    double before[2] = {volume(head), volume(head->next)};
    // The result is the number of tetrahedra split. For each one, the old record keeps one half
    // and a new record with the other half goes to the end of the list.
    EXPECT_EQ(tetmesh::splitTetsAtEdge(&gen, head, tail, n[5], n[0], n[1]), 2);
    int count = 0;
    double sum = 0;
    for (TetMeshGen::Tet* t = head; t; t = t->next, ++count) {
        // The third tetrahedron keeps its place between the two old records and the two appended
        // ones. It lies flat in the plane x = 0 and would add nothing to the sum.
        if (count == 2) continue; // untouched
        const double v = volume(t);
        // Places 0 and 1 hold halves of the first and second tetrahedron, so each is compared with
        // the sign of its own original.
        EXPECT_TRUE((v < 0) == (count % 2 ? before[1] < 0 : before[0] < 0) || count >= 3);
        sum += std::fabs(v);
        bool has01 = false, has0 = false, has1 = false;
        for (auto* c : t->corners) has0 |= c == n[0], has1 |= c == n[1];
        has01 = has0 && has1;
        EXPECT_FALSE(has01);
    }
    // Three tetrahedra plus one more for each of the two splits.
    EXPECT_EQ(count, 5);
    // The middle node cuts each value of 2 into 1 + 1, so the four halves add up to 4 again.
    EXPECT_NEAR(sum, std::fabs(before[0]) + std::fabs(before[1]), 1e-15);
    // The tail is a record made by the split, so this shows that new tetrahedra get their box as
    // well; box[0] is the lowest x.
    EXPECT_EQ(tail->box[0], std::min({tail->corners[0]->modelPos[0], tail->corners[1]->modelPos[0],
                                      tail->corners[2]->modelPos[0], tail->corners[3]->modelPos[0]}));
}

// Returns the whole file as one string, or an empty one if the file cannot be opened.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SubcageRetriangulation, RegionAtACornerRemeshesTheSurfaceThereFinerAndConforming) {
    const Surface cube = fixtures::unitCube();
    const auto region = fixtures::boxCorners(-0.1, -0.1, -0.1, 0.45, 0.45, 0.45);
    // The second round stretches along x, so that meshing space and model space differ. The checks
    // stay the same for both rounds, because the outputs are in model coordinates.
    for (double scale1 : {1.0, 2.0}) {
        SCOPED_TRACE(scale1);
        const std::string log = ::testing::TempDir() + "subcage_log.txt";
        TetMeshGen gen;
        ASSERT_EQ(gen.setLogFile(log.c_str()), 0);
        ASSERT_EQ(registerConvexDensityRegion(&gen, 8.0, 8, region.data()), 0);
        ASSERT_EQ(genTetMesh(&gen, cube.numPoints(), cube.points.data(), cube.numTriangles(), cube.triangles.data(),
                             0.5, 0.5, 0, scale1, 1, 0, 0, 1, 0, 0, 0),
                  0)
            << gen.message.text();
        expectValidMesh(gen, 1.0);
        expectClosedOrientedBoundary(gen);
        double area = 0, inside = 0, outside = 0, largestInside = 0, largestOutside = 0;
        int nIn = 0, nOut = 0;
        for (int32_t t = 0; t < gen.numOutTriangles; ++t) {
            const int32_t* tri = gen.outTriangles + 3 * t;
            const double a = triangleArea(gen.outPoints, tri);
            area += a;
            // A triangle counts as inside only when all three corners do; one that crosses the
            // region's border counts as outside. The region's lower limit needs no test, as the
            // cube starts at 0.
            bool in = true;
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) in = in && gen.outPoints[3 * tri[k] + c] <= 0.45;
            (in ? inside : outside) += a;
            (in ? nIn : nOut) += 1;
            // A reference, so that the update below goes to the maximum of the group this triangle
            // belongs to.
            double& largest = in ? largestInside : largestOutside;
            largest = std::max(largest, a);
        }
        // The six unit faces must still be covered exactly once, whatever their new triangles are.
        EXPECT_NEAR(area, 6.0, 1e-12);
        // Both counts must be above zero before the averages below divide by them.
        ASSERT_GT(nIn, 0);
        ASSERT_GT(nOut, 0);
        // Outside the region the first pass's triangles stay (split only along divided border
        // edges); inside, the re-triangulation at a quarter of the size.
        EXPECT_LT(inside / nIn, outside / nOut);
        // Half the element size means a quarter of the area. The largest triangles are compared as
        // well because an average could hide one coarse triangle left in the region.
        EXPECT_LT(largestInside, 0.25 * largestOutside);
        for (int32_t i = 0; i < cube.numPoints(); ++i) {
            bool found = false;
            for (int32_t j = 0; j < gen.numOutPoints && !found; ++j)
                found = std::memcmp(&cube.points[3 * i], gen.outPoints + 3 * j, 3 * sizeof(double)) == 0;
            EXPECT_TRUE(found) << "corner " << i;
        }
        // Runs over the corner entries of the triangles, so shared points are tested repeatedly. A
        // point passes only with a coordinate of exactly 0 or 1: new surface points may not drift
        // off the cube's faces by even a rounding error.
        for (int32_t t = 0; t < 3 * gen.numOutTriangles; ++t) {
            const double* p = gen.outPoints + 3 * gen.outTriangles[t];
            bool onFace = false;
            for (int c = 0; c < 3; ++c) onFace = onFace || p[c] == 0.0 || p[c] == 1.0;
            EXPECT_TRUE(onFace) << p[0] << " " << p[1] << " " << p[2];
        }
        // A border edge that was divided on the surface but not in the tetrahedra would be
        // reported under this text.
        EXPECT_EQ(readFile(log).find("unsplit edges"), std::string::npos) << readFile(log);
        std::remove(log.c_str());
    }
}

// A scale of 1 asks for no finer elements, since cbrt(1) = 1. The outputs are compared exactly, so
// the region may not even reorder points or triangles.
TEST(SubcageRetriangulation, RegionOfScaleOneLeavesTheRunAsWithoutRegions) {
    const Surface cube = fixtures::unitCube();
    TetMeshGen plain, gen;
    ASSERT_EQ(genTetMesh(&plain, 8, cube.points.data(), 12, cube.triangles.data(), 0.5, 0.5, 0, 1, 0, 0, 0, 1, 0, 0, 0),
              0);
    const auto region = fixtures::boxCorners(-0.1, -0.1, -0.1, 0.45, 0.45, 0.45);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 1.0, 8, region.data()), 0);
    ASSERT_EQ(genTetMesh(&gen, 8, cube.points.data(), 12, cube.triangles.data(), 0.5, 0.5, 0, 1, 0, 0, 0, 1, 0, 0, 0),
              0);
    EXPECT_TRUE(outputsOf(gen) == outputsOf(plain));
}

TEST(SubcageRetriangulation, ATinyElementSizeFailsTheRunThroughTheRetriangulator) {
    const Surface cube = fixtures::unitCube();
    const std::string log = ::testing::TempDir() + "subcage_fail_log.txt";
    TetMeshGen gen;
    ASSERT_EQ(gen.setLogFile(log.c_str()), 0);
    const auto region = fixtures::boxCorners(-0.1, -0.1, -0.1, 0.45, 0.45, 0.45);
    // V = 0.5 / cbrt(1e30): an area switch that prints as 0.000000, which Triangle refuses.
    ASSERT_EQ(registerConvexDensityRegion(&gen, 1e30, 8, region.data()), 0);
    // The region is accepted when it is registered; the failure comes during the run and has to
    // travel from the re-triangulation up to this result.
    EXPECT_EQ(genTetMesh(&gen, 8, cube.points.data(), 12, cube.triangles.data(), 0.5, 0.5, 0, 1, 0, 0, 0, 1, 0, 0, 0),
              -1);
    EXPECT_STREQ(gen.message.text(), "ERROR: genTetMesh(): surftri failed");
    // The same error goes to both places: the message without a line end, the log with one.
    EXPECT_NE(readFile(log).find("ERROR: genTetMesh(): surftri failed\n"), std::string::npos);
    std::remove(log.c_str());
}

} // namespace

namespace {

// A hand-built subcage: surface faces only, nodes in the main list, no first-pass boundary.
struct HandBuiltRun {
    // Owns the nodes and faces handed out below. The run keeps a pointer to this member, so a
    // copied object would still refer to the context of the original.
    TetMeshGen gen;
    tetmesh::TetMeshRun run{};
    std::vector<TetMeshGen::Node*> nodes;

    explicit HandBuiltRun(const std::vector<double>& xyz) {
        run.gen = &gen;
        // Mesh and model coordinates are the same here, which is why the loop below writes each
        // value to both.
        run.identityMap = true;
        for (size_t i = 0; i < xyz.size(); i += 3) {
            TetMeshGen::Node* n = gen.getNode();
            for (int k = 0; k < 3; ++k) n->meshPos[k] = n->modelPos[k] = xyz[i + k];
            appendToList(run.nodeHead, run.nodeTail, n);
            // The count is kept by hand and has to match the length of the node list.
            ++run.numNodes;
            nodes.push_back(n);
        }
    }
    // Takes places in the node vector, in the order the nodes were given. The order of the three
    // corners sets the side the face's normal points to.
    void addSurfaceFace(int a, int b, int c) {
        TetMeshGen::SubcageFace* f = gen.getSubcageFace();
        f->nodes[0] = nodes[a], f->nodes[1] = nodes[b], f->nodes[2] = nodes[c];
        appendToList(run.surfaceHead, run.surfaceTail, f);
    }
    // Frees what the re-triangulation left in the run. This body runs before the members are
    // destroyed, so the context is still alive while the state is released.
    ~HandBuiltRun() {
        std::free(run.nodeTable);
        std::free(run.boundary);
        tetmesh::releaseSubcageState(run);
    }
};

TEST(SubcageRetriangulation, APlanarPieceWithAHoleIsOnePolygonWithTheOuterLoopFirst) {
    // Square annulus in z = 0: outer [0, 3]^2 (nodes 0-3), hole [1, 2]^2 (nodes 4-7), normal +z.
    HandBuiltRun h({0, 0, 0, 3, 0, 0, 3, 3, 0, 0, 3, 0, 1, 1, 0, 2, 1, 0, 2, 2, 0, 1, 2, 0});
    // Two triangles for each side of the ring, all counterclockwise seen from +z. For face (0, 1,
    // 5) the cross product is (3, 0, 0) x (2, 1, 0) = (0, 0, 3).
    const int faces[8][3] = {{0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& f : faces) h.addSurfaceFace(f[0], f[1], f[2]);
    const std::string log = ::testing::TempDir() + "subcage_hand_log.txt";
    ASSERT_EQ(h.gen.setLogFile(log.c_str()), 0);
    // An element size of 10 is larger than the whole ring, which keeps the triangulation coarse.
    // The checks below read the polygon data that the call leaves in the run, not its return
    // value.
    tetmesh::retriangulateSubcage(h.run, 10.0);

    ASSERT_EQ(h.run.numPolygons, 1);
    // Four edges of the outer square and four of the hole, counted together for the one polygon.
    EXPECT_EQ(h.run.loopCounts[0], 8);
    EXPECT_EQ(h.run.numPolyVertices, 8);
    // The first four loop entries run around the outer square, the last four around the hole.
    for (int i = 0; i < 8; ++i) {
        // Two steps of indirection: a loop entry names an edge, and the edge names two vertices
        // with three coordinates each.
        const int32_t e = h.run.loopEdges[i];
        for (int end = 0; end < 2; ++end) {
            const double* p = h.run.polyVertices + 3 * h.run.polyEdges[2 * e + end];
            // Outer nodes have a coordinate of 0 or 3, while the hole's nodes use only 1 and 2, so
            // position alone tells the loops apart.
            const bool outer = p[0] == 0 || p[0] == 3 || p[1] == 0 || p[1] == 3;
            EXPECT_EQ(outer, i < 4) << "loop entry " << i;
        }
    }
    EXPECT_NEAR(h.run.polyNormals[2], 1.0, 1e-15);
    // No first-pass boundary triangle stands for these faces.
    EXPECT_NE(readFile(log).find("WARNING: genTetMesh(): outer face not found\n"), std::string::npos);
    std::remove(log.c_str());
}

TEST(SubcageRetriangulation, FacesOfDifferentPlanesStartNewPiecesAndCoplanarChainsJoinOne) {
    // An L of two squares in z = 0 (nodes 0-5) folded up along x = 2 into x = 2 (nodes 6, 7).
    HandBuiltRun h({0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 2, 0, 1, 2, 1, 1});
    // The first four faces lie in z = 0 and hang together through shared edges, such as 1-4
    // between (0, 1, 4) and (1, 5, 4). The last two lie in x = 2 and share edge 2-5 with (1, 2,
    // 5), where the change of plane must end the piece.
    const int faces[6][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 6, 7}, {2, 7, 5}};
    for (const auto& f : faces) h.addSurfaceFace(f[0], f[1], f[2]);
    tetmesh::retriangulateSubcage(h.run, 10.0);
    EXPECT_EQ(h.run.numPolygons, 2);
}

} // namespace

namespace {

TEST(SubcageRetriangulation, AStraightSeamBetweenTwoPiecesLosesItsInnerVertex) {
    // Piece z = 0: 2x2 grid over [0, 2]^2 (nodes 0-8); piece x = 2: y 0..2, z 0..1 (nodes 2, 5, 8,
    // 9-11). They meet along the seam 2-5-8, straight through node 5.
    HandBuiltRun h(
        {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 0, 2, 0, 1, 2, 0, 2, 2, 0, 2, 0, 1, 2, 1, 1, 2, 2, 1});
    const int faces[12][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4},  {3, 4, 7},  {3, 7, 6},
                              {4, 5, 8}, {4, 8, 7}, {5, 2, 9}, {5, 9, 10}, {8, 5, 10}, {8, 10, 11}};
    for (const auto& f : faces) h.addSurfaceFace(f[0], f[1], f[2]);
    tetmesh::retriangulateSubcage(h.run, 10.0);
    // The seam edges 2-5 and 5-8 have a flat piece on both sides, so the grid gives one polygon
    // and the upright strip the other.
    EXPECT_EQ(h.run.numPolygons, 2);
    // Nodes 0-3 and 6-11 stay on the loops; 4 is inside a piece and 5 left with the seam.
    EXPECT_EQ(h.run.numPolyVertices, 10);
    // The vertices may come in another order than the nodes, so the two missing ones are looked
    // for by position. Exact comparison works as the coordinates are small whole numbers.
    for (int32_t i = 0; i < h.run.numPolyVertices; ++i) {
        const double* p = h.run.polyVertices + 3 * i;
        EXPECT_FALSE(p[0] == 2 && p[1] == 1 && p[2] == 0) << "seam vertex kept";
        EXPECT_FALSE(p[0] == 1 && p[1] == 1 && p[2] == 0) << "inner vertex kept";
    }
}

} // namespace

namespace {

// A square [0, 2]^2 in z = 0 (nodes 0-3, normal +z) on a pyramid with apex 4 = (1, 1, -1); node 5
// = (1, -1, -1) makes a neighbour outside the group. Every side of the square is a border edge:
// the square's faces are the surface, the pyramid's sides the interface faces, and tetrahedra
// holding border edges wait in each of the three lists.
struct PyramidRun : HandBuiltRun {
    // The two end nodes of each border edge, as places in the node vector.
    static constexpr int kBorder[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    // List lengths as built, kept for comparison after the re-triangulation.
    int mainCount = 0, newCount = 0, removedCount = 0;

    explicit PyramidRun(bool withInterface) : HandBuiltRun({0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 1, 1, -1, 1, -1, -1}) {
        addSurfaceFace(0, 1, 2);
        addSurfaceFace(0, 2, 3);
        if (withInterface) {
            // Wound so that the normals point out of the pyramid: (0, 4, 1) gives (0, -2, -2).
            // Each side holds exactly one border edge.
            const int sides[4][3] = {{0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}};
            for (const auto& s : sides) {
                TetMeshGen::SubcageFace* f = gen.getSubcageFace();
                for (int k = 0; k < 3; ++k) f->nodes[k] = nodes[s[k]];
                f->id = 0;
                appendToList(run.interfaceHead, run.interfaceTail, f);
            }
        }
        // The two halves of the pyramid hold all four border edges between them: 0-1 and 1-2 in
        // the first, 2-3 and 3-0 in the second. The tetrahedron in the new list holds edge 0-1
        // again, and the one in the removed list 2-3.
        addTet(run.tetHead, run.tetTail, {0, 1, 2, 4});
        addTet(run.tetHead, run.tetTail, {0, 2, 3, 4});
        addTet(run.newTetHead, run.newTetTail, {1, 0, 4, 5});
        addTet(run.removedHead, run.removedTail, {2, 3, 4, 5});
        // The removed tetrahedron is left out of the count, although its edges have to be divided
        // too.
        run.numTets = 3; // main and new lists
        mainCount = count(run.tetHead), newCount = count(run.newTetHead), removedCount = count(run.removedHead);
    }
    // Corners ordered for a positive volume.
    void addTet(TetMeshGen::Tet*& head, TetMeshGen::Tet*& tail, std::array<int, 4> c) {
        TetMeshGen::Tet* t = gen.getTet();
        for (int k = 0; k < 4; ++k) t->corners[k] = nodes[c[k]];
        // Exchanging two corners turns the sign around. Positive is the reverse of what the
        // finished outputs have; the tests here need one common sign so that a flipped tetrahedron
        // stands out.
        if (volume(t) < 0) std::swap(t->corners[0], t->corners[1]);
        appendToList(head, tail, t);
    }
    // Six times the volume, with its sign: 4 for each of the four tetrahedra built above.
    static double volume(const TetMeshGen::Tet* t) {
        return fixtures::tripleProduct(t->corners[0]->modelPos, t->corners[1]->modelPos, t->corners[2]->modelPos,
                                       t->corners[3]->modelPos);
    }
    static int count(const TetMeshGen::Tet* t) {
        int n = 0;
        for (; t; t = t->next) ++n;
        return n;
    }
    // The flag is only ever cleared, never set, so one flag can gather the answer over several
    // lists. The caller starts it at true.
    static double totalVolume(const TetMeshGen::Tet* t, bool* allPositive) {
        double sum = 0;
        for (; t; t = t->next) {
            const double v = volume(t);
            *allPositive = *allPositive && v > 0;
            sum += v;
        }
        return sum;
    }
    // Sum of the interface faces' area vectors: kept by any division that keeps orientation.
    std::array<double, 3> interfaceAreaVector() const {
        std::array<double, 3> sum{};
        for (const TetMeshGen::SubcageFace* f = run.interfaceHead; f; f = f->next) {
            const double* a = f->nodes[0]->meshPos;
            const double* b = f->nodes[1]->meshPos;
            const double* c = f->nodes[2]->meshPos;
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            // The cross products are not halved, so the sum is twice the area vector. For the four
            // undivided sides it is (0, 0, -8), the opposite of the square that closes the
            // pyramid.
            sum[0] += u[1] * v[2] - u[2] * v[1];
            sum[1] += u[2] * v[0] - u[0] * v[2];
            sum[2] += u[0] * v[1] - u[1] * v[0];
        }
        return sum;
    }
    // Nodes made by the re-triangulation that lie inside border edge e.
    int nodesInside(int e) const {
        // Goes through the run's whole node list, where nodes made later are found as well. The
        // end points do not count, as the test for lying between is strict.
        int n = 0;
        for (const TetMeshGen::Node* node = run.nodeHead; node; node = node->next) {
            n += tetmesh::isBetween(node->meshPos, nodes[kBorder[e][0]]->meshPos, nodes[kBorder[e][1]]->meshPos);
        }
        return n;
    }
};

struct BorderCase {
    const char* name;
    // The border edges are 2 long: 10 leaves them whole, while 0.4 fits five times into each.
    double elementSize;
    bool divides; // the re-triangulation puts new nodes inside the border edges
};

const BorderCase kBorderCases[] = {
    {"coarse: every border edge reused", 10.0, false},
    {"fine: border edges divided", 0.4, true},
};

TEST(SubcageRetriangulation, BorderEdgesAreReusedOrDividedInFacesAndEveryTetrahedronList) {
    for (const BorderCase& c : kBorderCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the re-triangulation changes the lists of the run.
        PyramidRun h(true);
        const std::string log = ::testing::TempDir() + "subcage_border_log.txt";
        ASSERT_EQ(h.gen.setLogFile(log.c_str()), 0);
        bool positive = true;
        // Sums from before the call, 8, 4 and 4 in the helper's units, taken per list so that
        // volume moving from one list to another would be noticed.
        const double volumes[3] = {PyramidRun::totalVolume(h.run.tetHead, &positive),
                                   PyramidRun::totalVolume(h.run.newTetHead, &positive),
                                   PyramidRun::totalVolume(h.run.removedHead, &positive)};
        const auto area = h.interfaceAreaVector();

        ASSERT_EQ(tetmesh::retriangulateSubcage(h.run, c.elementSize), 0) << h.gen.message.text();
        // No border edge may be left waiting for a split.
        EXPECT_EQ(h.run.unsplitHead, nullptr);
        EXPECT_EQ(readFile(log).find("unsplit edges"), std::string::npos) << readFile(log);

        int divided = 0;
        // Counts divided edges, not nodes: each edge adds 1 however many new nodes it holds.
        for (int e = 0; e < 4; ++e) divided += h.nodesInside(e) > 0;
        EXPECT_EQ(divided, c.divides ? 4 : 0);
        // Orientation and volume kept in every list; the counts grow by one per tetrahedron split.
        const TetMeshGen::Tet* lists[3] = {h.run.tetHead, h.run.newTetHead, h.run.removedHead};
        // The list index is printed on failure: 0 main, 1 new, 2 removed.
        for (int l = 0; l < 3; ++l) EXPECT_NEAR(PyramidRun::totalVolume(lists[l], &positive), volumes[l], 1e-12) << l;
        EXPECT_TRUE(positive);
        const int mainCount = PyramidRun::count(h.run.tetHead), newCount = PyramidRun::count(h.run.newTetHead);
        // Splits in the main and new lists must raise the count; those in the removed list must
        // not.
        EXPECT_EQ(h.run.numTets, mainCount + newCount);
        // When the edges are reused there is nothing to split, so the three lists keep their
        // lengths.
        if (!c.divides) {
            EXPECT_EQ(mainCount, h.mainCount);
            EXPECT_EQ(newCount, h.newCount);
            EXPECT_EQ(PyramidRun::count(h.run.removedHead), h.removedCount);
        }
        const auto areaAfter = h.interfaceAreaVector();
        // Equal area vectors mean that the parts of a divided face still cover it with the same
        // winding; a flipped part would subtract its share.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(areaAfter[k], area[k], 1e-12);
        // No face or tetrahedron keeps both ends of a divided border edge.
        for (int e = 0; e < 4; ++e) {
            // An undivided edge may rightly still be held by its faces and tetrahedra.
            if (h.nodesInside(e) == 0) continue;
            const TetMeshGen::Node* a = h.nodes[PyramidRun::kBorder[e][0]];
            const TetMeshGen::Node* b = h.nodes[PyramidRun::kBorder[e][1]];
            // Serves faces with 3 nodes and tetrahedra with 4, and compares node addresses, not
            // positions.
            auto holds = [&](TetMeshGen::Node* const* corners, int n) {
                bool hasA = false, hasB = false;
                for (int k = 0; k < n; ++k) hasA |= corners[k] == a, hasB |= corners[k] == b;
                return hasA && hasB;
            };
            for (const TetMeshGen::SubcageFace* f = h.run.interfaceHead; f; f = f->next)
                EXPECT_FALSE(holds(f->nodes, 3));
            // The removed list is searched as well, so a tetrahedron that has left the mesh must
            // not keep the undivided edge either.
            for (const TetMeshGen::Tet* list : lists) {
                for (const TetMeshGen::Tet* t = list; t; t = t->next)
                    EXPECT_FALSE(holds(t->corners, 4)) << "edge " << e;
            }
        }
        std::remove(log.c_str());
    }
}

// Without the pyramid's sides no interface face holds the border edges. At element size 0.4 those
// edges are divided, the search for the face to split finds nothing, and the run has to stop with
// an error.
TEST(SubcageRetriangulation, ADividedBorderEdgeWithoutItsInterfaceFaceFailsTheRun) {
    PyramidRun h(false);
    const std::string log = ::testing::TempDir() + "subcage_noface_log.txt";
    ASSERT_EQ(h.gen.setLogFile(log.c_str()), 0);
    EXPECT_EQ(tetmesh::retriangulateSubcage(h.run, 0.4), -1);
    EXPECT_STREQ(h.gen.message.text(), "ERROR: genTetMesh(): did not find subcage face");
    EXPECT_NE(readFile(log).find("ERROR: genTetMesh(): did not find subcage face\n"), std::string::npos);
    std::remove(log.c_str());
}

TEST(SubcageRetriangulation, AFailedGrowthIsLoggedAndKeepsTheArray) {
    TetMeshGen gen;
    const std::string log = ::testing::TempDir() + "subcage_realloc_log.txt";
    ASSERT_EQ(gen.setLogFile(log.c_str()), 0);
    void* array = std::malloc(16);
    // Kept to show that the failed call leaves the caller's pointer as it was.
    void* const before = array;
    // More than any allocator hands out.
    EXPECT_FALSE(tetmesh::reallocLogged(&gen, &array, ~size_t(0) / 2));
    EXPECT_EQ(array, before);
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix; the rest of the message is not fixed here.
    EXPECT_EQ(std::string(gen.message.text()).rfind("ERROR: genTetMesh(): realloc(", 0), 0u) << gen.message.text();
    EXPECT_NE(readFile(log).find(" failed\n"), std::string::npos);
    // The old block still belongs to the caller after a failed growth and has to be freed here.
    std::free(array);
    std::remove(log.c_str());
}

} // namespace
