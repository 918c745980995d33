// Point location in a ~10k-tetrahedron cage: the clipper's grid against a scan over all
// tetrahedra with the same inside test.
#include "ShuffleRng.h"
#include "clipFixtures.h"
#include "newTetClip.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kCubes = 12; // 12³ cubes × 6 = 10368 tetrahedra

// State shared by both benchmarks, so the grid and the scan answer the same queries on the same
// cage.
struct Setup {
    fixtures::Cage cage = fixtures::cubeGrid(kCubes, 1.0 / kCubes);
    newTetClip clip;
    std::vector<double> points;
    Setup() {
        fixtures::Mesh m;
        // One small triangle is the whole surface, since the benchmarks only query points in the
        // cage.
        m.vertices = {0.1, 0.1, 0.1, 0.2, 0.1, 0.1, 0.1, 0.2, 0.1};
        m.faceCounts = {3};
        m.faceIndices = {0, 1, 2};
        fixtures::runInitialize(clip, m, cage, PM_OPT_QUIET_LOCATE);
        ShuffleRng rng;
        // 4,096 points of three coordinates. The count is a power of two so that the benchmarks
        // can wrap their index with & 4095: query 4096 uses point 0 again.
        for (int i = 0; i < 3 * 4096; ++i) points.push_back(rng.next() * ShuffleRng::kToUnit);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_locatePointGrid(benchmark::State& state) {
    Setup& s = setup();
    size_t i = 0;
    for (auto _ : state) {
        const double* p = &s.points[3 * (i++ & 4095)];
        benchmark::DoNotOptimize(s.clip.locatePoint(p[0], p[1], p[2]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_locatePointGrid);

void BM_locatePointScanAll(benchmark::State& state) {
    Setup& s = setup();
    const std::vector<double>& n = s.cage.nodes;
    const std::vector<int>& t = s.cage.tets;
    const int numTets = static_cast<int>(t.size() / 4);
    size_t i = 0;
    for (auto _ : state) {
        const double* p = &s.points[3 * (i++ & 4095)];
        int found = -1;
        // Stops at the first hit. A point in no tetrahedron costs all 10,368 tests and leaves -1.
        for (int k = 0; k < numTets && found < 0; ++k) {
            const double* a = &n[3 * t[4 * k]];
            const double* b = &n[3 * t[4 * k + 1]];
            const double* c = &n[3 * t[4 * k + 2]];
            const double* d = &n[3 * t[4 * k + 3]];
            // The point replaces each corner in turn, and no result may be positive. This relies
            // on the cage's tetrahedra sharing one orientation. Zero counts as inside, so points
            // on a face are accepted, and && drops most tetrahedra before the fourth test.
            if (fixtures::orient(p, b, c, d) <= 0 && fixtures::orient(a, p, c, d) <= 0 &&
                fixtures::orient(a, b, p, d) <= 0 && fixtures::orient(a, b, c, p) <= 0)
                found = k;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_locatePointScanAll);

} // namespace
