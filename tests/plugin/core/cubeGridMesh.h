// A block of n x n x n unit cubes, each split into the 6 tetrahedra around its main
// diagonal (conforming across cubes), every tetrahedron negatively oriented as the
// polygon form expects. Shared by the converter's tests and its benchmark.
#pragma once

#include <array>
#include <vector>

struct CubeGridMesh {
    std::vector<double> points; // (n+1)^3 vertices, three doubles each
    std::vector<int> tets;      // 6 n^3 tetrahedra, four nodes each
    int vertexCount() const { return static_cast<int>(points.size() / 3); }
    int tetCount() const { return static_cast<int>(tets.size() / 4); }
};

inline double tetOrientation(const double* pts, const int* t) {
    const double* a = pts + 3 * t[0];
    const double* b = pts + 3 * t[1];
    const double* c = pts + 3 * t[2];
    const double* d = pts + 3 * t[3];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
}

inline CubeGridMesh makeCubeGridMesh(int n, double scale = 1.0) {
    CubeGridMesh mesh;
    const int m = n + 1;
    for (int z = 0; z < m; ++z)
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x) {
                mesh.points.push_back(x * scale);
                mesh.points.push_back(y * scale);
                mesh.points.push_back(z * scale);
            }
    const auto index = [m](int x, int y, int z) { return x + m * (y + m * z); };
    constexpr std::array<std::array<int, 2>, 6> kAxisOrders = {{{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}};
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const auto corner = [&](int bits) {
                    return index(x + (bits & 1), y + ((bits >> 1) & 1), z + ((bits >> 2) & 1));
                };
                for (const auto& order : kAxisOrders) {
                    const int first = 1 << order[0];
                    int t[4] = {corner(0), corner(first), corner(first | (1 << order[1])), corner(7)};
                    if (tetOrientation(mesh.points.data(), t) > 0) std::swap(t[1], t[2]);
                    mesh.tets.insert(mesh.tets.end(), t, t + 4);
                }
            }
    return mesh;
}
