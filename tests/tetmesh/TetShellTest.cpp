/*
 * Tests the two builders that turn a triangle surface into a layer of tetrahedra: tetSurface
 * offsets one surface by a thickness, and tetSpan joins two given surfaces. Both write two layers
 * of points, the second starting at index n, and three tetrahedra per triangle. The tests check
 * exact output for one triangle, shared faces and sign for closed surfaces, and the message and
 * empty output after a fault. The shuffle draws from a generator that keeps its state between
 * calls, so the test that counts draws resets it before and after.
 */
#include "TetShell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ShuffleRng.h"
#include "meshFixtures.h"

namespace {

using fixtures::Surface;

// A right triangle in the plane z = 0 with normal +z, so an offset along the normal shows up in z
// alone.
const std::vector<double> kTrianglePoints = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<int32_t> kTriangle = {0, 1, 2};

// Six times the signed volume of tetrahedron t. The sign gives the order of its corners, and the
// shells are expected to come out negative.
double tetTriple(const TetShell& shell, int32_t t) {
    const int32_t* q = shell.outTets + 4 * t;
    const double* p = shell.outPoints;
    return fixtures::tripleProduct(p + 3 * q[0], p + 3 * q[1], p + 3 * q[2], p + 3 * q[3]);
}

TEST(TetSurface, SingleTriangleGivesThreeTetrahedraBetweenTwoLayers) {
    TetShell shell;
    ASSERT_EQ(tetSurface(&shell, 3, kTrianglePoints.data(), 1, kTriangle.data(), 0.2, 0), 0) << shell.message.text();
    ASSERT_EQ(shell.numOutPoints, 6);
    ASSERT_EQ(shell.numOutTets, 3);
    // Points 0 to 2 are the first layer, half the thickness along the normal, and 3 to 5 the
    // second, half the thickness against it; i % 3 is the input vertex of both.
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(shell.outPoints[3 * i + 0], kTrianglePoints[3 * (i % 3) + 0]);
        EXPECT_DOUBLE_EQ(shell.outPoints[3 * i + 1], kTrianglePoints[3 * (i % 3) + 1]);
        EXPECT_DOUBLE_EQ(shell.outPoints[3 * i + 2], i < 3 ? 0.1 : -0.1);
    }
    // The prism between the layers cut into three: point i + 3 lies opposite point i.
    const std::vector<int32_t> expected = {2, 0, 1, 5, 5, 0, 1, 4, 5, 4, 3, 0};
    EXPECT_EQ(std::vector<int32_t>(shell.outTets, shell.outTets + 12), expected);
    // Legs 1, 1 and 0.2 give 0.2 for each; three times 0.2 / 6 is 0.1, the volume of the prism.
    for (int t = 0; t < 3; ++t) EXPECT_NEAR(tetTriple(shell, t), -0.2, 1e-15);
}

// Bit 2 puts the second layer on the input and moves the first by the whole thickness, bit 4 does
// the reverse. Both bits together act like none: half to each side.
TEST(TetSurface, LayerFlagsPutOneLayerOnTheInput) {
    struct Case {
        int32_t flags;
        double first, second;
    } cases[] = {{0, 0.1, -0.1}, {6, 0.1, -0.1}, {2, 0.2, 0.0}, {4, 0.0, -0.2}};
    for (const auto& c : cases) {
        TetShell shell;
        ASSERT_EQ(tetSurface(&shell, 3, kTrianglePoints.data(), 1, kTriangle.data(), 0.2, c.flags), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(shell.outPoints[3 * i + 2], c.first) << c.flags;
            EXPECT_DOUBLE_EQ(shell.outPoints[3 * (3 + i) + 2], c.second) << c.flags;
        }
    }
}

TEST(TetSurface, FailuresNameTheFaultAndLeaveNoOutput) {
    // Holds six points. The row with vertex 5 passes n = 6, while the row that uses vertices 0 to
    // 4 passes 5.
    const std::vector<double> fivePoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 1};
    const std::vector<double> collinear = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    // One faulty input per row. Triangles 0 1 2 and 0 3 4 meet in vertex 0 alone, which gives it
    // two separate fans; 0 1 2 and 0 2 1 are the same triangle facing both ways, so their normals
    // cancel.
    struct Case {
        const char* text;
        int32_t n;
        const std::vector<double>* points;
        std::vector<int32_t> triangles;
        double thickness;
    } cases[] = {
        {"ERROR: thickness is zero", 3, &kTrianglePoints, {0, 1, 2}, 0.0},
        {"ERROR: thickness is zero", -1, &kTrianglePoints, {0, 1, 2}, 0.0},
        {"ERROR: face 0 has duplicate vertex (2)", 6, &fivePoints, {2, 5, 2}, 0.2},
        {"ERROR: vertex 0 has multiple boundaries", 5, &fivePoints, {0, 1, 2, 0, 3, 4}, 0.2},
        {"ERROR: angle-weighted average normal at vertex 0 is null", 3, &kTrianglePoints, {0, 1, 2, 0, 2, 1}, 0.2},
        {"ERROR: face 0 is degenerate", 3, &collinear, {0, 1, 2}, 0.2},
        {"ERROR: face 0 refers to unknown vertex (7)", 3, &kTrianglePoints, {0, 1, 7}, 0.2},
        {"ERROR: negative number of faces (-2)", 3, &kTrianglePoints, {}, 0.2},
    };
    for (const auto& c : cases) {
        TetShell shell;
        // An empty list stands for the row with a negative face count; otherwise the count follows
        // from the list.
        const int32_t nf = c.triangles.empty() ? -2 : int32_t(c.triangles.size() / 3);
        EXPECT_EQ(tetSurface(&shell, c.n, c.points->data(), nf, c.triangles.data(), c.thickness, 0), 1) << c.text;
        EXPECT_STREQ(shell.message.text(), c.text);
        EXPECT_EQ(shell.numOutPoints, 0);
        EXPECT_EQ(shell.numOutTets, 0);
        EXPECT_EQ(shell.outPoints, nullptr);
    }
}

TEST(TetSurface, EveryValidationTextReachesTheLogInOrder) {
    const std::string path = ::testing::TempDir() + "tetshell_log.txt";
    {
        TetShell shell;
        ASSERT_EQ(shell.setLogFile(path.c_str()), 0);
        // Refused, but the log opened above stays in use, as the text read back shows.
        EXPECT_EQ(shell.setLogFile(nullptr), 1);
        // Three faults in one call: the checks go on after the first one, the message keeps the
        // last text and the log gets them all. The null arrays are not read.
        EXPECT_EQ(tetSurface(&shell, -1, nullptr, -1, nullptr, 0.0, 0), 1);
        EXPECT_STREQ(shell.message.text(), "ERROR: thickness is zero");
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(
        text.str(),
        "ERROR: negative number of vertices (-1)\nERROR: negative number of faces (-1)\nERROR: thickness is zero\n");
    std::remove(path.c_str());
}

TEST(TetSurface, NoVerticesOrNoFacesGiveEmptyOutputs) {
    TetShell shell;
    // Zero vertices end the call with success even though the face names vertices 0 to 2; it is
    // not reported as an unknown vertex.
    EXPECT_EQ(tetSurface(&shell, 0, nullptr, 1, kTriangle.data(), 0.2, 0), 0);
    EXPECT_EQ(shell.numOutPoints, 0);
    EXPECT_EQ(tetSurface(&shell, 3, kTrianglePoints.data(), 0, nullptr, 0.2, 0), 0);
    EXPECT_EQ(shell.numOutTets, 0);
    EXPECT_EQ(tetSpan(&shell, 3, kTrianglePoints.data(), kTrianglePoints.data(), 0, nullptr, 0), 0);
    EXPECT_EQ(shell.numOutTets, 0);
}

TEST(TetSurface, AVertexNoFaceUsesStaysOnItsPoint) {
    std::vector<double> points = kTrianglePoints;
    points.insert(points.end(), {5, 6, 7});
    TetShell shell;
    ASSERT_EQ(tetSurface(&shell, 4, points.data(), 1, kTriangle.data(), 0.2, 0), 0) << shell.message.text();
    ASSERT_EQ(shell.numOutPoints, 8);
    // Each layer has 4 points, so the unused vertex is point 3 in the first and point 7 in the
    // second. No face gives it a normal, so both copies stay at 5, 6, 7.
    for (int layer = 0; layer < 2; ++layer)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(shell.outPoints[3 * (4 * layer + 3) + a], points[9 + a]);
}

// Every triangle of the output tetrahedra is shared by exactly two tetrahedra, but the
// 2 nf triangles of the two layers, which belong to one.
void expectConformingShell(const TetShell& shell, int32_t nf) {
    // Holds for closed surfaces only, since an open one also has side walls used once. For a
    // single triangle, 3 tetrahedra have 12 faces, 2 of them shared in pairs, which leaves 8 and
    // not 2.
    std::map<std::array<int32_t, 3>, int> uses;
    for (int32_t t = 0; t < shell.numOutTets; ++t) {
        const int32_t* q = shell.outTets + 4 * t;
        for (int k = 0; k < 4; ++k) {
            // The face opposite corner k.
            std::array<int32_t, 3> f{q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4]};
            // Two neighbours list the same face in different orders; sorting gives them one key.
            std::sort(f.begin(), f.end());
            ++uses[f];
        }
    }
    int once = 0;
    for (const auto& [face, count] : uses) {
        EXPECT_TRUE(count == 1 || count == 2) << count;
        once += count == 1;
    }
    EXPECT_EQ(once, 2 * nf);
}

TEST(TetSurface, ClosedSurfacesGiveConformingShellsOfNegativeTetrahedra) {
    const Surface surfaces[] = {fixtures::unitCube(), fixtures::box(2, 1, 1, 2, 2, 3), fixtures::icosphere(2)};
    for (const auto& s : surfaces) {
        // Bit 1 turns the shuffle on. Builds 0 and 1 have the same flags but go on drawing from
        // the generator, so they see different vertex orders; build 2 also moves the layers to one
        // side.
        for (int build = 0; build < 3; ++build) {
            TetShell shell;
            ASSERT_EQ(tetSurface(&shell, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), 0.05,
                                 1 | (build == 2 ? 2 : 0)),
                      0)
                << shell.message.text();
            ASSERT_EQ(shell.numOutTets, 3 * s.numTriangles());
            // If two neighbouring prisms cut their common wall along different diagonals, the
            // faces there would count once and this would fail.
            expectConformingShell(shell, s.numTriangles());
            for (int32_t t = 0; t < shell.numOutTets; ++t) EXPECT_LT(tetTriple(shell, t), 0.0) << t;
        }
    }
}

TEST(TetSurface, ShuffleDrawsOneValuePerSwapFromTheSecondGenerator) {
    const Surface s = fixtures::icosphere(1);
    // Puts the shared generator in the state of a newly made ShuffleRng, so that the two can be
    // compared.
    resetShuffleRngs();
    ShuffleRng reference;
    // Shuffling n vertices takes n - 1 swaps; the reference skips as many values and should then
    // be level with the shared generator.
    for (int i = 0; i < s.numPoints() - 1; ++i) reference.next();
    TetShell shell;
    ASSERT_EQ(tetSurface(&shell, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), 0.1, 1), 0);
    // Takes one value from each side, so both stay level for the comparison after the second call.
    EXPECT_EQ(shuffleRng2().next(), reference.next());
    ASSERT_EQ(tetSurface(&shell, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), 0.1, 0), 0);
    EXPECT_EQ(shuffleRng2().next(), reference.next()); // no shuffle, no draw
    resetShuffleRngs();
}

TEST(TetSpan, EitherSideOfTheSurfaceGivesNonPositiveTetrahedra) {
    const Surface s = fixtures::icosphere(2);
    // The second surface lies outside, inside or exactly on the first. Going from outside to
    // inside would flip the sign if the corner order stayed the same, so a negative sign for both
    // shows that the order follows the side.
    for (double factor : {1.1, 0.9, 1.0}) {
        std::vector<double> outer(s.points);
        for (double& v : outer) v *= factor;
        TetShell shell;
        ASSERT_EQ(
            tetSpan(&shell, s.numPoints(), s.points.data(), outer.data(), s.numTriangles(), s.triangles.data(), 1), 0)
            << shell.message.text();
        ASSERT_EQ(shell.numOutPoints, 2 * s.numPoints());
        // The first layer is the surface passed first, the second starts at point n, and both are
        // taken over unchanged.
        EXPECT_EQ(shell.outPoints[0], s.points[0]);
        EXPECT_EQ(shell.outPoints[3 * s.numPoints()], outer[0]);
        expectConformingShell(shell, s.numTriangles());
        for (int32_t t = 0; t < shell.numOutTets; ++t) {
            const double v = tetTriple(shell, t);
            if (factor == 1.0)
                EXPECT_LT(std::fabs(v), 1e-15); // flat, up to rounding
            else
                EXPECT_LT(v, 0.0);
        }
    }
}

TEST(TetSpan, SharesTheFaceChecksWithoutNormals) {
    TetShell shell;
    const std::vector<int32_t> bad = {0, 1, 7};
    EXPECT_EQ(tetSpan(&shell, 3, kTrianglePoints.data(), kTrianglePoints.data(), 1, bad.data(), 0), 1);
    EXPECT_STREQ(shell.message.text(), "ERROR: face 0 refers to unknown vertex (7)");
    // The negative count is reported before the null point arrays are read.
    EXPECT_EQ(tetSpan(&shell, -3, nullptr, nullptr, 1, bad.data(), 0), 1);
    EXPECT_STREQ(shell.message.text(), "ERROR: negative number of vertices (-3)");
}

} // namespace
