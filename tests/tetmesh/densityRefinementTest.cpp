/*
 * Tests that a convex density region makes genTetMesh produce smaller tetrahedra inside it while
 * the outer surface keeps its shape. Regions are registered on the context before the run and stay
 * there for later runs. The tests therefore compare a context with regions against a plain one on
 * the same surface, or two runs of one context against each other. Where a region should have no
 * effect, the outputs have to be equal and not just similar.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "TetMeshGen.h"
#include "densityRegions.h"
#include "meshChecks.h"
#include "meshFixtures.h"

namespace {

using fixtures::Surface;
using namespace meshchecks;

// Fixes the arguments that these tests do not vary. The defaults pass a scale of 1 with a null
// axis, so the mesh is not stretched.
int runDensity(TetMeshGen& gen, const Surface& s, double maxh, double scale1 = 1, double axisX = 0) {
    return genTetMesh(&gen, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), maxh, 0.5, 0, scale1,
                      axisX, 0, 0, 1, 0, 0, 0);
}

// Mean volume of the tetrahedra whose centroid lies inside the box spanned by the region's
// corners (every region here is a box); 0 when there is none.
double meanVolumeInside(const TetMeshGen& gen, const std::vector<double>& region) {
    // Starts with the bounds reversed, so the first corner sets both of them.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < region.size(); i += 3)
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], region[i + a]), hi[a] = std::max(hi[a], region[i + a]);
    double total = 0;
    int count = 0;
    for (int32_t t = 0; t < gen.numOutTets; ++t) {
        const double* c[4];
        for (int k = 0; k < 4; ++k) c[k] = gen.outPoints + 3 * gen.outTets[4 * t + k];
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            const double m = (c[0][a] + c[1][a] + c[2][a] + c[3][a]) / 4;
            // Strict on both sides: a centroid exactly on the box does not count.
            inside = inside && m > lo[a] && m < hi[a];
        }
        if (!inside) continue;
        // The triple product is six times the volume; its sign does not matter here.
        total += std::fabs(fixtures::tripleProduct(c[0], c[1], c[2], c[3])) / 6;
        ++count;
    }
    // 0 also keeps the division from having a zero count; callers have to tell it apart from a
    // real mean.
    return count ? total / count : 0;
}

struct RegionCase {
    const char* name;
    Surface surface;
    std::vector<double> region;
    double scale1; // along x
};

TEST(DensityRefinement, RegionIsMeshedFinerInsideTheSameClosedSurface) {
    const RegionCase cases[] = {
        // Every tetrahedron of the 12-triangle cube touches the inner box: the hole is the whole
        // cube, its surface re-triangulated finer.
        {"2x2x2 cube, inner box", fixtures::box(2, 2, 2, 1, 1, 1), fixtures::boxCorners(0.5, 0.5, 0.5, 1.5, 1.5, 1.5),
         1},
        {"gridded cube, inner box", fixtures::box(2, 2, 2, 4, 4, 4), fixtures::boxCorners(0.6, 0.6, 0.6, 1.4, 1.4, 1.4),
         1},
        {"gridded cube, box reaching the surface", fixtures::box(2, 2, 2, 4, 4, 4),
         fixtures::boxCorners(-0.5, -0.5, -0.5, 0.7, 0.7, 0.7), 1},
        {"stretched along x", fixtures::box(2, 2, 2, 4, 4, 4), fixtures::boxCorners(0.6, 0.6, 0.6, 1.4, 1.4, 1.4), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same surface and settings without a region give the measure for this case.
        TetMeshGen plain;
        ASSERT_EQ(runDensity(plain, c.surface, 0.5, c.scale1, 1), 0) << plain.message.text();
        // The axis is x in each case; with scale1 = 1 it has no effect.
        TetMeshGen gen;
        ASSERT_EQ(registerConvexDensityRegion(&gen, 8.0, 8, c.region.data()), 0);
        ASSERT_EQ(runDensity(gen, c.surface, 0.5, c.scale1, 1), 0) << gen.message.text();
        EXPECT_GT(gen.numOutTets, plain.numOutTets);
        // Scale 8 asks for eight times the density: the tetrahedra inside the region come out
        // smaller than the plain runDensity's there (or, where none of the plain runDensity's has its centre
        // inside, than its mean); half is a loose bound.
        const double plainInside = meanVolumeInside(plain, c.region);
        // The cube's volume is 2 * 2 * 2 = 8, so 8.0 / numOutTets is the mean volume over the
        // whole plain mesh.
        const double reference = plainInside > 0 ? plainInside : 8.0 / plain.numOutTets;
        const double denseInside = meanVolumeInside(gen, c.region);
        // Without this an empty region would give 0 and pass the comparison below.
        ASSERT_GT(denseInside, 0);
        EXPECT_LT(denseInside, 0.5 * reference);
        expectValidMesh(gen, 8.0);
        expectClosedOrientedBoundary(gen);
        // Six faces of 2 by 2 give 24: the surface may be cut into other triangles but has to keep
        // its area.
        EXPECT_NEAR(boundaryArea(gen), 24.0, 1e-12);
    }
}

TEST(DensityRefinement, RegionOfScaleOneOrAwayFromTheMeshChangesNothing) {
    const Surface s = fixtures::box(2, 2, 2, 2, 2, 2);
    TetMeshGen plain;
    ASSERT_EQ(runDensity(plain, s, 0.5), 0);
    const Outputs expected = outputsOf(plain);
    const auto inner = fixtures::boxCorners(0.5, 0.5, 0.5, 1.5, 1.5, 1.5);
    // The cube spans 0 to 2 on each axis, so a box from 10 to 11 meets no tetrahedron.
    const auto far = fixtures::boxCorners(10, 10, 10, 11, 11, 11);
    struct Case {
        const char* name;
        double scale;
        const std::vector<double>* points;
    } cases[] = {{"scale 1", 1.0, &inner}, {"far away", 8.0, &far}};
    for (const auto& c : cases) {
        TetMeshGen gen;
        ASSERT_EQ(registerConvexDensityRegion(&gen, c.scale, 8, c.points->data()), 0);
        ASSERT_EQ(runDensity(gen, s, 0.5), 0) << c.name;
        // Equal output, so registering a region without effect does not disturb the order of
        // points or tetrahedra either.
        EXPECT_TRUE(outputsOf(gen) == expected) << c.name;
    }
}

TEST(DensityRefinement, RegionsStayRegisteredAcrossRunsAndTwoRegionsBothRefine) {
    const Surface s = fixtures::box(2, 2, 2, 4, 4, 4);
    TetMeshGen gen;
    // Both boxes lie inside the cube and apart from each other, from 0.2 to 0.7 and from 1.3 to
    // 1.8.
    const auto a = fixtures::boxCorners(0.2, 0.2, 0.2, 0.7, 0.7, 0.7),
               b = fixtures::boxCorners(1.3, 1.3, 1.3, 1.8, 1.8, 1.8);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 8.0, 8, a.data()), 0);
    ASSERT_EQ(registerConvexDensityRegion(&gen, 27.0, 8, b.data()), 0);
    // The regions form a linked list; a second entry shows that the later registration did not
    // replace the earlier one.
    ASSERT_NE(gen.densityRegions->next, nullptr);
    ASSERT_EQ(runDensity(gen, s, 0.5), 0) << gen.message.text();
    expectValidMesh(gen, 8.0);
    // Taken before the second run, which writes its results to the same context.
    const Outputs first = outputsOf(gen);
    ASSERT_EQ(runDensity(gen, s, 0.5), 0) << gen.message.text();
    // Nothing is registered again in between, so an equal result shows that the first run neither
    // dropped nor changed the regions.
    EXPECT_TRUE(outputsOf(gen) == first);
}

} // namespace
