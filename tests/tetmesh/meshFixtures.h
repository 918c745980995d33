// Closed triangle surfaces made in code for the mesher tests, and the invariants every
// tetrahedral mesh of such a surface must satisfy.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../common/unitIcosphere.h"

namespace fixtures {

struct Surface {
    std::vector<double> points;     // PointList
    std::vector<int32_t> triangles; // TriangleList, outward
    int32_t numPoints() const { return int32_t(points.size() / 3); }
    int32_t numTriangles() const { return int32_t(triangles.size() / 3); }
};

// Axis-aligned box [0, sx] x [0, sy] x [0, sz], each face a grid of nx x ny x nz cells split
// into two triangles, wound outward. box(1, 1, 1, 1, 1, 1) is the 12-triangle unit cube.
inline Surface box(double sx, double sy, double sz, int nx, int ny, int nz) {
    Surface s;
    std::map<std::array<int, 3>, int32_t> ids;
    auto point = [&](int i, int j, int k) {
        auto [it, fresh] = ids.emplace(std::array<int, 3>{i, j, k}, int32_t(ids.size()));
        if (fresh) {
            s.points.push_back(sx * i / nx);
            s.points.push_back(sy * j / ny);
            s.points.push_back(sz * k / nz);
        }
        return it->second;
    };
    const int n[3] = {nx, ny, nz};
    // For each axis a and side (0 or n[a]), the face spanned by axes b, c with b x c = +a.
    for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            for (int u = 0; u < n[b]; ++u) {
                for (int v = 0; v < n[c]; ++v) {
                    auto at = [&](int du, int dv) {
                        int idx[3];
                        idx[a] = side ? n[a] : 0;
                        idx[b] = u + du;
                        idx[c] = v + dv;
                        return point(idx[0], idx[1], idx[2]);
                    };
                    int32_t p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
                    if (side) {
                        s.triangles.insert(s.triangles.end(), {p00, p10, p11, p00, p11, p01});
                    } else {
                        s.triangles.insert(s.triangles.end(), {p00, p11, p10, p00, p01, p11});
                    }
                }
            }
        }
    }
    return s;
}

// The eight corners of the cube [x, x + size] x [y, y + size] x [z, z + size], as a point set.
inline std::vector<double> cubeCorners(double x, double y, double z, double size = 1.0) {
    std::vector<double> p;
    for (int i = 0; i < 8; ++i) {
        p.push_back(x + size * (i & 1));
        p.push_back(y + size * ((i >> 1) & 1));
        p.push_back(z + size * ((i >> 2) & 1));
    }
    return p;
}

// The eight corners of the box [x0, x1] x [y0, y1] x [z0, z1], as a point set.
inline std::vector<double> boxCorners(double x0, double y0, double z0, double x1, double y1, double z1) {
    std::vector<double> p;
    for (int i = 0; i < 8; ++i) {
        p.push_back(i & 1 ? x1 : x0);
        p.push_back(i & 2 ? y1 : y0);
        p.push_back(i & 4 ? z1 : z0);
    }
    return p;
}

inline Surface unitCube() { return box(1, 1, 1, 1, 1, 1); }

// Icosahedron subdivided `levels` times onto the unit sphere: 12, 42, 162, 642, 2562 points.
inline Surface icosphere(int levels) {
    const UnitIcosphere u = unitIcosphere(levels);
    Surface s;
    for (const auto& p : u.points) s.points.insert(s.points.end(), p.begin(), p.end());
    for (const auto& f : u.triangles) s.triangles.insert(s.triangles.end(), f.begin(), f.end());
    return s;
}

inline Surface reversed(Surface s) {
    for (size_t i = 0; i < s.triangles.size(); i += 3) std::swap(s.triangles[i + 1], s.triangles[i + 2]);
    return s;
}

// Six times the signed volume of the tetrahedron (a, b, c, d): ((b - a) x (c - a)) . (d - a).
inline double tripleProduct(const double* a, const double* b, const double* c, const double* d) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
}

// Volume enclosed by a closed, outward surface.
inline double enclosedVolume(const Surface& s) {
    const double origin[3] = {0, 0, 0};
    double v = 0;
    for (size_t i = 0; i < s.triangles.size(); i += 3)
        v += tripleProduct(origin, &s.points[3 * size_t(s.triangles[i])], &s.points[3 * size_t(s.triangles[i + 1])],
                           &s.points[3 * size_t(s.triangles[i + 2])]);
    return v / 6.0;
}

using Position = std::array<double, 3>;
using Corners = std::array<Position, 3>;

inline Corners sortedCorners(const double* points, const int32_t* tri) {
    Corners c;
    for (int k = 0; k < 3; ++k)
        c[k] = {points[3 * size_t(tri[k])], points[3 * size_t(tri[k]) + 1], points[3 * size_t(tri[k]) + 2]};
    std::sort(c.begin(), c.end());
    return c;
}

} // namespace fixtures
