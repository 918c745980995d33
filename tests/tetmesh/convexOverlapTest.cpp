/*
 * Tests gjkIntersect, which tells whether two convex bodies given by their corner points meet, for
 * region against region and region against tetrahedron. Body and TetFixture own the points that
 * the tested records refer to, and the two meet overloads put them in the right argument slots.
 * Hand-made cases fix the behaviour at contact and at tiny gaps; random clouds with a known answer
 * cover general positions.
 */
#include "convexOverlap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "meshFixtures.h"

namespace {

// region.points refers to this object's own vector, so a Body is built where it is used; a copy
// would still refer to the vector of the original.
struct Body {
    std::vector<double> points;
    TetMeshGen::ConvexDensityRegion region{};
    explicit Body(std::vector<double> p) : points(std::move(p)) {
        region.numPoints = int32_t(points.size() / 3);
        region.points = points.data();
    }
};

using fixtures::cubeCorners;

// A tetrahedron record with its own corner nodes.
struct TetFixture {
    // The tetrahedron's corners point at these nodes, so the fixture has to stay in place while
    // tet is in use.
    TetMeshGen::Node nodes[4]{};
    TetMeshGen::Tet tet{};
    TetFixture(std::initializer_list<double> xyz) {
        auto it = xyz.begin();
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 3; ++k) nodes[c].modelPos[k] = *it++;
            tet.corners[c] = &nodes[c];
        }
    }
};

// Each side is either a region or a tetrahedron, and the slot not used is null.
int meet(const Body& a, const Body& b) { return gjkIntersect(nullptr, &a.region, &b.region, nullptr); }
int meet(const Body& a, const TetFixture& t) { return gjkIntersect(nullptr, &a.region, nullptr, &t.tet); }

// Touching in a face, an edge or a corner counts as meeting. The pair at 1e-12 on either side of
// contact shows that no tolerance wider than that is applied.
TEST(GjkIntersect, CubesTouchingOverlappingOrApart) {
    struct Case {
        const char* name;
        std::vector<double> b;
        int expected;
    } cases[] = {
        {"same first point", cubeCorners(0, 0, 0), 1},    {"shared face", cubeCorners(1, 0, 0), 1},
        {"shared edge", cubeCorners(1, 1, 0), 1},         {"shared corner", cubeCorners(1, 1, 1), 1},
        {"1e-12 apart", cubeCorners(1 + 1e-12, 0, 0), 0}, {"overlapping by 1e-12", cubeCorners(1 - 1e-12, 0, 0), 1},
        {"far apart", cubeCorners(5, -3, 2), 0},          {"inside", cubeCorners(0.25, 0.25, 0.25, 0.5), 1},
    };
    const Body a(cubeCorners(0, 0, 0));
    for (const auto& c : cases) {
        const Body b(c.b);
        EXPECT_EQ(meet(a, b), c.expected) << c.name;
        // The answer may not depend on which body comes first.
        EXPECT_EQ(meet(b, a), c.expected) << c.name << " (swapped)";
    }
}

TEST(GjkIntersect, RegionAgainstTetrahedronCorners) {
    const Body unit(cubeCorners(0, 0, 0));
    EXPECT_EQ(meet(unit, TetFixture({0.2, 0.2, 0.2, 0.8, 0.2, 0.2, 0.2, 0.8, 0.2, 0.2, 0.2, 0.8})), 1);
    EXPECT_EQ(meet(unit, TetFixture({4, 0, 0, 5, 0, 0, 4, 1, 0, 4, 0, 1})), 0);
    // A flat square region in z = 0 and a tetrahedron crossing its plane inside the square.
    const Body square({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    EXPECT_EQ(meet(square, TetFixture({0.5, 0.5, -0.5, 0.3, 0.3, 0.5, 0.7, 0.3, 0.5, 0.5, 0.7, 0.5})), 1);
    // The lowest corner is 0.5 above the square, so the flat body must not be treated as if it had
    // depth.
    EXPECT_EQ(meet(square, TetFixture({0.5, 0.5, 0.5, 0.3, 0.3, 1.5, 0.7, 0.3, 1.5, 0.5, 0.7, 1.5})), 0);
}

// Random point clouds on either side of a random plane (apart), or both holding a small
// octahedron around one random point among random points (meet).
TEST(GjkIntersect, SeededRandomSetsSeparatedByAPlaneOrSharingAnInteriorPoint) {
    // A fixed seed, so a failing trial number can be run again with the same points.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        double n[3] = {u(rng), u(rng), u(rng)};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& v : n) v /= len;
        // From 4 to 12 points per cloud.
        const int count = 4 + trial % 9;
        std::vector<double> above, below;
        for (int i = 0; i < count; ++i) {
            double p[3] = {u(rng), u(rng), u(rng)};
            const double side = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
            for (int k = 0; k < 3; ++k) {
                // Brings the distance from the plane to |side| + 0.01: for side = -0.3 the shift
                // is 0.61 and the point ends at 0.31. The negated copy is as far below, so the
                // clouds are at least 0.02 apart.
                const double q = p[k] + (std::fabs(side) - side + 0.01) * n[k]; // mirrored above the plane
                above.push_back(q);
                below.push_back(-q);
            }
        }
        EXPECT_EQ(meet(Body(above), Body(below)), 0) << "trial " << trial;

        const double c[3] = {u(rng), u(rng), u(rng)};
        std::vector<double> a, b;
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) a.push_back(c[k] + u(rng)), b.push_back(c[k] + u(rng));
        // Six more points at 0.05 from c along the axes put c inside both hulls, however the
        // random points fall.
        for (std::vector<double>* set : {&a, &b})
            for (int axis = 0; axis < 3; ++axis)
                for (double sign : {-0.05, 0.05})
                    for (int k = 0; k < 3; ++k) set->push_back(c[k] + (k == axis ? sign : 0.0));
        EXPECT_EQ(meet(Body(a), Body(b)), 1) << "trial " << trial;
    }
}

} // namespace
