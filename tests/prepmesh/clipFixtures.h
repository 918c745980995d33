// Small procedural meshes for the clipper tests: a unit cube as 6 quads, its 5-tetrahedron cage,
// grids of cubes cut into tetrahedra, and a runner that feeds them to newTetClip.
#pragma once

#include "../common/unitIcosphere.h"
#include "newTetClip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

struct Mesh {
    std::vector<double> vertices;
    std::vector<double> normals;
    std::vector<int> faceCounts;
    std::vector<int> faceIndices;
    std::vector<int> normalIndices;
    std::vector<int> faceIds;
};

struct Cage {
    std::vector<double> nodes;
    std::vector<int> tets;
};

inline double orient(const double* a, const double* b, const double* c, const double* d) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
}

// Appends a tetrahedron in the clipper's node order (orientation <= 0).
inline void addTet(Cage& c, int a, int b, int d, int e) {
    const double* n = c.nodes.data();
    if (orient(n + 3 * a, n + 3 * b, n + 3 * d, n + 3 * e) > 0) std::swap(a, b);
    c.tets.insert(c.tets.end(), {a, b, d, e});
}

// Cube [lo, hi]^3, corner c at (c & 1, c & 2, c & 4) scaled.
inline std::vector<double> cubeCorners(double lo, double hi) {
    std::vector<double> v;
    for (int c = 0; c < 8; ++c) {
        v.push_back(c & 1 ? hi : lo);
        v.push_back(c & 2 ? hi : lo);
        v.push_back(c & 4 ? hi : lo);
    }
    return v;
}

// Unit-style cube as 6 outward quads; one normal per face, face ids 10..15.
inline Mesh quadCube(double lo = 0.0, double hi = 1.0) {
    Mesh m;
    m.vertices = cubeCorners(lo, hi);
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const double normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
        m.faceCounts.push_back(4);
        m.faceIds.push_back(10 + f);
        for (int j = 0; j < 4; ++j) {
            m.faceIndices.push_back(quads[f][j]);
            m.normalIndices.push_back(f);
        }
        m.normals.insert(m.normals.end(), normals[f], normals[f] + 3);
    }
    return m;
}

// Cube [lo, hi]^3 cut into 5 tetrahedra (a centre one and four corners).
inline Cage fiveTetCube(double lo = 0.0, double hi = 1.0) {
    Cage c;
    c.nodes = cubeCorners(lo, hi);
    addTet(c, 1, 2, 4, 7);
    addTet(c, 0, 1, 2, 4);
    addTet(c, 3, 1, 2, 7);
    addTet(c, 5, 1, 4, 7);
    addTet(c, 6, 2, 4, 7);
    return c;
}

// n × n × n cubes of size h from the origin, each cut into 6 tetrahedra around its main diagonal.
inline Cage cubeGrid(int n, double h) {
    Cage c;
    auto id = [n](int i, int j, int k) { return (i * (n + 1) + j) * (n + 1) + k; };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            for (int k = 0; k <= n; ++k) c.nodes.insert(c.nodes.end(), {i * h, j * h, k * h});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                int v[8];
                for (int q = 0; q < 8; ++q) v[q] = id(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
                const int paths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
                for (const auto& p : paths) addTet(c, v[0], v[p[0]], v[p[0] | p[1]], v[7]);
            }
    return c;
}

// Appends mesh b to a (indices shifted); face ids kept.
inline void append(Mesh& a, const Mesh& b) {
    const int nv = static_cast<int>(a.vertices.size() / 3);
    const int nn = static_cast<int>(a.normals.size() / 3);
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    a.normals.insert(a.normals.end(), b.normals.begin(), b.normals.end());
    a.faceCounts.insert(a.faceCounts.end(), b.faceCounts.begin(), b.faceCounts.end());
    for (int i : b.faceIndices) a.faceIndices.push_back(i + nv);
    for (int i : b.normalIndices) a.normalIndices.push_back(i + nn);
    a.faceIds.insert(a.faceIds.end(), b.faceIds.begin(), b.faceIds.end());
}

// The quad cube with every quad split into two triangles (12 triangles).
inline Mesh triangleCube(double lo = 0.0, double hi = 1.0) {
    Mesh q = quadCube(lo, hi);
    Mesh m;
    m.vertices = q.vertices;
    m.normals = q.normals;
    for (int f = 0; f < 6; ++f) {
        const int* v = &q.faceIndices[4 * f];
        for (int t : {0, 1}) {
            m.faceCounts.push_back(3);
            m.faceIds.push_back(q.faceIds[f]);
            for (int j : {0, t + 1, t + 2}) {
                m.faceIndices.push_back(v[j % 4]);
                m.normalIndices.push_back(f);
            }
        }
    }
    return m;
}

// Reverses the winding of every face.
inline void reverseFaces(Mesh& m) {
    size_t k = 0;
    for (int n : m.faceCounts) {
        std::reverse(m.faceIndices.begin() + k, m.faceIndices.begin() + k + n);
        if (!m.normalIndices.empty()) std::reverse(m.normalIndices.begin() + k, m.normalIndices.begin() + k + n);
        k += n;
    }
    for (double& x : m.normals) x = -x;
}

// Icosphere: an icosahedron subdivided `levels` times and pushed onto the sphere; outward
// triangles with per-vertex normals.
inline Mesh icosphere(int levels, double r, double cx = 0, double cy = 0, double cz = 0) {
    const UnitIcosphere s = unitIcosphere(levels);
    Mesh m;
    for (const auto& p : s.points) {
        m.vertices.insert(m.vertices.end(), {cx + r * p[0], cy + r * p[1], cz + r * p[2]});
        m.normals.insert(m.normals.end(), {p[0], p[1], p[2]});
    }
    for (const auto& q : s.triangles) {
        m.faceCounts.push_back(3);
        m.faceIds.push_back(0);
        for (int i : q) {
            m.faceIndices.push_back(i);
            m.normalIndices.push_back(i);
        }
    }
    return m;
}

// Torus around the z axis (major radius R, minor r), nu × nv quads split into outward triangles.
inline Mesh torus(double R, double r, int nu, int nv, double cx = 0, double cy = 0, double cz = 0) {
    Mesh m;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * M_PI * i / nu, w = 2 * M_PI * j / nv;
            m.vertices.insert(m.vertices.end(), {cx + (R + r * std::cos(w)) * std::cos(u),
                                                 cy + (R + r * std::cos(w)) * std::sin(u), cz + r * std::sin(w)});
            m.normals.insert(m.normals.end(), {std::cos(w) * std::cos(u), std::cos(w) * std::sin(u), std::sin(w)});
        }
    auto id = [&](int i, int j) { return ((i + nu) % nu) * nv + (j + nv) % nv; };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            for (const std::array<int, 3>& t : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
                m.faceCounts.push_back(3);
                m.faceIds.push_back(1);
                for (int k : t) {
                    m.faceIndices.push_back(k);
                    m.normalIndices.push_back(k);
                }
            }
        }
    return m;
}

// Closed cylinder along z: n side quads and two flat n-gon caps, outward.
inline Mesh cylinder(int n, double r, double z0, double z1, double cx, double cy) {
    Mesh m;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < n; ++i) {
            const double a = 2.0 * M_PI * i / n;
            m.vertices.insert(m.vertices.end(), {cx + r * std::cos(a), cy + r * std::sin(a), k ? z1 : z0});
        }
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        m.faceCounts.push_back(4);
        m.faceIndices.insert(m.faceIndices.end(), {i, j, n + j, n + i});
    }
    m.faceCounts.push_back(n);
    for (int i = 0; i < n; ++i) m.faceIndices.push_back(n - 1 - i);
    m.faceCounts.push_back(n);
    for (int i = 0; i < n; ++i) m.faceIndices.push_back(n + i);
    return m;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline int runInitialize(newTetClip& clip, const Mesh& m, const Cage& c, int options) {
    return clip.initialize(static_cast<int>(m.vertices.size() / 3), m.vertices.data(),
                           static_cast<int>(m.normals.size() / 3), m.normals.data(), 0, nullptr, nullptr,
                           static_cast<int>(m.faceCounts.size()), m.faceIds.empty() ? nullptr : m.faceIds.data(),
                           m.faceCounts.data(), m.faceIndices.data(), m.normalIndices.data(), nullptr,
                           static_cast<int>(c.nodes.size() / 3), c.nodes.data(), static_cast<int>(c.tets.size() / 4),
                           c.tets.data(), options);
}

} // namespace fixtures
