// Small procedural meshes for the clipper tests: a unit cube as 6 quads, its 5-tetrahedron cage,
// grids of cubes cut into tetrahedra, and a runner that feeds them to newTetClip.
#pragma once

#include "newTetClip.h"

#include <array>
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

inline int runInitialize(newTetClip& clip, const Mesh& m, const Cage& c, int options) {
    return clip.initialize(static_cast<int>(m.vertices.size() / 3), m.vertices.data(),
                           static_cast<int>(m.normals.size() / 3), m.normals.data(), 0, nullptr, nullptr,
                           static_cast<int>(m.faceCounts.size()), m.faceIds.empty() ? nullptr : m.faceIds.data(),
                           m.faceCounts.data(), m.faceIndices.data(), m.normalIndices.data(), nullptr,
                           static_cast<int>(c.nodes.size() / 3), c.nodes.data(), static_cast<int>(c.tets.size() / 4),
                           c.tets.data(), options);
}

}  // namespace fixtures
