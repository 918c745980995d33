/*
 * Exercises a tetrahedral-cage clipper through its public calls and through NewTetClipProbe, which
 * reaches its inner records and steps. Most tests build a Mesh and a Cage, optionally register
 * attributes or a log file, call runInitialize with mode and option bits, and then either run
 * assignTets or clipTets or inspect the loaded surface and tetrahedra. Expected results are mostly
 * counts, areas and exact message texts, worked out from small shapes. Fixture copies are spoiled
 * locally, so each test stays independent; the allocation-failure setting is shared beyond one
 * clipper and must be put back to 0 after use.
 */
#include "newTetClip.h"

#include "NewTetClipProbe.h"
#include "ShuffleRng.h"
#include "clipGeometry.h"
#include "clipAlloc.h"
#include "clipFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

using namespace fixtures;

namespace {

std::string tempPath(const char* name) { return testing::TempDir() + name; }

// ---------------------------------------------------------------------------------------------
// Bad inputs

struct BadInputCase {
    // Printed with each failing expectation, since every case runs through the same assertions.
    const char* name;
    // Makes the calls that lead to the error and returns the result of the last one, which must be
    // -1. Results of earlier calls in the same lambda are not checked.
    std::function<int(newTetClip&)> run;
    // The complete expected message, compared with EXPECT_STREQ, so a changed number or word fails
    // the case.
    const char* text;
};

int initWith(newTetClip& c, Mesh m, Cage g, int options) { return runInitialize(c, m, g, options); }

// Two crossing edges with lobes of different area (a symmetric bow-tie has no normal at all).
Mesh bowTie() {
    Mesh m;
    // In the plane z = 0.5, the edge (0.1, 0.1)-(0.9, 0.5) crosses (0.9, 0.1)-(0.1, 0.9) at about
    // (0.633, 0.367). The lobes measure about 0.213 and 0.053 and wind opposite ways, so the net
    // area is 0.16 rather than zero. A normal therefore exists, and the self-intersection check
    // has to catch the face.
    m.vertices = {0.1, 0.1, 0.5, 0.9, 0.5, 0.5, 0.9, 0.1, 0.5, 0.1, 0.9, 0.5};
    m.faceCounts = {4};
    m.faceIndices = {0, 1, 2, 3};
    return m;
}

// Each case spoils one thing in an otherwise good input, so the expected text can have one cause
// only. The indices quoted in the texts count from 0.
const BadInputCase kBadInputs[] = {
    {"no tetrahedra",
     [](newTetClip& c) {
         Mesh m = quadCube();
         Cage g = fiveTetCube();
         g.tets.clear();
         return initWith(c, m, g, 0);
     },
     "ERROR: numTets = 0"},
    {"two-vertex face",
     [](newTetClip& c) {
         Mesh m = quadCube();
         m.faceCounts[1] = 2;
         // Faces 0 and 1 now use 4 + 2 = 6 corners, so both index arrays are cut to 6. The counts
         // and the arrays still agree, which leaves the two-vertex face as the defect.
         m.faceCounts.resize(2);
         m.faceIndices.resize(6);
         m.normalIndices.resize(6);
         return initWith(c, m, fiveTetCube(), 1);
     },
     "ERROR: face #1 has 2 vertices"},
    {"quad in tet-mesh mode", [](newTetClip& c) { return initWith(c, quadCube(), fiveTetCube(), 3); },
     "ERROR: clipOpt_ is PM_OPT_CLIP_TETMESH, but face #0 is not a triangle (4 vertices)"},
    {"unknown vertex",
     [](newTetClip& c) {
         Mesh m = quadCube();
         // The cube has vertices 0 to 7, so 8 is the first index out of range.
         m.faceIndices[2] = 8;
         return initWith(c, m, fiveTetCube(), 1);
     },
     "ERROR: face #0 refers to unknown vertex (8)"},
    {"duplicate vertices",
     [](newTetClip& c) {
         Mesh m = quadCube();
         m.faceIndices[2] = m.faceIndices[0];
         return initWith(c, m, fiveTetCube(), 1);
     },
     "ERROR: face #0 has duplicate vertices"},
    {"duplicate position",
     [](newTetClip& c) {
         Mesh m = quadCube();
         // The added vertex gets index 8 and the position of an existing one. The face then holds
         // distinct indices but repeats a position, so comparing indices alone would not find it.
         m.vertices.insert(m.vertices.end(), {0.0, 0.0, 0.0});
         m.faceIndices[1] = 8;
         return initWith(c, m, fiveTetCube(), 1);
     },
     "ERROR: face #0 has duplicate vertices"},
    {"bad node index",
     [](newTetClip& c) {
         Cage g = fiveTetCube();
         g.tets[2] = 9;
         return initWith(c, quadCube(), g, 1);
     },
     "ERROR: tetrahedron #0 node #2 has bad index (9)"},
    {"bad normal index",
     [](newTetClip& c) {
         Mesh m = quadCube();
         // With four corners per face, entry 5 is face 1, corner 1. There are six normals, so 6 is
         // one past the last valid index.
         m.normalIndices[5] = 6;
         return initWith(c, m, fiveTetCube(), 1);
     },
     "ERROR: face #1 vertex #1 has bad normal index (6)"},
    {"third UV set",
     [](newTetClip& c) {
         const double uv[2] = {0, 0};
         const int idx[1] = {0};
         // The first two registrations fill both places; the result of the third is the one
         // returned.
         c.registerUVSet(1, uv, 1, idx, 1.0);
         c.registerUVSet(1, uv, 1, idx, 1.0);
         return c.registerUVSet(1, uv, 1, idx, 1.0);
     },
     "ERROR: Attempt to register more than 2 UV sets"},
    {"UV index with no UVs",
     [](newTetClip& c) {
         const int idx[2] = {0, 0};
         // With zero UVs registered, even index 0 is out of range.
         return c.registerUVSet(0, nullptr, 2, idx, 1.0);
     },
     "ERROR: UV index #0 is bad (0)"},
    {"UV index count differs",
     [](newTetClip& c) {
         const double uv[2] = {0, 0};
         const int idx[24] = {};
         // The first set fixes the corner count at 24, and every later set has to match it.
         c.registerUVSet(1, uv, 24, idx, 1.0);
         return c.registerUVSet(1, uv, 12, idx, 1.0);
     },
     "ERROR: numIndices (12) doesn't equal numIndices (24) from prior registrations"},
    {"third colour set",
     [](newTetClip& c) {
         const double rgba[4] = {1, 0, 0, 1};
         const int idx[1] = {0};
         c.registerColorSet(1, rgba, 1, idx, 0, 0, 0, 1);
         c.registerColorSet(1, rgba, 1, idx, 0, 0, 0, 1);
         return c.registerColorSet(1, rgba, 1, idx, 0, 0, 0, 1);
     },
     "ERROR: Attempt to register more than 2 color sets"},
    {"bow-tie in mode 1", [](newTetClip& c) { return initWith(c, bowTie(), fiveTetCube(), 1); },
     "ERROR: computeFacePlane(): self-intersecting face"},
    {"bow-tie in mode 2", [](newTetClip& c) { return initWith(c, bowTie(), fiveTetCube(), 2); },
     "ERROR: computeFacePlane(): self-intersecting face"},
    {"repeated node",
     [](newTetClip& c) {
         Cage g = fiveTetCube();
         // Node 0 appears twice, so one edge of the tetrahedron has zero length. This is caught
         // before any normal is needed.
         g.tets.insert(g.tets.end(), {0, 0, 1, 2});
         return initWith(c, quadCube(), g, 0);
     },
     "ERROR: degenerate tet face (null leg)"},
    {"collinear nodes",
     [](newTetClip& c) {
         Cage g = fiveTetCube();
         // The new nodes 8 and 9 lie on one line with nodes 0 and 1. The edges have length, but
         // their cross products vanish, which gives the other degenerate message.
         g.nodes.insert(g.nodes.end(), {2, 0, 0, 3, 0, 0});
         g.tets.insert(g.tets.end(), {0, 1, 8, 9});
         return initWith(c, quadCube(), g, 0);
     },
     "ERROR: degenerate tet face (null normal)"},
    {"not a number",
     [](newTetClip& c) {
         Mesh m = quadCube();
         // Entry 4 is 3 * 1 + 1, the y coordinate of vertex 1, which is why the text names vertex
         // #1.
         m.vertices[4] = std::nan("");
         return initWith(c, m, fiveTetCube(), 0);
     },
     "ERROR: vertex #1 has a coordinate that is not a finite number"},
};

TEST(newTetClip, BadInputsFailWithTheirTextAndTheClipperWorksAfterClear) {
    for (const BadInputCase& bc : kBadInputs) {
        // A fresh clipper for each case keeps one failure from affecting the next; reuse after a
        // failure is tested on purpose below, through clear().
        newTetClip clip;
        const std::string log = tempPath("bad_input.log");
        ASSERT_EQ(clip.setLogFile(log.c_str()), 0);
        EXPECT_EQ(bc.run(clip), -1) << bc.name;
        EXPECT_STREQ(clip.message(), bc.text) << bc.name;
        clip.clear();
        EXPECT_EQ(runInitialize(clip, quadCube(), fiveTetCube(), 0), 0) << bc.name << ": " << clip.message();
        EXPECT_EQ(clip.assignTets(), 0) << bc.name;
        // Six quads become 12 triangles of 3 corners, so 36.
        EXPECT_EQ(clip.numCorners(0), 36) << bc.name;
    }
}

TEST(newTetClip, NoTetrahedraFailsBeforeTheUVWarning) {
    newTetClip clip;
    const std::string log = tempPath("no_tets.log");
    ASSERT_EQ(clip.setLogFile(log.c_str()), 0);
    Cage g = fiveTetCube();
    g.tets.clear();
    EXPECT_EQ(runInitialize(clip, quadCube(), g, 0), -1);
    // Comparing the whole log, not searching it, proves that nothing was written ahead of the
    // error. The UV warning would have shown up here if the tetrahedron count were checked later.
    EXPECT_EQ(readFile(log), "ERROR: numTets = 0\n");
    // The same clipper is initialized again without clear() after the failure, and now gets far
    // enough to write the warning.
    EXPECT_EQ(runInitialize(clip, quadCube(), fiveTetCube(), 0), 0);
    EXPECT_NE(readFile(log).find("WARNING: no UV sets registered\n"), std::string::npos);
}

TEST(newTetClip, SetLogFileRefusesNullAndUnopenablePaths) {
    newTetClip clip;
    // Refusal is reported as 1 here, unlike the -1 that the other calls in these tests return on
    // failure.
    EXPECT_EQ(clip.setLogFile(nullptr), 1);
    EXPECT_EQ(clip.setLogFile("/nonexistent-dir/x/y.log"), 1);
    const std::string log = tempPath("kept.log");
    EXPECT_EQ(clip.setLogFile(log.c_str()), 0);
    EXPECT_EQ(clip.setLogFile("/nonexistent-dir/x/y.log"), 1);
    Cage g = fiveTetCube();
    g.tets.clear();
    // The result is ignored: the failing call is made only to produce a line, which shows where
    // the log output goes.
    runInitialize(clip, quadCube(), g, 0);
    EXPECT_EQ(readFile(log), "ERROR: numTets = 0\n"); // the first log stays in use
}

// ---------------------------------------------------------------------------------------------
// Mode 0: assignment of the triangulated surface

TEST(newTetClip, AssignModeCarriesAttributesAndLocatesEveryCorner) {
    newTetClip clip;
    Mesh m = quadCube(0.1, 0.9);
    const int nfv = static_cast<int>(m.faceIndices.size());
    std::vector<double> uvs;
    std::vector<int> uvIdx;
    // Every face corner gets its own UV, derived from its position k in the index list. Three
    // faces meet at each cube vertex, so a corner that took the UV of a neighbouring face would
    // show a different k.
    for (int k = 0; k < nfv; ++k) {
        uvs.insert(uvs.end(), {0.01 * k, 1.0 - 0.01 * k});
        uvIdx.push_back(k);
    }
    std::vector<double> colours;
    std::vector<int> colourIdx;
    // Colours belong to vertices, not face corners, and are indexed by the vertex number. Eighths
    // are exact in binary, so they can be compared with EXPECT_EQ later.
    for (int v = 0; v < 8; ++v) colours.insert(colours.end(), {v / 8.0, 0.5, 1.0 - v / 8.0, 1.0});
    for (int k = 0; k < nfv; ++k) colourIdx.push_back(m.faceIndices[k]);
    // Attributes are registered before runInitialize, as in the other tests here that use them.
    ASSERT_EQ(clip.registerUVSet(nfv, uvs.data(), nfv, uvIdx.data(), 1.0), 0);
    ASSERT_EQ(clip.registerColorSet(8, colours.data(), nfv, colourIdx.data(), 0.2, 0.2, 0.2, 1.0), 0);
    ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), 0), 0) << clip.message();
    ASSERT_EQ(clip.assignTets(), 0) << clip.message();
    ASSERT_EQ(clip.numCorners(0), 36);
    EXPECT_EQ(clip.numCorners(1), 0);
    EXPECT_EQ(clip.numCorners(2), 0);
    // An empty list is given out as a null pointer, so callers must check the count before reading
    // it.
    EXPECT_EQ(clip.corners(1), nullptr);
    EXPECT_EQ(clip.corners(2), nullptr);

    const OutputCorner* a = clip.corners(0);
    std::set<const Loc*> locs;
    for (int i = 0; i < 36; ++i) {
        const OutputCorner& c = a[i];
        locs.insert(c.loc);
        const int where = clip.locatePoint(c.loc->pos[0], c.loc->pos[1], c.loc->pos[2]);
        // In this mode the triangles are not cut, so the tetrahedron of the piece and that of the
        // vertex are both the one locatePoint finds for the corner.
        EXPECT_EQ(c.pieceTet, where);
        EXPECT_EQ(c.vertexTet, where);
        EXPECT_GE(c.faceId, 10);
        EXPECT_LE(c.faceId, 15);
        // The fixture numbers its faces from 10, so subtracting 10 gives the face index, and with
        // it the normal and the four corner entries starting at 4 * face.
        const int face = c.faceId - 10;
        const double* n = m.normals.data() + 3 * face;
        EXPECT_EQ(c.normal[0], n[0]);
        EXPECT_EQ(c.normal[1], n[1]);
        EXPECT_EQ(c.normal[2], n[2]);
        // The UV of a corner is the one its face vertex registered.
        int k = -1;
        // Triangulation may reorder corners, so the source entry is found by exact position. The
        // search is limited to the corner's own face, because the same position also occurs in two
        // other faces with different UVs.
        for (int q = 4 * face; q < 4 * face + 4; ++q) {
            const double* p = m.vertices.data() + 3 * m.faceIndices[q];
            if (p[0] == c.loc->pos[0] && p[1] == c.loc->pos[1] && p[2] == c.loc->pos[2]) k = q;
        }
        ASSERT_GE(k, 0);
        ASSERT_NE(c.uvs, nullptr);
        // Computed with the same expression as at registration, so the bits agree if the value was
        // passed through untouched.
        EXPECT_EQ(c.uvs[0], 0.01 * k);
        EXPECT_EQ(c.uvs[1], 1.0 - 0.01 * k);
        ASSERT_NE(c.colours, nullptr);
        EXPECT_EQ(c.colours[0], m.faceIndices[k] / 8.0);
        EXPECT_EQ(c.colours[3], 1.0);
    }
    // The 36 corners share 8 position records, one for each cube vertex. Each record's index is
    // still -1 after assignment.
    EXPECT_EQ(locs.size(), 8u);
    for (const Loc* l : locs) EXPECT_EQ(l->index, -1);

    // Wrong entry points fail and keep the published list.
    EXPECT_EQ(clip.clipTets(), -1);
    EXPECT_STREQ(clip.message(), "ERROR: cliptTet() invoked while clipOpt_ = 0");
    EXPECT_EQ(clip.numCorners(0), 36);
    // The same pointer, not just an equal count: a refused call must not rebuild or free the list
    // a caller may still be reading.
    EXPECT_EQ(clip.corners(0), a);
}

TEST(newTetClip, AssignTetsRefusesClipModes) {
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, quadCube(), fiveTetCube(), 1), 0) << clip.message();
    ASSERT_EQ(clip.clipTets(), 0);
    EXPECT_EQ(clip.assignTets(), -1);
    EXPECT_STREQ(clip.message(), "ERROR: assignTets() invoked while clipOpt_ = 1");
}

TEST(newTetClip, InputNormalsAreNormalisedWithTheRescue) {
    struct NormalCase {
        double in[3];
        double out[3];
        bool warns;
    };
    const NormalCase cases[] = {
        {{0, 0, 1e-170}, {0, 0, 1}, false},
        {{0, 0, 0}, {0, 0, 0}, true},
        {{3, 4, 0}, {0.6, 0.8, 0}, false},
        {{0, -2, 0}, {0, -1, 0}, false},
    };
    for (const NormalCase& nc : cases) {
        newTetClip clip;
        const std::string log = tempPath("normals.log");
        clip.setLogFile(log.c_str());
        Mesh m = quadCube(0.2, 0.8);
        // All six normals are overwritten with the same vector, so checking the first output
        // corner is enough.
        for (int f = 0; f < 6; ++f)
            for (int a = 0; a < 3; ++a) m.normals[3 * f + a] = nc.in[a];
        ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), 0), 0);
        ASSERT_EQ(clip.assignTets(), 0);
        const OutputCorner& c = clip.corners(0)[0];
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(c.normal[a], nc.out[a]) << nc.in[2];
        // Both sides are bools: the warning must be present for the null normal and absent for the
        // others.
        EXPECT_EQ(readFile(log).find("has null normal") != std::string::npos, nc.warns);
    }
}

TEST(newTetClip, SecondInitializeWithoutClearIsSafe) {
    newTetClip clip;
    // A non-planar octagon (a crown): split down to triangles in mode 0.
    Mesh big;
    // The heights alternate between 0.4 and 0.6, so no single plane holds the eight corners. Split
    // up, the face gives 8 - 2 = 6 triangles.
    for (int i = 0; i < 8; ++i) {
        big.vertices.insert(big.vertices.end(), {0.5 + 0.3 * std::cos(i * M_PI / 4), 0.5 + 0.3 * std::sin(i * M_PI / 4),
                                                 i % 2 ? 0.6 : 0.4});
        big.faceIndices.push_back(i);
    }
    big.faceCounts = {8};
    EXPECT_EQ(runInitialize(clip, big, fiveTetCube(), 0), 0) << clip.message();
    EXPECT_EQ(runInitialize(clip, quadCube(), fiveTetCube(), 0), 0) << clip.message();
    EXPECT_EQ(clip.assignTets(), 0);
    // Exactly the cube's 36 corners: had the octagon survived the second call, its 6 triangles
    // would add 18.
    EXPECT_EQ(clip.numCorners(0), 36);
}

// ---------------------------------------------------------------------------------------------
// Tetrahedra and point location

Mesh tinyTriangle(double s) {
    Mesh m;
    // A right triangle with legs of length s in the plane z = s. With s = 0.1 its largest
    // coordinate sum is 0.4, which keeps it inside the tetrahedron x + y + z <= 1.
    m.vertices = {s, s, s, 2 * s, s, s, s, 2 * s, s};
    m.faceCounts = {3};
    m.faceIndices = {0, 1, 2};
    return m;
}

TEST(newTetClip, NodeOrderIsForcedAndFaceFlagsFollowTheirFaces) {
    struct OrderCase {
        int tet[4];
        bool warns;
        int listedFace; // TetFace opposite the flagged node
    };
    // Nodes: 0 (0,0,0), 1 (1,0,0), 2 (0,1,0), 3 (0,0,1). Bit 30 flags the face opposite a node.
    const int flag = 1 << 30;
    const OrderCase cases[] = {
        {{0, 1, 2, 3 | flag}, true, 3},  // swapped; the face opposite node 3 is TetFace 3
        {{0 | flag, 1, 2, 3}, true, 1},  // swapped: input node 0 is now node 1
        {{1 | flag, 0, 2, 3}, false, 0}, // already in order
        {{1, 0, 2 | flag, 3}, false, 2},
    };
    for (const OrderCase& oc : cases) {
        newTetClip clip;
        const std::string log = tempPath("order.log");
        clip.setLogFile(log.c_str());
        Cage g;
        g.nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        g.tets.assign(oc.tet, oc.tet + 4);
        ASSERT_EQ(runInitialize(clip, tinyTriangle(0.1), g, 0), 0) << clip.message();
        EXPECT_EQ(readFile(log).find("WARNING: Force node ordering to match Tet.png by swapping nodes 0 and 1") !=
                      std::string::npos,
                  oc.warns);
        ASSERT_EQ(clip.numListedTetFaces(), 1);
        // A listed entry keeps the tetrahedron index in the low 29 bits and the face number above
        // them. The tetrahedron is 0 here, so face 3 gives 3 << 29 and nothing else.
        EXPECT_EQ(clip.listedTetFaces()[0], oc.listedFace << 29);
        // The listed face really is the one without the flagged node.
        const int flaggedNode = [&] {
            for (int i = 0; i < 4; ++i)
                if (oc.tet[i] & flag) return oc.tet[i] & ~flag;
            return -1;
        }();
        const ntc::TetFace& tf = NewTetClipProbe::tet(clip, 0)->faces[oc.listedFace];
        // Nodes are compared by position because the clipper keeps its own node records, so their
        // addresses say nothing about input numbers.
        for (int i = 0; i < 3; ++i) {
            const double* p = tf.nodes[i]->pos;
            const double* q = g.nodes.data() + 3 * flaggedNode;
            EXPECT_FALSE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]);
        }
        // Every face plane points inward: the centroid is inside.
        EXPECT_EQ(clip.locatePoint(0.2, 0.2, 0.2), 0);
    }
}

TEST(newTetClip, BoundaryMarksKeepInputNumbering) {
    newTetClip clip;
    // Two tetrahedra sharing face (1, 2, 3); the first is given in the wrong order.
    Cage g;
    g.nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    g.tets = {0, 1, 2, 3, 4, 1, 3, 2};
    ASSERT_EQ(runInitialize(clip, tinyTriangle(0.1), g, 8), 0) << clip.message();
    const int* marks = clip.boundaryMarks();
    ASSERT_NE(marks, nullptr);
    // Shared face: opposite input node 0 of tet 0 and input node 0 of tet 1.
    const int expected[8] = {0, 1, 1, 1, 0, 1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(marks[i], expected[i]) << i;
}

TEST(newTetClip, LocationOfSharedFacesFarPointsAndNearMisses) {
    Cage g;
    g.nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    addTet(g, 0, 1, 2, 3);
    addTet(g, 4, 1, 2, 3);
    // Both passes must return the same locations; only the log output may differ.
    for (int quiet : {0, int(PM_OPT_QUIET_LOCATE)}) {
        newTetClip clip;
        const std::string log = tempPath("locate.log");
        clip.setLogFile(log.c_str());
        ASSERT_EQ(runInitialize(clip, tinyTriangle(0.1), g, quiet), 0);
        // The shared face lies on x + y + z = 1. The first point has sum 0.3 and falls in
        // tetrahedron 0, the second has sum 2.7 and falls in tetrahedron 1, and (0.25, 0.25, 0.5)
        // lies on the face itself.
        EXPECT_EQ(clip.locatePoint(0.1, 0.1, 0.1), 0);
        EXPECT_EQ(clip.locatePoint(0.9, 0.9, 0.9), 1);
        EXPECT_EQ(clip.locatePoint(0.25, 0.25, 0.5), 1);    // on the shared face: higher index
        EXPECT_EQ(clip.locatePoint(0.25, 0.25, -1e-12), 0); // just outside, within tolerance
        // The length is noted so that just the text written by the outside points below is
        // searched.
        const size_t before = readFile(log).size();
        // A point outside the cage still gets a tetrahedron, with bit 30 set to say that it was
        // not inside. Callers have to mask that bit off before using the result as an index.
        EXPECT_EQ(clip.locatePoint(5, 5, 5), 1 | (1 << 30));
        EXPECT_EQ(clip.locatePoint(-3, 0.1, 0.1), 0 | (1 << 30));
        const int huge = clip.locatePoint(1e300, -1e300, 1e300); // no int overflow, still a tetrahedron
        EXPECT_EQ(huge & (1 << 30), 1 << 30);
        // For so distant a point the choice of tetrahedron is left open; what matters is that the
        // masked value is a valid index.
        EXPECT_TRUE((huge & ~(1 << 30)) == 0 || (huge & ~(1 << 30)) == 1);
        const std::string added = readFile(log).substr(before);
        EXPECT_EQ(added.find("is not inside any tetrahedron") != std::string::npos, quiet == 0);
    }
}

TEST(newTetClip, DuplicateNodesAreMerged) {
    newTetClip clip;
    Cage g = fiveTetCube();
    const int n = static_cast<int>(g.nodes.size() / 3);
    // Second copy of every node; the corner tetrahedra use the copies.
    const std::vector<double> copy = g.nodes;
    g.nodes.insert(g.nodes.end(), copy.begin(), copy.end());
    // The first four entries belong to tetrahedron 0 and keep the original nodes. The others are
    // shifted by n, so the tetrahedra touch through equal positions alone, not through equal
    // indices.
    for (size_t i = 4; i < g.tets.size(); ++i) g.tets[i] += n;
    ASSERT_EQ(runInitialize(clip, tinyTriangle(0.3), g, 0), 0) << clip.message();
    // Adding 8 to the pointer difference and comparing with 16 means the difference must be below
    // 8: no tetrahedron may point as far as the second copies.
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(NewTetClipProbe::tet(clip, t)->nodes[i] - NewTetClipProbe::tet(clip, 0)->nodes[0] + 8, 16);
    // Merged nodes are shared records: the centre and a corner tetrahedron meet at node records.
    std::set<const ntc::TetNode*> nodes;
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 4; ++i) nodes.insert(NewTetClipProbe::tet(clip, t)->nodes[i]);
    // Without merging, tetrahedron 0 would use 4 originals and the others 8 copies, making 12
    // records.
    EXPECT_EQ(nodes.size(), 8u);
}

TEST(newTetClip, LocationAgreesWithABruteForceScanOnAGrid) {
    newTetClip clip;
    Cage g = cubeGrid(4, 0.25);
    ASSERT_EQ(runInitialize(clip, tinyTriangle(0.3), g, PM_OPT_QUIET_LOCATE), 0);
    ShuffleRng rng;
    for (int i = 0; i < 2000; ++i) {
        double p[3];
        for (double& x : p) x = rng.next() * ShuffleRng::kToUnit;
        const int t = clip.locatePoint(p[0], p[1], p[2]);
        ASSERT_GE(t, 0);
        // The upper limit also rules out the outside flag, since 1 << 30 is far above the number
        // of tetrahedra.
        ASSERT_LT(t, static_cast<int>(g.tets.size() / 4));
        const int* q = g.tets.data() + 4 * t;
        const double* n = g.nodes.data();
        // Inside: each face's orientation with p has the tetrahedron's own sign (<= 0), with slack.
        const double vol = orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]);
        // Replacing one node by p and dividing by vol gives a barycentric coordinate of p,
        // whatever the sign of vol. The four add up to 1 and none may be negative, so p is inside;
        // 1e-9 allows for rounding and for points on a face.
        EXPECT_LE(orient(p, n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]) / vol, 1 + 1e-9);
        EXPECT_GE(orient(p, n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]) / vol, -1e-9);
        EXPECT_GE(orient(n + 3 * q[0], p, n + 3 * q[2], n + 3 * q[3]) / vol, -1e-9);
        EXPECT_GE(orient(n + 3 * q[0], n + 3 * q[1], p, n + 3 * q[3]) / vol, -1e-9);
        EXPECT_GE(orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], p) / vol, -1e-9);
    }
}

TEST(newTetClip, UnbreakableBoxesAndDefectsListFaces) {
    newTetClip clip;
    // A box around the centre of the face shared by the centre tetrahedron and one corner.
    ASSERT_EQ(clip.registerUnbreakableBox(0.3, 0.3, 0.3, 0.4, 0.4, 0.4), 0);
    ASSERT_EQ(runInitialize(clip, tinyTriangle(0.3), fiveTetCube(), 0), 0);
    // Face (1, 2, 4) of the cube: centroid (1/3, 1/3, 1/3), shared by tetrahedra 0 and 1.
    ASSERT_EQ(clip.numListedTetFaces(), 2);
    EXPECT_EQ(clip.listedTetFaces()[0] & 0x1fffffff, 0);
    EXPECT_EQ(clip.listedTetFaces()[1] & 0x1fffffff, 1);
}

// ---------------------------------------------------------------------------------------------
// Faces: planes, splitting, triangulation, areas

TEST(newTetClip, NonFlatQuadsSplitInClipModesAndFlatOnesStay) {
    struct SplitCase {
        double lift;
        int mode;
        int faces;
    };
    const SplitCase cases[] = {
        {0.0, 1, 1}, {0.0, 2, 1}, {1e-20, 1, 1}, {0.05, 1, 2}, {0.05, 2, 2}, {0.0, 0, 2}, {0.0, 3, 2},
    };
    for (const SplitCase& sc : cases) {
        newTetClip clip;
        Mesh m;
        m.vertices = {0.1, 0.1, 0.5, 0.9, 0.1, 0.5 + sc.lift, 0.9, 0.9, 0.5, 0.1, 0.9, 0.5};
        m.faceCounts = {4};
        m.faceIndices = {0, 1, 2, 3};
        // Mode 3 refuses faces that are not triangles, so the same quad is passed as two.
        if (sc.mode == 3) {
            m.faceCounts = {3, 3};
            m.faceIndices = {0, 1, 2, 0, 2, 3};
        }
        ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), sc.mode), 0) << clip.message();
        const ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
        EXPECT_EQ(s->numFaces, sc.faces) << sc.lift << " mode " << sc.mode;
        int corners = 0;
        for (int f = 0; f < s->numFaces; ++f) {
            corners += s->faces[f].numFVs;
            // Both halves of a split quad refer back to input face 0, while in mode 3 the two
            // triangles are input faces of their own.
            EXPECT_EQ(s->faces[f].inputFace, 0 + (sc.mode == 3 ? f : 0));
            // Every face vertex knows its face and is listed on its vertex.
            for (int j = 0; j < s->faces[f].numFVs; ++j) EXPECT_EQ(s->faces[f].fvs[j].face, &s->faces[f]);
        }
        EXPECT_EQ(corners, sc.faces == 1 ? 4 : 6);
    }
}

// A regular n-gon in the plane z = 0.5, loaded as one face in clip mode 1.
Mesh polygon(int n, double r, bool reversed) {
    Mesh m;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        m.vertices.insert(m.vertices.end(), {0.5 + r * std::cos(a), 0.5 + r * std::sin(a), 0.5});
        // Listing the corners backwards turns the winding clockwise seen from +z, so the face
        // normal points down.
        m.faceIndices.push_back(reversed ? n - 1 - i : i);
    }
    m.faceCounts = {n};
    return m;
}

TEST(newTetClip, TriangulateGivesNMinusTwoTrianglesCoveringTheArea) {
    // 16 and 17 lie on either side of the size where the outline checks change method; 3 is the
    // smallest polygon and needs no cutting.
    for (int n : {3, 4, 5, 8, 16, 17, 40, 2000}) {
        for (bool reversed : {false, true}) {
            newTetClip clip;
            ASSERT_EQ(runInitialize(clip, polygon(n, 0.3, reversed), fiveTetCube(), PM_OPT_CLIP | PM_OPT_AREA_REPORT),
                      0)
                << clip.message();
            const ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
            ASSERT_EQ(s->numFaces, 1);
            // Loads the corners that triangulate refers to by number, so it has to run before it.
            // The loop lists those numbers in face order.
            ASSERT_EQ(NewTetClipProbe::loadFace(clip, &s->faces[0]), n);
            std::vector<int> loop(n);
            for (int i = 0; i < n; ++i) loop[i] = i;
            ASSERT_EQ(NewTetClipProbe::triangulate(clip, loop.data(), n), 0) << clip.message();
            ASSERT_EQ(NewTetClipProbe::listACount(clip), 3 * (n - 2)) << n;
            // Every triangle keeps the polygon's winding; areas add up to the polygon's.
            const OutputCorner* a = NewTetClipProbe::listA(clip);
            double sum = 0;
            for (int t = 0; t < n - 2; ++t) {
                const double* p = a[3 * t].loc->pos;
                const double* q = a[3 * t + 1].loc->pos;
                const double* r = a[3 * t + 2].loc->pos;
                // The z component of the cross product is twice the signed area, so its sign gives
                // the winding and half its size the area.
                const double z = (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]);
                EXPECT_EQ(z > 0, !reversed);
                sum += std::fabs(z) / 2;
            }
            // An n-gon of radius r has area n/2 * r² * sin(2π/n), and r² is 0.09. For n = 4 this
            // gives 0.18.
            const double polygonArea = 0.5 * n * 0.09 * std::sin(2 * M_PI / n);
            EXPECT_NEAR(sum, polygonArea, 1e-12);
            // Each input face has two area entries, at 2 * f and 2 * f + 1, and once the whole
            // face is triangulated both hold its full area.
            EXPECT_NEAR(clip.faceAreas()[0], polygonArea, 1e-12);
            EXPECT_NEAR(clip.faceAreas()[1], polygonArea, 1e-12);
        }
    }
}

// Outlines over 16 corners are checked for duplicates and self-contact by sorting and by a
// grid instead of every pair: the verdicts must be those of the small outlines.
TEST(newTetClip, LargeOutlinesAreCheckedLikeSmallOnes) {
    struct Defect {
        const char* name;
        void (*spoil)(Mesh&, int n);
        const char* text; // "" when the outline is sound
    };
    const Defect defects[] = {
        {"sound", [](Mesh&, int) {}, ""},
        {"a corner twice", [](Mesh& m, int n) { m.faceIndices[size_t(n / 2)] = m.faceIndices[0]; },
         "ERROR: face #0 has duplicate vertices"},
        {"two corners at one position",
         [](Mesh& m, int n) {
             // The new vertex gets index n. The braces copy the three doubles before insert can
             // move the storage they are read from.
             m.vertices.insert(m.vertices.end(), {m.vertices[0], m.vertices[1], m.vertices[2]});
             m.faceIndices[size_t(n / 3)] = n;
         },
         "ERROR: face #0 has duplicate vertices"},
        {"two neighbours swapped (crossing)",
         [](Mesh& m, int n) { std::swap(m.faceIndices[size_t(n / 2)], m.faceIndices[size_t(n / 2 + 1)]); },
         "ERROR: computeFacePlane(): self-intersecting face"},
        {"a corner on a far edge (touching)",
         [](Mesh& m, int n) {
             const int k = n / 2, j = 1; // corner k moved to the middle of edge j, j + 1
             for (int a = 0; a < 3; ++a)
                 m.vertices[size_t(3 * k + a)] =
                     0.5 * (m.vertices[size_t(3 * j + a)] + m.vertices[size_t(3 * (j + 1) + a)]);
         },
         "ERROR: computeFacePlane(): self-intersecting face"},
    };
    // One size below the limit of 16 and one well above it, so both ways of checking must give the
    // same verdict.
    for (int n : {12, 2000}) {
        for (const Defect& d : defects) {
            Mesh m = polygon(n, 0.3, false);
            d.spoil(m, n);
            newTetClip clip;
            const int r = runInitialize(clip, m, fiveTetCube(), PM_OPT_CLIP);
            // The first character of an empty text is the terminator, which selects 0 as the
            // expected result for the sound outline.
            EXPECT_EQ(r, *d.text ? -1 : 0) << n << " " << d.name << ": " << clip.message();
            if (*d.text) {
                EXPECT_STREQ(clip.message(), d.text) << n << " " << d.name;
            }
        }
    }
}

// Assignment mode wants triangles only: an n-gon comes out as n - 2 triangles of its own
// corners, keeping its winding and its area, at every size up to a cylinder cap's 2,000.
TEST(newTetClip, AssignModeSplitsLargePolygonsIntoTriangles) {
    for (int n : {5, 16, 17, 2000}) {
        for (bool reversed : {false, true}) {
            newTetClip clip;
            ASSERT_EQ(runInitialize(clip, polygon(n, 0.3, reversed), fiveTetCube(), PM_OPT_ASSIGN), 0)
                << clip.message();
            const ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
            // The split is already done by runInitialize; assignTets is not needed to see it.
            ASSERT_EQ(s->numFaces, n - 2) << n;
            double sum = 0;
            for (int f = 0; f < s->numFaces; ++f) {
                ASSERT_EQ(s->faces[f].numFVs, 3);
                EXPECT_EQ(s->faces[f].inputFace, 0);
                const double* p = s->faces[f].fvs[0].vertex->pos;
                const double* q = s->faces[f].fvs[1].vertex->pos;
                const double* r = s->faces[f].fvs[2].vertex->pos;
                const double z = (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]);
                EXPECT_EQ(z > 0, !reversed) << n;
                // The stored plane has to agree with the winding of the corners, not just be
                // parallel to it.
                EXPECT_EQ(s->faces[f].plane.n[2] > 0, !reversed) << n;
                sum += std::fabs(z) / 2;
            }
            EXPECT_NEAR(sum, 0.5 * n * 0.09 * std::sin(2 * M_PI / n), 1e-12) << n;
        }
    }
}

// A star of 1,000 points (2,000 corners, every other one reflex): triangles keep the winding
// and add up to the star's area, so none lies outside it.
TEST(newTetClip, LargeStarPolygonTriangulatesInside) {
    const int n = 2000;
    Mesh m;
    double area = 0;
    for (int i = 0; i < n; ++i) {
        // Even corners lie at radius 0.4 and odd ones at 0.2, which makes each odd corner reflex.
        const double a = 2 * M_PI * i / n, r = i % 2 ? 0.2 : 0.4;
        m.vertices.insert(m.vertices.end(), {0.5 + r * std::cos(a), 0.5 + r * std::sin(a), 0.5});
        m.faceIndices.push_back(i);
    }
    for (int i = 0; i < n; ++i) {
        const double* p = &m.vertices[3 * i];
        const double* q = &m.vertices[3 * ((i + 1) % n)];
        // The shoelace formula: single terms mean little, but around the closed outline they add
        // up to the enclosed area, here about 0.251. It is positive because the corners run
        // counter-clockwise.
        area += 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
    m.faceCounts = {n};
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), PM_OPT_CLIP), 0) << clip.message();
    const ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
    ASSERT_EQ(NewTetClipProbe::loadFace(clip, &s->faces[0]), n);
    std::vector<int> loop(n);
    for (int i = 0; i < n; ++i) loop[i] = i;
    ASSERT_EQ(NewTetClipProbe::triangulate(clip, loop.data(), n), 0) << clip.message();
    ASSERT_EQ(NewTetClipProbe::listACount(clip), 3 * (n - 2));
    const OutputCorner* c = NewTetClipProbe::listA(clip);
    double sum = 0;
    for (int t = 0; t < n - 2; ++t) {
        const double* p = c[3 * t].loc->pos;
        const double* q = c[3 * t + 1].loc->pos;
        const double* r = c[3 * t + 2].loc->pos;
        const double z = (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]);
        EXPECT_GT(z, 0) << t;
        sum += z / 2;
    }
    EXPECT_NEAR(sum, area, 1e-12);
}

TEST(newTetClip, NonConvexPolygonTriangulatesInside) {
    newTetClip clip;
    Mesh m;
    // An L shape (ccw), area 0.75 × 0.25 × 3 = 0.1875 ... built on a 4 × 4 lattice of 0.2.
    m.vertices = {0.1, 0.1, 0.5, 0.9, 0.1, 0.5, 0.9, 0.3, 0.5, 0.3, 0.3, 0.5, 0.3, 0.9, 0.5, 0.1, 0.9, 0.5};
    m.faceCounts = {6};
    m.faceIndices = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), PM_OPT_CLIP), 0) << clip.message();
    const ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
    ASSERT_EQ(NewTetClipProbe::loadFace(clip, &s->faces[0]), 6);
    const int loop[6] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(NewTetClipProbe::triangulate(clip, loop, 6), 0);
    ASSERT_EQ(NewTetClipProbe::listACount(clip), 12);
    const OutputCorner* a = NewTetClipProbe::listA(clip);
    double sum = 0;
    for (int t = 0; t < 4; ++t) {
        const double* p = a[3 * t].loc->pos;
        const double* q = a[3 * t + 1].loc->pos;
        const double* r = a[3 * t + 2].loc->pos;
        const double z = (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]);
        // Corner 3 at (0.3, 0.3) is reflex. Cutting it off as the triangle 2, 3, 4 would lie
        // outside the L and give z = -0.36, so a positive sign is needed as well as the right sum.
        EXPECT_GT(z, 0);
        sum += z / 2;
    }
    // The lower bar is 0.8 × 0.2 and the upright above it 0.2 × 0.6, together 0.28.
    EXPECT_NEAR(sum, 0.8 * 0.2 + 0.2 * 0.6, 1e-12);
}

TEST(newTetClip, OppositeFacesBookEqualPositiveAreas) {
    newTetClip clip;
    Mesh m = quadCube(0.2, 0.8);
    ASSERT_EQ(runInitialize(clip, m, fiveTetCube(), PM_OPT_CLIP | PM_OPT_AREA_REPORT), 0);
    const ntc::Surface* s = NewTetClipProbe::firstSurface(clip);
    for (int f = 0; f < 6; ++f) {
        // The corner numbers given to emitTriangle refer to the face loaded last, so each face is
        // loaded before its two triangles are emitted.
        ASSERT_EQ(NewTetClipProbe::loadFace(clip, &s->faces[f]), 4);
        ASSERT_EQ(NewTetClipProbe::emitTriangle(clip, 0, 1, 2), 0);
        ASSERT_EQ(NewTetClipProbe::emitTriangle(clip, 0, 2, 3), 0);
    }
    for (int f = 0; f < 6; ++f) {
        // Each face is 0.6 × 0.6. Opposite faces have opposite normals, so a signed sum would make
        // one of each pair negative.
        EXPECT_NEAR(clip.faceAreas()[2 * f], 0.36, 1e-12) << f;
        EXPECT_NEAR(clip.faceAreas()[2 * f + 1], 0.36, 1e-12) << f;
    }
    for (int v = 0; v < 8; ++v) EXPECT_EQ(clip.vertexMarks()[v], 0);
}

TEST(newTetClip, RecordsAtTheOriginCoincide) {
    ntc::TempVertex a{}, b{}, c{};
    c.pos[0] = 1e-150;
    // Two zero positions allow no slack that scales with their size, so the comparison has to
    // accept equality. The 1e-150 record must still count as a different point, which rules out a
    // fixed tolerance.
    EXPECT_TRUE(NewTetClipProbe::coincide(&a, &b));
    EXPECT_FALSE(NewTetClipProbe::coincide(&a, &c));
    // The same rule for planes: a distance of 0 passes with a limit of 0, while 1e-300 does not.
    EXPECT_TRUE(ntc::onPlane(0.0, 0.0));
    EXPECT_FALSE(ntc::onPlane(1e-300, 0.0));
}

// ---------------------------------------------------------------------------------------------
// Corners, Locs and pools

TEST(newTetClip, LocsAreSharedByExactPositionOnly) {
    newTetClip clip;
    ASSERT_EQ(runInitialize(clip, quadCube(), fiveTetCube(), 0), 0);
    const double p[3] = {0.5, 0.5, 0.5};
    // One representable step above 0.5, the smallest difference there can be, and it must still
    // get a record of its own.
    const double q[3] = {0.5, 0.5, std::nextafter(0.5, 1.0)};
    // These values are beyond the range of a 32-bit int (3e9 is more than 2147483647), so a lookup
    // that turns coordinates into integers has to cope with them and find the same record again.
    const double far[3] = {-1e200, 1e200, 3e9};
    Loc* lp = NewTetClipProbe::findLoc(clip, p);
    EXPECT_EQ(NewTetClipProbe::findLoc(clip, p), lp);
    EXPECT_NE(NewTetClipProbe::findLoc(clip, q), lp);
    Loc* lf = NewTetClipProbe::findLoc(clip, far);
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(NewTetClipProbe::findLoc(clip, far), lf);
}

TEST(newTetClip, CopiedCornersOwnTheirArrays) {
    newTetClip clip;
    const double uv[4] = {0.25, 0.75, 0.5, 0.5};
    const int idx[36] = {};
    ASSERT_EQ(clip.registerUVSet(2, uv, 24, idx, 1.0), 0);
    ASSERT_EQ(runInitialize(clip, quadCube(), fiveTetCube(), 0), 0);
    ASSERT_EQ(clip.assignTets(), 0);
    OutputCorner copy{};
    ASSERT_EQ(NewTetClipProbe::copyCorner(clip, &copy, &clip.corners(0)[0]), 0);
    OutputCorner source{};
    ASSERT_EQ(NewTetClipProbe::copyCorner(clip, &source, &copy), 0);
    // This is a copy of the copy. After it is freed, the first copy must still hold its values,
    // which fails if the two share one array.
    NewTetClipProbe::freeCorner(&source);
    EXPECT_EQ(copy.uvs[0], 0.25);
    EXPECT_EQ(copy.uvs[1], 0.75);
    NewTetClipProbe::freeCorner(&copy);
}

TEST(newTetClip, PoolsOpenBlocksAndReuseGivenBackRecords) {
    newTetClip clip;
    std::vector<ntc::Point*> pts;
    // A block holds 1024 points, so this uses up the first one without opening a second.
    for (int i = 0; i < 1024; ++i) pts.push_back(NewTetClipProbe::getPoint(clip));
    EXPECT_EQ(NewTetClipProbe::pointBlocks(clip), 1);
    // A dirty value, so that the check below can tell a cleared record from one handed back as it
    // was.
    pts[100]->refCount = 7;
    NewTetClipProbe::putPoint(clip, pts[100]);
    ntc::Point* again = NewTetClipProbe::getPoint(clip);
    EXPECT_EQ(again, pts[100]);
    EXPECT_EQ(again->refCount, 0); // handed out zero-filled
    EXPECT_EQ(NewTetClipProbe::pointBlocks(clip), 1);
    // The returned record has been used again and the block is full, so this request opens the
    // second one.
    NewTetClipProbe::getPoint(clip);
    EXPECT_EQ(NewTetClipProbe::pointBlocks(clip), 2);

    // A failed loop gives back everything it took.
    setClipAllocFailure(2);
    ntc::Loop* l = NewTetClipProbe::getLoop(clip, 3000);
    // Turned off before anything else runs, or later allocations could be made to fail as well.
    setClipAllocFailure(0);
    EXPECT_EQ(l, nullptr);
    EXPECT_STREQ(
        clip.message(),
        ("ERROR: getPointRef(): malloc(" + std::to_string(8 + 1024 * sizeof(ntc::PointRef)) + ") failed").c_str());
    // A small loop after the failure shows that the pools are still usable.
    ntc::Loop* ok = NewTetClipProbe::getLoop(clip, 5);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->numPoints, 5);
    NewTetClipProbe::releaseLoops(clip, ok);
}

TEST(newTetClip, EdgeRecordsAreSharedBothWaysAndCountWinding) {
    newTetClip clip;
    ntc::Vertex v[2] = {};
    ntc::Face f[2] = {};
    ntc::LiteralEdge* e = NewTetClipProbe::literalEdge(clip, &v[0], &v[1], &f[0]);
    EXPECT_EQ(NewTetClipProbe::literalEdge(clip, &v[1], &v[0], &f[1]), e);
    EXPECT_EQ(e->count, 2);
    // The first use runs from v[0] to v[1] and the second back again, so the directions cancel
    // while the count still goes up to 2.
    EXPECT_EQ(e->winding, 0);
    EXPECT_EQ(e->first, &f[0]);
    EXPECT_EQ(e->latest, &f[1]);
    ntc::NumericalVertex nv[2] = {};
    ntc::NumericalEdge* ne = NewTetClipProbe::numericalEdge(clip, &nv[1], &nv[0]);
    EXPECT_EQ(NewTetClipProbe::numericalEdge(clip, &nv[0], &nv[1]), ne);
    EXPECT_EQ(ne->count, 2);
    // The second lookup finds the existing record, so the vertex lists one edge and not two.
    EXPECT_EQ(nv[0].numEdges, 1);
}

TEST(newTetClip, EveryInjectedAllocationFailureIsReportedAndLeaksNothing) {
    Mesh m = quadCube(0.1, 0.9);
    // Four quads and one octagon use 4 * 4 + 8 = 24 corners, the same number as the six quads, so
    // the 24 UV indices still fit.
    m.faceCounts = {4, 4, 4, 4, 8};
    // The last two quads joined into a non-planar octagon that must be split.
    m.faceIndices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 3, 7, 5, 1};
    m.normalIndices.assign(24, 0);
    m.faceIds = {1, 2, 3, 4, 5};
    const double uv[2] = {0, 0};
    const int idx[24] = {};
    int failures = 0;
    // Pass n makes the n-th allocation fail, so every step of the run gets its turn. The limit of
    // 400 only stops the loop if the break below is not reached.
    for (long n = 1; n < 400; ++n) {
        newTetClip clip;
        // Set after the clipper is constructed, so the count covers the calls below and not the
        // constructor.
        setClipAllocFailure(n);
        int r = clip.registerUVSet(1, uv, 24, idx, 1.0);
        // Each stage runs only if the one before it succeeded, so r and the message belong to the
        // first failure.
        if (r == 0) r = runInitialize(clip, m, cubeGrid(2, 0.5), PM_OPT_AREA_REPORT);
        if (r == 0) r = clip.assignTets();
        const long made = clipAllocCount();
        setClipAllocFailure(0);
        if (r != 0) {
            ++failures;
            // rfind with position 0 tests whether the text starts with the prefix. The rest varies
            // with the allocation that failed.
            EXPECT_EQ(std::string(clip.message()).rfind("ERROR: ", 0), 0u) << n << ": " << clip.message();
        } else {
            // Four quads give 8 triangles and the octagon 6, together 14.
            EXPECT_EQ(clip.numCorners(0), 3 * 14);
        }
        // Fewer allocations than n means that the failure was not triggered and the run was
        // complete, so larger values of n would add nothing.
        if (made < n) break; // every allocation of a full run has been made to fail once
    }
    // Guards against the loop passing without testing anything, for example if the failure setting
    // had no effect.
    EXPECT_GT(failures, 20);
}

} // namespace
