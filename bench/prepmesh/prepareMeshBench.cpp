// The preparation driver's clipping path in modes 0 (assignment), 1 (cut) and 2 (cut with
// interior faces), third argument: an icosphere of 20,480
// triangles in a 10,368-tetrahedron cage, and one of 81,920 triangles in a 41,154-tetrahedron
// cage (about 4× both). Near-linear growth shows that grid queries, not scans, do the work.
#include "clipFixtures.h"
#include "prepareMesh.h"

#include <benchmark/benchmark.h>

namespace {

void BM_prepareAssign(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const int cubes = static_cast<int>(state.range(1));
    const fixtures::Mesh m = fixtures::icosphere(levels, 0.45, 0.5, 0.5, 0.5);
    const fixtures::Cage c = fixtures::cubeGrid(cubes, 1.0 / cubes);
    const std::vector<int> groups(m.faceCounts.size(), 0);
    for (auto _ : state) {
        prepareMesh d;
        const int r = d.run(static_cast<int>(m.vertices.size() / 3), m.vertices.data(),
                            static_cast<int>(m.normals.size() / 3), m.normals.data(), 0, nullptr, nullptr,
                            static_cast<int>(m.faceCounts.size()), groups.data(), m.faceCounts.data(),
                            m.faceIndices.data(), m.normalIndices.data(), nullptr, 0, nullptr, nullptr,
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

}  // namespace
