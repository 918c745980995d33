// Box queries on the cage mesher's grid over 20,000 triangles: walking fresh cell ranges
// against repeating the last range, which the grid answers from its result cache.
#include "UniformGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace autotet;

namespace {

// Each entry of items addresses three consecutive entries of corners, and those address
// coordinates in points, so neither vector may reallocate once the grid is built.
struct Field {
    std::vector<double> points;
    std::vector<const double*> corners;
    std::vector<void*> items;
    UniformGrid grid;

    Field() {
        constexpr int kTriangles = 20000;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> where(-1, 1), jitter(-0.02, 0.02);
        points.reserve(kTriangles * 9);
        for (int t = 0; t < kTriangles; ++t) {
            // A random centre plus up to 0.02 of jitter per axis keeps each triangle's extent at
            // 0.04 or less.
            const double c[3] = {where(rng), where(rng), where(rng)};
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) points.push_back(c[a] + jitter(rng));
        }
        corners.resize(kTriangles * 3);
        for (int i = 0; i < kTriangles * 3; ++i) corners[i] = &points[i * 3];
        for (int t = 0; t < kTriangles; ++t) items.push_back(&corners[t * 3]);
        grid.buildFromTriangles(items.data(), kTriangles, 0.02);
    }
};

// Built on the first call and shared by both benchmarks; queryAt calls it before its loop, so
// construction stays out of the timing.
Field& field() {
    static Field f;
    return f;
}

void queryAt(benchmark::State& state, bool repeat) {
    Field& f = field();
    PointerArray result;
    result.init();
    int step = 0;
    for (auto _ : state) {
        // Fresh queries step x from -0.9 to 0.85 and wrap: step 35 gives 0.85, step 36 gives -0.9
        // again. Repeated ones keep x at 0.1, so the box never changes.
        const double x = repeat ? 0.1 : -0.9 + 0.05 * (step++ % 36);
        const double box[6] = {x, 0.1, 0.1, x + 0.04, 0.14, 0.14};
        result.clear();
        f.grid.query(&result, box);
        benchmark::DoNotOptimize(result.count);
    }
    state.SetItemsProcessed(state.iterations());
    result.destroy();
}

void BM_QueryFreshCells(benchmark::State& state) { queryAt(state, false); }
void BM_QueryRepeatedCells(benchmark::State& state) { queryAt(state, true); }

} // namespace

BENCHMARK(BM_QueryFreshCells);
BENCHMARK(BM_QueryRepeatedCells);
