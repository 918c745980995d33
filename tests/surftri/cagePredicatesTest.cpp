/*
 * Checks the distance, intersection and plane predicates against cases worked out by hand. Most
 * tests walk a table whose rows hold a label, the input and the expected answer, and the label is
 * printed when a row fails. The triangle tests share one fixed triangle in the plane z = 0, so
 * heights and in-plane distances can be read straight off the coordinates. Where a predicate also
 * reports points, these are checked too, either against the table or by measuring that they lie on
 * their triangles.
 */
#include "cagePredicates.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace autotet;

namespace {

using V = std::array<double, 3>;

// Holds its corners by value along with the pointer array the predicates take, so a Tri can be
// passed to them directly.
struct Tri {
    V a, b, c;
    const double* corners[3];
    Tri(V a_, V b_, V c_) : a(a_), b(b_), c(c_), corners{a.data(), b.data(), c.data()} {}
    // A member-wise copy would leave corners pointing into the source, which dangles once a
    // temporary table entry is gone. Going through the main constructor aims them at the copy's
    // own points.
    Tri(const Tri& o) : Tri(o.a, o.b, o.c) {}
    operator const double* const*() const { return corners; }
};

void expectPoint(const double* got, V want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " axis " << i;
}

// Counter-clockwise seen from above, so its normal is +z; the centroid is (0, -5/3, 0).
const Tri kGround({-5, -5, 0}, {5, -5, 0}, {0, 5, 0});

} // namespace

struct SegmentCase {
    const char* what;
    V p0, p1, q0, q1;
    double distance;
    V onFirst, onSecond;
};
// In the parallel row every facing pair is 1 apart, so the table settles the tie: the pair at the
// two starts is expected. Rows with equal ends cover segments shrunk to a point.
const SegmentCase kSegments[] = {
    {"parallel, one apart", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 1, {0, 0, 0}, {0, 1, 0}},
    {"perpendicular crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, 0, {0, 0, 0}, {0, 0, 0}},
    {"skew", {-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, 2, {0, 0, 0}, {0, 0, 2}},
    {"point to segment", {3, 1, 0}, {3, 1, 0}, {0, 0, 0}, {2, 0, 0}, std::sqrt(2.0), {3, 1, 0}, {2, 0, 0}},
    {"two points", {0, 0, 0}, {0, 0, 0}, {0, 3, 4}, {0, 3, 4}, 5, {0, 0, 0}, {0, 3, 4}},
};

TEST(CagePredicates, SegmentDistanceAndClosestPoints) {
    for (const auto& c : kSegments) {
        double pair[6];
        EXPECT_NEAR(segmentDistance(c.p0.data(), c.p1.data(), c.q0.data(), c.q1.data(), pair), c.distance, 1e-12)
            << c.what;
        // The first three values are the point on the first segment and the last three the point
        // on the second.
        expectPoint(pair, c.onFirst, c.what);
        expectPoint(pair + 3, c.onSecond, c.what);
    }
}

struct PointTriangleCase {
    const char* what;
    V p;
    double distance;
    // Beyond the triangle's outline, first is the point itself and second the nearest point of the
    // triangle; over its inside, both are the foot of the perpendicular. The corner row is a 3-4-5
    // triangle: (8, -9) to (5, -5) is 5.
    V first, second;
};
const PointTriangleCase kPointTriangle[] = {
    {"2 above the centroid: the foot twice", {0, -5.0 / 3, 2}, 2, {0, -5.0 / 3, 0}, {0, -5.0 / 3, 0}},
    {"2 below an inner point", {1, 0, -2}, 2, {1, 0, 0}, {1, 0, 0}},
    {"beyond a corner", {8, -9, 0}, 5, {8, -9, 0}, {5, -5, 0}},
    {"beyond an edge", {0, -7, 0}, 2, {0, -7, 0}, {0, -5, 0}},
};

TEST(CagePredicates, PointTriangleDistance) {
    for (const auto& c : kPointTriangle) {
        double pair[6];
        EXPECT_NEAR(pointTriangleDistance(kGround, c.p.data(), pair), c.distance, 1e-12) << c.what;
        expectPoint(pair, c.first, c.what);
        expectPoint(pair + 3, c.second, c.what);
    }
}

struct SegmentTriangleCase {
    const char* what;
    V p, q;
    bool meets;
};
// An end resting on the plane counts as meeting when it is inside the triangle. A segment lying in
// the plane meets only by touching an edge, so one wholly inside does not.
const SegmentTriangleCase kSegmentTriangle[] = {
    {"piercing", {0, 0, -1}, {0, 0, 1}, true},
    {"ending on the plane inside", {1, 0, 3}, {1, 0, 0}, true},
    {"starting on the plane inside", {1, 0, 0}, {1, 0, 3}, true},
    {"ending on the plane outside", {9, 0, 3}, {9, 0, 0}, false},
    {"both ends above", {0, 0, 1}, {1, 1, 2}, false},
    {"crossing the plane outside", {9, 9, -1}, {9, 9, 1}, false},
    {"in the plane, crossing an edge", {0, -7, 0}, {0, 0, 0}, true},
    {"in the plane, wholly inside", {-1, 0, 0}, {1, 0, 0}, false},
    {"in the plane, along an edge", {-8, -5, 0}, {-2, -5, 0}, true},
    {"in the plane, beyond an edge", {-8, -6, 0}, {8, -6, 0}, false},
};

TEST(CagePredicates, SegmentTriangleIntersection) {
    for (const auto& c : kSegmentTriangle) {
        // Starts far off the plane, so a meeting reported without writing the point fails the z
        // check.
        double x[3] = {99, 99, 99};
        EXPECT_EQ(segmentTriangleIntersection(c.p.data(), c.q.data(), kGround, x), c.meets) << c.what;
        if (c.meets) {
            EXPECT_NEAR(x[2], 0, 1e-12) << c.what;
            EXPECT_TRUE(pointInTriangle(x, kGround)) << c.what;
        }
    }
}

struct TrianglePairCase {
    const char* what;
    Tri second;
    bool intersect;
    bool withinHalf; // trianglesWithin with g = 0.5
};
// Overlap within one plane is not an intersection, yet its distance is 0, so it is within 0.5. The
// 0.4 row stands at y = -5.4 beside the edge at y = -5.
const TrianglePairCase kPairs[] = {
    {"piercing", Tri({0, 0, -1}, {1, 0, 1}, {-1, 0, 1}), true, true},
    {"only its edge C2A2 passes through", Tri({0, 0, 1}, {10, 0, 0.5}, {0, 0, -1}), true, true},
    {"coplanar, contained", Tri({-1, -1, 0}, {1, -1, 0}, {0, 1, 0}), false, true},
    {"parallel 0.3 above", Tri({-1, -1, 0.3}, {1, -1, 0.3}, {0, 1, 0.3}), false, true},
    {"parallel 0.7 above", Tri({-1, -1, 0.7}, {1, -1, 0.7}, {0, 1, 0.7}), false, false},
    {"edge passing 0.4 beside", Tri({-1, -5.4, -1}, {1, -5.4, -1}, {0, -5.4, 1}), false, true},
    {"far away", Tri({20, 20, 20}, {21, 20, 20}, {20, 21, 20}), false, false},
};

TEST(CagePredicates, TrianglePairs) {
    for (const auto& c : kPairs) {
        double point[3];
        EXPECT_EQ(trianglesIntersect(kGround, c.second, point), c.intersect) << c.what;
        double pair[6];
        const bool within = trianglesWithin(kGround, c.second, 0.5, pair);
        EXPECT_EQ(within, c.withinHalf) << c.what;
        if (within) {
            // The first point lies on the first triangle.
            EXPECT_LT(pointTriangleDistance(kGround, pair), 1e-9) << c.what;
            // The second half of pair belongs to the second triangle, even where the two points
            // differ.
            EXPECT_LT(pointTriangleDistance(c.second, pair + 3), 1e-9) << c.what;
        }
        // With g = 0 only meeting triangles are within.
        EXPECT_EQ(trianglesWithin(kGround, c.second, 0), c.intersect) << c.what;
    }
}

TEST(CagePredicates, EdgePlaneHasTheThirdCornerBehind) {
    const V p{0, 0, 0}, q{2, 0, 0}, r{1, 3, 0};
    // The plane contains the edge p-q, so both ends evaluate to 0, and the side holding r is the
    // negative one.
    const CagePlane plane = triangleEdgePlane(p.data(), q.data(), r.data());
    EXPECT_NEAR(planeValue(plane, p.data()), 0, 1e-15);
    EXPECT_NEAR(planeValue(plane, q.data()), 0, 1e-15);
    EXPECT_LT(planeValue(plane, r.data()), 0);
    // The triangle's own plane has a unit normal, +z from the corner order, and d is 0 because it
    // passes through the origin.
    const CagePlane own = trianglePlane(kGround);
    EXPECT_NEAR(own.n[2], 1, 1e-15);
    EXPECT_NEAR(own.d, 0, 1e-15);
}
