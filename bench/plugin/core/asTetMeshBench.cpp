// asTetMesh on a shuffled mesh of about 10k tetrahedra against the floor any face-grouping
// method pays: sorting the 4T face keys.
#include "TetPolyConverter.h"

#include "cubeGridMesh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

// The grid is a member initialiser, so it exists before the constructor body reads it. The
// triangles are copied out because the converter dies with the constructor.
struct ShuffledMesh {
    CubeGridMesh grid = makeCubeGridMesh(12); // 10,368 tetrahedra
    std::vector<int> triangles;
    ShuffledMesh() {
        TetPolyConverter c;
        c.asPolyMesh(grid.tetCount(), grid.tets.data());
        std::vector<int> order(c.triangleCount);
        for (int i = 0; i < c.triangleCount; ++i) order[i] = i;
        // The fixed seed repeats the same order on each run. Whole triangles move; the corner
        // order inside each one is kept.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int f : order) triangles.insert(triangles.end(), c.triangles + 3 * f, c.triangles + 3 * f + 3);
    }
};

// Built on the first call, which both benchmarks make before their timed loop.
const ShuffledMesh& mesh() {
    static const ShuffledMesh m;
    return m;
}

void BM_asTetMesh(benchmark::State& state) {
    const ShuffledMesh& m = mesh();
    for (auto _ : state) {
        TetPolyConverter c;
        const int code = c.asTetMesh(m.grid.vertexCount(), m.grid.points.data(),
                                     static_cast<int>(m.triangles.size() / 3), m.triangles.data());
        benchmark::DoNotOptimize(code);
    }
    state.SetItemsProcessed(state.iterations() * m.grid.tetCount());
}

void BM_sortFaceKeys(benchmark::State& state) {
    const ShuffledMesh& m = mesh();
    std::vector<std::array<int, 3>> keys(m.triangles.size() / 3);
    for (auto _ : state) {
        for (size_t f = 0; f < keys.size(); ++f) {
            // Refilled each iteration because the sorts work in place, and later iterations would
            // otherwise sort sorted data. Ordering the corners gives a face one key whatever its
            // winding: (7, 2, 5) and (2, 7, 5) both become (2, 5, 7).
            keys[f] = {m.triangles[3 * f], m.triangles[3 * f + 1], m.triangles[3 * f + 2]};
            std::sort(keys[f].begin(), keys[f].end());
        }
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * m.grid.tetCount());
}

} // namespace

BENCHMARK(BM_asTetMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sortFaceKeys)->Unit(benchmark::kMillisecond);
