/*
 * Checks the cube root, the registering of convex density regions and the box of a tetrahedron.
 * The region tests build point sets from cube corners, register them with a fresh context and then
 * read its linked lists directly: the regions in use, the parts inside a region and the freed
 * records. The order of the registering calls matters there, as a later set can merge earlier
 * regions.
 */
#include "densityRegions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "meshFixtures.h"

namespace {

using fixtures::cubeCorners;

TEST(CubeRoot, MatchesTheLibraryCubeRoot) {
    // The list mixes signs, a huge value and subnormal ones such as 1e-310, whose root near
    // 4.6e-104 is a normal number again. The tolerance is therefore relative, about nine times the
    // double epsilon.
    for (double x : {8.0, -27.0, 1e-3, 1e300, 1e-310, 2.0, 0.5, 3.7e-200, -5e-320, 123456.789}) {
        const double expected = std::cbrt(x);
        EXPECT_NEAR(tetmesh::cubeRoot(x), expected, 2e-15 * std::fabs(expected)) << x;
    }
}

TEST(CubeRoot, ZeroInfinitiesAndNanComeBackUnchanged) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(tetmesh::cubeRoot(0.0), 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign survived.
    EXPECT_TRUE(std::signbit(tetmesh::cubeRoot(-0.0)));
    EXPECT_EQ(tetmesh::cubeRoot(inf), inf);
    EXPECT_EQ(tetmesh::cubeRoot(-inf), -inf);
    EXPECT_TRUE(std::isnan(tetmesh::cubeRoot(std::nan(""))));
}

TEST(RegisterConvexDensityRegion, RefusesFewPointsAndScalesThatAreNotPositiveAndFinite) {
    TetMeshGen gen;
    const auto points = cubeCorners(0, 0, 0);
    EXPECT_EQ(registerConvexDensityRegion(&gen, 2.0, 3, points.data()), -1);
    EXPECT_STREQ(gen.message.text(), "ERROR: registerConvexDensityRegion(): too few (3) points");
    const double inf = std::numeric_limits<double>::infinity();
    for (double scale : {0.0, -1.0, std::nan(""), inf}) {
        // Cleared so that the text compared below comes from this scale and not from the call
        // before.
        gen.message.clear();
        EXPECT_EQ(registerConvexDensityRegion(&gen, scale, 8, points.data()), -1) << scale;
        EXPECT_STREQ(gen.message.text(), "ERROR: registerConvexDensityRegion(): non-positive scale") << scale;
    }
    EXPECT_EQ(gen.densityRegions, nullptr);
}

TEST(RegisterConvexDensityRegion, CopiesThePointsAndKeepsTheirExactBox) {
    TetMeshGen gen;
    std::vector<double> points = {0.1, -2, 3, 4, 5.5, -6, -0.3, 0, 1e-300, 2, 2, 2};
    ASSERT_EQ(registerConvexDensityRegion(&gen, 4.0, 4, points.data()), 0);
    points[0] = 99; // the region keeps its own copy
    const auto* part = gen.densityRegions->first;
    EXPECT_EQ(part->points[0], 0.1);
    EXPECT_EQ(part->scale, 4.0);
    EXPECT_EQ(part->numPoints, 4);
    // Lowest then highest value per axis: x runs from -0.3 (third point) to 4 (second), so no
    // single point gives the box.
    const double box[6] = {-0.3, 4, -2, 5.5, -6, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(part->box[i], box[i]) << i;
}

TEST(RegisterConvexDensityRegion, ASetMeetingTwoRegionsMergesThemIntoTheNewerOne) {
    TetMeshGen gen;
    // In x, a covers 0 to 1, b 3 to 4 and c 0.5 to 3.5: a and b lie apart, and c overlaps both.
    const auto a = cubeCorners(0, 0, 0), b = cubeCorners(3, 0, 0), c = cubeCorners(0.5, 0, 0, 3.0),
               d = cubeCorners(10, 10, 10);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 2.0, 8, a.data()), 0);
    TetMeshGen::DensityRegion* recordA = gen.densityRegions;
    ASSERT_EQ(registerConvexDensityRegion(&gen, 3.0, 8, b.data()), 0);
    TetMeshGen::DensityRegion* recordB = gen.densityRegions;
    ASSERT_NE(recordA, recordB);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 4.0, 8, c.data()), 0);
    ASSERT_EQ(gen.densityRegions, recordB);
    EXPECT_EQ(recordB->next, nullptr);
    EXPECT_EQ(recordB->prev, nullptr);
    const TetMeshGen::ConvexDensityRegion* part = recordB->first;
    ASSERT_NE(part, nullptr);
    // The parts end up as b, c, a, with scales 3, 4, 2: the new set follows the surviving region's
    // own part, and the absorbed region's part comes last.
    EXPECT_EQ(part->scale, 3.0);
    ASSERT_NE(part->next, nullptr);
    EXPECT_EQ(part->next->scale, 4.0);
    ASSERT_NE(part->next->next, nullptr);
    EXPECT_EQ(part->next->next->scale, 2.0);
    EXPECT_EQ(part->next->next, recordB->last);
    EXPECT_EQ(recordB->last->next, nullptr);
    // The emptied record is kept for reuse, not given back to the heap.
    EXPECT_EQ(gen.freeDensityRegions, recordA);

    // A region apart from everything takes the freed record back.
    ASSERT_EQ(registerConvexDensityRegion(&gen, 5.0, 8, d.data()), 0);
    EXPECT_EQ(gen.densityRegions, recordA);
    EXPECT_EQ(recordA->next, recordB);
    EXPECT_EQ(recordB->prev, recordA);
    EXPECT_EQ(gen.freeDensityRegions, nullptr);
    gen.releaseDensityRegions();
    EXPECT_EQ(gen.densityRegions, nullptr);
}

TEST(ComputeTetBox, SpansTheFourCorners) {
    TetMeshGen::Node n[4]{};
    const double xyz[4][3] = {{1, 2, 3}, {-1, 5, 0}, {4, -2, 1}, {0, 0, 7}};
    TetMeshGen::Tet tet{};
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k) n[c].modelPos[k] = xyz[c][k];
        tet.corners[c] = &n[c];
    }
    computeTetBox(&tet);
    const double box[6] = {-1, 4, -2, 5, 0, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tet.box[i], box[i]);
}

} // namespace
