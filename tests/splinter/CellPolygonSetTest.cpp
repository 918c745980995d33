/*
 * Checks how a polyhedral cell is divided into convex pieces, each given as a list of point
 * indices. Small solids are assembled polygon by polygon, passed to splitCell as flat arrays, and
 * the resulting lists are compared with the input points. Convex cells and cells without a prism
 * axis give one plain list of points. A non-convex prism gives several lists in which entries
 * alternate between a cap point and the point across from it, so those lists are read in steps of
 * two.
 */
#include "CellPolygonSet.h"

#include "polygonSoup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace {

// Adapts the shared polygon builder to splitCell, which takes raw arrays; points holds x, y, z in
// turn, hence the division by three.
struct Cell : fixtures::PolygonSoup {
    void split(CellPolygonSet& s) const {
        s.splitCell(points.data(), static_cast<int>(points.size() / 3), static_cast<int>(sizes.size()), sizes.data(),
                    indices.data());
    }
};

// Counter-clockwise outline seen from +z, with the reflex corner at (1, 1) and an area of 3.
const double kL[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

// L prism from z = 0 to 1; the cap facing `firstCap` (+1 top, -1 bottom) comes first. The bottom
// cap may be shifted, and sides left out.
Cell lPrism(int firstCap, double shift = 0, bool sides = true) {
    Cell c;
    std::vector<std::array<double, 3>> top, bottom;
    for (const auto& p : kL) top.push_back({p[0], p[1], 1});
    // Walking the outline backwards turns this cap to face -z, so both caps face out of the solid.
    for (int i = 5; i >= 0; --i) bottom.push_back({kL[i][0] + shift, kL[i][1] + shift, 0});
    if (firstCap > 0) c.polygon(top);
    // The bottom is added in either case; the two conditions around it only decide whether the top
    // comes before or after it.
    c.polygon(bottom);
    if (firstCap < 0) c.polygon(top);
    if (sides)
        for (int i = 0; i < 6; ++i) {
            const auto& a = kL[i];
            // The modulo closes the outline: side 5 joins point 5 back to point 0.
            const auto& b = kL[(i + 1) % 6];
            c.polygon({{a[0], a[1], 0}, {b[0], b[1], 0}, {b[0], b[1], 1}, {a[0], a[1], 1}});
        }
    return c;
}

Cell cube(bool splitTop) {
    Cell c;
    c.polygon({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
    // The extra points at x = 0.5 raise the count from 8 to 10, but the joined cap is still a
    // convex square, so one list is still expected.
    if (splitTop) { // two coplanar quads sharing an edge, with collinear outline points
        c.polygon({{0, 0, 1}, {0.5, 0, 1}, {0.5, 1, 1}, {0, 1, 1}});
        c.polygon({{0.5, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0.5, 1, 1}});
    } else {
        c.polygon({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    }
    c.polygon({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}});
    c.polygon({{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}});
    c.polygon({{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}});
    c.polygon({{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}});
    return c;
}

// Shoelace area about z of a piece's cap points (every other entry).
double capArea(const Cell& c, const std::vector<int32_t>& list) {
    double a = 0;
    const size_t n = list.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double* p = &c.points[3 * static_cast<size_t>(list[2 * i])];
        // The modulo joins the last cap point to the first. For the triangle (0,0), (2,0), (2,1)
        // the terms are 0, 2 and 0, giving an area of 1.
        const double* q = &c.points[3 * static_cast<size_t>(list[2 * ((i + 1) % n)])];
        a += p[0] * q[1] - q[0] * p[1];
    }
    // The absolute value makes the result independent of the winding, which differs between top
    // and bottom caps.
    return std::fabs(a) / 2;
}

TEST(CellPolygonSet, SingleListForConvexOrAxislessCells) {
    struct {
        const char* what;
        Cell cell;
        int points;
    } cases[] = {
        {"cube", cube(false), 8},
        {"cube with a cap of two coplanar quads", cube(true), 10},
    };
    for (auto& c : cases) {
        CellPolygonSet s;
        c.cell.split(s);
        EXPECT_EQ(s.pieceListCount, 1) << c.what;
        ASSERT_EQ(static_cast<int>(s.pieceLists[0].size()), c.points) << c.what;
        for (int i = 0; i < c.points; ++i)
            EXPECT_EQ(s.pieceLists[0][static_cast<size_t>(i)], i) << c.what; // first occurrence
    }
    // A tetrahedron has no pair of opposite caps, so its four points come back as a single list.
    Cell tet;
    tet.polygon({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    tet.polygon({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    tet.polygon({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}});
    tet.polygon({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    CellPolygonSet s;
    tet.split(s);
    EXPECT_EQ(s.pieceListCount, 1);
    EXPECT_EQ(s.pieceLists[0].size(), 4u);
}

TEST(CellPolygonSet, NonConvexPrismSplitsIntoConvexPrisms) {
    struct {
        int firstCap;
        double capZ, acrossZ;
        bool eachTriangleAlone;
    } cases[] = {{+1, 1, 0, false}, {-1, 0, 1, true}};
    for (const auto& c : cases) {
        const Cell cell = lPrism(c.firstCap);
        CellPolygonSet s;
        cell.split(s);
        // The axis follows the outward normal of whichever cap was added first.
        EXPECT_NEAR(s.axis[2], c.firstCap, 1e-15);
        ASSERT_GE(s.pieceListCount, 2);
        double area = 0;
        for (int m = 0; m < s.pieceListCount; ++m) {
            const auto& list = s.pieceLists[static_cast<size_t>(m)];
            ASSERT_EQ(list.size() % 2, 0u);
            if (c.eachTriangleAlone) {
                // Three cap points, each paired with its opposite, make six entries.
                EXPECT_EQ(list.size(), 6u);
            }
            for (size_t i = 0; i < list.size(); i += 2) {
                const double* p = &cell.points[3 * static_cast<size_t>(list[i])];
                const double* q = &cell.points[3 * static_cast<size_t>(list[i + 1])];
                // Exact comparison is fine here because the lists index the input points, whose
                // coordinates are not recomputed.
                EXPECT_EQ(p[2], c.capZ);
                EXPECT_EQ(q[2], c.acrossZ); // the point straight across
                EXPECT_EQ(p[0], q[0]);
                EXPECT_EQ(p[1], q[1]);
            }
            area += capArea(cell, list);
        }
        EXPECT_NEAR(area, 3, 1e-12); // every cap triangle in exactly one piece
        if (c.eachTriangleAlone) {
            EXPECT_EQ(s.pieceListCount, 4);
        }
    }
}

TEST(CellPolygonSet, SkewedOppositeCapLeavesEveryPointItsOwnPartner) {
    // Shifting by 0.5 puts the bottom points at half coordinates, so none lies straight below a
    // top point at whole coordinates.
    const Cell cell = lPrism(+1, 0.5, false);
    CellPolygonSet s;
    cell.split(s);
    ASSERT_GE(s.pieceListCount, 2);
    for (int m = 0; m < s.pieceListCount; ++m) {
        const auto& list = s.pieceLists[static_cast<size_t>(m)];
        // Without a point across, the pair repeats the cap point's own index, which keeps the
        // list's two-step layout intact.
        for (size_t i = 0; i < list.size(); i += 2) EXPECT_EQ(list[i], list[i + 1]);
    }
}

TEST(CellPolygonSet, RemovingAMissingEdgeIsReported) {
    CellPolygonSet s;
    CapPiece piece;
    piece.set = &s;
    piece.addTriangleEdge(1, 2);
    // Direction doesn't matter: 2-1 finds the entry made for 1-2 and raises its use count to 2.
    piece.addTriangleEdge(2, 1);
    ASSERT_EQ(piece.entries.size(), 1u);
    EXPECT_EQ(piece.entries[0].uses, 2);
    piece.removeTriangleEdge(1, 2);
    // Each removal takes away one use, and the entry disappears with the last one.
    piece.removeTriangleEdge(2, 1);
    EXPECT_TRUE(piece.entries.empty());
    testing::internal::CaptureStdout();
    // A missing edge is reported on standard output and does not throw.
    piece.removeTriangleEdge(4, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "EDGE NOT FOUND 4 5\n");
}

} // namespace
