// Whole cage runs through the handle on icospheres: cage triangles per second as the input
// grows (1,280 to 20,480 triangles at a target of 1,000 faces) and as the target grows; and the
// set-up alone (grid, voxel estimate, trial run) of a cylinder with n-sided caps; and a whole cage
// of one flat n-sided polygon (target 100 faces), whose time follows n: the polygon's triangles
// are cut along its border (a fan's slivers from one corner would crowd every cell they cross).
#include "autotet.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace {

struct Sphere {
    std::vector<double> points;
    std::vector<int> counts, vertices;
};

// Icosahedron subdivided `levels` times: 20 * 4^levels triangles on the unit sphere.
Sphere icosphere(int levels) {
    const double t = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> p = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                            {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                         {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                         {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                         {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            p.push_back({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2});
            return mid[key] = int(p.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (auto [a, b, c] : f) {
            const int ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            next.insert(next.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
        }
        f = std::move(next);
    }
    Sphere s;
    for (auto& q : p) {
        const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        s.points.insert(s.points.end(), {q[0] / r, q[1] / r, q[2] / r});
    }
    for (auto& tri : f) {
        s.counts.push_back(3);
        s.vertices.insert(s.vertices.end(), tri.begin(), tri.end());
    }
    return s;
}

void runCage(benchmark::State& state, int levels, int target) {
    const Sphere s = icosphere(levels);
    int64_t cageTriangles = 0;
    for (auto _ : state) {
        AutotetHandle h{};
        autotetCreate(&h);
        autotetSetup(&h, int(s.points.size() / 3), s.points.data(), 0, nullptr, int(s.counts.size()), s.counts.data(),
                     s.vertices.data(), nullptr, target, 0, nullptr);
        while (autotetStep(&h) >= 0) {}
        cageTriangles += h.numOutTriangles;
        autotetDestroy(&h);
    }
    state.SetItemsProcessed(cageTriangles);
    state.counters["inputTriangles"] = double(s.counts.size());
}

// Unit cylinder of height 1: n quads round the side, two n-gons for the caps.
Sphere cylinder(int n) {
    Sphere c;
    for (int z = 0; z < 2; ++z)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.14159265358979323846 * i / n;
            c.points.insert(c.points.end(), {std::cos(a), std::sin(a), double(z)});
        }
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        c.counts.push_back(4);
        c.vertices.insert(c.vertices.end(), {i, j, n + j, n + i});
    }
    c.counts.insert(c.counts.end(), {n, n});
    for (int i = n - 1; i >= 0; --i) c.vertices.push_back(i);
    for (int i = 0; i < n; ++i) c.vertices.push_back(n + i);
    return c;
}

void BM_SetupWithManySidedCaps(benchmark::State& state) {
    const Sphere c = cylinder(int(state.range(0)));
    for (auto _ : state) {
        AutotetHandle h{};
        autotetCreate(&h);
        benchmark::DoNotOptimize(autotetSetup(&h, int(c.points.size() / 3), c.points.data(), 0, nullptr,
                                              int(c.counts.size()), c.counts.data(), c.vertices.data(), nullptr, 300, 0,
                                              nullptr));
        autotetDestroy(&h);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One flat round polygon of n corners (the unit disk, no thickness).
Sphere disk(int n) {
    Sphere d;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / n;
        d.points.insert(d.points.end(), {std::cos(a), 0.0, std::sin(a)});
        d.vertices.push_back(i);
    }
    d.counts.push_back(n);
    return d;
}

void BM_CageOfOneFlatPolygon(benchmark::State& state) {
    const Sphere d = disk(int(state.range(0)));
    for (auto _ : state) {
        AutotetHandle h{};
        autotetCreate(&h);
        autotetSetup(&h, int(d.points.size() / 3), d.points.data(), 0, nullptr, 1, d.counts.data(), d.vertices.data(),
                     nullptr, 100, 0, nullptr);
        while (autotetStep(&h) >= 0) {}
        autotetDestroy(&h);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CageByInputSize(benchmark::State& state) { runCage(state, int(state.range(0)), 1000); }
void BM_CageByTarget(benchmark::State& state) { runCage(state, 3, int(state.range(0))); }

} // namespace

BENCHMARK(BM_CageByInputSize)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CageByTarget)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetupWithManySidedCaps)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CageOfOneFlatPolygon)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
