// Test helper: procedural tetrahedral meshes built through the Object interface.
#pragma once

#include <utility>
#include <vector>

#include "bodiesFixture.h"

// A block of nx x ny x nz cubes, each split into six tetrahedra around its main diagonal (the
// Kuhn split: every cube shares its faces' diagonals with its neighbours, so the mesh is
// conforming), over (nx + 1)(ny + 1)(nz + 1) nodes in x-fastest order.
struct GridMesh {
    std::vector<Node*> nodes;
    std::vector<Tet*> tets;
};

inline GridMesh buildGrid(Object* o, int nx, int ny, int nz, double h = 1.0) {
    GridMesh g;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) g.nodes.push_back(o->AddNode(Vec3(i * h, j * h, k * h)));
    auto at = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
    static const int kAxes[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (const auto& ax : kAxes) {
                    int p[3] = {0, 0, 0};
                    const int c0 = at(i, j, k);
                    p[ax[0]] = 1;
                    const int c1 = at(i + p[0], j + p[1], k + p[2]);
                    p[ax[1]] = 1;
                    const int c2 = at(i + p[0], j + p[1], k + p[2]);
                    const int c3 = at(i + 1, j + 1, k + 1);
                    g.tets.push_back(BodiesFixture::addPositive(o, g.nodes, c0, c1, c2, c3));
                }
    return g;
}
