/*
 * Pins down small vector and polygon helpers with values that can be worked out by hand. Polygons
 * are given as an index loop into a flat xyz array, and the winding of the loop decides the sign
 * of the normal. Loops without area are covered twice, by the NaN normal and by the degenerate
 * test.
 */
#include "meshGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MeshGeometry, VectorOperations) {
    const double a[3] = {1, 2, 3}, b[3] = {-4, 5, 0.5};
    double out[3];
    addVectors(a, b, out);
    EXPECT_DOUBLE_EQ(out[0], -3);
    EXPECT_DOUBLE_EQ(out[2], 3.5);
    crossProduct(a, b, out);
    EXPECT_DOUBLE_EQ(dotProduct(out, a), 0);
    EXPECT_DOUBLE_EQ(dotProduct(out, b), 0);
    EXPECT_DOUBLE_EQ(out[2], 1 * 5 - 2 * -4);
    crossProduct(a, b, out);
    double self[3] = {1, 2, 3};
    crossProduct(self, b, self); // output may alias an input
    EXPECT_DOUBLE_EQ(self[0], out[0]);
    const double plane[4] = {0, 0, 2, -1};
    // The plane's normal has length 2 and is not normalised first: 2 * 3 - 1 = 5.
    EXPECT_DOUBLE_EQ(signedPlaneDistance(a, plane), 5);
}

TEST(MeshGeometry, PolygonNormalAndArea) {
    // The fifth point is in no loop, so it would change the results only if the indices were
    // ignored.
    const double pts[] = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0, 5, 5, 5};
    const int square[] = {0, 1, 2, 3};
    double n[3];
    polygonNormal(pts, square, 4, n);
    EXPECT_DOUBLE_EQ(n[2], 1);
    double len = 0;
    cagePolygonNormal(square, 4, pts, n, &len);
    EXPECT_DOUBLE_EQ(len, 12); // twice the area
    EXPECT_DOUBLE_EQ(n[2], 1);
    cagePolygonNormal(square, 4, pts, n, nullptr);
    const int reversed[] = {3, 2, 1, 0};
    polygonNormal(pts, reversed, 4, n);
    EXPECT_DOUBLE_EQ(n[2], -1);
}

TEST(MeshGeometry, CollinearLoopHasNoUsableNormal) {
    const double pts[] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    const int loop[] = {0, 1, 2};
    double n[3];
    polygonNormal(pts, loop, 3, n);
    EXPECT_TRUE(std::isnan(n[0]) && std::isnan(n[1]) && std::isnan(n[2]));
    // Every ordered comparison with NaN is false, so a test of the form n[0] < limit rejects such
    // a normal.
    EXPECT_FALSE(n[0] < 1.5); // the surface's "usable normal" test rejects it
    EXPECT_TRUE(isDegeneratePolygon(pts, loop, 3));
}

TEST(MeshGeometry, DegenerateThresholdIsTwiceAreaOneMillionth) {
    struct {
        double twiceArea;
        bool degenerate;
    } cases[] = {{8e-7, true}, {1.2e-6, false}, {0, true}, {1, false}};
    for (const auto& c : cases) {
        // Right triangle with legs 1 and twiceArea.
        const double pts[] = {0, 0, 0, 1, 0, 0, 0, c.twiceArea, 0};
        const int loop[] = {0, 1, 2};
        EXPECT_EQ(isDegeneratePolygon(pts, loop, 3), c.degenerate) << c.twiceArea;
    }
}

} // namespace
