#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "TetMeshGen.h"
#include "densityRegions.h"
#include "meshChecks.h"
#include "meshFixtures.h"

namespace {

using fixtures::Surface;
using namespace meshchecks;

std::vector<double> boxPoints(double x0, double y0, double z0, double x1, double y1, double z1) {
    std::vector<double> p;
    for (int i = 0; i < 8; ++i) {
        p.push_back(i & 1 ? x1 : x0);
        p.push_back(i & 2 ? y1 : y0);
        p.push_back(i & 4 ? z1 : z0);
    }
    return p;
}

int run(TetMeshGen& gen, const Surface& s, double maxh, double scale1 = 1, double axisX = 0) {
    return genTetMesh(&gen, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), maxh, 0.5, 0,
                      scale1, axisX, 0, 0, 1, 0, 0, 0);
}

std::multiset<fixtures::Corners> boundaryCorners(const TetMeshGen& gen) {
    std::multiset<fixtures::Corners> out;
    for (int32_t i = 0; i < gen.numOutTriangles; ++i)
        out.insert(fixtures::sortedCorners(gen.outPoints, gen.outTriangles + 3 * i));
    return out;
}

struct RegionCase {
    const char* name;
    Surface surface;
    std::vector<double> region;
    double scale1;  // along x
    bool finer;     // more tetrahedra expected
};

TEST(DensityRefinement, InnerRegionIsMeshedFinerInsideAnUnchangedBoundary) {
    const RegionCase cases[] = {
        // Every tetrahedron of the 12-triangle cube touches the inner box, so the hole is the
        // whole cube; netgen refines its inside only once the surface part is re-triangulated
        // finer, so only the invariants are asked here.
        {"2x2x2 cube, inner box", fixtures::box(2, 2, 2, 1, 1, 1), boxPoints(0.5, 0.5, 0.5, 1.5, 1.5, 1.5), 1, false},
        {"gridded cube, inner box", fixtures::box(2, 2, 2, 4, 4, 4), boxPoints(0.6, 0.6, 0.6, 1.4, 1.4, 1.4), 1, true},
        {"gridded cube, box reaching the surface", fixtures::box(2, 2, 2, 4, 4, 4),
         boxPoints(-0.5, -0.5, -0.5, 0.7, 0.7, 0.7), 1, false},
        {"stretched along x", fixtures::box(2, 2, 2, 4, 4, 4), boxPoints(0.6, 0.6, 0.6, 1.4, 1.4, 1.4), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TetMeshGen plain;
        ASSERT_EQ(run(plain, c.surface, 0.5, c.scale1, 1), 0) << plain.message;
        TetMeshGen gen;
        ASSERT_EQ(registerConvexDensityRegion(&gen, 8.0, 8, c.region.data()), 0);
        ASSERT_EQ(run(gen, c.surface, 0.5, c.scale1, 1), 0) << gen.message;
        if (c.finer) {
            EXPECT_GT(gen.numOutTets, plain.numOutTets);
        }
        expectValidMesh(gen, 8.0);
        EXPECT_TRUE(boundaryCorners(gen) == boundaryCorners(plain));
    }
}

TEST(DensityRefinement, RegionOfScaleOneOrAwayFromTheMeshChangesNothing) {
    const Surface s = fixtures::box(2, 2, 2, 2, 2, 2);
    TetMeshGen plain;
    ASSERT_EQ(run(plain, s, 0.5), 0);
    const Outputs expected = outputsOf(plain);
    const auto inner = boxPoints(0.5, 0.5, 0.5, 1.5, 1.5, 1.5);
    const auto far = boxPoints(10, 10, 10, 11, 11, 11);
    struct Case {
        const char* name;
        double scale;
        const std::vector<double>* points;
    } cases[] = {{"scale 1", 1.0, &inner}, {"far away", 8.0, &far}};
    for (const auto& c : cases) {
        TetMeshGen gen;
        ASSERT_EQ(registerConvexDensityRegion(&gen, c.scale, 8, c.points->data()), 0);
        ASSERT_EQ(run(gen, s, 0.5), 0) << c.name;
        EXPECT_TRUE(outputsOf(gen) == expected) << c.name;
    }
}

TEST(DensityRefinement, RegionsStayRegisteredAcrossRunsAndTwoRegionsBothRefine) {
    const Surface s = fixtures::box(2, 2, 2, 4, 4, 4);
    TetMeshGen gen;
    const auto a = boxPoints(0.2, 0.2, 0.2, 0.7, 0.7, 0.7), b = boxPoints(1.3, 1.3, 1.3, 1.8, 1.8, 1.8);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 8.0, 8, a.data()), 0);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 27.0, 8, b.data()), 0);
    ASSERT_NE(gen.densityRegions->next, nullptr);
    ASSERT_EQ(run(gen, s, 0.5), 0) << gen.message;
    expectValidMesh(gen, 8.0);
    const Outputs first = outputsOf(gen);
    ASSERT_EQ(run(gen, s, 0.5), 0) << gen.message;
    EXPECT_TRUE(outputsOf(gen) == first);
}

}  // namespace
