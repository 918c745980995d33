// Invariants of the tetrahedron helpers over a few tetrahedra, flat and extreme ones included.
#include "tetGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {
// pts holds four corners as x, y, z triples, so corner k starts at pts + 3 * k.
struct TetCase {
    const char* name;
    double pts[12];
};
const TetCase kTets[] = {
    {"unit", {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}},
    {"skewed", {0.3, -2, 1, 4, 0.5, 0.25, -1, 3, 2, 0.5, 0.5, -3}},
    {"tiny", {0, 0, 0, 1e-9, 0, 0, 0, 1e-9, 0, 0, 0, 1e-9}},
    {"huge", {1e8, 0, 0, 0, 1e8, 0, 0, 0, 1e8, 1e8, 1e8, 1e8}},
};
// The leading 7 must not be used: as a node it would start at coordinate 21, past the twelve that
// a case has.
const int kNodes[] = {7, 0, 1, 2, 3}; // the tetrahedron starts at position 1
} // namespace

TEST(TetGeometry, BarycentricWeightsSumToOneAndReproduceCorners) {
    for (const TetCase& t : kTets) {
        for (int corner = 0; corner < 4; ++corner) {
            double w[4];
            tetBarycentric(t.pts, kNodes, 1, t.pts + 3 * corner, w);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(w[k], k == corner ? 1.0 : 0.0, 1e-9) << t.name << " corner " << corner;
        }
        // The centroid is the mean of the corners, so each of its weights must be 1/4 whatever the
        // shape or scale.
        double c[3], w[4];
        tetCentroid(t.pts, 0, 1, 2, 3, c);
        tetBarycentric(t.pts, kNodes, 1, c, w);
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-12) << t.name;
        for (double x : w) EXPECT_NEAR(x, 0.25, 1e-9) << t.name;
    }
}

TEST(TetGeometry, FlatTetrahedronGivesFiniteEqualWeights) {
    // All four corners have z = 0, so the volume is zero and cannot serve as a divisor. The
    // expected fallback is 0.25 for each weight, even though p lies off the plane.
    const double flat[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const double p[3] = {0.5, 0.5, 2};
    double w[4];
    tetBarycentric(flat, kNodes, 1, p, w);
    for (double x : w) EXPECT_EQ(x, 0.25);
}

TEST(TetGeometry, DeterminantIsSixSignedVolumesAndRegionsSortByVolume) {
    // The edges from a are the unit axes, so the volume is 1/6 and the determinant is 1 in size.
    // Its sign is left open; only the flip on swapping a and b is checked.
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, p[3] = {0, 0, 1};
    EXPECT_EQ(std::fabs(pointTetDeterminant(p, a, b, c)), 1.0);
    EXPECT_EQ(pointTetDeterminant(p, a, b, c), -pointTetDeterminant(p, b, a, c));
    // Regions 0 and 2 tie at 3.0 and qsort promises no order for equal items, so the last check
    // reads the volume, not the region.
    RegionVolume r[] = {{0, 3.0}, {1, -1.0}, {2, 3.0}, {3, 0.5}};
    std::qsort(r, 4, sizeof(RegionVolume), compareRegionVolumes);
    EXPECT_EQ(r[0].region, 1);
    EXPECT_EQ(r[1].region, 3);
    EXPECT_EQ(r[3].volume, 3.0);
}
