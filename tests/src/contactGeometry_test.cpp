#include "contactGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Clustering.h"
#include "clipConvexPolygon.h"
#include "cubeMesh.h"
#include "engineMemory.h"
#include "tetModel.h"

namespace {

struct Tet {
    Vec3 c[4];
};

Tet moved(const Tet& t, double dx, double dy, double dz, double s = 1.0) {
    Tet r = t;
    for (Vec3& v : r.c) v = Vec3(v.x * s + dx, v.y * s + dy, v.z * s + dz);
    return r;
}

const Tet kUnit = {{Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}};

TEST(ContactGeometry, ShiftedCubesSumToTheAnalyticVolumeAndCentroid) {
    const int n = 4;
    std::vector<TetCorners> tets = cubeMesh(n, n, n, Vec3(0, 0, 0));
    const uint32_t firstB = uint32_t(tets.size());
    for (const auto& t : cubeMesh(n, n, n, Vec3(0.5, 0.3, 0.2))) tets.push_back(t);
    std::vector<int32_t> groups(tets.size(), 0);
    for (size_t i = firstB; i < groups.size(); ++i) groups[i] = 1;
    TetArray<TetBox> boxes = computeTetBoxes(tets.data(), uint32_t(tets.size()));
    TetArray<TetPair> pairs = findOverlappingBoxPairs(boxes.data, boxes.count, 0, groups.data());

    ClipPolygon workspace[24];
    double volume = 0;
    Vec3 moment(0, 0, 0);
    for (uint32_t i = 0; i < pairs.count; ++i) {
        ContactMeasure m{};
        measureContactOverlap(tets[pairs.data[i].first].corner, tets[pairs.data[i].second].corner, false, m, workspace);
        volume += m.overlapVolume;
        moment = Vec3(moment.x + m.overlapVolume * m.point.x, moment.y + m.overlapVolume * m.point.y,
                      moment.z + m.overlapVolume * m.point.z);
    }
    const double analytic = (n - 0.5) * (n - 0.3) * (n - 0.2);
    EXPECT_NEAR(volume / analytic, 1.0, 1e-9);
    // The volume-weighted contact points give the centroid of the common box.
    EXPECT_NEAR(moment.x / volume, (0.5 + n) / 2, 1e-9);
    EXPECT_NEAR(moment.y / volume, (0.3 + n) / 2, 1e-9);
    EXPECT_NEAR(moment.z / volume, (0.2 + n) / 2, 1e-9);
    engineFree(boxes.data);
    engineFree(pairs.data);
}

TEST(ContactGeometry, CornerOverlapPointNormalAndPenetration) {
    ClipPolygon workspace[24];
    // tet1 is tet0 moved by (0.1, 0.05, 0.02): the common part is the corner tetrahedron of
    // edge 0.83 at the shift.
    const Tet t0 = kUnit, t1 = moved(kUnit, 0.1, 0.05, 0.02);
    ContactMeasure m{};
    measureContactOverlap(t0.c, t1.c, false, m, workspace);
    const double L = 0.83;
    EXPECT_NEAR(m.overlapVolume, L * L * L / 6, 1e-12);
    EXPECT_NEAR(m.point.x, 0.1 + L / 4, 1e-12);
    EXPECT_NEAR(m.point.y, 0.05 + L / 4, 1e-12);
    EXPECT_NEAR(m.point.z, 0.02 + L / 4, 1e-12);
    // tet1's three axis faces lie inside tet0 with equal areas: the normal leaves tet1 through
    // them, towards tet0's corner.
    EXPECT_NEAR(m.normal.x, -1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(m.normal.y, -1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(m.normal.z, -1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(m.penetration, L / std::sqrt(3.0) - CONTACT_SKIN, 1e-12);
}

TEST(ContactGeometry, ThinIntersectionIsWithinTheSkinUnlessGlued) {
    ClipPolygon workspace[24];
    // tet1 hangs below tet0 with its wide base 0.01 above tet0's base plane z = 0, so the two
    // share a layer 0.01 thick bounded by tet1's base alone.
    const Tet t0 = kUnit;
    const Tet t1 = {{Vec3(-1, -1, 0.01), Vec3(3, -1, 0.01), Vec3(-1, 3, 0.01), Vec3(0, 0, -5)}};
    ASSERT_GT(tetSignedVolume(t1.c[0], t1.c[1], t1.c[2], t1.c[3]), 0);
    ContactMeasure loose{}, glued{};
    measureContactOverlap(t0.c, t1.c, false, loose, workspace);
    measureContactOverlap(t0.c, t1.c, true, glued, workspace);
    ASSERT_GT(loose.overlapVolume, 0);
    EXPECT_EQ(loose.penetration, 0.0);
    EXPECT_NEAR(glued.penetration, 0.01, 1e-9);
    EXPECT_NEAR(glued.normal.z, 1.0, 1e-9); // out of tet1 (below) into tet0 (above)
}

TEST(ContactGeometry, DisjointTetrahedraLeaveTheOtherFieldsAlone) {
    ClipPolygon workspace[24];
    ContactMeasure m{};
    m.overlapVolume = 5;
    m.penetration = 7;
    m.point = Vec3(1, 2, 3);
    measureContactOverlap(kUnit.c, moved(kUnit, 0.6, 0.6, 0.6).c, false, m, workspace);
    EXPECT_EQ(m.overlapVolume, 0.0);
    EXPECT_EQ(m.penetration, 7.0);
    EXPECT_EQ(m.point.y, 2.0);
}

TEST(ContactGeometry, ClippingKeepsTheDeadBand) {
    ClipPolygon in{}, out{};
    in.count = 3;
    in.v[0] = Vec3(0, 0, 0);
    in.v[1] = Vec3(1, 0, 0);
    in.v[2] = Vec3(0, 1, 0);
    const double n[3] = {1, 0, 0};
    clipContactPolygon(in, out, n, 0.0, 1e-9); // the plane passes through an edge: kept whole
    EXPECT_EQ(out.count, 3);
    clipContactPolygon(in, out, n, 0.5, 1e-9); // half of it
    EXPECT_EQ(out.count, 3);
    for (int i = 0; i < out.count; ++i) EXPECT_GE(out.v[i].x, 0.5);
    clipContactPolygon(in, out, n, 2.0, 1e-9);
    EXPECT_EQ(out.count, 0);
    ClipPolygon empty{};
    clipContactPolygon(empty, out, n, 0.0, 1e-9);
    EXPECT_EQ(out.count, 0);
}

// Clipping a polygon given by its start and known distances is the same step, to the last bit, as
// clipping the turned copy; a plane that leaves the polygon whole turns it by one place.
TEST(ContactGeometry, ClippingFromAStartMatchesTheTurnedCopy) {
    const Vec3 pentagon[5] = {Vec3(0, 0, 0.1), Vec3(1, 0, 0.2), Vec3(1.3, 0.7, 0.3), Vec3(0.5, 1.2, 0.1),
                              Vec3(-0.3, 0.6, 0)};
    struct PlaneCase {
        double n[3];
        double offset;
    };
    const PlaneCase planes[] = {{{1, 0, 0}, -1.0}, {{1, 0, 0}, 0.4}, {{0.3, -1, 0.2}, -0.5},
                                {{0, 1, 0}, 5.0},  {{1, 0, 0}, 0.0}, {{-1, 1, 0}, 0.3}};
    for (const PlaneCase& c : planes)
        for (int start = 0; start < 5; ++start) {
            Vec3 turned[5];
            double distance[5];
            for (int i = 0; i < 5; ++i) {
                turned[i] = pentagon[(start + i) % 5];
                distance[i] = clipDistance(c.n, c.offset, pentagon[i]);
            }
            Vec3 expected[12], got[12];
            const int n = clipConvexPolygon(turned, 5, expected, 12, c.n, c.offset, 1e-9);
            ASSERT_EQ(clipRotatedPolygon(pentagon, distance, 5, start, got, 12, 1e-9), n);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(got[i].x, expected[i].x);
                EXPECT_EQ(got[i].y, expected[i].y);
                EXPECT_EQ(got[i].z, expected[i].z);
            }
        }
    Vec3 out[12];
    const double n[3] = {1, 0, 0};
    ASSERT_EQ(clipConvexPolygon(pentagon, 5, out, 12, n, -1.0, 1e-9), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].x, pentagon[(i + 4) % 5].x);
}

} // namespace
