#include "aabbkit/triTriIntersect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using aabbkit::triTriIntersect;

namespace {

struct TriTriCase {
    const char* what;
    float v[3][3];
    float u[3][3];
    bool intersect;
};

const TriTriCase kCases[] = {
    {"crossing through each other",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
     {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}},
     true},
    {"one above the other's plane", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}, false},
    {"coplanar and overlapping counts as not intersecting",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
     {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}},
     false},
    {"piercing the plane outside the triangle",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     {{3, 3, -1}, {3, 3, 1}, {4, 3, 0}},
     false},
    {"touching at one edge point", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{1, 0, 0}, {1, -1, 1}, {1, -1, -1}}, true},
    {"a distance below 1e-6 counts as on the plane",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
     {{0.5f, 0.5f, 1e-7f}, {0.5f, 0.5f, 1}, {1, 0.2f, 1}},
     true},
};

TEST(TriTriIntersect, Table) {
    for (const auto& c : kCases) {
        EXPECT_EQ(triTriIntersect(c.v[0], c.v[1], c.v[2], c.u[0], c.u[1], c.u[2]), c.intersect) << c.what;
        EXPECT_EQ(triTriIntersect(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2]), c.intersect)
            << c.what << " (swapped)";
    }
}

} // namespace

namespace {

using aabbkit::PlaneBoxTest;
using aabbkit::sidesOfPlane;
using aabbkit::TrianglePlane;
using aabbkit::trianglePlane;

// Small deterministic generator, so that failures repeat.
struct Lcg {
    uint64_t s;
    float next(float lo, float hi) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * float(s >> 40) / float(1ull << 24);
    }
};

// Triangles near one another and near each other's planes, at several scales.
void randomTriangle(Lcg& g, float scale, float out[3][3]) {
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) out[c][k] = scale * g.next(-1, 1);
}

// The plane of a random triangle with coordinates in [-scale, scale].
TrianglePlane randomPlane(Lcg& g, float scale) {
    float v[3][3];
    randomTriangle(g, scale, v);
    TrianglePlane plane;
    trianglePlane(v[0], v[1], v[2], plane);
    return plane;
}

TEST(TriTriIntersect, StepsGiveTheWholeTestsAnswer) {
    Lcg g{7};
    int hits = 0;
    for (int i = 0; i < 20000; ++i) {
        const float scale = i % 3 == 0 ? 1e-3f : (i % 3 == 1 ? 1.0f : 300.0f);
        float v[3][3], u[3][3];
        randomTriangle(g, scale, v);
        randomTriangle(g, scale, u);
        if (i % 5 == 0) u[0][2] = v[0][2]; // a corner on the other's level: touching cases
        TrianglePlane pv, pu;
        float du[3], dv[3];
        trianglePlane(v[0], v[1], v[2], pv);
        trianglePlane(u[0], u[1], u[2], pu);
        const bool steps = sidesOfPlane(pv, u[0], u[1], u[2], du) && sidesOfPlane(pu, v[0], v[1], v[2], dv) &&
                           aabbkit::intervalsOverlap(v[0], v[1], v[2], pv, dv, u[0], u[1], u[2], pu, du);
        const bool whole = triTriIntersect(v[0], v[1], v[2], u[0], u[1], u[2]);
        ASSERT_EQ(steps, whole) << i;
        hits += whole;
    }
    EXPECT_GT(hits, 1000);
}

// The lane form of the steps gives the scalar steps' bits: planes, distances and the one-side
// verdicts, for random triangles and for triangles on a coarse grid, whose corners often lie
// exactly on the other's plane, share corners or edges, or lie in one plane, and with NaN.
TEST(TriTriIntersect, LaneStepsGiveTheScalarStepsBits) {
    using aabbkit::FloatLanes;
    Lcg g{23};
    auto lanes = [](const float c[3][3]) {
        return aabbkit::triangleLanes(FloatLanes{c[0][0], c[0][1], c[0][2], 0.0f},
                                      FloatLanes{c[1][0], c[1][1], c[1][2], 0.0f},
                                      FloatLanes{c[2][0], c[2][1], c[2][2], 0.0f});
    };
    auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    int hits = 0, gridHits = 0;
    for (int i = 0; i < 40000; ++i) {
        const bool grid = i % 2 == 1;
        const float scale = i % 3 == 0 ? 1e-3f : (i % 3 == 1 ? 1.0f : 300.0f);
        float v[3][3], u[3][3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) {
                v[c][k] = grid ? scale * 0.5f * std::floor(g.next(0, 3)) : scale * g.next(-1, 1);
                u[c][k] = grid ? scale * 0.5f * std::floor(g.next(0, 3)) : scale * g.next(-1, 1);
            }
        if (i % 7 == 0) std::memcpy(u[0], v[1], sizeof u[0]); // a shared corner
        if (i % 11 == 0) std::memcpy(u[1], v[2], sizeof u[1]);
        if (i % 13 == 0) u[0][2] = v[0][2] + 5e-7f * scale; // within the plane tolerance
        if (i % 997 == 0) u[2][1] = std::nanf("");
        TrianglePlane pv, pu;
        float du[3], dv[3];
        trianglePlane(v[0], v[1], v[2], pv);
        trianglePlane(u[0], u[1], u[2], pu);
        const bool sidesU = sidesOfPlane(pv, u[0], u[1], u[2], du);
        const bool sidesV = sidesOfPlane(pu, v[0], v[1], v[2], dv);
        const bool intervals = aabbkit::intervalsOverlap(v[0], v[1], v[2], pv, dv, u[0], u[1], u[2], pu, du);

        const aabbkit::TriangleLanes lv = lanes(v), lu = lanes(u);
        const aabbkit::PlaneLanes lpv = aabbkit::planeLanes(lv), lpu = aabbkit::planeLanes(lu);
        const TrianglePlane qv = lpv.plane(), qu = lpu.plane();
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(sameBits(qv.normal[k], pv.normal[k])) << i;
            ASSERT_TRUE(sameBits(qu.normal[k], pu.normal[k])) << i;
        }
        ASSERT_TRUE(sameBits(qv.offset, pv.offset)) << i;
        const FloatLanes ldu = aabbkit::distanceLanes(lpv, lu), ldv = aabbkit::distanceLanes(lpu, lv);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(sameBits(ldu[k], du[k])) << i;
            ASSERT_TRUE(sameBits(ldv[k], dv[k])) << i;
        }
        // A plane kept packed gives the same distances.
        const FloatLanes kdv = aabbkit::distanceLanes(aabbkit::unpackedPlane(aabbkit::packedPlane(lpu)), lv);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(sameBits(kdv[k], dv[k])) << i;
        ASSERT_EQ(aabbkit::oneSide(ldu), !sidesU) << i;
        ASSERT_EQ(aabbkit::oneSide(ldv), !sidesV) << i;
        const bool hit = sidesU && sidesV && intervals;
        hits += hit;
        gridHits += hit && grid;
    }
    EXPECT_GT(hits, 2000);
    EXPECT_GT(gridHits, 1000);
}

// The lane form of the last step answers as the scalar one in every lane: four pairs at a time,
// random and on a coarse grid (corners on the other's plane, shared corners and edges, coplanar
// pairs, where the scalar step takes its rarer branches), with NaN, and with pairs the plane steps
// would have dropped.
TEST(TriTriIntersect, LaneIntervalsAnswerAsTheScalarStep) {
    using aabbkit::FloatLanes;
    Lcg g{31};
    int hits = 0, misses = 0, coplanar = 0;
    for (int i = 0; i < 20000; ++i) {
        aabbkit::IntervalSideLanes lv{}, lu{};
        bool expected[4];
        for (int lane = 0; lane < 4; ++lane) {
            const int kind = (i + lane) % 4;
            const float scale = lane == 0 ? 1e-3f : (lane == 1 ? 1.0f : 300.0f);
            float v[3][3], u[3][3];
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) {
                    v[c][k] = kind >= 2 ? scale * 0.5f * std::floor(g.next(0, 3)) : scale * g.next(-1, 1);
                    u[c][k] = kind >= 2 ? scale * 0.5f * std::floor(g.next(0, 3)) : scale * g.next(-1, 1);
                }
            if (kind == 3) // both in one plane
                for (int c = 0; c < 3; ++c) v[c][1] = u[c][1] = scale;
            if (i % 7 == lane) std::memcpy(u[0], v[1], sizeof u[0]);
            if (i % 11 == lane) std::memcpy(u[1], v[2], sizeof u[1]);
            if (i % 499 == lane) v[1][0] = std::nanf("");
            TrianglePlane pv, pu;
            float du[3], dv[3];
            trianglePlane(v[0], v[1], v[2], pv);
            trianglePlane(u[0], u[1], u[2], pu);
            sidesOfPlane(pv, u[0], u[1], u[2], du);
            sidesOfPlane(pu, v[0], v[1], v[2], dv);
            expected[lane] = aabbkit::intervalsOverlap(v[0], v[1], v[2], pv, dv, u[0], u[1], u[2], pu, du);
            coplanar += dv[0] == 0.0f && dv[1] == 0.0f && dv[2] == 0.0f;
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) {
                    lv.corner[c][k][lane] = v[c][k];
                    lu.corner[c][k][lane] = u[c][k];
                }
                lv.normal[c][lane] = pv.normal[c];
                lu.normal[c][lane] = pu.normal[c];
                lv.distance[c][lane] = dv[c];
                lu.distance[c][lane] = du[c];
            }
        }
        const unsigned lanes = aabbkit::intervalsOverlapLanes(lv, lu);
        for (int lane = 0; lane < 4; ++lane) {
            ASSERT_EQ((lanes >> lane & 1u) != 0, expected[lane]) << i << " lane " << lane;
            hits += expected[lane];
            misses += !expected[lane];
        }
    }
    EXPECT_GT(hits, 5000);
    EXPECT_GT(misses, 5000);
    EXPECT_GT(coplanar, 1000);
}

// A box said to lie off a triangle's plane holds no triangle that the plane step would let
// through: checked with triangles made of the box's own corners (the extreme cases) and of
// points inside it, for boxes far from, near to, touching and crossing the plane.
TEST(TriTriIntersect, BoxOffPlaneHoldsNoTriangleThePlaneStepKeeps) {
    Lcg g{11};
    int off = 0;
    for (int i = 0; i < 20000; ++i) {
        const float scale = i % 2 ? 1.0f : 1e-2f;
        const TrianglePlane plane = randomPlane(g, scale);
        const PlaneBoxTest test(plane);
        // A box around a point at a distance of a few epsilons from the plane, or anywhere.
        float centre[3];
        for (float& c : centre) c = scale * g.next(-1, 1);
        if (i % 3 == 0) {
            // Move the centre onto the plane along the largest normal component, then off it.
            int k = 0;
            for (int j = 1; j < 3; ++j)
                if (std::fabs(plane.normal[j]) > std::fabs(plane.normal[k])) k = j;
            if (plane.normal[k] == 0.0f) continue;
            float rest = plane.offset;
            for (int j = 0; j < 3; ++j)
                if (j != k) rest += plane.normal[j] * centre[j];
            centre[k] = -rest / plane.normal[k] + g.next(-4e-6f, 4e-6f) / plane.normal[k];
        }
        float box[6];
        for (int k = 0; k < 3; ++k) {
            const float half = scale * g.next(0, 0.05f) * (i % 7 == 0 ? 0.0f : 1.0f);
            box[k] = centre[k] - half;
            box[k + 3] = centre[k] + half;
        }
        if (!test.offPlane(box)) continue;
        ++off;
        float corner[8][3];
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k) corner[c][k] = box[k + 3 * ((c >> k) & 1)];
        float d[3];
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                for (int c = 0; c < 8; ++c) ASSERT_FALSE(sidesOfPlane(plane, corner[a], corner[b], corner[c], d)) << i;
        for (int t = 0; t < 20; ++t) {
            float p[3][3];
            for (auto& q : p)
                for (int k = 0; k < 3; ++k) q[k] = box[k] + (box[k + 3] - box[k]) * g.next(0, 1);
            ASSERT_FALSE(sidesOfPlane(plane, p[0], p[1], p[2], d)) << i;
        }
    }
    EXPECT_GT(off, 1000);
}

TEST(TriTriIntersect, BoxOffPlaneIsFalseWithNaN) {
    float v[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    TrianglePlane plane;
    trianglePlane(v[0], v[1], v[2], plane);
    const float far[6] = {0, 0, 5, 1, 1, 6};
    EXPECT_TRUE(PlaneBoxTest(plane).offPlane(far));
    float nanBox[6] = {0, 0, std::nanf(""), 1, 1, 6};
    EXPECT_FALSE(PlaneBoxTest(plane).offPlane(nanBox));
    TrianglePlane nanPlane = plane;
    nanPlane.offset = std::nanf("");
    EXPECT_FALSE(PlaneBoxTest(nanPlane).offPlane(far));
}

// The four-box form answers for each lane what the one-box form answers for that box: boxes near
// to and far from the plane, flat ones, and bounds that are NaN or infinite.
TEST(TriTriIntersect, FourBoxesOffPlaneAnswerLikeOneBoxEach) {
    using aabbkit::FloatLanes;
    Lcg g{23};
    int off = 0, kept = 0;
    for (int i = 0; i < 20000; ++i) {
        const float scale = i % 2 ? 1.0f : 1e-2f;
        const TrianglePlane plane = randomPlane(g, scale);
        const PlaneBoxTest test(plane);
        float boxes[4][6];
        for (auto& box : boxes)
            for (int k = 0; k < 3; ++k) {
                const float centre = scale * g.next(-1, 1), half = i % 5 == 0 ? 0.0f : scale * g.next(0, 0.3f);
                box[k] = centre - half;
                box[k + 3] = centre + half;
            }
        if (i % 11 == 0) boxes[i % 4][(i / 11) % 6] = std::nanf("");
        if (i % 13 == 0) boxes[i % 4][(i / 13) % 6] = (i / 13) % 2 ? INFINITY : -INFINITY;
        FloatLanes min[3], max[3];
        for (int k = 0; k < 3; ++k) {
            min[k] = FloatLanes{boxes[0][k], boxes[1][k], boxes[2][k], boxes[3][k]};
            max[k] = FloatLanes{boxes[0][k + 3], boxes[1][k + 3], boxes[2][k + 3], boxes[3][k + 3]};
        }
        const unsigned lanes = aabbkit::trueLanes(test.offPlane(min, max));
        for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(((lanes >> b) & 1u) != 0, test.offPlane(boxes[b])) << i << " " << b;
            ++(test.offPlane(boxes[b]) ? off : kept);
        }
    }
    EXPECT_GT(off, 10000);
    EXPECT_GT(kept, 10000);
}

} // namespace
