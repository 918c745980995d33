// The tetrahedra of a block of nx x ny x nz cells, each cell split into six around its main
// diagonal (the split is the same in every cell, so neighbouring cells share their faces' edges).
// Shared by the test scenes that build such blocks; each test places the nodes and orients the
// tetrahedra itself.
#pragma once

#include <array>
#include <vector>

// Four node indices per tetrahedron, node (i, j, k) numbered i + (nx + 1) (j + (ny + 1) k);
// cells in k, j, i order, six tetrahedra per cell in a fixed order. Orientation follows the path
// through the cell, so the caller swaps two corners of a negative one.
inline std::vector<std::array<int, 4>> blockCellTets(int nx, int ny, int nz) {
    static const int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    auto index = [&](const int p[3]) { return (p[2] * (ny + 1) + p[1]) * (nx + 1) + p[0]; };
    std::vector<std::array<int, 4>> out;
    out.reserve(6 * size_t(nx) * size_t(ny) * size_t(nz));
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (const auto& path : kPaths) {
                    int p[3] = {i, j, k};
                    std::array<int, 4> t;
                    t[0] = index(p);
                    for (int s = 0; s < 3; ++s) {
                        ++p[path[s]];
                        t[size_t(s) + 1] = index(p);
                    }
                    out.push_back(t);
                }
    return out;
}
