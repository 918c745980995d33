// The cage builder's triangles of one polygon: n - 2 of them, each keeping the polygon's winding,
// covering a convex polygon exactly, and small: a large polygon's triangles stay along its
// border instead of crossing it, so their perimeters add up to a few times the polygon's
// perimeter per halving level, where a fan's add up to about n / 2.5 times it.
#include "polygonTriangles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PolygonTriangles, CoverTheRegularPolygonWithSmallTrianglesOfItsWinding) {
    for (const int n : {0, 2, 3, 4, 5, 16, 17, 100, 1000, 4097}) {
        SCOPED_TRACE(n);
        std::vector<std::array<int, 3>> triangles;
        autotet::polygonTriangles(n, triangles);
        ASSERT_EQ(triangles.size(), size_t(n >= 3 ? n - 2 : 0));
        if (n < 3) continue;
        const auto corner = [n](int k, double& x, double& y) {
            x = std::cos(2 * M_PI * k / n);
            y = std::sin(2 * M_PI * k / n);
        };
        double area = 0, perimeters = 0;
        for (const auto& t : triangles) {
            // Corners in the polygon's order: the triangle winds as the polygon does.
            EXPECT_TRUE(0 <= t[0] && t[0] < t[1] && t[1] < t[2] && t[2] < n);
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) corner(t[k], x[k], y[k]);
            const double signedArea = ((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2;
            EXPECT_GT(signedArea, 0.0);
            area += signedArea;
            for (int k = 0; k < 3; ++k) perimeters += std::hypot(x[(k + 1) % 3] - x[k], y[(k + 1) % 3] - y[k]);
        }
        const double polygonArea = n * std::sin(2 * M_PI / n) / 2, polygonPerimeter = 2 * n * std::sin(M_PI / n);
        EXPECT_NEAR(area, polygonArea, 1e-9 * n);
        EXPECT_LE(perimeters, 2 * (1 + std::log2(n)) * polygonPerimeter);
    }
}

} // namespace
