// Conforming tetrahedral mesh of an n x n x n block of unit cells, six tetrahedra per cell (the
// cube split around its main diagonal), every tetrahedron with positive engine volume; shared by
// the overlap and contact tests and the broad-phase benchmark.
#pragma once

#include <utility>
#include <vector>

#include "scene/tetModel.h"
#include "zel.h"

inline std::vector<TetCorners> cubeMesh(int nx, int ny, int nz, Vec3 shift) {
    static const int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::vector<TetCorners> out;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k)
                for (const auto& path : kPaths) {
                    double p[3] = {double(i), double(j), double(k)};
                    TetCorners t;
                    t.corner[0] = Vec3(p[0] + shift.x, p[1] + shift.y, p[2] + shift.z);
                    for (int s = 0; s < 3; ++s) {
                        p[path[s]] += 1;
                        t.corner[s + 1] = Vec3(p[0] + shift.x, p[1] + shift.y, p[2] + shift.z);
                    }
                    if (tetSignedVolume(t.corner[0], t.corner[1], t.corner[2], t.corner[3]) < 0)
                        std::swap(t.corner[1], t.corner[2]);
                    out.push_back(t);
                }
    return out;
}
