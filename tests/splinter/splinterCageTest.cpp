/*
 * Builds cages from polygon lists and checks what splinterCage makes of them: how many closed
 * cells it finds, the planes bounding each, and which cages it drops. CageData gathers shared
 * points and polygons, and its build() passes them to buildCells(), whose piece arrays the first
 * two tests read. The last test calls the static mergeCoplanarFaces() on bare triangles to bracket
 * its angle and offset limits.
 */
#include "splinterCage.h"

#include "polygonSoup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

struct CageData : fixtures::PolygonSoup {
    // Unit box in y and z from x0 to x1.
    void box(double x0, double x1, bool inward = false, int skip = -1) {
        const double lo[3] = {x0, 0, 0}, hi[3] = {x1, 1, 1};
        // The base class has to be named, as this box hides the inherited one; note that skip and
        // inward trade places.
        PolygonSoup::box(lo, hi, skip, inward);
    }
    int build(splinterCage& c) const {
        // Empty lists go in as null, since data() of an empty vector may or may not be null.
        return c.buildCells(static_cast<int>(points.size() / 3), points.empty() ? nullptr : points.data(),
                            static_cast<int>(sizes.size()), sizes.empty() ? nullptr : sizes.data(),
                            indices.empty() ? nullptr : indices.data());
    }
};

TEST(SplinterCage, BoxGivesSixOutwardPlanesWhicheverWayItFaces) {
    for (bool inward : {false, true}) {
        CageData d;
        d.box(0, 2, inward);
        splinterCage c;
        ASSERT_EQ(d.build(c), 0);
        ASSERT_EQ(c.pieceCount, 1) << inward;
        ASSERT_EQ(c.piecePlaneCounts[0], 6) << inward;
        EXPECT_EQ(c.pieceCells[0], 0);
        const double centre[3] = {1, 0.5, 0.5};
        for (int p = 0; p < 6; ++p) {
            const double* q = c.piecePlanes + 4 * p;
            EXPECT_NEAR(std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]), 1, 1e-12); // axis-aligned unit normal
            // A plane is nx, ny, nz, d with n.p + d negative inside: for the wall x = 2 the centre
            // gives 1 - 2 = -1.
            EXPECT_LT(q[0] * centre[0] + q[1] * centre[1] + q[2] * centre[2] + q[3], 0)
                << "plane " << p << " faces inward";
        }
    }
}

TEST(SplinterCage, CellsFromWallsAndWhatIsDropped) {
    struct Case {
        const char* what;
        CageData cage;
        int pieces;
    };
    std::vector<Case> cases;
    {
        CageData d;
        d.box(0, 1);
        d.box(1, 2, false, 0); // shares the wall x = 1
        cases.push_back({"two boxes sharing a wall", d, 2});
    }
    {
        CageData d;
        d.box(0, 1, false, 5);
        cases.push_back({"open box of five faces", d, 0});
    }
    {
        CageData d;
        d.polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        cases.push_back({"single open quad", d, 0});
    }
    {
        CageData d;
        d.polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        d.polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        cases.push_back({"closed cell of two polygons", d, 0});
    }
    cases.push_back({"no polygons", CageData{}, 0});
    for (const auto& c : cases) {
        splinterCage cage;
        // Dropping a cage that is open or has too few polygons is no error: the build still
        // returns 0, with no piece.
        ASSERT_EQ(c.cage.build(cage), 0) << c.what;
        EXPECT_EQ(cage.pieceCount, c.pieces) << c.what;
        for (int p = 0; p < cage.pieceCount; ++p) {
            EXPECT_EQ(cage.pieceCells[p], p) << c.what;
            EXPECT_EQ(cage.piecePlaneCounts[p], 6) << c.what;
        }
    }
}

TEST(SplinterCage, CoplanarHullTrianglesMerge) {
    // Triangle A in z = 0 and triangle B hinged on their shared edge along the x axis, tilted so
    // that the normals' dot product is `dot`; both planes pass through the origin.
    struct {
        double dot;
        size_t faces;
    } cases[] = {{0.9995, 1}, {0.998, 2}, {1.0, 1}};
    for (const auto& c : cases) {
        // Point 3 lies one unit from the hinge at (0.5, -dot, s), which makes B's unit normal (0,
        // s, dot) and its product with A's (0, 0, 1) equal to `dot`. The cases put the limit
        // between 0.998 and 0.9995.
        const double s = std::sqrt(1 - c.dot * c.dot);
        const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -c.dot, s};
        const std::vector<std::vector<int>> faces = {{0, 1, 2}, {1, 0, 3}};
        const auto merged = splinterCage::mergeCoplanarFaces(faces, pts.data());
        ASSERT_EQ(merged.size(), c.faces) << c.dot;
        if (c.faces == 1) {
            EXPECT_EQ(merged[0].size(), 4u) << c.dot;
        }
    }
    // Parallel planes: offsets 1e-4 apart merge, 3e-4 apart do not.
    for (double gap : {1e-4, 3e-4}) {
        // The triangles have equal normals and no common vertex, so only the distance between
        // their planes decides.
        const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, gap, 1, 1, gap, 0, 1, gap};
        const auto merged = splinterCage::mergeCoplanarFaces({{0, 1, 2}, {3, 4, 5}}, pts.data());
        EXPECT_EQ(merged.size(), gap < 2e-4 ? 1u : 2u) << gap;
    }
}

} // namespace
