// Collision kit: tree-against-tree query time against a brute-force triangle test of the same
// meshes, and build and refit time per triangle, for 2k to 200k triangles.
#include <benchmark/benchmark.h>

#include <cmath>

#include "aabbkit/AABBTreeCollider.h"
#include "aabbkit/triTriIntersect.h"
#include "kitMeshes.h"

using namespace aabbkit;

namespace {

// nu x nv grid with 2 nu nv triangles; nu = 5 nv.
KitMesh meshOf(int64_t triangles, float cx, float phase) {
    // Solves 2 * 5nv * nv = triangles and rounds, so the mesh only approximates the request: 2000
    // gives nv = 14 and 1,960 triangles, 20000 gives 45 and 20,250. The benchmarks therefore count
    // items from the mesh itself.
    const int nv = int(std::lround(std::sqrt(double(triangles) / 10.0)));
    return torusMesh(5 * nv, nv, 1.0f, 0.35f, cx, 0.2f * cx, 0.1f * cx, 0.15f, phase);
}

void BM_KitBuild(benchmark::State& state) {
    const KitMesh m = meshOf(state.range(0), 0, 0);
    const MeshView v = viewOf(m);
    // The model is made anew for each iteration, so its construction and destruction are timed
    // with the build.
    for (auto _ : state) {
        Model model;
        benchmark::DoNotOptimize(model.build(v));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(m.triangles.size()));
}
BENCHMARK(BM_KitBuild)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_KitRefit(benchmark::State& state) {
    KitMesh m = meshOf(state.range(0), 0, 0);
    const MeshView v = viewOf(m);
    Model model;
    model.build(v);
    float wobble = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The shift grows by 0.00001 per iteration, and all vertices take the same one, so the
        // mesh moves along one axis and keeps its shape, up to float rounding. The vertices change
        // in place, with timing paused, and the view is made only once.
        wobble += 0.001f;
        for (auto& p : m.vertices) p.p[2] += wobble * 0.01f;
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.refit());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(m.triangles.size()));
}
BENCHMARK(BM_KitRefit)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_KitQuery(benchmark::State& state) {
    // Building both meshes and models stays outside the loop, so only collide is timed. The models
    // must outlive the queries, which take their addresses.
    const KitMesh a = meshOf(state.range(0), 0, 0), b = meshOf(state.range(0), 0.9f, 1.3f);
    const MeshView va = viewOf(a), vb = viewOf(b);
    Model ma, mb;
    ma.build(va);
    mb.build(vb);
    AABBTreeCollider collider;
    for (auto _ : state) benchmark::DoNotOptimize(collider.collide(PairCache{&ma, &mb}));
    // Items are the triangles of one mesh, as in BM_BruteForceTriangles, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * int64_t(a.triangles.size()));
    state.counters["pairs"] = collider.pairCount();
}
BENCHMARK(BM_KitQuery)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// Uses the same placement as BM_KitQuery and tests every triangle of one mesh against every one of
// the other: 1,960 * 1,960 = 3,841,600 tests per iteration for the argument 2000.
void BM_BruteForceTriangles(benchmark::State& state) {
    const KitMesh a = meshOf(state.range(0), 0, 0), b = meshOf(state.range(0), 0.9f, 1.3f);
    for (auto _ : state) {
        uint32_t hits = 0;
        for (const auto& ta : a.triangles)
            for (const auto& tb : b.triangles)
                hits += triTriIntersect(a.vertices[ta.vertexIndex[0]].p, a.vertices[ta.vertexIndex[1]].p,
                                        a.vertices[ta.vertexIndex[2]].p, b.vertices[tb.vertexIndex[0]].p,
                                        b.vertices[tb.vertexIndex[1]].p, b.vertices[tb.vertexIndex[2]].p);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(a.triangles.size()));
}
BENCHMARK(BM_BruteForceTriangles)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
