// Builds per second of the exact hull on random clouds. The face search is linear per hull edge
// and the repeated-face test linear per face, so a hull of 4x the points should cost at most
// about 16x the time (sphere: every point on the hull); compare the /1000 and /4000 rows.
#include "exactHull.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

std::vector<double> cloud(int n, bool onSphere) {
    std::mt19937_64 g(1234);
    std::vector<double> p;
    while (static_cast<int>(p.size()) < 3 * n) {
        double v[3];
        for (double& x : v) x = 2 * (static_cast<double>(g() >> 11) * 0x1.0p-53) - 1;
        const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (r > 1 || r < 1e-3) continue;
        for (double x : v) p.push_back(onSphere ? x / r : x);
    }
    return p;
}

void run(benchmark::State& state, bool onSphere) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> pts = cloud(n, onSphere);
    std::vector<int> idx(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) idx[static_cast<size_t>(i)] = i;
    exactHull hull;
    int faces = 0;
    for (auto _ : state) {
        faces = hull.build(pts.data(), idx.data(), n);
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = faces;
    state.SetItemsProcessed(state.iterations());
}

void BM_HullBall(benchmark::State& state) { run(state, false); }
void BM_HullSphere(benchmark::State& state) { run(state, true); }

} // namespace

BENCHMARK(BM_HullBall)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HullSphere)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
