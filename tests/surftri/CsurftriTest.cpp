/*
 * Runs the surface triangulator on small meshes and judges the result by measurable properties:
 * conforming edges, areas, volume, angles, orientation and exact corner coordinates. The measuring
 * helpers read the flat output arrays of a Csurftri; the tests build a LoopMesh, run it with a
 * switch string and hand the filled object to those helpers. Digests of a larger mesh pin the
 * output to the byte. Later tests replace the triangulation step with a scripted one that logs its
 * calls in a Recorder, to check the angle back-off and progress reports. Their progress callbacks
 * reach that Recorder through globals, which must be set before the run.
 */
#include "surftriFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>

namespace {

// Coordinates are packed x, y, z, so point 2 begins at outPoints[6]. The zero-based index is not
// checked here; expectValidOutput tests the range of the corner numbers used with it.
const double* pt(const Csurftri& s, int i) { return &s.outPoints[3 * i]; }

// Leaves n unnormalised: its length is twice the triangle's area and its direction follows the
// right-hand rule over a, b, c. For (0,0,0), (1,0,0), (0,1,0) it gives (0,0,1), so a positive n[2]
// means counter-clockwise seen from +z.
void cross(const double* a, const double* b, const double* c, double n[3]) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

// Half the length of the cross product, hence unsigned: a flipped triangle has the same area and
// shows up only in the sign checks on n[2].
double triArea(const Csurftri& s, int t) {
    double n[3];
    cross(pt(s, s.outTriangles[3 * t]), pt(s, s.outTriangles[3 * t + 1]), pt(s, s.outTriangles[3 * t + 2]), n);
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double totalArea(const Csurftri& s) {
    double a = 0;
    for (int t = 0; t < s.numOutTriangles; ++t) a += triArea(s, t);
    return a;
}

// Every edge is used at most twice and then in opposite directions; returns the length of the
// edges used once (the open boundary), -1 when the mesh is not conforming.
double boundaryLength(const Csurftri& s) {
    // Keyed by (from, to), so the two triangles of a properly shared edge fill two different keys,
    // (a, b) and (b, a).
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < s.numOutTriangles; ++t) {
        for (int k = 0; k < 3; ++k) {
            const int a = s.outTriangles[3 * t + k];
            const int b = s.outTriangles[3 * t + (k + 1) % 3];
            // A second use of one direction means that neighbours disagree in orientation or that
            // more than two triangles meet at the edge; equal corners mean a collapsed triangle.
            if (a == b || ++directed[{a, b}] > 1) return -1;
        }
    }
    double length = 0;
    for (const auto& [e, n] : directed) {
        // With its reverse present the edge is interior and adds nothing, so a closed surface
        // returns exactly 0.
        if (directed.count({e.second, e.first}) != 0) continue;
        const double* a = pt(s, e.first);
        const double* b = pt(s, e.second);
        length +=
            std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    return length;
}

// Checks structure, not geometry: the counts per polygon must add up to the number of triangles,
// and corner numbers must be zero-based and below the point count. Pass the number of polygons
// given to the run, because the count array is read that far.
void expectValidOutput(const Csurftri& s, int npolys) {
    int sum = 0;
    for (int i = 0; i < npolys; ++i) sum += s.outPolygonTriangleCounts[i];
    EXPECT_EQ(sum, s.numOutTriangles);
    for (int k = 0; k < 3 * s.numOutTriangles; ++k) {
        EXPECT_GE(s.outTriangles[k], 0);
        EXPECT_LT(s.outTriangles[k], s.numOutPoints);
    }
}

// Takes the angle at each corner from the dot product of its two sides, with one square root over
// the product of both squared lengths. A right triangle with equal legs gives 45. The start value
// of 180 is above the smallest angle of a real triangle, so the first corner replaces it.
double minAngleDegrees(const Csurftri& s, int t) {
    double smallest = 180;
    for (int k = 0; k < 3; ++k) {
        const double* a = pt(s, s.outTriangles[3 * t + k]);
        const double* b = pt(s, s.outTriangles[3 * t + (k + 1) % 3]);
        const double* c = pt(s, s.outTriangles[3 * t + (k + 2) % 3]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double cosine =
            (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
            std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        smallest = std::min(smallest, std::acos(cosine) * 180 / std::numbers::pi);
    }
    return smallest;
}

// Uses no tolerance: a corner that comes back with a slightly different coordinate counts as
// missing.
bool hasPoint(const Csurftri& s, const double* q) {
    for (int i = 0; i < s.numOutPoints; ++i) {
        if (pt(s, i)[0] == q[0] && pt(s, i)[1] == q[1] && pt(s, i)[2] == q[2]) return true;
    }
    return false;
}

TEST(Csurftri, TwoQuadsConformAlongTheirSharedEdge) {
    LoopMesh m = twoQuads();
    Csurftri s;
    ASSERT_EQ(m.run(s, "-a0.02 -p -q20 -Q"), 0) << s.message();
    expectValidOutput(s, 2);
    EXPECT_NEAR(boundaryLength(s), 6.0, 1e-9); // no T-junction: only the outline is open
    EXPECT_NEAR(totalArea(s), 2.0, 1e-9);
    for (int t = 0; t < s.numOutTriangles; ++t) {
        double n[3];
        cross(pt(s, s.outTriangles[3 * t]), pt(s, s.outTriangles[3 * t + 1]), pt(s, s.outTriangles[3 * t + 2]), n);
        EXPECT_GT(n[2], 0);
        // The switches bound each triangle: -a0.02 caps its area and -q20 sets its least angle in
        // degrees. The small slack absorbs rounding.
        EXPECT_LE(triArea(s, t), 0.02 + 1e-12);
        EXPECT_GE(minAngleDegrees(s, t), 20.0 - 1e-6);
    }
    // Triangles come grouped by polygon: the first quad's lie left of x = 1.
    for (int t = 0; t < s.numOutTriangles; ++t) {
        for (int k = 0; k < 3; ++k) {
            const double x = pt(s, s.outTriangles[3 * t + k])[0];
            // Corners on the shared line x = 1 satisfy both branches, so a failure means that a
            // triangle is listed under the wrong quad.
            if (t < s.outPolygonTriangleCounts[0]) {
                EXPECT_LE(x, 1.0);
            } else {
                EXPECT_GE(x, 1.0);
            }
        }
    }
}

// Signed volume, measured from the first output point so that far-off models keep their digits.
double enclosedVolume(const Csurftri& s) {
    double v = 0;
    const double* o = pt(s, 0);
    for (int t = 0; t < s.numOutTriangles; ++t) {
        double a[3], b[3], c[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = pt(s, s.outTriangles[3 * t])[k] - o[k];
            b[k] = pt(s, s.outTriangles[3 * t + 1])[k] - o[k];
            c[k] = pt(s, s.outTriangles[3 * t + 2])[k] - o[k];
        }
        // Each triangle adds the signed volume of its tetrahedron with o, a . (b x c) / 6. The sum
        // is the enclosed volume only for a closed mesh, and is positive when the triangles wind
        // counter-clockwise seen from outside.
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) /
             6;
    }
    return v;
}

TEST(Csurftri, ClosedCubeStaysClosedAndKeepsItsCorners) {
    LoopMesh m = unitCube();
    // Moved far from the origin so that the exact shift takes part.
    for (std::size_t i = 0; i < m.points.size(); ++i) m.points[i] += 1000.1 * (i % 3 + 1);
    for (const char* sw : {"-p -q20 -Q", "-a0.05 -p -q20 -Q"}) {
        Csurftri s;
        ASSERT_EQ(m.run(s, sw, 1), 0) << sw << ": " << s.message();
        expectValidOutput(s, 6);
        // Exact comparison is fine here: with each edge matched by its reverse, no length is ever
        // added to the initial 0.
        EXPECT_EQ(boundaryLength(s), 0.0) << sw;
        EXPECT_NEAR(enclosedVolume(s), 1.0, 1e-9) << sw;
        // Corners are compared exactly, so any shift applied during the run has to be undone
        // without changing a coordinate.
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(hasPoint(s, &m.points[3 * i])) << sw << " corner " << i;
        if (std::string(sw) == "-p -q20 -Q") {
            // Without an area limit the cube needs no added points: six faces of two triangles
            // each.
            EXPECT_EQ(s.numOutPoints, 8);
            EXPECT_EQ(s.numOutTriangles, 12);
        } else {
            // A surface of 6 cut into pieces of at most 0.05 needs at least 6 / 0.05 = 120
            // triangles.
            EXPECT_GT(s.numOutTriangles, 12 * 10);
        }
    }
}

TEST(Csurftri, RingLeavesItsHoleEmpty) {
    LoopMesh m;
    for (auto [x, y] :
         std::vector<std::pair<double, double>>{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}}) {
        m.addPoint(x, y, 0);
    }
    m.addPoly({{0, 1, 2, 3}, {4, 5, 6, 7}}, 0, 0, 1);
    // Swaps the two ends of every edge, and the next line lists the edges out of sequence, so the
    // loops have to be recovered from shared vertices and not from edge order or direction.
    for (std::size_t e = 0; e < m.edges.size(); e += 2) std::swap(m.edges[e], m.edges[e + 1]);
    m.loopEdges = {6, 1, 4, 3, 7, 0, 5, 2};
    // Also with a scale pair, whose map moves the hole point with the points.
    for (double scale : {1.0, 3.0}) {
        Csurftri s;
        ASSERT_EQ(m.run(s, "-a0.2 -p -q20 -Q", 0, scale, 1, 1, 0), 0) << s.message();
        expectValidOutput(s, 1);
        // A filled hole would give an area of 16 and lose the hole's perimeter of 8 from the open
        // boundary checked next.
        EXPECT_NEAR(totalArea(s), 16.0 - 4.0, 1e-9) << scale;
        EXPECT_NEAR(boundaryLength(s), 16.0 + 8.0, 1e-9) << scale;
        for (int t = 0; t < s.numOutTriangles; ++t) {
            // The centroid decides whether a triangle lies in the hole. Corners would not do,
            // since triangles around the hole have corners on its rim.
            double c[2] = {0, 0};
            for (int k = 0; k < 3; ++k) {
                c[0] += pt(s, s.outTriangles[3 * t + k])[0] / 3;
                c[1] += pt(s, s.outTriangles[3 * t + k])[1] / 3;
            }
            EXPECT_FALSE(c[0] > 1 && c[0] < 3 && c[1] > 1 && c[1] < 3) << scale;
        }
    }
}

struct EdgeShape {
    double meanDx, meanDy;
};
// Averages over triangle sides, so an interior edge counts twice and a boundary edge once. The
// mesh must have at least one triangle, because n is the divisor.
EdgeShape edgeShape(const Csurftri& s) {
    double dx = 0, dy = 0;
    int n = 0;
    for (int t = 0; t < s.numOutTriangles; ++t) {
        for (int k = 0; k < 3; ++k) {
            const double* a = pt(s, s.outTriangles[3 * t + k]);
            const double* b = pt(s, s.outTriangles[3 * t + (k + 1) % 3]);
            dx += std::fabs(a[0] - b[0]);
            dy += std::fabs(a[1] - b[1]);
            ++n;
        }
    }
    return {dx / n, dy / n};
}

TEST(Csurftri, ScalePairStretchesTrianglesAlongItsAxis) {
    LoopMesh m;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}) m.addPoint(x, y, 0);
    m.addPoly({{0, 1, 2, 3}}, 0, 0, 1);
    Csurftri plain;
    Csurftri stretched;
    Csurftri zeroAxis;
    ASSERT_EQ(m.run(plain, "-a0.1 -p -q20 -Q"), 0);
    ASSERT_EQ(m.run(stretched, "-a0.1 -p -q20 -Q", 0, 2, 1, 0, 0), 0) << stretched.message();
    ASSERT_EQ(m.run(zeroAxis, "-a0.1 -p -q20 -Q", 0, 2, 0, 0, 0), 0);
    // The limit of 0.1 holds in the scaled plane. A factor of 2 along x lets a triangle cover
    // twice that in the caller's coordinates, hence 0.2, and fewer triangles are needed.
    for (int t = 0; t < stretched.numOutTriangles; ++t) EXPECT_LE(triArea(stretched, t), 0.2 + 1e-12);
    EXPECT_LT(stretched.numOutTriangles, plain.numOutTriangles);
    const EdgeShape a = edgeShape(plain);
    const EdgeShape b = edgeShape(stretched);
    // Compares the width-to-height ratio of the edges with that of the unscaled mesh, which
    // cancels the overall change in triangle size. An ideal stretch would double the ratio; 1.5
    // leaves room for irregular triangles.
    EXPECT_GT(b.meanDx / b.meanDy, 1.5 * a.meanDx / a.meanDy);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(hasPoint(stretched, &m.points[3 * i]));
    // A zero axis means no scaling at all.
    ASSERT_EQ(zeroAxis.numOutPoints, plain.numOutPoints);
    ASSERT_EQ(zeroAxis.numOutTriangles, plain.numOutTriangles);
    EXPECT_TRUE(std::equal(plain.outPoints, plain.outPoints + 3 * plain.numOutPoints, zeroAxis.outPoints));
    EXPECT_TRUE(std::equal(plain.outTriangles, plain.outTriangles + 3 * plain.numOutTriangles, zeroAxis.outTriangles));
}

TEST(Csurftri, UnitSquareFollowsItsNormal) {
    for (double nz : {1.0, -1.0}) {
        LoopMesh m;
        for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}) m.addPoint(x, y, 0);
        // The loop runs counter-clockwise in both rounds and only the normal changes, so the
        // winding of the output must come from the normal.
        m.addPoly({{0, 1, 2, 3}}, 0, 0, nz);
        Csurftri s;
        ASSERT_EQ(m.run(s, "-p -q20 -Q"), 0);
        EXPECT_EQ(s.numOutTriangles, 2);
        EXPECT_EQ(s.numOutPoints, 4);
        for (int t = 0; t < 2; ++t) {
            double n[3];
            cross(pt(s, s.outTriangles[3 * t]), pt(s, s.outTriangles[3 * t + 1]), pt(s, s.outTriangles[3 * t + 2]), n);
            // The product is positive when both signs agree: for nz = -1 the triangles must wind
            // clockwise seen from +z.
            EXPECT_GT(n[2] * nz, 0) << nz;
        }
    }
}

TEST(Csurftri, MirroringScalesKeepTheCallersOrientation) {
    struct Mirror {
        double ax, ay, az;
    };
    // A scale of -1 is a reflection and reverses handedness. The three axes try it perpendicular
    // to the sheet, within it and obliquely; the winding must match the caller's normal each time.
    for (const Mirror& mirror : {Mirror{0, 0, 1}, Mirror{1, 0, 0}, Mirror{0, 1, 1}}) {
        LoopMesh m;
        for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}) m.addPoint(x, y, 0);
        m.addPoly({{0, 1, 2, 3}}, 0, 0, 1);
        Csurftri s;
        ASSERT_EQ(m.run(s, "-a0.3 -p -q20 -Q", 0, -1, mirror.ax, mirror.ay, mirror.az), 0) << s.message();
        for (int t = 0; t < s.numOutTriangles; ++t) {
            double n[3];
            cross(pt(s, s.outTriangles[3 * t]), pt(s, s.outTriangles[3 * t + 1]), pt(s, s.outTriangles[3 * t + 2]), n);
            EXPECT_GT(n[2], 0) << mirror.ax << mirror.ay << mirror.az;
        }
    }
}

TEST(Csurftri, CloseInputPointsWeldAndDistantOnesDoNot) {
    for (double gap : {1e-8, 1e-5}) {
        LoopMesh m;
        m.addPoint(0, 0, 0);
        m.addPoint(1, 0, 0);
        m.addPoint(0, 1, 0);
        m.addPoint(1 + gap, 0, 0);
        m.addPoint(1, 1, 0);
        m.addPoint(0, 1 + gap, 0);
        m.addPoly({{0, 1, 2}}, 0, 0, 1);
        m.addPoly({{3, 4, 5}}, 0, 0, 1);
        Csurftri s;
        ASSERT_EQ(m.run(s, "-p -Q"), 0);
        // Two triangles bring six points, of which 1 and 3 as well as 2 and 5 lie one gap apart.
        // Welding both pairs leaves 4. The 1e-6 here merely tells the two tested gaps apart.
        EXPECT_EQ(s.numOutPoints, gap < 1e-6 ? 4 : 6) << gap;
    }
}

// FNV-1a over the output's counts and bytes: any change of a coordinate bit, an index or the
// order shows up.
uint64_t outputDigest(const Csurftri& s, int npolys) {
    uint64_t h = 1469598103934665603ull;
    // Hashes the bytes as they lie in memory, so the digest depends on byte order and on the sizes
    // of int and double, and it tells -0.0 from 0.0 although == does not.
    auto mix = [&h](const void* data, std::size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    // The order of these calls is part of the digest; changing it invalidates the recorded values.
    mix(&s.numOutPoints, sizeof s.numOutPoints);
    mix(&s.numOutTriangles, sizeof s.numOutTriangles);
    mix(s.outPoints, 3 * sizeof(double) * static_cast<std::size_t>(s.numOutPoints));
    mix(s.outTriangles, 3 * sizeof(int) * static_cast<std::size_t>(s.numOutTriangles));
    mix(s.outPolygonTriangleCounts, sizeof(int) * static_cast<std::size_t>(npolys));
    return h;
}

// A 5 x 5 quad grid far from the origin, warped (so interior points are lifted) and tilted, with
// a ring polygon (outer loop and hole) beside it and a 24-gon: shared edges split across sweeps,
// holes, the exact shift and the weld all take part.
LoopMesh pinnedMesh() {
    LoopMesh m;
    const double x0 = 1021.37;
    const double y0 = -733.5;
    const int n = 5;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            m.addPoint(x0 + 0.7 * i, y0 + 0.55 * j, 12.25 + 0.01 * i + 0.03 * ((i * j) % 3) + 0.002 * j * j);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Grid points were added row by row with six to a row, so cell i = 1, j = 2 starts at
            // 13 and its loop is 13, 14, 20, 19.
            const int a = j * (n + 1) + i;
            // Seven of the 25 quads, those with i + j equal to 0, 4 or 8, face down, so neighbours
            // across a shared edge can have opposite orientations.
            m.addPoly({{a, a + 1, a + n + 2, a + n + 1}}, 0, 0, (i + j) % 4 == 0 ? -1 : 1);
        }
    }
    // Offsets from (x0, y0): four outer corners, then four of an irregular hole. The grid ends at
    // x = 3.5, so the ring starting at 5 does not touch it.
    const double ring[8][2] = {{5, 0}, {8, 0}, {8, 3}, {5, 3}, {6, 1}, {6.5, 1.2}, {6.8, 2}, {5.9, 1.9}};
    int r[8];
    for (int k = 0; k < 8; ++k) r[k] = m.addPoint(x0 + ring[k][0], y0 + ring[k][1], 12.5);
    m.addPoly({{r[0], r[1], r[2], r[3]}, {r[4], r[5], r[6], r[7]}}, 0, 0, 1);
    std::vector<int> disk;
    for (int k = 0; k < 24; ++k) {
        const double a = 2 * std::numbers::pi * k / 24;
        // Height rises by 0.2 per unit of x, so the 24 points lie in one tilted plane up to
        // rounding.
        disk.push_back(m.addPoint(x0 + 1.5 + std::cos(a), y0 + 5 + std::sin(a), 11.0 + 0.2 * std::cos(a)));
    }
    // The given normal is only approximate: it leans towards +x while the true normal of the
    // rising disc leans towards -x.
    m.addPoly({disk}, 0.1, 0, 0.99);
    return m;
}

// One recorded run. The point and triangle counts are kept beside the digest because a digest
// mismatch alone does not show how far the result has moved.
struct PinnedCase {
    const char* switches;
    double scale1;
    double axis[3];
    int points;
    int triangles;
    uint64_t digest;
};

// Recorded from the straightforward build of the pass; faster builds must give the same bytes.
constexpr PinnedCase kPinned[] = {
    {"-p -q20 -Q", 1, {0, 0, 0}, 77, 96, 0x346d77a2bdaa9abaull},
    {"-a0.02 -p -q20 -Q", 1, {0, 0, 0}, 889, 1588, 0x60b5224e17a2f754ull},
    {"-a0.05 -p -q25 -Q", 2, {1, 0.5, 0}, 210, 331, 0x2d8f46f0934ad504ull},
};

TEST(Csurftri, OutputOfAMultiPolygonMeshIsPinned) {
    const LoopMesh m = pinnedMesh();
    for (const PinnedCase& c : kPinned) {
        Csurftri s;
        ASSERT_EQ(m.run(s, c.switches, 0, c.scale1, c.axis[0], c.axis[1], c.axis[2]), 0) << s.message();
        expectValidOutput(s, m.npolys());
        EXPECT_EQ(s.numOutPoints, c.points) << c.switches;
        EXPECT_EQ(s.numOutTriangles, c.triangles) << c.switches;
        // The actual digest is printed in hexadecimal, the notation of the table, so the two can
        // be compared directly.
        EXPECT_EQ(outputDigest(s, m.npolys()), c.digest)
            << c.switches << " " << std::hex << outputDigest(s, m.npolys());
    }
}

// Triangle's output reversed point for point (markers with them, corners renumbered): the output
// stage then finds every node by its marker and must give the same triangles, corner by corner,
// at the same coordinates; only the numbering of the output points may change.
int reversedTriangulation(void*, const char* switches, const TriangleInput& in, TriangleOutput& out) {
    if (triangulateWithTriangle(switches, in, out) != 0) return -1;
    const int n = out.numPoints();
    // Works on a full copy, because the loop reads out while writing the mirrored positions; in
    // place, the second half would read points already overwritten.
    TriangleOutput reversed = out;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) reversed.points[2 * (n - 1 - i) + k] = out.points[2 * i + k];
        reversed.pointMarkers[n - 1 - i] = out.pointMarkers[i];
    }
    // Point i moved to n - 1 - i, which for 1-based numbers is n + 1 - c: with n = 5, corner 1
    // becomes 5. The order of triangles and of their corners stays, which lets the test compare
    // corner by corner.
    for (int& c : reversed.triangles) c = n + 1 - c; // 1-based numbers
    out = reversed;
    return 0;
}

TEST(Csurftri, NodesFoundByTheirMarkersInAnyOrderGiveTheSameTriangles) {
    const LoopMesh m = pinnedMesh();
    for (const PinnedCase& c : kPinned) {
        Csurftri direct;
        ASSERT_EQ(m.run(direct, c.switches, 0, c.scale1, c.axis[0], c.axis[1], c.axis[2]), 0) << direct.message();
        Csurftri reordered;
        {
            ScopedTriangulator scripted(reversedTriangulation, nullptr);
            ASSERT_EQ(m.run(reordered, c.switches, 0, c.scale1, c.axis[0], c.axis[1], c.axis[2]), 0)
                << reordered.message();
        }
        ASSERT_EQ(reordered.numOutPoints, direct.numOutPoints) << c.switches;
        ASSERT_EQ(reordered.numOutTriangles, direct.numOutTriangles) << c.switches;
        // Guards the test itself: equal digests would mean that the reversal never reached the
        // output and that the comparisons below prove nothing.
        EXPECT_NE(outputDigest(reordered, m.npolys()), outputDigest(direct, m.npolys())) << "the numbering did change";
        for (int i = 0; i < m.npolys(); ++i)
            EXPECT_EQ(reordered.outPolygonTriangleCounts[i], direct.outPolygonTriangleCounts[i]);
        for (int k = 0; k < 3 * direct.numOutTriangles; ++k) {
            // Looks each corner up through its own run's numbering and compares coordinates, since
            // the indices themselves differ.
            const double* a = pt(direct, direct.outTriangles[k]);
            const double* b = pt(reordered, reordered.outTriangles[k]);
            ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << c.switches << " corner " << k;
        }
    }
}

// Triangles whose corners scatter around shared anchors by up to a few match distances: the weld
// keeps no two output points closer than the tolerance and leaves every input corner within
// the tolerance of an output point, whichever cells of its search the corners fall in.
TEST(Csurftri, WeldLeavesNoTwoPointsWithinTheTolerance) {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> cellOf(0, 8);
    LoopMesh m;
    // The farthest anchors are at (±45, ±45), so r is about 6.4e-5. With a jitter of 1.5 r either
    // way, corners around one anchor can be 3 r apart on an axis, which gives pairs on both sides
    // of the limit.
    const double r = 1e-6 * std::sqrt(2.0) * 45; // the match distance of the anchor grid
    std::uniform_real_distribution<double> jitter(-1.5 * r, 1.5 * r);
    for (int t = 0; t < 300; ++t) {
        const int i = cellOf(rng);
        const int j = cellOf(rng);
        // The offsets equal the cell spacing of 10, so triangles of neighbouring cells meet at the
        // same anchors: 10 x 10 anchors for 900 corners.
        const double corners[3][2] = {{0, 0}, {10, 0}, {0, 10}};
        int v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = m.addPoint(-45 + 10 * i + corners[k][0] + jitter(rng), -45 + 10 * j + corners[k][1] + jitter(rng),
                              jitter(rng));
        }
        m.addPoly({{v[0], v[1], v[2]}}, 0, 0, 1);
    }
    double largest = 0;
    for (int i = 0; i < m.nverts(); ++i) {
        const double* p = &m.points[3 * i];
        largest = std::max(largest, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
    // A squared distance: one millionth of the largest distance from the origin, squared. It is
    // computed from the jittered corners because the jitter also moves the farthest one.
    const double tolerance = 1e-12 * largest;
    Csurftri s;
    ASSERT_EQ(m.run(s, "-p -Q"), 0) << s.message();
    expectValidOutput(s, m.npolys());
    auto distance2 = [](const double* a, const double* b) {
        return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    };
    EXPECT_LT(s.numOutPoints, m.nverts() * 3 / 4); // the scatter leaves many corners within reach
    // Tests every pair directly instead of using a spatial search, so the check cannot share a
    // mistake about cell borders with the code under test.
    for (int a = 0; a < s.numOutPoints; ++a) {
        for (int b = a + 1; b < s.numOutPoints; ++b)
            EXPECT_GE(distance2(pt(s, a), pt(s, b)), tolerance) << a << " " << b;
    }
    for (int i = 0; i < m.nverts(); ++i) {
        double nearest = std::numeric_limits<double>::max();
        for (int a = 0; a < s.numOutPoints; ++a) nearest = std::min(nearest, distance2(&m.points[3 * i], pt(s, a)));
        // Strictly below the tolerance, while output pairs must be at or above it: a distance
        // exactly at the limit counts as apart.
        EXPECT_LT(nearest, tolerance) << i;
    }
}

TEST(Csurftri, InteriorPointsFollowTheBoundary) {
    struct Quad {
        double z[4];
    };
    // A tilted plane, then a warped quad with one corner lifted.
    for (const Quad& q : {Quad{{3, 3.5, 3.75, 3.25}}, Quad{{0, 0, 1, 0}}}) {
        LoopMesh m;
        const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) m.addPoint(xy[i][0], xy[i][1], q.z[i]);
        m.addPoly({{0, 1, 2, 3}}, 0, 0, 1);
        Csurftri s;
        ASSERT_EQ(m.run(s, "-a0.01 -p -q20 -Q"), 0) << s.message();
        EXPECT_GT(s.numOutPoints, 20);
        // Only the first quad has 3.5 as its second height, so this tells the two cases apart.
        const bool planar = q.z[1] == 3.5;
        for (int i = 0; i < s.numOutPoints; ++i) {
            const double* p = pt(s, i);
            if (planar) {
                // The plane through the corners: (1, 0) gives 3.5, (1, 1) gives 3.75 and (0, 1)
                // gives 3.25.
                EXPECT_NEAR(p[2], 3 + 0.5 * p[0] + 0.25 * p[1], 1e-9);
            } else {
                // The warped quad has no single plane to compare with, so only the range is
                // checked: added points must not overshoot the lowest or highest corner.
                EXPECT_GE(p[2], -1e-12);
                EXPECT_LE(p[2], 1 + 1e-12);
            }
        }
    }
}

// A scripted triangulator that records every switch text and never converges.
struct Recorder {
    std::vector<std::string> texts;
    // When set, the script returns just the input points, so no segment is split and the run can
    // finish.
    bool converge = false;
};
int recordSwitches(void* ctx, const char* sw, const TriangleInput& in, TriangleOutput& out) {
    auto* r = static_cast<Recorder*>(ctx);
    // Logged once per call, so texts.size() is also the number of calls so far; the progress
    // callbacks depend on that.
    r->texts.emplace_back(sw);
    out.points.assign(in.points, in.points + 2 * in.numPoints);
    out.pointMarkers.assign(in.pointMarkers, in.pointMarkers + in.numPoints);
    // Two triangles over 1-based corners, which fits only a polygon of four points such as
    // unitSquare.
    out.triangles = {1, 2, 3, 1, 3, 4};
    if (!r->converge) {
        // Adds the midpoint of the first segment, tagged with that segment's marker, so each call
        // reports a fresh split of the boundary and the pass cannot settle. Segment ends are
        // 1-based, hence the - 1.
        const double* a = &in.points[2 * (in.segments[0] - 1)];
        const double* b = &in.points[2 * (in.segments[1] - 1)];
        out.points.insert(out.points.end(), {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
        out.pointMarkers.push_back(in.segmentMarkers[0]);
    }
    return 0;
}

LoopMesh unitSquare() {
    LoopMesh m;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}) m.addPoint(x, y, 0);
    m.addPoly({{0, 1, 2, 3}}, 0, 0, 1);
    return m;
}

// The switch text of every pass (a pass triangulates the one polygon 10 times).
std::vector<std::string> passes(const Recorder& r) {
    std::vector<std::string> p;
    // Reads the text of each tenth call: 290 calls give 29 passes. A pass cut short still counts
    // as one.
    for (std::size_t i = 0; i < r.texts.size(); i += 10) p.push_back(r.texts[i]);
    return p;
}

struct BackOffCase {
    const char* switches;
    int result;
    std::vector<std::string> first; // the first passes' texts
    std::size_t numPasses;
};

TEST(Csurftri, AngleBackOff) {
    // The starting angle is 30 lowered to 20, 0.5 raised to 1, -5 replaced by 20, and 10 kept.
    // Each failed pass multiplies it by 0.9 until it would fall below 1: from 10, pass 22 runs at
    // about 1.094 and the next would be 0.98. Where -q does not begin a switch of its own there is
    // nothing to lower, so one pass ends in -2.
    const BackOffCase cases[] = {
        {"-a0.5 -p -q30 -Q", -1, {"-a0.5 -p -q20.000000 -Q", "-a0.5 -p -q18.000000 -Q", "-a0.5 -p -q16.200000 -Q"}, 29},
        {"-p -q0.5", -1, {"-p -q1.000000"}, 1},
        {"-p -q-5 -Q -Y", -1, {"-p -q20.000000 -Q -Y"}, 29},
        {"-q10 -p", -1, {"-q10.000000 -p", "-q9.000000 -p"}, 22},
        {"x-q5 -p", -2, {"x-q5 -p"}, 1},
        {"-p -Q", -2, {"-p -Q"}, 1},
        {"-pq5", -2, {"-pq5"}, 1},
    };
    for (const auto& c : cases) {
        Recorder r;
        ScopedTriangulator fake(recordSwitches, &r);
        Csurftri s;
        EXPECT_EQ(unitSquare().run(s, c.switches), c.result) << c.switches;
        const auto p = passes(r);
        ASSERT_EQ(p.size(), c.numPasses) << c.switches;
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(p[i], c.first[i]) << c.switches;
        if (c.result == -1) {
            EXPECT_STREQ(s.message(), "surftri could not converge") << c.switches;
        }
        if (c.numPasses == 29) {
            // The last of 29 passes uses 20 * 0.9^28 = 1.046695; one more step would give about
            // 0.94, below 1.
            EXPECT_NE(p.back().find("q1.046695 "), std::string::npos) << p.back();
        }
    }
}

// Pairs of triangulator calls made so far and reported value. The callbacks take no context
// pointer, so both the list and the Recorder are globals; gRecorder must point to a live Recorder
// during the run.
std::vector<std::pair<std::size_t, int>> gReports;
const Recorder* gRecorder = nullptr;
int recordProgress(int value, int) {
    gReports.emplace_back(gRecorder->texts.size(), value);
    return 0;
}
// A non-zero return asks for cancellation, here from the third triangulator call on.
int cancelSoon(int value, int) {
    gReports.emplace_back(gRecorder->texts.size(), value);
    return gRecorder->texts.size() >= 3 ? 1 : 0;
}

TEST(Csurftri, EachFailedPassTakesHalfOfTheRangeLeft) {
    Recorder r;
    ScopedTriangulator fake(recordSwitches, &r);
    gRecorder = &r;
    gReports.clear();
    Csurftri s;
    s.setProgress(recordProgress, 0, 1000000);
    EXPECT_EQ(unitSquare().run(s, "-p -q20 -Q"), -1);
    int inFirst = 0, inSecond = 0;
    for (auto [calls, value] : gReports) {
        // The call count tells which pass a report belongs to. Pass one owns 0 to 500000, pass two
        // half of the remainder, 500000 to 750000.
        if (calls < 10) {
            ++inFirst;
            EXPECT_GE(value, 0);
            EXPECT_LE(value, 500000);
        } else if (calls < 20) {
            ++inSecond;
            EXPECT_GE(value, 500000);
            EXPECT_LE(value, 750000);
        }
    }
    // The exact counts also keep the range checks from succeeding with no reports at all.
    EXPECT_EQ(inFirst, 11);
    EXPECT_EQ(inSecond, 11);

    // A cancel ends the back-off at once.
    r.texts.clear();
    s.setProgress(cancelSoon, 0, 1000000);
    EXPECT_EQ(unitSquare().run(s, "-p -q20 -Q"), -1);
    // Cancelling and failing to converge both return -1, so only the message distinguishes them.
    EXPECT_STREQ(s.message(), "*** user interrupt");
    EXPECT_LT(r.texts.size(), 10u);
}

TEST(Csurftri, OutputStageReportsWithinTheWholeRangeLeft) {
    Recorder r;
    r.converge = true;
    ScopedTriangulator fake(recordSwitches, &r);
    gRecorder = &r;
    gReports.clear();
    Csurftri s;
    s.setProgress(recordProgress, 0, 1000000);
    ASSERT_EQ(unitSquare().run(s, "-p -q20 -Q"), 0) << s.message();
    std::vector<int> values;
    for (auto [calls, value] : gReports) values.push_back(value);
    // 1 and 2 per cent of the pass's half, then 18, 18, 19, 20 of the whole and the weld to 100.
    ASSERT_GE(values.size(), 6u);
    // The first two values are still measured against the half reserved for pass one: 1 per cent
    // of 500000 is 5000. After convergence the scale is the whole range, so 18 per cent is 180000.
    EXPECT_EQ(values[0], 5000);
    EXPECT_EQ(values[1], 10000);
    EXPECT_EQ(values[2], 180000);
    EXPECT_EQ(values.back(), 1000000);
}

struct RefusalCase {
    const char* name;
    double scale1, scale2;
    double normalZ;
    std::string switches;
    const char* message;
};

TEST(Csurftri, RefusesBadArgumentsWithExactTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RefusalCase cases[] = {
        {"zero scale", 0, 1, 1, "-p -Q", "bad scales: 0 1"},
        {"NaN scale", 1, nan, 1, "-p -Q", "bad scales: 1 nan"},
        {"infinite scale", INFINITY, 1, 1, "-p -Q", "bad scales: inf 1"},
        {"normal above 1", 1, 1, 1.0000001, "-p -Q", "bad normal at 1"},
        {"NaN normal", 1, 1, nan, "-p -Q", "bad normal at 1"},
        {"512 characters", 1, 1, 1, "-p -Q" + std::string(507, ' '), "switches string to long (512 chars)"},
    };
    for (const auto& c : cases) {
        LoopMesh m = twoQuads();
        // Element 5 is the z component of the second polygon's normal, 3 * 1 + 2, which is why the
        // expected message names polygon 1, counted from zero.
        m.normals[5] = c.normalZ;
        Csurftri s;
        EXPECT_EQ(s.surftri(m.nverts(), m.points.data(), m.nedges(), m.edges.data(), m.npolys(), m.counts.data(),
                            m.loopEdges.data(), m.normals.data(), c.switches.c_str(), c.scale1, 1, 0, 0, c.scale2, 0, 1,
                            0, 0),
                  -1)
            << c.name;
        EXPECT_STREQ(s.message(), c.message) << c.name;
    }
    // Accepted: a negative scale, unit normal components, 511 characters.
    LoopMesh m = twoQuads();
    Csurftri s;
    // Five characters plus 506 blanks make 511, the longest accepted text; the refused case above
    // has one more.
    const std::string longest = "-p -Q" + std::string(506, ' ');
    EXPECT_EQ(s.surftri(m.nverts(), m.points.data(), m.nedges(), m.edges.data(), m.npolys(), m.counts.data(),
                        m.loopEdges.data(), m.normals.data(), longest.c_str(), -2, 0, 1, 0, 1, 0, 0, 0, 0),
              0)
        << s.message();
    EXPECT_STREQ(s.message(), "");
}

} // namespace
