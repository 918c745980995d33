// Small procedural inputs for the cage mesher tests: input triangles over owned points, with the
// input grid built the way the cage job's set-up builds it.
#pragma once

#include "CageMesher.h"
#include "cageVector.h"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace cagetest {

using autotet::InputTriangle;

// Pointers run through this struct: list holds raw pointers to the triangles owned by triangles,
// and their corners point into points. Fill points completely before the first add, because growth
// would move them, and don't copy an Input.
struct Input {
    std::vector<std::array<double, 3>> points;
    std::vector<std::unique_ptr<InputTriangle>> triangles;
    autotet::PointerArray list{};
    autotet::UniformGrid grid;

    // list is not self-managing, so init and destroy are paired here; destroying it leaves the
    // triangles to their unique_ptrs.
    Input() { list.init(); }
    ~Input() { list.destroy(); }

    void add(int a, int b, int c) {
        auto t = std::make_unique<InputTriangle>();
        const int idx[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            t->corners[k] = points[idx[k]].data();
            t->cornerVectors[k] = nullptr;
            t->vertexIndices[k] = idx[k];
        }
        // The normal follows the corner order, so callers must list corners counter-clockwise seen
        // from outside to get an outward one.
        autotet::triangleNormal(t->normal, t->corners[0], t->corners[1], t->corners[2]);
        list.push(t.get());
        triangles.push_back(std::move(t));
    }
    // Call it after the last add, as it reads the list as it stands. The length passed grows with
    // the square root of the area: 0.05 gives about 0.294.
    void buildGrid(double area) { grid.buildFromTriangles(list.elements, list.count, std::sqrt(area) / 0.759825); }
};

// Axis-aligned cube of the given half size about the origin, two outward triangles per face.
inline void makeCube(Input& in, double half) {
    for (int i = 0; i < 8; ++i) in.points.push_back({i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        // Both halves keep the quad's direction round the shared diagonal q[0]-q[2], so both face
        // outward.
        in.add(q[0], q[1], q[2]);
        in.add(q[0], q[2], q[3]);
    }
}

// Latitude-longitude sphere about the origin, outward triangles.
inline void makeSphere(Input& in, double radius, int rings, int segments) {
    in.points.push_back({0, 0, -radius});
    for (int r = 1; r < rings; ++r) {
        const double phi = std::numbers::pi * r / rings - std::numbers::pi / 2;
        for (int s = 0; s < segments; ++s) {
            const double theta = 2 * std::numbers::pi * s / segments;
            in.points.push_back({radius * std::cos(phi) * std::cos(theta), radius * std::cos(phi) * std::sin(theta),
                                 radius * std::sin(phi)});
        }
    }
    in.points.push_back({0, 0, radius});
    const int top = int(in.points.size()) - 1;
    // Point 0 is the bottom pole, so ring r begins at 1 + (r - 1) * segments; the remainder joins
    // the last segment to the first.
    auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; ++s) in.add(0, at(1, s + 1), at(1, s));
    for (int r = 1; r + 1 < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            in.add(at(r, s), at(r, s + 1), at(r + 1, s + 1));
            in.add(at(r, s), at(r + 1, s + 1), at(r + 1, s));
        }
    for (int s = 0; s < segments; ++s) in.add(top, at(rings - 1, s), at(rings - 1, s + 1));
}

} // namespace cagetest
