// The preparation driver's clipping path in modes 0 (assignment), 1 (cut) and 2 (cut with
// interior faces), third argument: an icosphere of 20,480
// triangles in a 10,368-tetrahedron cage, and one of 81,920 triangles in a 41,154-tetrahedron
// cage (about 4× both). Near-linear growth shows that grid queries, not scans, do the work.
#include "clipFixtures.h"
#include "prepareMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void BM_prepareAssign(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const int cubes = static_cast<int>(state.range(1));
    const fixtures::Mesh m = fixtures::icosphere(levels, 0.45, 0.5, 0.5, 0.5);
    const fixtures::Cage c = fixtures::cubeGrid(cubes, 1.0 / cubes);
    const std::vector<int> groups(m.faceCounts.size(), 0);
    for (auto _ : state) {
        prepareMesh d;
        const int r =
            d.run(static_cast<int>(m.vertices.size() / 3), m.vertices.data(), static_cast<int>(m.normals.size() / 3),
                  m.normals.data(), 0, nullptr, nullptr, static_cast<int>(m.faceCounts.size()), groups.data(),
                  m.faceCounts.data(), m.faceIndices.data(), m.normalIndices.data(), nullptr, 0, nullptr, nullptr,
                  static_cast<int>(c.nodes.size() / 3), c.nodes.data(), static_cast<int>(c.tets.size() / 4),
                  c.tets.data(), static_cast<int>(state.range(2)));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.faceCounts.size()));
}
BENCHMARK(BM_prepareAssign)
    ->Args({5, 12, 0})
    ->Args({6, 19, 0})
    ->Args({5, 12, 1})
    ->Args({6, 19, 1})
    ->Args({5, 12, 2})
    ->Args({6, 19, 2})
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// One flat regular n-gon (first argument: corner count) across a 4 × 4 × 4-cube cage, in
// mode 0, 1 or 2 (second argument). Its triangulation, whole and in the pieces each
// tetrahedron cuts out, dominates; items are polygon corners.
void BM_prepareLargePolygon(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fixtures::Mesh m;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        m.vertices.insert(m.vertices.end(), {0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a), 0.43});
        m.faceIndices.push_back(i);
    }
    m.faceCounts = {n};
    const fixtures::Cage c = fixtures::cubeGrid(4, 0.25);
    const int groups[1] = {0};
    for (auto _ : state) {
        prepareMesh d;
        const int r =
            d.run(n, m.vertices.data(), 0, nullptr, 0, nullptr, nullptr, 1, groups, m.faceCounts.data(),
                  m.faceIndices.data(), nullptr, nullptr, 0, nullptr, nullptr, static_cast<int>(c.nodes.size() / 3),
                  c.nodes.data(), static_cast<int>(c.tets.size() / 4), c.tets.data(), static_cast<int>(state.range(1)));
        if (r != 0) state.SkipWithError("prepareMesh failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_prepareLargePolygon)->ArgsProduct({{125, 250, 500, 2000, 8000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

} // namespace
