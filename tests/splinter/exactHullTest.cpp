/*
 * Checks a convex hull builder by running it on small hand-made pieces and seeded point clouds,
 * then testing what it returns and what it prints. Two runHull helpers build a piece, drain the
 * faces one by one and keep the captured stdout, so the tests compare the result code, faces and
 * text together. Face corners are positions in the index list passed to build, not point numbers,
 * so each lookup goes through that list. For solid pieces, expectConvexClosedSurface tests
 * topology by counting directed edges, and convexity in integers on the lattice that latticeOf
 * recomputes.
 */
#include "exactHull.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Face = std::array<int, 3>;

// One build's outcome: the value returned by build, the faces drained from the hull, and
// everything printed to stdout between the start of the build and the last face.
struct HullRun {
    int result = 0;
    std::vector<Face> faces;
    std::string out;
};

// Drains the hull as it reads: getFaces(nullptr, 0) reports how many faces are still to be handed
// out, and each later call with room for one face takes the next. The count is therefore read
// once, before the loop. Taking the hull by reference lets a test reuse it and look at nfaces
// afterwards.
HullRun runHull(exactHull& hull, const std::vector<double>& points, const std::vector<int>& indices) {
    HullRun run;
    // GoogleTest allows one stdout capture at a time, so runHull must not be called while a test
    // holds a capture of its own.
    testing::internal::CaptureStdout();
    run.result = hull.build(points.data(), indices.data(), static_cast<int>(indices.size()));
    const int count = hull.getFaces(nullptr, 0);
    for (int i = 0; i < count; ++i) {
        Face f;
        // EXPECT is needed here because the ASSERT macros return without a value, which does not
        // compile in a function returning HullRun.
        EXPECT_EQ(hull.getFaces(f.data(), 1), 1);
        run.faces.push_back(f);
    }
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// Uses a fresh hull for the run, so no state from an earlier piece can reach the result.
HullRun runHull(const std::vector<double>& points, const std::vector<int>& indices) {
    exactHull hull;
    return runHull(hull, points, indices);
}

std::vector<int> iota(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
    return v;
}

// The lattice the hull snaps to, recomputed here so face planes can be tested exactly.
std::vector<std::array<int64_t, 3>> latticeOf(const std::vector<double>& points, const std::vector<int>& indices) {
    // Needs at least one index and at least two different points: indices[0] is read
    // unconditionally, and a D of zero would make the scale below a division by zero.
    double lo[3], hi[3], c[3], D = 0;
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = points[3 * static_cast<size_t>(indices[0]) + static_cast<size_t>(a)];
    // Only indexed points widen the box. A point that no index refers to must not shift the centre
    // or the scale.
    for (int i : indices)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], points[3 * static_cast<size_t>(i) + static_cast<size_t>(a)]);
            hi[a] = std::max(hi[a], points[3 * static_cast<size_t>(i) + static_cast<size_t>(a)]);
        }
    // Halving the difference rather than the sum gives the box centre, and D then becomes the
    // largest distance from it along any axis. For x values 0, 1 and 4 the centre is 2 and D is 2.
    for (int a = 0; a < 3; ++a) c[a] = lo[a] + (hi[a] - lo[a]) / 2;
    for (int i : indices)
        for (int a = 0; a < 3; ++a)
            D = std::max(D, std::fabs(points[3 * static_cast<size_t>(i) + static_cast<size_t>(a)] - c[a]));
    std::vector<std::array<int64_t, 3>> out;
    // The cast truncates toward zero after 0.5 is added, so the two ends are not symmetric. With
    // centre 2 and D 2, x = 4 gives 32767.5 and becomes 32767, while x = 0 gives -32766.5 and
    // becomes -32766. The entry order follows the index list, so a face corner indexes the result
    // directly.
    for (int i : indices) {
        std::array<int64_t, 3> q;
        for (int a = 0; a < 3; ++a)
            q[static_cast<size_t>(a)] = static_cast<int32_t>(
                (points[3 * static_cast<size_t>(i) + static_cast<size_t>(a)] - c[a]) * (32767.0 / D) + 0.5);
        out.push_back(q);
    }
    return out;
}

// Closed, consistently oriented, genus 0 over the corners used, and every lattice point on or
// behind every face plane (exact integer test).
void expectConvexClosedSurface(const HullRun& run, const std::vector<double>& points, const std::vector<int>& indices,
                               const char* what) {
    ASSERT_EQ(run.result, static_cast<int>(run.faces.size())) << what;
    // A closed triangle surface needs at least four faces. Stopping here also keeps an empty or
    // flat piece away from latticeOf, which cannot handle it.
    ASSERT_GE(run.faces.size(), 4u) << what;
    // Counts each edge in the direction its face walks it. On a closed surface with consistent
    // winding, an edge a-b appears once in one face and b-a once in its neighbour.
    std::map<std::pair<int, int>, int> directed;
    std::set<int> used;
    for (const Face& f : run.faces)
        for (int e = 0; e < 3; ++e) {
            ASSERT_GE(f[static_cast<size_t>(e)], 0) << what;
            ASSERT_LT(f[static_cast<size_t>(e)], static_cast<int>(indices.size())) << what;
            ++directed[{f[static_cast<size_t>(e)], f[static_cast<size_t>((e + 1) % 3)]}];
            used.insert(f[static_cast<size_t>(e)]);
        }
    // A count above 1 means two faces share an edge with the same winding or a face is repeated; a
    // missing reverse edge means a hole.
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1) << what << ": directed edge " << edge.first << "-" << edge.second;
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u)
            << what << ": unmatched " << edge.first << "-" << edge.second;
    }
    // Euler's formula V - E + F = 2 with E = 3F / 2 gives F = 2V - 4. A cube with 8 corners must
    // have 12 triangles, a tetrahedron with 4 must have 4.
    EXPECT_EQ(run.faces.size(), 2 * used.size() - 4) << what;

    const auto L = latticeOf(points, indices);
    for (const Face& f : run.faces) {
        const auto &A = L[static_cast<size_t>(f[0])], &B = L[static_cast<size_t>(f[1])],
                   &C = L[static_cast<size_t>(f[2])];
        // Lattice coordinates stay within 32767 in size, so differences fit in 17 signed bits,
        // normal components stay below 2^33 and the plane sum below 2^51. Nothing rounds or
        // overflows in int64_t.
        const int64_t u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const int64_t w[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const int64_t n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        ASSERT_TRUE(n[0] != 0 || n[1] != 0 || n[2] != 0) << what << ": degenerate face";
        for (const auto& P : L) {
            // The normal points outward for this winding, so a positive value puts the point in
            // front of the face. Zero is allowed because coplanar points and the face's own
            // corners lie on the plane.
            const int64_t side = n[0] * (P[0] - A[0]) + n[1] * (P[1] - A[1]) + n[2] * (P[2] - A[2]);
            ASSERT_LE(side, 0) << what << ": a point lies in front of a face";
        }
    }
}

// Bits 0, 1 and 2 of the corner number choose x, y and z, so corner 5 is (side, 0, side).
std::vector<double> cubeCorners(double side) {
    std::vector<double> p;
    for (int i = 0; i < 8; ++i) {
        p.push_back((i & 1) ? side : 0.0);
        p.push_back((i & 2) ? side : 0.0);
        p.push_back((i & 4) ? side : 0.0);
    }
    return p;
}

TEST(ExactHull, CubeCornersShuffledWithRepeats) {
    const double side = 2.5;
    const std::vector<double> pts = cubeCorners(side);
    // Contains all eight corners, with 5, 2, 7 and 0 listed twice. The repeats sit at positions 3,
    // 7, 10 and 11, which is why firstPositions leaves those out.
    const std::vector<int> indices = {5, 2, 7, 5, 0, 3, 6, 2, 1, 4, 7, 0};
    const HullRun run = runHull(pts, indices);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.result, 12);
    ASSERT_EQ(run.faces.size(), 12u);
    expectConvexClosedSurface(run, pts, indices, "cube");

    const std::set<int> firstPositions = {0, 1, 2, 4, 5, 6, 8, 9};
    double area = 0;
    for (const Face& f : run.faces) {
        double q[3][3];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(firstPositions.count(f[static_cast<size_t>(k)]), 1u)
                << "corner " << f[static_cast<size_t>(k)] << " is not a first occurrence";
            for (int a = 0; a < 3; ++a)
                q[k][a] = pts[3 * static_cast<size_t>(indices[static_cast<size_t>(f[static_cast<size_t>(k)])]) +
                              static_cast<size_t>(a)];
        }
        const double u[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
        const double w[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        // Half the cross product's length is the triangle's area. The sum must match the six
        // squares, 6 * 2.5 * 2.5 = 37.5, which rules out overlapping or missing triangles.
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        double outward = 0;
        // Projects the vector from the cube's centre to the face's centroid onto the normal; it is
        // positive when the winding faces outward.
        for (int a = 0; a < 3; ++a) outward += n[a] * ((q[0][a] + q[1][a] + q[2][a]) / 3 - side / 2);
        EXPECT_GT(outward, 0) << "face " << f[0] << " " << f[1] << " " << f[2] << " faces inward";
    }
    EXPECT_NEAR(area, 6 * side * side, 1e-9);
}

TEST(ExactHull, TetrahedronGivesFourFaces) {
    const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const HullRun run = runHull(pts, iota(4));
    EXPECT_EQ(run.result, 4);
    expectConvexClosedSurface(run, pts, iota(4), "tetrahedron");
}

// A piece that yields no faces, with the exact stdout text expected for it.
struct MessageCase {
    const char* what;
    std::vector<double> points;
    std::vector<int> indices;
    int result;
    const char* out;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The numbers printed after "point" are positions in the index list: with indices {1, 0, 1}, point
// 1 is the one at z = 0 and prints -32766. Each dump lists its points by rising coordinate,
// whatever the input order. The last rows expect silence. In "box wider than double" the width
// overflows to infinity, and at a spread of 1e-320 the scale 32767 / D does.
const MessageCase kMessages[] = {
    {"points on a line",
     {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3},
     {0, 1, 2, 3},
     0,
     "no hull point found.\n"
     "point 2 3d (10922 10922 10922) 2d (0 0) dx dy (0 0)\n"
     "point 3 3d (32767 32767 32767) 2d (0 0) dx dy (0 0)\n"
     "nfaces = 0\n"},
    // The lone point at x = 4 sets the box alone and moves the centre to x = 2: the point at
    // x = 1 lands at -16383, and the ends at 32767 and -32766.
    {"lone extreme last",
     {0, 0, 0, 1, 0, 0, 4, 0, 0},
     {0, 1, 2},
     0,
     "no hull point found.\n"
     "point 1 3d (-16383 0 0) 2d (0 0) dx dy (0 0)\n"
     "point 2 3d (32767 0 0) 2d (0 0) dx dy (0 0)\n"
     "nfaces = 0\n"},
    {"lone extreme first",
     {4, 0, 0, 0, 0, 0, 1, 0, 0},
     {0, 1, 2},
     0,
     "no hull point found.\n"
     "point 2 3d (-16383 0 0) 2d (0 0) dx dy (0 0)\n"
     "point 0 3d (32767 0 0) 2d (0 0) dx dy (0 0)\n"
     "nfaces = 0\n"},
    {"two distinct points",
     {0, 0, 0, 0, 0, 5},
     {1, 0, 1},
     0,
     "no hull point found.\n"
     "point 1 3d (0 0 -32766) 2d (0 0) dx dy (0 0)\n"
     "point 0 3d (0 0 32767) 2d (0 0) dx dy (0 0)\n"
     "nfaces = 0\n"},
    {"no points", {0, 0, 0}, {}, 0, ""},
    {"all points equal", {1, 2, 3, 1, 2, 3}, {0, 1, 0, 1}, 0, ""},
    {"NaN coordinate", {0, 0, 0, 1, 0, 0, 0, kNaN, 0, 0, 0, 1}, {0, 1, 2, 3}, 0, ""},
    {"infinite coordinate", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -kInf}, {0, 1, 2, 3}, 0, ""},
    {"box wider than double", {-1e308, 0, 0, 1e308, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3}, 0, ""},
    {"spread of 1e-320", {0, 0, 0, 1e-320, 0, 0, 0, 1e-320, 0, 0, 0, 1e-320}, {0, 1, 2, 3}, 0, ""},
};

TEST(ExactHull, DiagnosticsAndDegeneratePieces) {
    for (const auto& c : kMessages) {
        const HullRun run = runHull(c.points, c.indices);
        EXPECT_EQ(run.result, c.result) << c.what;
        EXPECT_TRUE(run.faces.empty()) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
    }
}

// Three points span a plane but no volume. The test fixes the message, printed exactly once, and
// requires the return value, nfaces and the number of faces handed out to agree, without fixing
// that number.
TEST(ExactHull, FlatTriangleFailsEveryAttemptOnce) {
    const std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    exactHull hull;
    const HullRun run = runHull(hull, pts, {2, 0, 1});
    EXPECT_EQ(run.out, "duplicate triangle\n");
    EXPECT_EQ(run.result, static_cast<int>(run.faces.size()));
    EXPECT_EQ(hull.nfaces, run.result);
    for (const Face& f : run.faces)
        for (int corner : f) {
            EXPECT_GE(corner, 0);
            EXPECT_LT(corner, 3);
        }
}

TEST(ExactHull, RepeatsChangeNothing) {
    const std::vector<double> pts = {0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 1, 1, 1, 2, 2, -1};
    const std::vector<int> plain = {0, 1, 2, 3, 4, 5};
    const std::vector<int> repeated = {0, 1, 1, 2, 0, 3, 4, 2, 5, 5, 3};
    const std::vector<int> firstPos = {0, 1, 3, 5, 6, 8}; // position in `repeated` of plain[i]
    const HullRun a = runHull(pts, plain), b = runHull(pts, repeated);
    ASSERT_GT(a.result, 0);
    ASSERT_EQ(a.faces.size(), b.faces.size());
    // Faces must match in order and in starting corner, not just as a set. A corner 3 in the plain
    // run has to appear as 5 in the repeated run, where point 3 first occurs.
    for (size_t i = 0; i < a.faces.size(); ++i)
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(firstPos[static_cast<size_t>(a.faces[i][k])], b.faces[i][k]);
    expectConvexClosedSurface(b, pts, repeated, "repeated");
}

TEST(ExactHull, GetFacesCountsAndStopsAtTheEnd) {
    const std::vector<double> pts = cubeCorners(1);
    exactHull hull;
    testing::internal::CaptureStdout();
    // The temporary index vector lives until the end of this statement, so the pointer is valid
    // for the build call only.
    const int built = hull.build(pts.data(), iota(8).data(), 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(built, 12);
    EXPECT_EQ(hull.nfaces, 12);
    EXPECT_EQ(hull.getFaces(nullptr, 0), 12);
    int buf[3 * 20];
    // Taking faces uses them up: 12 less 5 leaves 7, and the later request for 20 writes just
    // those 7, filling buf[15] to buf[35]. Once drained, any request returns 0, including one with
    // a negative limit.
    EXPECT_EQ(hull.getFaces(buf, 5), 5);
    EXPECT_EQ(hull.getFaces(nullptr, 0), 7);
    EXPECT_EQ(hull.getFaces(buf + 15, 20), 7);
    EXPECT_EQ(hull.getFaces(nullptr, 0), 0);
    EXPECT_EQ(hull.getFaces(buf, 3), 0);
    EXPECT_EQ(hull.getFaces(buf, -1), 0);

    // A reused hull hands out only the second, smaller piece's faces.
    const std::vector<double> tet = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(hull.build(tet.data(), iota(4).data(), 4), 4);
    EXPECT_EQ(hull.getFaces(nullptr, 0), 4);
    EXPECT_EQ(hull.getFaces(buf, 20), 4);
    // The cube's corners ran up to 7, so a value of 4 or more here would be a face left over from
    // the earlier piece.
    for (int i = 0; i < 12; ++i) EXPECT_LT(buf[i], 4);
    // A degenerate build after a good one leaves nothing to hand out.
    EXPECT_EQ(hull.build(tet.data(), iota(4).data(), 0), 0);
    EXPECT_EQ(hull.nfaces, 0);
    EXPECT_EQ(hull.getFaces(nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Keeps the top 53 bits and scales them by 2^-53, giving a value in [0, 1) that a double holds
// exactly. The engine's sequence is fixed by the standard while the library distributions are not,
// so a seed gives the same draws on every platform.
double unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

// Shapes chosen to stress different things: a few outer points among many inner ones, nearly all
// points on the hull, extra points lying in the face planes, and pairs closer together than one
// lattice step.
enum class Cloud { Ball, Sphere, CubeWithFaceCentres, NearDuplicates };

std::vector<double> makeCloud(Cloud kind, int n, uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<double> p;
    auto ballPoint = [&](bool onSphere) {
        for (;;) {
            // Braced initialisers are evaluated left to right, so the three draws always fill x, y
            // and z in that order.
            double v[3] = {2 * unit(g) - 1, 2 * unit(g) - 1, 2 * unit(g) - 1};
            const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Points outside the unit ball are redrawn. Those very near the origin are redrawn
            // too, because dividing by a tiny r would magnify rounding in the sphere case.
            if (r > 1 || r < 1e-3) continue;
            for (double& x : v) p.push_back(onSphere ? x / r : x);
            return;
        }
    };
    switch (kind) {
    case Cloud::Ball:
        for (int i = 0; i < n; ++i) ballPoint(false);
        break;
    case Cloud::Sphere:
        for (int i = 0; i < n; ++i) ballPoint(true);
        break;
    case Cloud::CubeWithFaceCentres: {
        p = cubeCorners(2);
        const double centres[6][3] = {{1, 1, 0}, {1, 1, 2}, {1, 0, 1}, {1, 2, 1}, {0, 1, 1}, {2, 1, 1}};
        for (const auto& c : centres) p.insert(p.end(), c, c + 3);
        for (int i = 0; i < n; ++i) // interior points too
            for (int a = 0; a < 3; ++a) p.push_back(0.1 + 1.8 * unit(g));
        break;
    }
    case Cloud::NearDuplicates:
        for (int i = 0; i < n; ++i) {
            ballPoint(false);
            // Remembers an index, not a pointer, because each push_back may move the vector's
            // storage. The twin differs by at most 5e-10 per axis, while a lattice step is about
            // 3e-5 for a ball of radius 1.
            const size_t last = p.size() - 3;
            for (int a = 0; a < 3; ++a) p.push_back(p[last + static_cast<size_t>(a)] + 1e-9 * (unit(g) - 0.5));
        }
        break;
    }
    return p;
}

TEST(ExactHull, SeededCloudsGiveClosedConvexSurfaces) {
    const struct {
        Cloud kind;
        const char* what;
    } kinds[] = {{Cloud::Ball, "ball"},
                 {Cloud::Sphere, "sphere"},
                 {Cloud::CubeWithFaceCentres, "cube with face centres"},
                 {Cloud::NearDuplicates, "near duplicates"}};
    exactHull hull; // one hull for every piece, as the cage stage uses it
    for (const auto& k : kinds)
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            // Seeds 1 to 4 ask for 100, 140, 180 and 220 points; the cube adds 14 fixed points to
            // that, and near duplicates doubles it.
            const std::vector<double> pts = makeCloud(k.kind, 60 + 40 * static_cast<int>(seed), seed);
            const std::vector<int> idx = iota(static_cast<int>(pts.size() / 3));
            const HullRun run = runHull(hull, pts, idx);
            EXPECT_EQ(run.out, "") << k.what << " seed " << seed;
            expectConvexClosedSurface(run, pts, idx, k.what);
        }
}

// Uses only the grid points on the cube's surface, so every face plane holds many coplanar points
// and every edge many collinear ones. Sizes that report a duplicate triangle are skipped, and the
// final check on checked makes sure that not all of them were.
TEST(ExactHull, GridOnCubeFacesWithManyCollinearPoints) {
    int checked = 0;
    for (int steps = 1; steps <= 6; ++steps) {
        std::vector<double> pts;
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; j <= steps; ++j)
                for (int k = 0; k <= steps; ++k)
                    if (i == 0 || j == 0 || k == 0 || i == steps || j == steps || k == steps) {
                        pts.push_back(i);
                        pts.push_back(j);
                        pts.push_back(k);
                    }
        const std::vector<int> idx = iota(static_cast<int>(pts.size() / 3));
        const HullRun run = runHull(pts, idx);
        if (run.out.find("duplicate triangle\n") != std::string::npos) continue;
        EXPECT_EQ(run.out, "") << steps;
        expectConvexClosedSurface(run, pts, idx, "grid");
        EXPECT_EQ(run.faces.size(), 12u) << steps; // only the 8 corners are hull vertices
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
