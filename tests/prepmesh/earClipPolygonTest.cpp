/*
 * Checks the triangulation of 2D polygons by earClipPolygon, which returns a flag and fills a flat
 * list with three points per triangle. Fixed cases pin down the triangle count, the winding, the
 * area and in places the exact corner order, with each point's tag leading back to its input
 * position. A separate case covers a point lying right on a diagonal. Seeded random polygons,
 * including degenerate ones, then check only the size of the output.
 */
#include "earClipPolygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Positive when a, b, c run counterclockwise, negative when clockwise and zero when they are
// collinear.
double signedArea(const Point2& a, const Point2& b, const Point2& c) {
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

std::vector<Point2> tagged(const std::vector<std::pair<double, double>>& xy) {
    std::vector<Point2> out;
    for (size_t i = 0; i < xy.size(); ++i) out.push_back({xy[i].first, xy[i].second, static_cast<int>(i)});
    return out;
}

} // namespace

TEST(EarClipPolygon, Cases) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> points;
        bool result;
        std::vector<int> tags; // empty: check count and area only
        size_t triangles;
        double area;
    };
    // A full triangulation has n - 2 triangles, so the hexagon gives 4 and the five collinear
    // points give 3 of zero area. The clockwise triangle comes back as 0, 2, 1, that is
    // counterclockwise. The L covers 2 × 1 + 1 × 1 = 3.
    const Case cases[] = {
        {"clockwise triangle", {{0, 0}, {0, 1}, {1, 0}}, true, {0, 2, 1}, 1, 0.5},
        {"rectangle", {{0, 0}, {4, 0}, {4, 1}, {0, 1}}, true, {3, 0, 1, 1, 2, 3}, 2, 4.0},
        {"L-shaped hexagon", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, true, {}, 4, 3.0},
        {"five collinear points", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, true, {}, 3, 0.0},
        {"two points", {{0, 0}, {1, 0}}, false, {}, 0, 0.0},
    };
    for (const auto& c : cases) {
        std::vector<Point2> out;
        EXPECT_EQ(earClipPolygon(tagged(c.points), out), c.result) << c.what;
        // An ASSERT, because the area loop below reads the points in threes.
        ASSERT_EQ(out.size(), 3 * c.triangles) << c.what;
        if (!c.tags.empty()) {
            std::vector<int> tags;
            for (const Point2& p : out) tags.push_back(p.tag);
            EXPECT_EQ(tags, c.tags) << c.what;
        }
        double area = 0.0;
        for (size_t t = 0; t < out.size(); t += 3) {
            const double a = signedArea(out[t], out[t + 1], out[t + 2]);
            // Zero has to be allowed for the collinear case; a negative area would mean a
            // clockwise triangle.
            EXPECT_GE(a, 0.0) << c.what;
            area += a;
        }
        EXPECT_NEAR(area, c.area, 1e-12) << c.what;
    }
}

TEST(EarClipPolygon, PointOnTheDiagonalBlocksTheEar) {
    // The ear (3, 0, 1) of this square-like outline has point 4 on its diagonal 3-1.
    const std::vector<Point2> square = {{0, 0, 0}, {2, 0, 1}, {2, 2, 2}, {0, 2, 3}, {1, 1, 4}};
    std::vector<Point2> out;
    earClipPolygon(square, out);
    for (size_t t = 0; t < out.size(); t += 3) {
        const bool ear301 = out[t].tag == 3 && out[t + 1].tag == 0 && out[t + 2].tag == 1;
        EXPECT_FALSE(ear301);
    }
}

TEST(EarClipPolygon, SeededRandomPolygonsNeverCrash) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 300; ++round) {
        // Gives 3 to 16 points.
        const int n = 3 + static_cast<int>(rng() % 14);
        std::vector<Point2> polygon;
        for (int i = 0; i < n; ++i) {
            if (round % 2) {
                // The jitter stays below half a step, so the angles keep increasing and the
                // outline winds once around the origin without crossing itself.
                const double angle = 2 * M_PI * (i + 0.5 * unit(rng)) / n, radius = 0.2 + unit(rng);
                polygon.push_back({radius * std::cos(angle), radius * std::sin(angle), i});
            } else {
                // Coordinates are whole numbers from 0 to 3, which makes duplicate points,
                // collinear runs and crossing outlines common.
                polygon.push_back({std::floor(4 * unit(rng)), std::floor(4 * unit(rng)), i});
            }
        }
        std::vector<Point2> out;
        const bool ok = earClipPolygon(polygon, out);
        EXPECT_EQ(out.size() % 3, 0u);
        // A failed call may leave some triangles behind, but only whole ones and no more than n -
        // 2.
        EXPECT_LE(out.size(), 3u * (n - 2));
        if (ok) {
            EXPECT_EQ(out.size(), 3u * (n - 2));
        }
    }
}
