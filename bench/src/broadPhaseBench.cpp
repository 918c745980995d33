// Box updates per second of the sweep-and-prune broad phase on slowly moving boxes, against a
// brute-force pair check of the same boxes; and tetrahedra per second of the overlap finder on
// two shifted 50k-tetrahedron meshes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "contact/Clustering.h"
#include "collision/Sap.h"
#include "cubeMesh.h"
#include "core/engineMemory.h"
#include "scene/tetModel.h"

namespace {

// Positions are kept as doubles, and quantise derives the integer boxes from them, so small moves
// add up without rounding to the grid. Box i belongs to pos[3i] to pos[3i + 2]. The sweep sees new
// boxes only when updateBoxes is called.
struct MovingBoxes {
    std::vector<SapAabb> boxes;
    std::vector<double> pos; // x, y, z per box
    std::mt19937_64 rng{42};
    Sap sap{Vec3(0, 0, 0), Vec3(100, 100, 100)};

    // Boxes have edge 1 and start with their lower corner between 0 and 98, so they begin inside
    // the 0 to 100 world.
    explicit MovingBoxes(int n) {
        std::uniform_real_distribution<double> u(0, 98);
        for (int i = 0; i < n; ++i) {
            // Only the handle matters here; the zero extents are replaced by quantise before the
            // first updateBoxes.
            boxes.push_back(SapAabb{sap.addBox(nullptr), 0, 0, 0, 0, 0, 0});
            for (int a = 0; a < 3; ++a) pos.push_back(u(rng));
        }
        quantise();
        // This first update places all the boxes at once, so its cost stays out of the timed
        // loops.
        sap.updateBoxes(uint32_t(boxes.size()), boxes.data());
    }
    // Moves each coordinate by at most 0.02, a fiftieth of a box edge. The sweep is left stale so
    // that the caller can time updateBoxes alone.
    void step() {
        std::uniform_real_distribution<double> d(-0.02, 0.02);
        for (double& p : pos) p += d(rng);
        quantise();
    }
    void quantise() {
        for (size_t i = 0; i < boxes.size(); ++i) {
            uint16_t lo[3], hi[3];
            const Vec3 p(pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]);
            sap.quantizePoint(p, lo, 0);
            sap.quantizePoint(Vec3(p.x + 1.0, p.y + 1.0, p.z + 1.0), hi, 1);
            // The handle from addBox must be carried over, since it ties the box to its entry in
            // the sweep.
            boxes[i] = SapAabb{boxes[i].handle, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
        }
    }
};

void BM_SapUpdate(benchmark::State& state) {
    MovingBoxes world(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        world.step();
        state.ResumeTiming();
        world.sap.updateBoxes(uint32_t(world.boxes.size()), world.boxes.data());
        benchmark::DoNotOptimize(world.sap.currentPairs().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["pairs"] = double(world.sap.currentPairs().size());
}
BENCHMARK(BM_SapUpdate)->Arg(10000)->Unit(benchmark::kMillisecond);

// The fixed seed gives the same start and the same moves as BM_SapUpdate, step for step.
void BM_BruteForcePairs(benchmark::State& state) {
    MovingBoxes world(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        world.step();
        state.ResumeTiming();
        uint64_t pairs = 0;
        const auto& b = world.boxes;
        // Starting j at i + 1 tests each pair once: 10,000 boxes give 49,995,000 tests. Boxes that
        // only touch count as overlapping.
        for (size_t i = 0; i < b.size(); ++i)
            for (size_t j = i + 1; j < b.size(); ++j)
                pairs += b[i].minX <= b[j].maxX && b[j].minX <= b[i].maxX && b[i].minY <= b[j].maxY &&
                         b[j].minY <= b[i].maxY && b[i].minZ <= b[j].maxZ && b[j].minZ <= b[i].maxZ;
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BruteForcePairs)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OverlapFinder(benchmark::State& state) {
    // Two meshes of 20 x 20 x 21 cells (50,400 tetrahedra each), the second shifted off-grid.
    std::vector<TetCorners> tets = cubeMesh(20, 20, 21, Vec3(0, 0, 0));
    // Tetrahedra from this index on belong to the second mesh, and the groups array, indexed
    // alike, labels them 1.
    const size_t half = tets.size();
    for (const TetCorners& t : cubeMesh(20, 20, 21, Vec3(0.5, 0.3, 0.2))) tets.push_back(t);
    std::vector<int32_t> groups(tets.size(), 0);
    for (size_t i = half; i < groups.size(); ++i) groups[i] = 1;
    uint32_t found = 0;
    for (auto _ : state) {
        // Each stage feeds the next: boxes give the axis, boxes and axis give candidate pairs, and
        // the pairs give the overlaps.
        TetArray<TetBox> boxes = computeTetBoxes(tets.data(), uint32_t(tets.size()));
        const int32_t axis = largestVarianceAxis(boxes.data, boxes.count);
        TetArray<TetPair> pairs = findOverlappingBoxPairs(boxes.data, boxes.count, axis, groups.data());
        TetArray<TetOverlap> overlaps = computeTetOverlaps(tets.data(), uint32_t(tets.size()), pairs.data, pairs.count);
        found = overlaps.count;
        // The caller frees the three result arrays in each iteration, so memory does not grow with
        // the iteration count; the frees are part of the measured time.
        engineFree(boxes.data);
        engineFree(pairs.data);
        engineFree(overlaps.data);
    }
    // Items count the tetrahedra of both meshes, 100,800 per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(tets.size()));
    state.counters["overlaps"] = found;
}
BENCHMARK(BM_OverlapFinder)->Unit(benchmark::kMillisecond);

} // namespace
