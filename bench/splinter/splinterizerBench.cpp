// A ~20k-triangle sphere cut into bricks by a grid cage of 2x2x2 and of 4x4x4 box cells; items
// are result faces. Target: the 64-cell cut costs at most 10x the 8-cell cut.
#include "splinterizer.h"
#include "sphereMesh.h"

#include <benchmark/benchmark.h>

#include <map>
#include <tuple>
#include <vector>

namespace {

struct GridCage {
    std::vector<double> points;
    std::vector<int> sizes, indices;
    std::map<std::tuple<int, int, int>, int> ids;

    // n x n x n cells over [-1.2, 1.2]^3; interior walls are shared by the cells on both sides.
    explicit GridCage(int n) {
        auto point = [&](int i, int j, int k) {
            auto key = std::make_tuple(i, j, k);
            auto it = ids.find(key);
            if (it != ids.end()) return it->second;
            const double step = 2.4 / n;
            points.insert(points.end(), {-1.2 + i * step, -1.2 + j * step, -1.2 + k * step});
            const int id = static_cast<int>(points.size() / 3) - 1;
            ids[key] = id;
            return id;
        };
        auto quad = [&](int a, int b, int c, int d) {
            sizes.push_back(4);
            indices.insert(indices.end(), {a, b, c, d});
        };
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k) {
                    quad(point(i, j, k), point(i, j + 1, k), point(i, j + 1, k + 1), point(i, j, k + 1));
                    quad(point(j, i, k), point(j, i, k + 1), point(j + 1, i, k + 1), point(j + 1, i, k));
                    quad(point(j, k, i), point(j + 1, k, i), point(j + 1, k + 1, i), point(j, k + 1, i));
                }
    }
};

void cut(benchmark::State& state) {
    static const BenchSphere sphere(71, 140);
    const GridCage cage(static_cast<int>(state.range(0)));
    int faces = 0;
    for (auto _ : state) {
        splinterizer sp;
        sp.splinterize(static_cast<int>(sphere.points.size() / 3), sphere.points.data(), 0, nullptr, 0, nullptr,
                       nullptr, static_cast<int>(sphere.counts.size()), nullptr, sphere.counts.data(),
                       sphere.indices.data(), nullptr, nullptr, static_cast<int>(cage.points.size() / 3),
                       cage.points.data(), static_cast<int>(cage.sizes.size()), cage.sizes.data(), cage.indices.data());
        faces = sp.faceCount;
    }
    state.counters["faces"] = faces;
    state.SetItemsProcessed(state.iterations() * faces);
}

} // namespace

BENCHMARK(cut)->Name("BM_SplinterizeSphere/cellsPerAxis")->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
