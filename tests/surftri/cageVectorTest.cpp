/*
 * Checks the cage vector helpers on small inputs whose answers can be worked out by hand:
 * circumcentres, normals, planes, cross products and centroids. Each test keeps its own arrays, so
 * the tests share no state and can run in any order.
 */
#include "cageVector.h"

#include <gtest/gtest.h>

using namespace autotet;

TEST(CageVector, CircumcentreOfRightTriangleAndDegenerateGuard) {
    const double p[3] = {0, 0, 0}, q[3] = {2, 0, 0}, r[3] = {0, 2, 0};
    double c[3] = {7, 7, 7};
    ASSERT_TRUE(circumcentre(c, p, q, r));
    EXPECT_DOUBLE_EQ(c[0], 1);
    EXPECT_DOUBLE_EQ(c[1], 1);
    EXPECT_DOUBLE_EQ(c[2], 0);

    // With p at the origin, s and t lie on the same line, so no circle passes through all three.
    // The call must report that and leave the sevens in its output as they were.
    const double s[3] = {1, 0, 0}, t[3] = {3, 0, 0};
    double untouched[3] = {7, 7, 7};
    EXPECT_FALSE(circumcentre(untouched, p, s, t));
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[2], 7);
}

TEST(CageVector, PolygonNormalMatchesTriangleNormal) {
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const double* pts[3] = {a, b, c};
    double n[3], m[3];
    polygonNormal(n, pts, 3);
    EXPECT_DOUBLE_EQ(n[0], 0);
    EXPECT_DOUBLE_EQ(n[1], 0);
    EXPECT_DOUBLE_EQ(n[2], 1);
    triangleNormal(m, a, b, c);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(m[i], n[i]);
}

TEST(CageVector, PlaneThroughHasPointsOnIt) {
    const double a[3] = {1, 2, 3}, b[3] = {4, -1, 2}, c[3] = {0, 5, -2}, off[3] = {9, 9, 9};
    const CagePlane plane = planeThrough(a, b, c);
    for (const double* p : {a, b, c}) EXPECT_NEAR(planeValue(plane, p), 0, 1e-12);
    EXPECT_NEAR(vecLength(plane.n), 1, 1e-15);
    EXPECT_NE(planeValue(plane, off), 0);
}

TEST(CageVector, OutputsMayAliasInputs) {
    double u[3] = {1, 2, 3};
    const double v[3] = {4, 5, 6};
    // Here u is both output and input. Writing u[0] before the other components have read it would
    // spoil them; from the old u the result is (-3, 6, -3).
    vecCross(u, u, v);
    EXPECT_EQ(u[0], 2 * 6 - 3 * 5);
    EXPECT_EQ(u[1], 3 * 4 - 1 * 6);
    EXPECT_EQ(u[2], 1 * 5 - 2 * 4);
    const double p0[3] = {0, 0, 0}, p1[3] = {2, 4, 6}, p2[3] = {4, 2, 0};
    const double* pts[3] = {p0, p1, p2};
    double c[3];
    vecCentroid(c, pts, 3);
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(c[1], 2);
    EXPECT_EQ(c[2], 2);
}
