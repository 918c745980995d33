// Splinter-mode fixture shared by the brick assigner and driver tests: the cube [0,2]^3 as a
// 5-tetrahedron cage (four corner tetrahedra and the central one, all negatively oriented) and
// two bricks, the cube's halves x < 1 and x > 1, each 6 outward quads on 8 own vertices.
#pragma once

#include <array>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

// Six times the signed volume of tetrahedron t (four node indices) over the nodes n.
inline double orientation(const std::vector<double>& n, const int* t) {
    const double* a = &n[3 * t[0]];
    double u[3], v[3], w[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = n[3 * t[1] + k] - a[k];
        v[k] = n[3 * t[2] + k] - a[k];
        w[k] = n[3 * t[3] + k] - a[k];
    }
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
}

struct TwoBrickCage {
    std::vector<double> nodes, vertices;
    std::vector<int> tets, counts, indices, brickCounts, brickFaces;
    // Corner indices of the six quads of a brick, outward.
    static constexpr int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                         {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    TwoBrickCage() {
        for (int c = 0; c < 8; ++c)
            nodes.insert(nodes.end(), {2.0 * (c & 1), 2.0 * ((c >> 1) & 1), 2.0 * ((c >> 2) & 1)});
        const int five[5][4] = {{0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}, {1, 2, 4, 7}};
        for (const auto& t : five) {
            int q[4] = {t[0], t[1], t[2], t[3]};
            if (orientation(nodes, q) > 0) std::swap(q[0], q[1]);
            tets.insert(tets.end(), q, q + 4);
        }
        for (int b = 0; b < 2; ++b) {
            const int base = static_cast<int>(vertices.size() / 3);
            for (int c = 0; c < 8; ++c)
                vertices.insert(vertices.end(), {b + 1.0 * (c & 1), 2.0 * ((c >> 1) & 1), 2.0 * ((c >> 2) & 1)});
            brickCounts.push_back(6);
            for (const auto& q : kQuads) {
                brickFaces.push_back(static_cast<int>(counts.size()));
                counts.push_back(4);
                for (int k : q) indices.push_back(base + k);
            }
        }
    }
};

// One seeded bad-input edit of a test scene: it changes one entry using value and the generator.
template <class Scene>
using SceneEdit = void (*)(Scene& s, int value, std::mt19937& rng);

// Applies 1 to maxEdits edits, each given a value in [-offset, span - offset) and chosen from
// edits by the generator (value first, then the choice, then what the edit itself draws).
template <class Scene, size_t N>
void applySeededEdits(Scene& s, std::mt19937& rng, int maxEdits, int span, int offset,
                      const std::array<SceneEdit<Scene>, N>& edits) {
    const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxEdits));
    for (int e = 0; e < count; ++e) {
        const int value = static_cast<int>(rng() % static_cast<unsigned>(span)) - offset;
        edits[rng() % N](s, value, rng);
    }
}
