/*
 * Checks the geometry that decides whether a face is hidden by the triangles opposite it: the
 * coverage test, the split of a triangle by a plane, and the part of one triangle outside another.
 * All input lies in the plane z = 0, so the expected areas can be worked out by hand.
 */
#include "PieceList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

CoverTriangle tri(double ax, double ay, double bx, double by, double cx, double cy) {
    return {{{ax, ay, 0}, {bx, by, 0}, {cx, cy, 0}}};
}

PieceList listOf(std::initializer_list<CoverTriangle> triangles) {
    PieceList list;
    for (const auto& t : triangles) list.add(t);
    return list;
}

double totalArea(const PieceList& pieces) {
    double area = 0;
    for (int i = 0; i < pieces.count(); ++i) area += triangleArea(pieces[i]);
    return area;
}

} // namespace

TEST(PieceList, CoverageCases) {
    const CoverTriangle unit = tri(0, 0, 1, 0, 0, 1);
    // Legs of length s give an area of 0.4975 against 0.5 for unit, and the face must still count
    // as covered.
    const double s = std::sqrt(0.995); // 0.5 % of the area outside
    struct Case {
        const char* what;
        CoverTriangle t;
        PieceList opposite;
        bool covered;
    };
    // Coverage adds up over the list: in the split case each opposite triangle hides 1 of the area
    // of 2.
    const Case cases[] = {
        {"same corners", unit, listOf({tri(0, 0, 0, 1, 1, 0)}), true},
        {"three quarters outside", tri(0, 0, 2, 0, 0, 2), listOf({unit}), false},
        {"half outside, two pieces", tri(0, 0, 2, 0, 0, 2), listOf({tri(0, 0, 2, 0, 0, 1), tri(0, 1, 2, 0, 1, 1)}),
         false},
        {"0.5 % outside", unit, listOf({tri(0, 0, s, 0, 0, s)}), true},
        {"split over two opposite triangles", tri(0, 0, 2, 0, 0, 2),
         listOf({tri(0, 0, 2, 0, 2, 2), tri(0, 0, 2, 2, 0, 2)}), true},
        {"nothing opposite", unit, PieceList(), false},
        {"zero-area opposite covers nothing", unit, listOf({tri(0, 0, 1, 0, 2, 0)}), false},
        {"zero-area triangle is never covered", tri(0, 0, 1, 0, 2, 0), listOf({unit}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFaceCovered(c.t, c.opposite), c.covered) << c.what;
}

TEST(PieceList, SplittingKeepsAreaAndShape) {
    // Touching the plane at one corner only: the triangle itself.
    const CoverTriangle unit = tri(0, 0, 1, 0, 0, 1);
    const double diagonal[3] = {std::sqrt(0.5), std::sqrt(0.5), 0};
    PieceList same = splitByPlane(unit, diagonal, 0.0);
    ASSERT_EQ(same.count(), 1);
    // Compares bytes, so the corners must also keep their order.
    EXPECT_EQ(std::memcmp(&same[0], &unit, sizeof unit), 0);

    // A cut through a corner: one triangle below, a zero-area and a real one above.
    const CoverTriangle wide = tri(-1, 0, 0, 1, 1, 0);
    const double xAxis[3] = {1, 0, 0};
    PieceList pieces = splitByPlane(wide, xAxis, 0.0);
    ASSERT_EQ(pieces.count(), 3);
    int zeroArea = 0;
    for (int i = 0; i < pieces.count(); ++i) zeroArea += triangleArea(pieces[i]) == 0.0;
    EXPECT_EQ(zeroArea, 1);
    // 0.5 on each side of x = 0, plus the empty piece, makes 1.
    EXPECT_DOUBLE_EQ(totalArea(pieces), triangleArea(wide));

    double n[3], d;
    facePlane(tri(0, 0, 2, 0, 0, 2), n, d);
    // The edges' cross product has length 4, so 1 shows that the normal is scaled to unit length.
    EXPECT_EQ(n[2], 1.0);
    EXPECT_EQ(d, 0.0);
}

TEST(PieceList, PartOutsideDropsWhatLiesUnder) {
    const CoverTriangle big = tri(0, 0, 2, 0, 0, 2);
    const PieceList outside = partOutside(big, tri(0, 0, 1, 0, 0, 1));
    EXPECT_NEAR(totalArea(outside), 2.0 - 0.5, 1e-12);
    // These three corners lie on one line, so nothing is under them and the triangle comes back in
    // one piece.
    const PieceList whole = partOutside(big, tri(0, 0, 1, 1, 2, 2));
    ASSERT_EQ(whole.count(), 1);
    EXPECT_EQ(totalArea(whole), 2.0);
}
