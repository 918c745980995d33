/*
 * Runs one table of points through regionContains twice, against a cube of six planes and against
 * a region without planes, where no plane is left to shut a point out.
 */
#include "GlueRegion.h"

#include <gtest/gtest.h>

namespace {

// The unit cube [0, 1]^3 with outward normals.
GlueRegion unitCube() {
    GlueRegion r;
    // A plane a, b, c, d keeps the points where a*x + b*y + c*z + d <= 0: for {1, 0, 0, -1}, x =
    // 0.5 gives -0.5 and x = 1 gives 0, both inside.
    r.planes = {{1, 0, 0, -1}, {-1, 0, 0, 0}, {0, 1, 0, -1}, {0, -1, 0, 0}, {0, 0, 1, -1}, {0, 0, -1, 0}};
    return r;
}

struct ContainsCase {
    double x, y, z;
    bool inside;
};
constexpr ContainsCase kCubeCases[] = {
    {0.5, 0.5, 0.5, true},         // centre
    {1.0, 0.5, 0.5, true},         // on a face
    {0.0, 0.0, 0.0, true},         // on a corner
    {1.0 + 1e-9, 0.5, 0.5, false}, // just outside a face
    {0.5, -1e-9, 0.5, false},      {2.0, 2.0, 2.0, false},
};

} // namespace

TEST(GlueRegion, PointsOnOrBehindEveryPlaneAreInside) {
    const GlueRegion cube = unitCube();
    EXPECT_EQ(cube.planeCount(), 6);
    for (const auto& c : kCubeCases)
        EXPECT_EQ(regionContains(cube, c.x, c.y, c.z), c.inside) << c.x << " " << c.y << " " << c.z;
}

TEST(GlueRegion, ARegionWithoutPlanesContainsEveryPoint) {
    const GlueRegion none;
    EXPECT_EQ(none.planeCount(), 0);
    EXPECT_EQ(none.groupId, 0);
    EXPECT_EQ(none.strength, 0.0);
    EXPECT_TRUE(none.members.empty());
    for (const auto& c : kCubeCases) EXPECT_TRUE(regionContains(none, c.x, c.y, c.z));
    EXPECT_TRUE(regionContains(none, 1e300, -1e300, 0));
}
