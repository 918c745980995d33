// Fracture pass: one split of a node against the number of its incident tetrahedra (the work
// lists grow with it; items are incident tetrahedra; the node's own list operations make the
// cost grow with the square of that number), and draining a candidate set that the budget
// drops (items are candidates) against removing the first element of a plain array one at a
// time, which is what a front-erasing sorted set would cost.
#include <benchmark/benchmark.h>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "fracture/FractureManager.h"
#include "fractureMeshes.h"

namespace {

void BM_SplitNodeOfIncidence(benchmark::State& state) {
    // lon x 2 x (lat - 1) tetrahedra around the centre with lat = 7.
    const int lon = static_cast<int>(state.range(0));
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    int64_t tets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* scene = static_cast<CScene*>(zel->CreateScene());
        Object* ball = fractureBall(scene, lon, 7);
        auto* centre = static_cast<CNode*>(ball->NodesBegin()[0]);
        centre->ensureFracture()->fracturePlane = Vec3(0, 0, 1);
        centre->ensureFracture()->separationStress = centre->fracture().fractureThreshold;
        tets += static_cast<int64_t>(centre->tets.size());
        FractureManager manager(scene);
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager.splitNode(centre));
        manager.finalize();
        state.PauseTiming();
        manager.releaseObjectData();
        zel->DestroyScene(scene);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(tets);
}
BENCHMARK(BM_SplitNodeOfIncidence)->Arg(17)->Arg(85)->Arg(170)->Unit(benchmark::kMicrosecond);

void BM_DrainDroppedCandidates(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    auto* scene = static_cast<CScene*>(zel->CreateScene());
    scene->GetDefaultMaterial()->SetInt(102, 0); // every candidate is over budget
    Object* block = fractureBlock(scene, n, 1, 1, 0.0, 0, 1);
    std::vector<FractureCandidate> all;
    for (Node** p = block->NodesBegin(); p != block->NodesEnd(); ++p) {
        auto* node = static_cast<CNode*>(*p);
        all.push_back({double(node->id % 97), node->id, 0, node});
    }
    FractureManager manager(scene);
    for (auto _ : state) {
        state.PauseTiming();
        scene->fractureCandidates().addCandidates(all.data(), all.data() + all.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(manager.process());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
    zel->DestroyScene(scene);
}
BENCHMARK(BM_DrainDroppedCandidates)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_EraseFrontOfArray(benchmark::State& state) {
    const uint32_t n = 4 * (static_cast<uint32_t>(state.range(0)) + 1);
    Array<FractureCandidate> list;
    for (auto _ : state) {
        state.PauseTiming();
        list.clear();
        for (uint32_t i = 0; i < n; ++i) list.pushBack({double(i), int32_t(i), 0, nullptr});
        state.ResumeTiming();
        while (!list.empty()) list.eraseAt(0);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_EraseFrontOfArray)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
