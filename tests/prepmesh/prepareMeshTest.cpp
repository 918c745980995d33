/*
 * Tests the prepareMesh driver on solids inside tetrahedral cages: output counts and attributes in
 * several option modes, progress and interrupts, error texts, registration limits, log files and
 * damaged input. runDriver() turns a Mesh and a Cage into the long argument list of run(); UV sets
 * are registered before it, because run() carries them over to the output. A failed run empties
 * the outputs, while an interrupt at the start leaves them as they were, so some tests run one
 * driver twice to see what remains. Progress goes to a global list that a recording test must
 * clear first.
 */
#include "prepareMesh.h"

#include "ShuffleRng.h"
#include "clipAlloc.h"
#include "clipFixtures.h"
#include "newTetClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

std::vector<int> g_progress;
int recordProgress(int value, int) {
    g_progress.push_back(value);
    return 0;
}
int interrupt(int, int) { return 1; }

// Tangents and brick arrays are passed as null, so a nonzero numBricks announces bricks without
// any data, which the failure test relies on. A mesh without face IDs gets group 0 for its faces.
int runDriver(prepareMesh& d, const Mesh& m, const Cage& c, int options, int numBricks = 0) {
    const std::vector<int> groups = m.faceIds.empty() ? std::vector<int>(m.faceCounts.size(), 0) : m.faceIds;
    return d.run(static_cast<int>(m.vertices.size() / 3), m.vertices.data(), static_cast<int>(m.normals.size() / 3),
                 m.normals.data(), 0, nullptr, nullptr, static_cast<int>(m.faceCounts.size()), groups.data(),
                 m.faceCounts.data(), m.faceIndices.data(), m.normalIndices.data(), nullptr, numBricks, nullptr,
                 nullptr, static_cast<int>(c.nodes.size() / 3), c.nodes.data(), static_cast<int>(c.tets.size() / 4),
                 c.tets.data(), options);
}

// UV k of face vertex i: (i / 100, 1 - i / 100).
void registerUVs(prepareMesh& d, const Mesh& m) {
    const int n = static_cast<int>(m.faceIndices.size());
    std::vector<double> uvs;
    std::vector<int> idx;
    for (int i = 0; i < n; ++i) {
        // Each face vertex gets its own UV, so a UV in the output tells which corner it came from:
        // corner 7 has (0.07, 0.93).
        uvs.insert(uvs.end(), {i / 100.0, 1 - i / 100.0});
        idx.push_back(i);
    }
    ASSERT_EQ(d.registerUVSet(n, uvs.data(), n, idx.data(), 1.0), 0);
}

// Puts p in place of each corner in turn and divides the result by the value for the whole
// tetrahedron, which gives the four barycentric coordinates. None is negative for a point inside,
// and the division makes the answer independent of the corner order. The small negative limit
// admits points on a face after rounding. The tetrahedron must not be flat, or v is zero.
bool tetHolds(const Cage& c, int t, const double* p) {
    const int* q = &c.tets[4 * t];
    const double* n = c.nodes.data();
    const double v = orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]);
    return orient(p, n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]) / v >= -1e-12 &&
           orient(n + 3 * q[0], p, n + 3 * q[2], n + 3 * q[3]) / v >= -1e-12 &&
           orient(n + 3 * q[0], n + 3 * q[1], p, n + 3 * q[3]) / v >= -1e-12 &&
           orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], p) / v >= -1e-12;
}

TEST(prepareMesh, AssignModeGivesTrianglesWithTheirTetrahedra) {
    prepareMesh d;
    const Mesh m = quadCube(0.1, 0.9);
    const Cage c = fiveTetCube();
    registerUVs(d, m);
    g_progress.clear();
    d.setProgress(recordProgress, 0, 1000000);
    ASSERT_EQ(runDriver(d, m, c, 0), 0) << d.message();
    EXPECT_EQ(g_progress, (std::vector<int>{0, 10000, 990000}));
    // Six quads are split into twelve triangles. The 8 positions are shared, but normals, flags
    // and UVs come one per triangle corner: 12 x 3 = 36.
    EXPECT_EQ(d.numOutFaces, 12);
    EXPECT_EQ(d.numOutVertices, 8);
    EXPECT_EQ(d.numOutNormals, 36);
    EXPECT_EQ(d.numFlagsPerVertex, 2);
    EXPECT_EQ(d.numOutFlags, 36);
    EXPECT_EQ(d.getUVCount(0), 36);
    for (int f = 0; f < 12; ++f) {
        EXPECT_EQ(d.outFaceVertexCounts[f], 3);
        // Groups 10 to 15 stand for input faces 0 to 5, so group - 10 finds the face's normal and
        // corners: group 12 is face 2, with corners 8 to 11.
        const int group = d.outFaceGroups[f];
        ASSERT_GE(group, 10);
        ASSERT_LE(group, 15);
        for (int j = 0; j < 3; ++j) {
            const int i = 3 * f + j;
            const double* p = d.outVertices + 3 * d.outVertexIndices[i];
            const int* w = d.outFlags + 2 * d.outFlagIndices[i];
            // In this mode the two flag words of a corner are equal and hold the index of a
            // tetrahedron that contains it.
            EXPECT_EQ(w[0], w[1]);
            EXPECT_TRUE(tetHolds(c, w[0], p)) << i;
            // Normal of the input face the triangle comes from.
            const double* n = d.outNormals + 3 * d.outNormalIndices[i];
            EXPECT_EQ(n[0], m.normals[3 * (group - 10)]);
            EXPECT_EQ(n[2], m.normals[3 * (group - 10) + 2]);
            // UV of the face vertex at that position on that face.
            const double* uv = d.getUVs(0) + 2 * d.getUVIndices(0)[i];
            // Positions must come through bit for bit for the byte comparison to find the corner.
            // k stays -1 if no corner of the face fits; otherwise it is also the UV number, so k =
            // 9 needs (0.09, 0.91).
            int k = -1;
            for (int q = 4 * (group - 10); q < 4 * (group - 10) + 4; ++q)
                if (std::memcmp(&m.vertices[3 * m.faceIndices[q]], p, 3 * sizeof(double)) == 0) k = q;
            ASSERT_GE(k, 0);
            EXPECT_EQ(uv[0], k / 100.0);
            EXPECT_EQ(uv[1], 1 - k / 100.0);
        }
    }
    EXPECT_EQ(d.getUVCount(2), -1);
    EXPECT_EQ(d.getUVs(2), nullptr);
    EXPECT_EQ(d.getUVIndices(2), nullptr);
    EXPECT_EQ(d.getColorCount(2), -1);
    EXPECT_EQ(d.getColors(2), nullptr);
    EXPECT_EQ(d.getColorIndices(2), nullptr);

    // An interrupt at the start changes nothing.
    const std::vector<int> before(d.outVertexIndices, d.outVertexIndices + 36);
    d.setProgress(interrupt, 0, 1000000);
    EXPECT_EQ(runDriver(d, m, c, 0), -1);
    EXPECT_STREQ(d.message(), "*** user interrupt");
    EXPECT_EQ(d.numOutFaces, 12);
    EXPECT_EQ(d.numOutVertices, 8);
    EXPECT_EQ(std::vector<int>(d.outVertexIndices, d.outVertexIndices + 36), before);
}

TEST(prepareMesh, ClipModesReportTheirProgressPoints) {
    prepareMesh d;
    g_progress.clear();
    d.setProgress(recordProgress, 0, 1000000);
    ASSERT_EQ(runDriver(d, quadCube(0.1, 0.9), fiveTetCube(), 1), 0) << d.message();
    EXPECT_EQ(g_progress, (std::vector<int>{0, 10000, 900000, 930000, 960000, 990000}));
}

TEST(prepareMesh, FailuresGiveTheirTextsAndEmptyOutputs) {
    struct FailCase {
        const char* name;
        void (*setup)(prepareMesh&);
        int options;
        int bricks;
        Cage (*cage)();
        const char* text;
    };
    auto noop = [](prepareMesh&) {};
    auto threeUVSets = [](prepareMesh& d) {
        const double uv[2] = {0, 0};
        const int idx[24] = {};
        // The driver itself takes up to 16 sets, so these calls are not where the failure shows;
        // it comes later, when run() hands the sets to the clipper.
        for (int k = 0; k < 3; ++k) d.registerUVSet(1, uv, 24, idx, 1.0);
    };
    auto threeColourSets = [](prepareMesh& d) {
        const double rgba[4] = {0, 0, 0, 1};
        const int idx[24] = {};
        for (int k = 0; k < 3; ++k) d.registerColorSet(1, rgba, 24, idx, 0, 0, 0, 1);
    };
    const FailCase cases[] = {
        {"third UV set", threeUVSets, 0, 0, [] { return fiveTetCube(); }, "ERROR: newTetClip->registerUVSet() failed"},
        {"third colour set", threeColourSets, 0, 0, [] { return fiveTetCube(); },
         "ERROR: newTetClip->registerColorSet() failed"},
        {"bad tetrahedron", noop, 1, 0,
         [] {
             Cage c = fiveTetCube();
             c.tets[3] = 99;
             return c;
         },
         "ERROR: newTetClip->initialize() failed"},
        {"bricks", noop, 0, 3, [] { return fiveTetCube(); }, "ERROR: tetBrickClip->clipToTets() failed"},
    };
    for (const FailCase& fc : cases) {
        // A good run first fills the outputs, so the zeros after the second run show that the
        // failure cleared them, not that they were empty from the start.
        prepareMesh d;
        registerUVs(d, quadCube());
        ASSERT_EQ(runDriver(d, quadCube(0.1, 0.9), fiveTetCube(), 0), 0);
        ASSERT_EQ(d.numOutVertices, 8);
        fc.setup(d);
        EXPECT_EQ(runDriver(d, quadCube(0.1, 0.9), fc.cage(), fc.options, fc.bricks), -1) << fc.name;
        EXPECT_STREQ(d.message(), fc.text) << fc.name;
        EXPECT_EQ(d.numOutVertices, 0) << fc.name;
        EXPECT_EQ(d.numOutFaces, 0) << fc.name;
        EXPECT_EQ(d.numOutNormals, 0) << fc.name;
        EXPECT_EQ(d.numOutFlags, 0) << fc.name;
        EXPECT_EQ(d.numOutTetFaces, 0) << fc.name;
        // The count is 0 and not -1: the UV set stays registered and only its output is emptied.
        EXPECT_EQ(d.getUVCount(0), 0) << fc.name;
    }
}

TEST(prepareMesh, RegistrationsAreCheckedAndLimited) {
    prepareMesh d;
    const double uv[4] = {0, 0, 1, 1};
    const int idx24[24] = {};
    int idx12[12] = {};
    ASSERT_EQ(d.registerUVSet(2, uv, 24, idx24, 1.0), 0);
    EXPECT_EQ(d.registerUVSet(2, uv, 12, idx12, 1.0), -1);
    EXPECT_STREQ(d.message(), "ERROR: numIndices (12) doesn't equal numIndices (24) from prior registrations");
    int bad[24] = {};
    // With two UVs only 0 and 1 are valid, so 2 is the first value too large; the message names
    // both its position and the value.
    bad[5] = 2;
    EXPECT_EQ(d.registerUVSet(2, uv, 24, bad, 1.0), -1);
    EXPECT_STREQ(d.message(), "ERROR: UV index #5 is bad (2)");
    EXPECT_EQ(d.registerUVSet(0, nullptr, 24, idx24, 1.0), -1);
    EXPECT_STREQ(d.message(), "ERROR: UV index #0 is bad (0)");
    // The three refused calls took no slot: one set from the start and 15 from this loop reach the
    // limit of 16.
    for (int k = 1; k < 16; ++k) ASSERT_EQ(d.registerUVSet(2, uv, 24, idx24, 1.0), 0);
    EXPECT_EQ(d.registerUVSet(2, uv, 24, idx24, 1.0), -1);
    EXPECT_STREQ(d.message(), "ERROR: Attempt to register more than 16 UV sets");
    const double rgba[4] = {1, 1, 1, 1};
    for (int k = 0; k < 16; ++k) ASSERT_EQ(d.registerColorSet(1, rgba, 24, idx24, 0, 0, 0, 1), 0);
    EXPECT_EQ(d.registerColorSet(1, rgba, 24, idx24, 0, 0, 0, 1), -1);
    EXPECT_STREQ(d.message(), "ERROR: Attempt to register more than 16 color sets");
    const int ids[3] = {4, 5, 6};
    EXPECT_EQ(d.registerFaceIDs(3, ids, 0, nullptr), 0);
    EXPECT_EQ(d.numFaceIDs, 3);
    EXPECT_EQ(d.numFaceVertFlags, 0);
    EXPECT_EQ(d.faceVertFlags, nullptr);
}

// The driver and the clipper register boxes the same way: a box that cannot be stored fails with
// the realloc text (in the message and the log), and the boxes registered before stay.
template <class Tool>
void checkBoxRegistration(Tool& tool, const std::string& log) {
    ASSERT_EQ(tool.setLogFile(log.c_str()), 0);
    setClipAllocFailure(1);
    EXPECT_EQ(tool.registerUnbreakableBox(0, 0, 0, 1, 1, 1), -1);
    setClipAllocFailure(0);
    // A box is six doubles, 6 x 8 = 48 bytes. Nothing is stored yet, so the old pointer is null,
    // which glibc prints as (nil).
    const std::string first = "ERROR: registerUnbreakableBox(): realloc((nil), 48) failed";
    EXPECT_EQ(tool.message(), first);
    ASSERT_EQ(tool.registerUnbreakableBox(0, 0, 0, 1, 1, 1), 0);
    setClipAllocFailure(1);
    EXPECT_EQ(tool.registerUnbreakableBox(0, 0, 0, 2, 2, 2), -1);
    setClipAllocFailure(0);
    const std::string second = tool.message();
    // The address of the old block varies between runs, so just the text around it is compared.
    // The size is now 96, for two boxes, which shows that the first box is still counted.
    EXPECT_EQ(second.rfind("ERROR: registerUnbreakableBox(): realloc(0x", 0), 0u) << second;
    EXPECT_EQ(second.substr(second.size() - 12), ", 96) failed") << second;
    EXPECT_EQ(tool.registerUnbreakableBox(0, 0, 0, 2, 2, 2), 0);
    tool.clear();
    EXPECT_EQ(readFile(log), first + "\n" + second + "\n");
}

TEST(prepareMesh, BoxRegistrationFailuresAreTheSameInTheDriverAndTheClipper) {
    {
        prepareMesh d;
        checkBoxRegistration(d, testing::TempDir() + "boxes_driver.log");
    }
    {
        newTetClip clip;
        checkBoxRegistration(clip, testing::TempDir() + "boxes_clip.log");
    }
}

TEST(prepareMesh, FileSuffixesAndLogPaths) {
    struct SuffixCase {
        const char* path;
        const char* out;
    };
    // The suffix goes before the last dot of the file name. A dot in a directory name does not
    // count, whether the separator is a slash or a backslash, and a name without a dot gets the
    // suffix at its end.
    const SuffixCase cases[] = {
        {"x/scene.log", "x/scene_ntc.log"}, {"x.d/log", "x.d/log_ntc"}, {"log", "log_ntc"},
        {"a\\b.c\\d", "a\\b.c\\d_ntc"},     {".log", "_ntc.log"},       {"x/y.z.log", "x/y.z_ntc.log"}};
    for (const SuffixCase& sc : cases) {
        char out[64];
        prepareMesh::insertFileSuffix(out, sc.path, "_ntc");
        EXPECT_STREQ(out, sc.out) << sc.path;
    }
    prepareMesh d;
    // setLogFile() answers 1 for a null or overlong path and 0 on success; a refusal does not keep
    // a later call from working.
    EXPECT_EQ(d.setLogFile(nullptr), 1);
    const std::string tooLong = testing::TempDir() + std::string(1020, 'a');
    EXPECT_EQ(d.setLogFile(tooLong.c_str()), 1);
    const std::string log = testing::TempDir() + "driver.log";
    ASSERT_EQ(d.setLogFile(log.c_str()), 0);
    ASSERT_EQ(runDriver(d, quadCube(0.1, 0.9), fiveTetCube(), 0), 0);
    // The run writes its warnings to a second file, named by inserting _ntc: driver.log leads to
    // driver_ntc.log.
    EXPECT_NE(readFile(testing::TempDir() + "driver_ntc.log").find("WARNING: no UV sets registered"),
              std::string::npos);
}

TEST(prepareMesh, ReportBlockAndEmptySurfaces) {
    prepareMesh d;
    ASSERT_EQ(runDriver(d, quadCube(0.1, 0.9), fiveTetCube(), 8), 0);
    ASSERT_NE(d.vertexReport, nullptr);
    // The three reports lie in one block, in the order 8 vertices, 6 faces and 5 x 4 = 20
    // tetrahedron faces, so the loop below can read all 34 entries through vertexReport. An
    // undamaged cube leaves them zero.
    EXPECT_EQ(d.faceReport, d.vertexReport + 8);
    EXPECT_EQ(d.tetFaceReport, d.faceReport + 6);
    for (int i = 0; i < 8 + 6 + 20; ++i) EXPECT_EQ(d.vertexReport[i], 0) << i;

    Mesh empty = quadCube();
    // Only the faces go; the 8 vertices stay and are unused, and the run must still succeed with
    // nothing in the output. The driver is reused, so the zeros also show that the former cube is
    // gone.
    empty.faceCounts.clear();
    empty.faceIndices.clear();
    empty.normalIndices.clear();
    empty.faceIds.clear();
    for (int mode : {0, 1, 2}) {
        EXPECT_EQ(runDriver(d, empty, fiveTetCube(), mode), 0) << d.message();
        EXPECT_EQ(d.numOutVertices, 0);
        EXPECT_EQ(d.numOutFaces, 0);
    }
}

TEST(prepareMesh, SeededRandomBadInputsNeverCrash) {
    ShuffleRng rng;
    rng.seed(20);
    auto pick = [&](int n) { return static_cast<int>(rng.next() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 300; ++round) {
        Mesh m = quadCube(0.1, 0.9);
        Cage c = fiveTetCube();
        int numVertices = 8, numNormals = 6, numTetNodes = 8, numTets = 5;
        switch (pick(8)) {
        case 0:
            numVertices = -pick(5) - 1;
            break;
        case 1:
            m.faceIndices[pick(24)] = pick(40) - 20;
            break;
        case 2:
            m.vertices[pick(24)] = std::nan("");
            break;
        case 3:
            c.tets[pick(20)] = pick(40) - 20;
            break;
        case 4:
            c.nodes[pick(24)] = std::nan("");
            break;
        case 5:
            m.normalIndices[pick(24)] = pick(40) - 20;
            break;
        case 6:
            numTets = -pick(3);
            break;
        case 7:
            m.faceCounts[pick(6)] = pick(4);
            break;
        }
        // Keep the face counts within the index array.
        int total = 0;
        // run() is given no length for the index arrays, so counts that add up to more than 24
        // would send it past their end.
        for (int& n : m.faceCounts) {
            if (total + n > 24) n = 0;
            total += std::max(n, 0);
        }
        prepareMesh d;
        const std::vector<int> groups(6, 1);
        const int r = d.run(numVertices, m.vertices.data(), numNormals, m.normals.data(), 0, nullptr, nullptr, 6,
                            groups.data(), m.faceCounts.data(), m.faceIndices.data(), m.normalIndices.data(), nullptr,
                            0, nullptr, nullptr, numTetNodes, c.nodes.data(), numTets, c.tets.data(), pick(4));
        if (r != 0) {
            EXPECT_EQ(std::string(d.message()).rfind("ERROR: ", 0), 0u);
            EXPECT_EQ(d.numOutVertices, 0);
        }
    }
}

} // namespace

namespace {

TEST(prepareMesh, InteriorFacesCarryTheirWordsGroupsAndUVs) {
    prepareMesh d;
    const Mesh m = icosphere(2, 0.37, 0.51, 0.47, 0.53);
    registerUVs(d, m);
    const Cage c = cubeGrid(3, 1.0 / 3);
    ASSERT_EQ(runDriver(d, m, c, 2), 0) << d.message();
    int interior = 0;
    for (int f = 0; f < d.numOutFaces; ++f) {
        const int* w = d.outFlags + 2 * d.outFlagIndices[3 * f];
        // The highest bit of the first word marks an interior face, and exactly these faces have
        // group -1.
        const bool isInterior = (static_cast<unsigned>(w[0]) & 0x80000000u) != 0;
        EXPECT_EQ(d.outFaceGroups[f] == -1, isInterior) << f;
        if (!isInterior) continue;
        ++interior;
        // Both words name the same tetrahedron; the corners lie in it.
        for (int j = 0; j < 3; ++j) {
            const int* wj = d.outFlags + 2 * d.outFlagIndices[3 * f + j];
            // The low 29 bits are the tetrahedron number: a first word of 0x80000007 gives 7,
            // which the second word must equal.
            EXPECT_EQ(wj[0] & 0x1fffffff, wj[1]);
            EXPECT_TRUE(tetHolds(c, wj[1], d.outVertices + 3 * d.outVertexIndices[3 * f + j]));
        }
    }
    EXPECT_GT(interior, 0);
    EXPECT_EQ(d.getUVCount(0), 3 * d.numOutFaces);
    // Corners at one position share an output vertex, never a normal.
    EXPECT_LT(d.numOutVertices, 3 * d.numOutFaces);
    EXPECT_EQ(d.numOutNormals, 3 * d.numOutFaces);
}

} // namespace
