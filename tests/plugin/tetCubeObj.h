// A cube of five tetrahedra as a four-triangles-per-tetrahedron mesh file, for tests that hand
// a small simulated object to the scene node (hostImportObj reads it).
#pragma once

#include <array>
#include <fstream>
#include <string>

// Writes the cube [0, edge]^3 to path: corner i at (i & 1, i >> 1 & 1, i >> 2 & 1) * edge, one
// central tetrahedron and four corner ones, each wound with a positive rest determinant; the
// triangles of tetrahedron (a, b, c, d) are (a, b, c), (a, c, d), (a, d, b), (d, c, b).
inline std::string writeTetCubeObj(const std::string& path, double edge) {
    auto corner = [edge](int i) {
        return std::array<double, 3>{(i & 1) * edge, (i >> 1 & 1) * edge, (i >> 2 & 1) * edge};
    };
    std::array<std::array<int, 4>, 5> tets = {{{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 7, 2}, {5, 1, 4, 7}, {6, 2, 7, 4}}};
    std::ofstream out(path);
    for (int i = 0; i < 8; ++i) {
        const auto p = corner(i);
        out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    }
    for (auto& t : tets) {
        const auto p0 = corner(t[0]), p1 = corner(t[1]), p2 = corner(t[2]), p3 = corner(t[3]);
        const double a[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double b[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double c[3] = {p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
        const double det = (a[1] * b[2] - a[2] * b[1]) * c[0] + (a[2] * b[0] - a[0] * b[2]) * c[1] +
                           (a[0] * b[1] - a[1] * b[0]) * c[2];
        if (det < 0) std::swap(t[1], t[2]);
        const int n0 = t[0] + 1, n1 = t[1] + 1, n2 = t[2] + 1, n3 = t[3] + 1;
        out << "f " << n0 << " " << n1 << " " << n2 << "\nf " << n0 << " " << n2 << " " << n3 << "\nf " << n0 << " "
            << n3 << " " << n1 << "\nf " << n3 << " " << n2 << " " << n1 << "\n";
    }
    return path;
}
