/*
 * Feeds clipToTets with small meshes and tetrahedra and checks the words it returns, the text it
 * logs and what locatePoint then answers. A Scene supplies the arrays, Log a temporary file, and
 * runLogged joins the two and hides standard output. The clipper keeps the tetrahedra of its last
 * successful call, so locatePoint is asked after the run. Inside points give the tetrahedron's
 * index t and outside points -1 - t for the nearest one, a coding the expected values rely on
 * throughout.
 */
#include "tetBrickClip.h"

#include "brickFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A temporary log file that lives as long as this object; the destructor removes it. text() reads
// the file from its start on each call, so it shows what has reached the file by then.
struct Log {
    std::string path;
    Log() {
        // mkstemp writes the chosen name over the six X in place, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/brickLogXXXXXX";
        const int fd = mkstemp(name);
        // Only the name is needed: the clipper is given the path, so the descriptor would just
        // leak.
        close(fd);
        path = name;
    }
    ~Log() { std::remove(path.c_str()); }
    std::string text() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The two-brick cage with the assigner's call.
struct Scene : TwoBrickCage {
    // The counts are taken from the vectors' sizes at the moment of the call, so a test may edit
    // or shorten the vectors first and the call follows.
    int run(tetBrickClip& c) const {
        return c.clipToTets(static_cast<int>(vertices.size() / 3), vertices.data(), 0, nullptr, 0, nullptr, nullptr,
                            static_cast<int>(counts.size()), nullptr, counts.data(), indices.data(), nullptr, nullptr,
                            static_cast<int>(brickCounts.size()), brickCounts.data(), brickFaces.data(),
                            static_cast<int>(nodes.size() / 3), nodes.data(), static_cast<int>(tets.size() / 4),
                            tets.data());
    }
    // run() logging into `log`, its standard output swallowed; -100 when the log cannot be set.
    int runLogged(tetBrickClip& c, const Log& log) const {
        if (c.setLogFile(log.path.c_str()) != 0) return -100;
        // GoogleTest allows one capture of standard output at a time, so this must not be called
        // while a test has its own capture open.
        testing::internal::CaptureStdout();
        const int result = run(c);
        testing::internal::GetCapturedStdout();
        return result;
    }
};

// Gives the tetrahedron's index whether the point is inside or only nearest: 3 stays 3, and -4
// becomes -1 - (-4) = 3.
int tetOf(const tetBrickClip& c, const double* p) {
    const int r = c.locatePoint(p[0], p[1], p[2]);
    return r >= 0 ? r : -1 - r;
}

} // namespace

// Two bricks of six quads give 2 * 6 * 4 = 48 corners with two words each: the tetrahedron of the
// brick's centroid, then that of the corner's own vertex.
TEST(TetBrickClip, TwoBricksInAFiveTetrahedronCage) {
    const Scene s;
    tetBrickClip c;
    Log log;
    ASSERT_EQ(s.runLogged(c, log), 0) << c.message();
    ASSERT_EQ(c.numOutFlags, 48);
    EXPECT_EQ(c.numFlagsPerVertex, 2);
    const double centroids[2][3] = {{0.5, 1, 1}, {1.5, 1, 1}};
    for (int k = 0; k < c.numOutFlags; ++k) {
        // Corner k = 29 is in face 29 / 4 = 7, which belongs to brick 7 / 6 = 1. This holds
        // because the faces are quads listed brick by brick.
        const int face = k / 4, brick = face / 6;
        EXPECT_EQ(c.outFlagIndices[k], k);
        EXPECT_EQ(c.outFlags[2 * k], tetOf(c, centroids[brick])) << k;
        EXPECT_EQ(c.outFlags[2 * k + 1], tetOf(c, &s.vertices[3 * s.indices[k]])) << k;
    }
    EXPECT_EQ(log.text().find("Brick centroid"), std::string::npos);
    // The cube's centre lies in the central tetrahedron only.
    EXPECT_EQ(c.locatePoint(1, 1, 1), 4);
}

TEST(TetBrickClip, SharedFaceGoesToTheLowerTetrahedronAndOutsidePointsToTheNearest) {
    // Eight tetrahedra; 3 and 7 share the face (0,0,0) (3,0,0) (0,3,0) in the plane z = 0, where
    // the containment values are exact; the others lie far away.
    std::vector<double> nodes = {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, -3};
    std::vector<int> tets;
    for (int t = 0; t < 8; ++t) {
        if (t == 3) {
            // Nodes 1 and 2 are swapped against tetrahedron 7 because the fourth nodes lie on
            // opposite sides of the shared face; both orientations are then negative.
            tets.insert(tets.end(), {0, 2, 1, 3});
        } else if (t == 7) {
            tets.insert(tets.end(), {0, 1, 2, 4});
        } else {
            const int base = static_cast<int>(nodes.size() / 3);
            // The fillers start at x = 100, ten apart and one unit wide, so none of them competes
            // for the points near the origin.
            const double x = 100.0 + 10 * t;
            nodes.insert(nodes.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0, x, 0, -1});
            tets.insert(tets.end(), {base, base + 1, base + 2, base + 3});
        }
    }
    // A negative orientation is the one the clipper accepts as it stands; a positive one would be
    // turned with a warning.
    for (size_t t = 0; t < tets.size(); t += 4) EXPECT_LT(orientation(nodes, &tets[t]), 0);
    tetBrickClip c;
    testing::internal::CaptureStdout();
    // With no vertices, faces or bricks the call still succeeds and prepares the tetrahedra for
    // locatePoint.
    ASSERT_EQ(c.clipToTets(0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           0, nullptr, nullptr, static_cast<int>(nodes.size() / 3), nodes.data(), 8, tets.data()),
              0);
    testing::internal::GetCapturedStdout();
    // On the shared face both 3 and 7 contain the point, and the lower index wins. The next point
    // is below the plane, where just 7 contains it.
    EXPECT_EQ(c.locatePoint(1, 1, 0), 3);
    EXPECT_EQ(c.locatePoint(0.5, 0.5, -0.5), 7);
    EXPECT_EQ(c.locatePoint(-1, 1, 1), -1 - 3);      // nearest: tetrahedron 3's face x = 0
    EXPECT_EQ(c.locatePoint(100.2, 0.2, 5), -1 - 0); // above tetrahedron 0
}

TEST(TetBrickClip, OutsideCentroidWarnsOnceAndTheCallSucceeds) {
    Scene s;
    // Steps by three, so x alone moves: the first brick's centroid goes from (0.5,1,1) to
    // (10.5,1,1), the point named in the warning below.
    for (size_t i = 0; i < s.vertices.size(); i += 3) s.vertices[i] += 10; // both bricks beside the cage
    tetBrickClip c;
    Log log;
    c.setLogFile(log.path.c_str());
    testing::internal::CaptureStdout();
    // Only the first brick is listed: one centroid outside.
    s.brickCounts = {6};
    // Faces 6 to 11 now belong to no brick. That is a warning starting at face #6, not an error.
    s.brickFaces.resize(6);
    ASSERT_EQ(s.run(c), 0);
    testing::internal::GetCapturedStdout();
    const std::string text = log.text();
    size_t warnings = 0;
    // Each search starts one past the last hit, so repeated warnings are counted and a second one
    // would fail the test.
    for (size_t at = text.find("WARNING: Brick centroid"); at != std::string::npos;
         at = text.find("WARNING: Brick centroid", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_NE(text.find("WARNING: Brick centroid (10.5,1,1) is not inside any tetrahedron"), std::string::npos);
    EXPECT_NE(text.find("WARNING: face #6 belongs to no brick"), std::string::npos);
}

TEST(TetBrickClip, PositiveTetrahedronIsTurnedAndStillLocated) {
    const std::vector<double> nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<int> tets = {0, 1, 2, 3};
    ASSERT_GT(orientation(nodes, tets.data()), 0);
    tetBrickClip c;
    Log log;
    c.setLogFile(log.path.c_str());
    testing::internal::CaptureStdout();
    ASSERT_EQ(c.clipToTets(0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           0, nullptr, nullptr, 4, nodes.data(), 1, tets.data()),
              0);
    testing::internal::GetCapturedStdout();
    // Comparing the whole log also proves that nothing else was reported.
    EXPECT_EQ(log.text(), "WARNING: Force node ordering to match Tet.png by swapping nodes 0 and 1\n");
    EXPECT_EQ(c.locatePoint(0.1, 0.1, 0.1), 0);
    // The swap of nodes 0 and 1 is made on the clipper's own copy, so the caller's array keeps its
    // order.
    EXPECT_EQ(tets[0], 0);
}

TEST(TetBrickClip, NoTetrahedraGiveZeroWordsWithoutWarning) {
    Scene s;
    s.tets.clear();
    tetBrickClip c;
    Log log;
    c.setLogFile(log.path.c_str());
    ASSERT_EQ(s.run(c), 0);
    // Two words per corner, hence twice numOutFlags. Without tetrahedra there is no index to give,
    // and even the brick centroids cause no warning.
    for (int k = 0; k < 2 * c.numOutFlags; ++k) EXPECT_EQ(c.outFlags[k], 0);
    EXPECT_EQ(log.text(), "");
}

TEST(TetBrickClip, ErrorsGiveExactTextsAndLeaveTheObjectEmpty) {
    // One damaged value and the exact line it must produce. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Case {
        const char* text;
        void (*damage)(Scene&);
    };
    const Case cases[] = {
        {"ERROR: face #1 has 2 vertices", [](Scene& s) { s.counts[1] = 2; }},
        {"ERROR: face #0 refers to unknown vertex (16)", [](Scene& s) { s.indices[0] = 16; }},
        {"ERROR: face #0 refers to unknown vertex (-1)", [](Scene& s) { s.indices[0] = -1; }},
        {"ERROR: brick #0 has 3 faces", [](Scene& s) { s.brickCounts[0] = 3; }},
        {"ERROR: brick #0 refers to unknown face (12)", [](Scene& s) { s.brickFaces[0] = 12; }},
        {"ERROR: tetrahedron #0 face #2 refers to unknown node (9)", [](Scene& s) { s.tets[2] = 9; }},
        {"ERROR: setupTetFace(): null normal vector",
         [](Scene& s) { s.tets[0] = s.tets[1] = s.tets[2] = s.tets[3] = 0; }},
    };
    for (const auto& c : cases) {
        Scene s;
        c.damage(s);
        tetBrickClip clip;
        // A previous success is dropped too.
        const Scene good;
        testing::internal::CaptureStdout();
        ASSERT_EQ(good.run(clip), 0);
        Log log;
        // Set after the good run, so the log holds the failing run's text alone.
        clip.setLogFile(log.path.c_str());
        EXPECT_EQ(s.run(clip), -1) << c.text;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.text(), std::string(c.text) + "\n");
        EXPECT_EQ(clip.numOutFlags, 0);
        EXPECT_EQ(clip.outFlags, nullptr);
        EXPECT_EQ(clip.outFlagIndices, nullptr);
        // With a log file set, the error text goes there and message() stays empty.
        EXPECT_STREQ(clip.message(), "");
    }
}

// The edits of the seeded bad-input rounds.
const std::array<SceneEdit<Scene>, 5> kSceneEdits = {
    [](Scene& s, int value, std::mt19937& rng) { s.indices[rng() % s.indices.size()] = value; },
    [](Scene& s, int value, std::mt19937& rng) { s.brickFaces[rng() % s.brickFaces.size()] = value; },
    [](Scene& s, int value, std::mt19937& rng) { s.tets[rng() % s.tets.size()] = value; },
    [](Scene& s, int, std::mt19937& rng) { s.nodes[rng() % s.nodes.size()] = s.nodes[rng() % s.nodes.size()]; },
    [](Scene& s, int value, std::mt19937& rng) { s.vertices[rng() % s.vertices.size()] += value; },
};

TEST(TetBrickClip, SeededRandomBadInputsNeverCrash) {
    // A fixed seed repeats the same 300 scenes on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 300; ++round) {
        Scene s;
        applySeededEdits(s, rng, 4, 40, 10, kSceneEdits);
        tetBrickClip c;
        const int result = s.run(c);
        // The edits change values but no array sizes, so a scene that is accepted has all 48
        // corners; a refused one must leave no output behind.
        if (result == 0)
            EXPECT_EQ(c.numOutFlags, 48);
        else
            EXPECT_EQ(c.outFlags, nullptr);
    }
    testing::internal::GetCapturedStdout();
}

namespace {
// The scene turned about a skew axis and moved: vertices on the cage's faces and edges then lie
// there only up to rounding.
Scene turned(double angle, double scale) {
    Scene s;
    double axis[3] = {1, 2, 3};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (double& a : axis) a /= len;
    const double c = std::cos(angle), sn = std::sin(angle);
    auto turn = [&](std::vector<double>& points) {
        for (size_t i = 0; i < points.size(); i += 3) {
            // The point is copied before the loop below overwrites it, since each new coordinate
            // needs all three old ones.
            const double p[3] = {points[i] * scale, points[i + 1] * scale, points[i + 2] * scale};
            const double d = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
            const double x[3] = {axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2],
                                 axis[0] * p[1] - axis[1] * p[0]};
            // Rotation about a unit axis: p cos + (axis x p) sin + axis (axis . p)(1 - cos). The
            // shift of 0.1, 0.2 and 0.3 times the scale moves the scene off the origin.
            for (int k = 0; k < 3; ++k)
                points[i + static_cast<size_t>(k)] =
                    p[k] * c + x[k] * sn + axis[k] * d * (1 - c) + 0.1 * (k + 1) * scale;
        }
    };
    // Cage and bricks get the same transform, so a vertex that touched the cage still touches it,
    // apart from rounding.
    turn(s.nodes);
    turn(s.vertices);
    return s;
}
} // namespace

// Vertices on the cage's faces and edges are inside, whatever rounding did to them; only points
// really outside warn.
TEST(TetBrickClip, PointsOnTheCageWithinRoundingAreInsideWithoutWarning) {
    // Three scales by five angles make 15 turns. Rounding errors grow with the coordinates, so
    // small and large cages are both tried.
    int turns = 0;
    for (double scale : {1e-3, 1.0, 1e3})
        for (double angle : {0.1, 0.7, 1.3, 2.9, 4.1}) {
            Scene s = turned(angle, scale);
            tetBrickClip c;
            Log log;
            ASSERT_EQ(s.runLogged(c, log), 0);
            EXPECT_EQ(log.text().find("is not inside any tetrahedron"), std::string::npos)
                << angle << " " << scale << "\n"
                << log.text();
            for (size_t v = 0; v < s.vertices.size(); v += 3)
                EXPECT_GE(c.locatePoint(s.vertices[v], s.vertices[v + 1], s.vertices[v + 2]), 0);
            ++turns;
        }
    EXPECT_EQ(turns, 15);
    // A vertex a thousandth of the cage outside still warns and takes the nearest tetrahedron.
    Scene s = turned(0.7, 1.0);
    tetBrickClip c;
    Log log;
    ASSERT_EQ(s.runLogged(c, log), 0);
    const double* corner = &s.nodes[0]; // a cage corner, moved out along its diagonal from the centre
    double centre[3] = {0, 0, 0};
    for (size_t n = 0; n < s.nodes.size(); n += 3)
        for (int k = 0; k < 3; ++k) centre[k] += s.nodes[n + static_cast<size_t>(k)] / 8;
    double p[3];
    // The centre-to-corner vector is half the diagonal, so 2e-3 of it is a thousandth of the
    // whole, far beyond rounding.
    for (int k = 0; k < 3; ++k) p[k] = corner[k] + (corner[k] - centre[k]) * 2e-3;
    EXPECT_LT(c.locatePoint(p[0], p[1], p[2]), 0);
}
