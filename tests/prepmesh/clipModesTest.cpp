// Cutting the surface along the cage: clip modes 1-3, interior faces and area bookkeeping.
#include "newTetClip.h"

#include "NewTetClipProbe.h"
#include "clipFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

using namespace fixtures;

namespace {

double triangleArea(const OutputCorner* c) {
    const double* a = c[0].loc->pos;
    const double* b = c[1].loc->pos;
    const double* d = c[2].loc->pos;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double meshArea(const Mesh& m) {
    double sum = 0;
    size_t k = 0;
    for (int n : m.faceCounts) {
        const double* a = &m.vertices[3 * m.faceIndices[k]];
        for (int j = 1; j + 1 < n; ++j) {
            const double* b = &m.vertices[3 * m.faceIndices[k + j]];
            const double* c = &m.vertices[3 * m.faceIndices[k + j + 1]];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
            sum += 0.5 * std::sqrt(x * x + y * y + z * z);
        }
        k += n;
    }
    return sum;
}

// Barycentric containment with slack.
bool tetContains(const Cage& c, int t, const double* p, double slack) {
    const int* q = &c.tets[4 * t];
    const double* n = c.nodes.data();
    const double v = orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]);
    return orient(p, n + 3 * q[1], n + 3 * q[2], n + 3 * q[3]) / v >= -slack &&
           orient(n + 3 * q[0], p, n + 3 * q[2], n + 3 * q[3]) / v >= -slack &&
           orient(n + 3 * q[0], n + 3 * q[1], p, n + 3 * q[3]) / v >= -slack &&
           orient(n + 3 * q[0], n + 3 * q[1], n + 3 * q[2], p) / v >= -slack;
}

// Every edge used twice, in opposite directions, after welding positions within tol.
bool closedSurface(const OutputCorner* c, int n, double tol) {
    std::map<std::tuple<long, long, long>, int> weld;
    auto id = [&](const double* p) {
        const auto key = std::make_tuple(std::lround(p[0] / tol), std::lround(p[1] / tol), std::lround(p[2] / tol));
        auto it = weld.find(key);
        if (it != weld.end()) return it->second;
        const int v = static_cast<int>(weld.size());
        weld[key] = v;
        return v;
    };
    std::map<std::pair<int, int>, int> edges;
    for (int t = 0; t + 2 < n; t += 3) {
        int v[3];
        for (int j = 0; j < 3; ++j) v[j] = id(c[t + j].loc->pos);
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
        for (int j = 0; j < 3; ++j) ++edges[{v[j], v[(j + 1) % 3]}];
    }
    for (const auto& [e, count] : edges) {
        if (count != 1) return false;
        auto it = edges.find({e.second, e.first});
        if (it == edges.end() || it->second != 1) return false;
    }
    return true;
}

struct Fixture {
    const char* name;
    Mesh mesh;
    Cage cage;
};

std::vector<Fixture> fixturesForCutting() {
    std::vector<Fixture> f;
    f.push_back({"icosphere in grid", icosphere(2, 0.37, 0.51, 0.47, 0.53), cubeGrid(3, 1.0 / 3)});
    f.push_back({"torus in grid", torus(0.3, 0.12, 16, 8, 0.5, 0.52, 0.49), cubeGrid(4, 0.25)});
    f.push_back({"quad cube in five", quadCube(0.13, 0.91), fiveTetCube()});
    f.push_back({"triangle cube in grid", triangleCube(0.11, 0.83), cubeGrid(2, 0.5)});
    return f;
}

TEST(clipModes, ModeOneKeepsAreaAndContainment) {
    for (const Fixture& fx : fixturesForCutting()) {
        newTetClip clip;
        ASSERT_EQ(runInitialize(clip, fx.mesh, fx.cage, 1), 0) << fx.name << ": " << clip.message();
        ASSERT_EQ(clip.clipTets(), 0) << fx.name << ": " << clip.message();
        EXPECT_EQ(clip.numCorners(2), 0);
        const int n = clip.numCorners(0);
        const OutputCorner* a = clip.corners(0);
        ASSERT_GT(n, 0) << fx.name;
        double area = 0;
        for (int t = 0; t < n; t += 3) {
            area += triangleArea(a + t);
            double centroid[3];
            for (int k = 0; k < 3; ++k) centroid[k] = (a[t].loc->pos[k] + a[t + 1].loc->pos[k] + a[t + 2].loc->pos[k]) / 3;
            EXPECT_TRUE(tetContains(fx.cage, a[t].pieceTet, centroid, 1e-9)) << fx.name;
            for (int j = 0; j < 3; ++j) EXPECT_TRUE(tetContains(fx.cage, a[t + j].vertexTet, a[t + j].loc->pos, 1e-9));
        }
        EXPECT_NEAR(area / meshArea(fx.mesh), 1.0, 1e-9) << fx.name;
        EXPECT_TRUE(closedSurface(a, n, 1e-9)) << fx.name;
    }
}

}  // namespace
