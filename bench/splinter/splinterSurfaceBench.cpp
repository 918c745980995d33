// Build, copy and conversion of a ~20k-triangle sphere with two UV sets; items are triangles.
// The splinterizer builds one record and copies it per cage piece, so a copy should cost no more
// than the build it replaces.
#include "splinterSurface.h"
#include "sphereMesh.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const BenchSphere& sphere() {
    static const BenchSphere s(71, 140);
    return s;
}

void BM_SurfaceBuild(benchmark::State& state) {
    applicationMesh m;
    sphere().load(m);
    for (auto _ : state) {
        splinterSurface s;
        benchmark::DoNotOptimize(s.buildFromApplicationMesh(m));
    }
    state.SetItemsProcessed(state.iterations() * m.faceCount);
}

void BM_SurfaceCopy(benchmark::State& state) {
    applicationMesh m;
    sphere().load(m);
    splinterSurface src;
    src.buildFromApplicationMesh(m);
    for (auto _ : state) {
        splinterSurface s;
        benchmark::DoNotOptimize(s.copy(src));
    }
    state.SetItemsProcessed(state.iterations() * m.faceCount);
}

// Conversion of a fresh copy, after one plane through the middle when `clip` is set; compare the
// clipped run with BM_SurfaceCopy (target: at most 5x a copy).
void convertCopies(benchmark::State& state, bool clip) {
    applicationMesh m;
    sphere().load(m);
    splinterSurface src;
    src.buildFromApplicationMesh(m);
    for (auto _ : state) {
        state.PauseTiming();
        splinterSurface s;
        s.copy(src);
        state.ResumeTiming();
        if (clip) s.clipByPlane(0.3, -0.2, 1, 0.1);
        std::unique_ptr<applicationMesh> out(s.toApplicationMesh());
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * m.faceCount);
}

void BM_SurfaceConvert(benchmark::State& state) { convertCopies(state, false); }
void BM_SurfaceClipAndConvert(benchmark::State& state) { convertCopies(state, true); }

} // namespace

BENCHMARK(BM_SurfaceBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceClipAndConvert)->Unit(benchmark::kMillisecond);
