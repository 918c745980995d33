// Brick assignment and welding at production sizes. clipToTets locates 2,000 brick centroids
// and their 16,000 vertices in a 10,368-tetrahedron cage; its floor is the bare scan of the
// tetrahedra's bounding boxes that any linear search pays. WeldMap welds 200k vertices, half
// of them copies within the tolerance. Items per second.
#include "WeldMap.h"
#include "tetBrickClip.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Nodes are xyz triples and tets are groups of four node indices. boxes[i] belongs to the
// tetrahedron starting at tets[4 * i] and holds min and max per axis: x0, x1, y0, y1, z0, z1.
struct Cage {
    std::vector<double> nodes;
    std::vector<int> tets;
    std::vector<std::array<double, 6>> boxes;
};

// n^3 unit cubes, 6 tetrahedra each around the diagonal, negatively oriented.
Cage makeCage(int n) {
    Cage cage;
    const int m = n + 1;
    for (int z = 0; z < m; ++z)
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x) cage.nodes.insert(cage.nodes.end(), {double(x), double(y), double(z)});
    // Each pair names the first two axes walked from corner 0 to corner 7, the third being
    // implied. The six orders fill the cube without overlap.
    const int orders[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const auto corner = [&](int b) {
                    // Bits 0, 1 and 2 of b step along x, y and z. This must match the node loops
                    // above, where x runs fastest: with m = 13, corner(5) of the first cube is 1 +
                    // 13 * 13 = 170.
                    return (x + (b & 1)) + m * ((y + ((b >> 1) & 1)) + m * (z + ((b >> 2) & 1)));
                };
                for (const auto& o : orders) {
                    // For the order {0, 2} this gives corners 0, 1, 5 and 7.
                    int t[4] = {corner(0), corner(1 << o[0]), corner((1 << o[0]) | (1 << o[1])), corner(7)};
                    const double* p[4];
                    for (int k = 0; k < 4; ++k) p[k] = &cage.nodes[3 * static_cast<size_t>(t[k])];
                    double u[3], v[3], w[3];
                    for (int a = 0; a < 3; ++a)
                        u[a] = p[1][a] - p[0][a], v[a] = p[2][a] - p[0][a], w[a] = p[3][a] - p[0][a];
                    // The triple product (u x v) . w, six times the signed volume. The order {0,
                    // 1} gives +1, so its two middle corners are swapped.
                    const double det = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                                       (u[0] * v[1] - u[1] * v[0]) * w[2];
                    // Only the indices are swapped. The pointers in p keep the old order, which
                    // does not matter to the min and max below.
                    if (det > 0) std::swap(t[1], t[2]);
                    cage.tets.insert(cage.tets.end(), t, t + 4);
                    std::array<double, 6> box;
                    for (int a = 0; a < 3; ++a) {
                        box[2 * a] = std::min({p[0][a], p[1][a], p[2][a], p[3][a]});
                        box[2 * a + 1] = std::max({p[0][a], p[1][a], p[2][a], p[3][a]});
                    }
                    cage.boxes.push_back(box);
                }
            }
    return cage;
}

// Faces of all bricks share counts and indices. brickCounts gives the faces per brick, and
// brickFaces lists their face numbers brick after brick.
struct Bricks {
    std::vector<double> vertices;
    std::vector<int> counts, indices, brickCounts, brickFaces;
};

Bricks makeBricks(int count, double extent) {
    Bricks b;
    std::mt19937 rng(3);
    // A brick is 0.3 wide, so with an extent of 12 the origins stay below 11.6 and the far corners
    // below 11.9, inside the cage.
    std::uniform_real_distribution<double> at(0.1, extent - 0.4);
    // Corner numbers use the same bit pattern as the cage cubes, and each quad is wound so that
    // its normal points outward.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int k = 0; k < count; ++k) {
        const double x = at(rng), y = at(rng), z = at(rng);
        // Read before the eight corners are added, so it is the index of this brick's first
        // vertex: 16 for the third brick.
        const int base = static_cast<int>(b.vertices.size() / 3);
        for (int c = 0; c < 8; ++c)
            b.vertices.insert(b.vertices.end(),
                              {x + 0.3 * (c & 1), y + 0.3 * ((c >> 1) & 1), z + 0.3 * ((c >> 2) & 1)});
        b.brickCounts.push_back(6);
        for (const auto& q : quads) {
            // The size of counts is the new face's number only until the next line grows it. The
            // second brick gets faces 6 to 11.
            b.brickFaces.push_back(static_cast<int>(b.counts.size()));
            b.counts.push_back(4);
            for (int v : q) b.indices.push_back(base + v);
        }
    }
    return b;
}

const Cage& cage() {
    static const Cage c = makeCage(12);
    return c;
}
const Bricks& bricks() {
    static const Bricks b = makeBricks(2000, 12.0);
    return b;
}

void BM_clipToTets(benchmark::State& state) {
    const Cage& c = cage();
    const Bricks& b = bricks();
    for (auto _ : state) {
        // A new clipper per iteration puts its construction and destruction in the measured time
        // and carries no state over.
        tetBrickClip clip;
        const int r = clip.clipToTets(static_cast<int>(b.vertices.size() / 3), b.vertices.data(), 0, nullptr, 0,
                                      nullptr, nullptr, static_cast<int>(b.counts.size()), nullptr, b.counts.data(),
                                      b.indices.data(), nullptr, nullptr, static_cast<int>(b.brickCounts.size()),
                                      b.brickCounts.data(), b.brickFaces.data(), static_cast<int>(c.nodes.size() / 3),
                                      c.nodes.data(), static_cast<int>(c.tets.size() / 4), c.tets.data());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.vertices.size() / 3 + b.brickCounts.size()));
}

// The same points against the tetrahedra's bounding boxes only, first hit wins.
void BM_bareBoxScan(benchmark::State& state) {
    const Cage& c = cage();
    const Bricks& b = bricks();
    std::vector<double> points = b.vertices;
    // One more point per brick brings the total to 18,000, the number of items BM_clipToTets
    // reports, so the two rates can be compared.
    for (size_t k = 0; k < b.brickCounts.size(); ++k) points.insert(points.end(), {1.0, 1.0, 1.0});
    for (auto _ : state) {
        int hits = 0;
        for (size_t i = 0; i < points.size(); i += 3) {
            const double x = points[i], y = points[i + 1], z = points[i + 2];
            for (const auto& box : c.boxes) {
                // Every tetrahedron of a cube contains both ends of the diagonal, so its box is
                // the whole cube. A hit therefore finds the cube, not the tetrahedron. The bounds
                // are inclusive, so a point on a shared face goes to the earlier box.
                if (x >= box[0] && x <= box[1] && y >= box[2] && y <= box[3] && z >= box[4] && z <= box[5]) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size() / 3));
}

void BM_weldMap(benchmark::State& state) {
    constexpr int kVertices = 200000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> points;
    for (int i = 0; i < kVertices / 2; ++i) {
        const double x = unit(rng), y = unit(rng), z = unit(rng);
        // Vertices 2i and 2i + 1 form a pair 1e-9 apart in x.
        points.insert(points.end(), {x, y, z, x + 1e-9, y, z});
    }
    // The unit cube's diagonal over a million, about 1.7e-6, which is more than a thousand times
    // the offset between the copies.
    const double tolerance = std::sqrt(3.0) / 1e6;
    for (auto _ : state) {
        WeldMap w;
        // The upper bound includes the offset, since a copy's x can pass 1.
        w.setRange(tolerance, 0.0, 1.0 + 1e-9);
        w.sizeMap(kVertices);
        for (int i = 0; i < kVertices; ++i) w.insert(&points[3 * static_cast<size_t>(i)], i);
        benchmark::DoNotOptimize(w.count());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

} // namespace

BENCHMARK(BM_clipToTets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bareBoxScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_weldMap)->Unit(benchmark::kMillisecond);
