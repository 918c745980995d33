// Whole cage runs through the handle, in input coordinates, on closed, open and flat inputs.
#include "AutotetJob.h"
#include "autotet.h"
#include "cagePredicates.h"
#include "cageVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace autotet;

namespace {

// Polygons are stored flat: counts holds the corners per polygon and vertices holds all their
// indices end to end, so reading polygon k needs the sum of the counts before it.
struct PolyMesh {
    std::vector<double> points;
    std::vector<int> counts, vertices;
    int addPoint(double x, double y, double z) {
        points.insert(points.end(), {x, y, z});
        // The new point's index, read after the insert: the first point leaves 3 values and gives
        // 3 / 3 - 1 = 0.
        return int(points.size() / 3) - 1;
    }
    void addPolygon(std::initializer_list<int> v) {
        counts.push_back(int(v.size()));
        vertices.insert(vertices.end(), v);
    }
    // The pointer aims into points, so a later addPoint may leave it dangling; take it only once
    // the mesh is complete.
    const double* point(int i) const { return &points[3 * i]; }
};

// Off-centre boxes of side 10 (and shapes of that size) with outward quads.
void addBox(PolyMesh& m, double x0, double y0, double z0, double sx, double sy, double sz, bool skipTop = false) {
    int v[8];
    // Bit 0 of i picks the far x side, bit 1 the far y side and bit 2 the far z side, so corner 5
    // is (x0 + sx, y0, z0 + sz).
    for (int i = 0; i < 8; ++i) v[i] = m.addPoint(x0 + (i & 1 ? sx : 0), y0 + (i & 2 ? sy : 0), z0 + (i & 4 ? sz : 0));
    // Corners 0, 2, 3, 1 run clockwise seen from above, which turns this face's normal down and
    // out of the box.
    m.addPolygon({v[0], v[2], v[3], v[1]});
    // Leaving the top out opens a hole but orphans no point, since the four side faces still use
    // corners 4 to 7.
    if (!skipTop) m.addPolygon({v[4], v[5], v[7], v[6]});
    m.addPolygon({v[0], v[1], v[5], v[4]});
    m.addPolygon({v[2], v[6], v[7], v[3]});
    m.addPolygon({v[0], v[4], v[6], v[2]});
    m.addPolygon({v[1], v[3], v[7], v[5]});
}

PolyMesh sphere() {
    PolyMesh m;
    const int rings = 12, segments = 20;
    const double c[3] = {20, -5, 7}, r = 5;
    const int bottom = m.addPoint(c[0], c[1], c[2] - r);
    for (int i = 1; i < rings; ++i) {
        // Latitude in radians, from just above the south pole to just below the north one; i = 6
        // of 12 gives 0, the equator. The poles are single points added outside this loop, so no
        // ring collapses.
        const double phi = std::numbers::pi * i / rings - std::numbers::pi / 2;
        for (int s = 0; s < segments; ++s) {
            const double t = 2 * std::numbers::pi * s / segments;
            m.addPoint(c[0] + r * std::cos(phi) * std::cos(t), c[1] + r * std::cos(phi) * std::sin(t),
                       c[2] + r * std::sin(phi));
        }
    }
    const int top = m.addPoint(c[0], c[1], c[2] + r);
    // Index 0 is the bottom pole, so ring i starts at 1 + (i - 1) * 20. The remainder closes the
    // seam: at(1, 20) is 1 again, the same point as at(1, 0).
    auto at = [&](int i, int s) { return 1 + (i - 1) * segments + s % segments; };
    // The ring corners are taken backwards here and forwards in the top fan, so both caps face
    // outward.
    for (int s = 0; s < segments; ++s) m.addPolygon({bottom, at(1, s + 1), at(1, s)});
    // Each band joins ring i to ring i + 1, hence the bound: the last band is 10 to 11, and ring
    // 12 would be the top pole, which has only one point.
    for (int i = 1; i + 1 < rings; ++i)
        for (int s = 0; s < segments; ++s) m.addPolygon({at(i, s), at(i, s + 1), at(i + 1, s + 1), at(i + 1, s)});
    for (int s = 0; s < segments; ++s) m.addPolygon({top, at(rings - 1, s), at(rings - 1, s + 1)});
    return m;
}

PolyMesh torus() {
    PolyMesh m;
    const int major = 24, minor = 12;
    // The tube centre runs at 3.5 and the tube radius is 1.5, so the outer radius is 5 and the
    // hole in the middle has radius 2.
    const double big = 3.5, small = 1.5, c[3] = {-8, 4, 30};
    for (int i = 0; i < major; ++i)
        for (int j = 0; j < minor; ++j) {
            const double u = 2 * std::numbers::pi * i / major, v = 2 * std::numbers::pi * j / minor;
            m.addPoint(c[0] + (big + small * std::cos(v)) * std::cos(u),
                       c[1] + (big + small * std::cos(v)) * std::sin(u), c[2] + small * std::sin(v));
        }
    // Both directions wrap, so i = 24 leads back to 0 and the 288 points are shared by 288 quads
    // with no seam.
    auto at = [&](int i, int j) { return (i % major) * minor + j % minor; };
    for (int i = 0; i < major; ++i)
        for (int j = 0; j < minor; ++j) m.addPolygon({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    return m;
}

struct Shape {
    std::string name;
    PolyMesh mesh;
    bool closed; // input vertices must lie inside the cage
};

// Order matters to the callers: one test takes the first shape as the cube and another takes the
// last as the flat sheet. The curved-input test picks shapes by name.
std::vector<Shape> shapes() {
    std::vector<Shape> out;
    {
        PolyMesh m;
        addBox(m, 5, 3, 2, 10, 10, 10);
        out.push_back({"cube", m, true});
    }
    out.push_back({"sphere", sphere(), true});
    out.push_back({"torus", torus(), true});
    {
        PolyMesh m;
        addBox(m, 5, 3, 2, 10, 10, 10, true);
        out.push_back({"cube missing a face", m, true});
    }
    {
        PolyMesh m;
        addBox(m, 5, 3, 2, 5, 10, 10);
        // The boxes meet at x = 10 but share no points, so that plane holds duplicate vertices and
        // two coincident quads facing opposite ways.
        addBox(m, 10, 3, 2, 5, 10, 10);
        out.push_back({"two touching boxes", m, true});
    }
    {
        PolyMesh m;
        const int a = m.addPoint(0, 0, 5), b = m.addPoint(10, 0, 5), c = m.addPoint(10, 10, 5),
                  d = m.addPoint(0, 10, 5);
        // One polygon with no thickness: the cage has to pass round both of its sides and still
        // enclose it.
        m.addPolygon({a, b, c, d});
        out.push_back({"flat sheet", m, true});
    }
    return out;
}

struct Cage {
    std::vector<const double*> corners; // 3 per triangle
    int triangles = 0;
};

// Brute force over each polygon cut as a fan from its first corner; a quad gives corners (0, 1, 2)
// and (0, 2, 3). Polygons of fewer than 3 corners add nothing.
double distanceToInput(const PolyMesh& m, const double* p) {
    double best = 1e300;
    // The step adds the finished polygon's count before poly moves on, which keeps both in line:
    // counts 4, 4, 3 put at on 0, 4, 8.
    for (size_t at = 0, poly = 0; poly < m.counts.size(); at += m.counts[poly++])
        for (int j = 0; j + 2 < m.counts[poly]; ++j) {
            const double* t[3] = {m.point(m.vertices[at]), m.point(m.vertices[at + j + 1]),
                                  m.point(m.vertices[at + j + 2])};
            best = std::min(best, pointTriangleDistance(t, p));
        }
    return best;
}

// Distance between two triangles that do not cross: the least of the corner-to-triangle and
// edge-to-edge distances.
double triangleDistance(const double* const* a, const double* const* b) {
    // Not valid for crossing triangles: where an edge pierces the other's interior, no corner and
    // no edge pair need be near, so the result would be above 0.
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        best = std::min(best, pointTriangleDistance(b, a[k]));
        best = std::min(best, pointTriangleDistance(a, b[k]));
        for (int l = 0; l < 3; ++l) best = std::min(best, segmentDistance(a[k], a[(k + 1) % 3], b[l], b[(l + 1) % 3]));
    }
    return best;
}

// The least distance below `gap` from any cage triangle, over its whole area, to any input
// triangle (1e300 when none comes that close), and how many cage triangles come closer.
std::pair<double, int> cageClearance(const AutotetHandle& h, const PolyMesh& m, double gap) {
    // Corner pointers into m's points, cut into the same fan as in distanceToInput; boxes runs
    // parallel to it, index for index.
    std::vector<std::array<const double*, 3>> input;
    std::vector<std::array<double, 6>> boxes; // min x y z, max x y z
    auto boxOf = [](const double* const* t) {
        std::array<double, 6> b{};
        for (int a = 0; a < 3; ++a) {
            b[size_t(a)] = std::min({t[0][a], t[1][a], t[2][a]});
            b[size_t(a) + 3] = std::max({t[0][a], t[1][a], t[2][a]});
        }
        return b;
    };
    for (size_t at = 0, poly = 0; poly < m.counts.size(); at += size_t(m.counts[poly++]))
        for (int j = 0; j + 2 < m.counts[poly]; ++j) {
            input.push_back({m.point(m.vertices[at]), m.point(m.vertices[at + size_t(j) + 1]),
                             m.point(m.vertices[at + size_t(j) + 2])});
            boxes.push_back(boxOf(input.back().data()));
        }
    double least = 1e300;
    int closer = 0;
    for (int t = 0; t < h.numOutTriangles; ++t) {
        const double* c[3];
        for (int k = 0; k < 3; ++k) c[k] = &h.outPoints[3 * h.outTriangles[3 * t + k]];
        const std::array<double, 6> own = boxOf(c);
        double nearest = 1e300;
        for (size_t i = 0; i < input.size(); ++i) {
            // A separation along a single axis is already a lower bound on the true distance, so
            // skipping such a pair cannot hide one closer than the gap. It spares the 15 distance
            // calls of triangleDistance.
            bool far = false; // boxes apart by the gap or more: so are the triangles
            for (int a = 0; a < 3; ++a)
                far = far || boxes[i][size_t(a)] - own[size_t(a) + 3] >= gap ||
                      own[size_t(a)] - boxes[i][size_t(a) + 3] >= gap;
            if (!far) nearest = std::min(nearest, triangleDistance(c, input[i].data()));
        }
        // Boxes can be close while their triangles are not, so least may end at gap or above;
        // closer counts only what is strictly below it.
        least = std::min(least, nearest);
        closer += nearest < gap;
    }
    return {least, closer};
}

// Solid angle sum over the closed cage: 1 inside an outward cage, 0 outside.
double winding(const AutotetHandle& h, const double* p) {
    // Each triangle adds its signed solid angle as seen from p. From the centre of a cube cut into
    // 12 triangles each adds pi / 3, together 4 pi, which the last line scales to 1. A cage facing
    // inward would give -1.
    double total = 0;
    for (int t = 0; t < h.numOutTriangles; ++t) {
        double a[3], b[3], c[3];
        vecSub(a, &h.outPoints[3 * h.outTriangles[3 * t]], p);
        vecSub(b, &h.outPoints[3 * h.outTriangles[3 * t + 1]], p);
        vecSub(c, &h.outPoints[3 * h.outTriangles[3 * t + 2]], p);
        double bc[3];
        const double la = vecLength(a), lb = vecLength(b), lc = vecLength(c);
        const double num = vecDot(a, vecCross(bc, b, c));
        const double den = la * lb * lc + vecDot(a, b) * lc + vecDot(a, c) * lb + vecDot(b, c) * la;
        // num / den is the tangent of half the solid angle. atan2 is needed because den turns
        // negative once the angle passes pi, where a plain arctangent would pick the wrong branch.
        total += 2 * std::atan2(num, den);
    }
    return total / (4 * std::numbers::pi);
}

// What checkCage measures against: gapIn and stepIn are lengths in input coordinates, unlike the
// job's own, which are normalised.
struct AutotetRun {
    int steps = 0;
    double gapIn = 0, stepIn = 0;
};

// Sets the handle up, steps it until it reports the end and returns the sizes the run started
// from. The caller creates and destroys the handle; its cage stays readable in between.
AutotetRun runToEnd(AutotetHandle& h, const PolyMesh& m, int faces, int tets, const char* options) {
    AutotetRun r;
    EXPECT_EQ(autotetSetup(&h, int(m.points.size() / 3), m.points.data(), 0, nullptr, int(m.counts.size()),
                           m.counts.data(), m.vertices.data(), nullptr, faces, tets, options),
              0);
    // Right after set-up the output holds just the seed triangle.
    EXPECT_EQ(h.numOutPoints, 3);
    EXPECT_EQ(h.numOutTriangles, 1);
    const AutotetJob& job = *h.job;
    // Taken before any step, so these are the sizes set-up chose. Multiplying by halfExtent undoes
    // the normalisation: "-gap 0.2" on a box of half extent 5 is stored as 0.04 and comes back as
    // 0.2.
    r.gapIn = job.gap * job.gapScale * job.halfExtent;
    r.stepIn = job.mesher->stepLength * job.halfExtent;
    while (autotetStep(&h) >= 0 && r.steps < 200000) ++r.steps;
    // The step cap turns a run that never finishes into a failure instead of a hang.
    EXPECT_LT(r.steps, 200000);
    // A finished job must keep answering -1 when stepped again.
    EXPECT_EQ(autotetStep(&h), -1);
    return r;
}

void checkCage(const AutotetHandle& h, const Shape& s, const AutotetRun& r) {
    // A failed ASSERT leaves only this helper, so the calling test still goes on to destroy its
    // handle.
    ASSERT_EQ(h.failedToEnclose, 0);
    ASSERT_GT(h.numOutTriangles, 0);
    // Closed and 2-manifold: every directed edge once, its reverse once.
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < h.numOutTriangles; ++t)
        for (int k = 0; k < 3; ++k) ++directed[{h.outTriangles[3 * t + k], h.outTriangles[3 * t + (k + 1) % 3]}];
    double edgeLength = 0;
    for (const auto& [e, n] : directed) {
        // A count of 2 would mean two triangles run the same way along an edge, through a flipped
        // neighbour or a third triangle; a missing reverse would mean an open border.
        EXPECT_EQ(n, 1);
        EXPECT_EQ(directed.count({e.second, e.first}), 1u);
        edgeLength += vecDistance(&h.outPoints[3 * e.first], &h.outPoints[3 * e.second]);
    }
    // In a closed cage each edge is in the map once per direction, so sum and divisor are both
    // doubled and the mean is the true one.
    edgeLength /= double(directed.size());
    EXPECT_GE(edgeLength, 0.5 * r.stepIn);
    EXPECT_LE(edgeLength, 1.5 * r.stepIn);

    // No two triangles cross apart from shared corners.
    auto corners = [&](int t, const double** out) {
        for (int k = 0; k < 3; ++k) out[k] = &h.outPoints[3 * h.outTriangles[3 * t + k]];
    };
    for (int t = 0; t < h.numOutTriangles; ++t) {
        const double* a[3];
        corners(t, a);
        // Looking only at earlier triangles tests each pair once.
        for (int u = 0; u < t; ++u) {
            bool shared = false;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) shared |= h.outTriangles[3 * t + i] == h.outTriangles[3 * u + j];
            // Triangles with a common corner touch there by construction, so contact between them
            // is no sign of a crossing.
            if (shared) continue;
            const double* b[3];
            corners(u, b);
            ASSERT_FALSE(trianglesIntersect(a, b)) << t << " x " << u;
        }
    }

    // Every input vertex inside (outward cage) and clear of it by half the gap.
    for (size_t i = 0; i < s.mesh.points.size() / 3; ++i) {
        const double* p = s.mesh.point(int(i));
        // A value of 1 proves two things at once: the vertex is inside and the cage faces outward.
        // Open and flat inputs are held to the same.
        EXPECT_NEAR(winding(h, p), 1, 1e-6);
        double nearest = 1e300;
        for (int t = 0; t < h.numOutTriangles; ++t) {
            const double* a[3];
            corners(t, a);
            nearest = std::min(nearest, pointTriangleDistance(a, p));
        }
        EXPECT_GE(nearest, r.gapIn / 2);
    }
    // Every cage triangle keeps the gap over its whole area, not only at its corners (up to the
    // rounding of the way back into input coordinates).
    const auto [least, closer] = cageClearance(h, s.mesh, r.gapIn * (1 - 1e-9));
    EXPECT_EQ(closer, 0) << "closest approach " << least / r.gapIn << " of the gap";
    // The cage hugs the input: somewhere within 1.5 g, nowhere beyond 2 g + h.
    double closest = 1e300;
    for (int v = 0; v < h.numOutPoints; ++v) {
        // Only cage vertices are measured here, unlike cageClearance, which covers whole
        // triangles.
        const double d = distanceToInput(s.mesh, &h.outPoints[3 * v]);
        closest = std::min(closest, d);
        EXPECT_LE(d, 2 * r.gapIn + r.stepIn);
    }
    // Without this a cage standing off evenly, just within the upper limit everywhere, would pass.
    EXPECT_LE(closest, 1.5 * r.gapIn);
}

} // namespace

TEST(AutotetRun, ClosesOutwardCagesAroundEveryShape) {
    for (const Shape& s : shapes()) {
        // The cast gives both list entries the type const char*; a bare nullptr next to a string
        // literal would leave the loop's list type undeducible.
        for (const char* options : {static_cast<const char*>(nullptr), "-area 1 -gap 0.2"}) {
            SCOPED_TRACE(s.name + (options ? " with options" : " with 300 faces"));
            AutotetHandle h{};
            autotetCreate(&h);
            // With options the face target is 0, so the size comes from "-area 1" rather than from
            // a count.
            const AutotetRun r = runToEnd(h, s.mesh, options ? 0 : 300, 0, options);
            checkCage(h, s, r);
            // The count is an aim, not a promise, so anything from 0.3 to 3 times the 300 faces
            // asked for is accepted.
            if (!options) {
                EXPECT_GE(h.numOutTriangles, 90);
                EXPECT_LE(h.numOutTriangles, 900);
            }
            autotetDestroy(&h);
        }
    }
}

// A wide gap around curved inputs: cage triangles spanning more than their corners' reach still
// keep the gap over their whole area.
TEST(AutotetRun, CurvedInputsKeepTheGapOverEveryCageTriangle) {
    for (const Shape& s : shapes()) {
#if ZEL_SANITIZED
        if (s.name != "torus") continue; // the slower instrumented build runs one curved shape
#else
        // These names must match the ones in shapes(): after a rename the loop would skip
        // everything and the test would pass without running a cage.
        if (s.name != "sphere" && s.name != "torus") continue;
#endif
        SCOPED_TRACE(s.name);
        AutotetHandle h{};
        autotetCreate(&h);
        const AutotetRun r = runToEnd(h, s.mesh, 1000, 0, "-gap 0.5");
        checkCage(h, s, r);
        autotetDestroy(&h);
    }
}

TEST(AutotetRun, GapScaleDoublesTheClearance) {
    const Shape s = shapes()[0];
    AutotetHandle h{};
    autotetCreate(&h);
    const AutotetRun r = runToEnd(h, s.mesh, 300, 0, "-sgap 2");
    checkCage(h, s, r);
    // The scale stays apart from the gap: job->gap is still the unscaled value after the run, and
    // runToEnd multiplied the 2 in.
    EXPECT_DOUBLE_EQ(r.gapIn, 2 * h.job->gap * h.job->halfExtent);
    autotetDestroy(&h);
}

TEST(AutotetRun, FlatSheetSizedByTetrahedraCloses) {
    const Shape s = shapes().back();
    AutotetHandle h{};
    autotetCreate(&h);
    // No face target here, only a target of 2000 tetrahedra, for an input that itself has no
    // volume.
    const AutotetRun r = runToEnd(h, s.mesh, 0, 2000, nullptr);
    checkCage(h, s, r);
    autotetDestroy(&h);
}
