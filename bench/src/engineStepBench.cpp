// Engine step benchmark: Steps per second of whole scenes on 1, 2, 4 and 8 threads of the demo's
// worker pool, the speed-up over one thread, conjugate-gradient iterations per island solve,
// engine allocations per steady-state Step (counted through the root's memory callbacks; the
// target is none; the engine's memory tests are counted apart), the temporary pool's high-water
// mark, and the processor time of all threads per Step. Scenes: many separate bodies in the air,
// one large body falling free, one large body resting on a fixed slab (4k, 20k and 50k
// tetrahedra: one big contact island, kept awake by a marked node), and the demo's pile of 27
// cubes settling on its slab.
// Steps are the host's (1/192 s, the demo's temporary memory of 0x1800000 bytes). Every thread
// count of a scene times the same Steps (a fixed count after a fixed warm-up; the simulation
// does not depend on the thread count), so the speed-up compares equal work.
// Run: build/bench/src/engineStepBench (about two minutes), or --benchmark_filter=pile etc.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "DemoTaskPool.h"
#include "demoScene.h"
#include "core/engineMemory.h" // the engine's default allocator, which the counting hooks wrap
#include "zel.h"
#include "zelStats.h"

namespace {

constexpr double kStep = 1.0 / 192;        // the host's Step, s
constexpr int32_t kTempMemory = 0x1800000; // the host's temporary memory, bytes

std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_memoryTests{0};

// The engine's memory tests ("MallocTest_" labels) ask the allocator for a block and give it back
// at once; they are counted apart from the allocations the step keeps.
void* countingMalloc(uint64_t size, uint64_t alignment, const char* category) {
    if (category && std::strncmp(category, "MallocTest_", 11) == 0)
        g_memoryTests.fetch_add(1, std::memory_order_relaxed);
    else
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return defaultMalloc(size, alignment, category);
}
void* countingRealloc(void* p, uint64_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return defaultRealloc(p, size);
}

enum SceneKind : int64_t {
    kManyBodies = 0,
    kOneLargeBody = 1,
    kResting4k = 2,
    kResting20k = 3,
    kResting50k = 4,
    kPile = 5,
};

// Steps per second on one thread, per scene, for the speed-up column (the one-thread run of a
// scene is registered before the others).
std::map<int64_t, double>& oneThreadRate() {
    static std::map<int64_t, double> rates;
    return rates;
}

Material* benchMaterial(Scene* scene) {
    Material* m = scene->CreateMaterial();
    m->SetReal(3, 2e6);  // youngs, Pa
    m->SetReal(4, 0.3);  // poissons
    m->SetReal(1, 1000); // density
    m->SetReal(5, 2e3);  // youngsDamp
    return m;
}

void buildScene(Scene* scene, int64_t kind) {
    Material* m = benchMaterial(scene);
    switch (kind) {
    case kManyBodies:
        buildSeparateBodies(scene, m, 400, 0.5, 2.0); // 400 bodies of 48 tetrahedra
        break;
    case kOneLargeBody:
        buildRestingBody(scene, m, 12000, 0.1); // one body of about 12,000 tetrahedra
        break;
    case kResting4k:
    case kResting20k:
    case kResting50k: {
        const int32_t tets = kind == kResting4k ? 4000 : kind == kResting20k ? 20000 : 50000;
        buildSlab(scene, nullptr, 20.0);
        // A marked node keeps its island awake: otherwise the body falls asleep within a
        // few dozen Steps and the timed Steps would cost nothing.
        if (Object* body = buildRestingBody(scene, m, tets, 0.1); body && body->NodesBegin() != body->NodesEnd())
            (*body->NodesBegin())->SetFlags(NODE_HOST_MARKER);
        break;
    }
    case kPile:
        buildPile(scene); // the demo's pile, its own materials and slab
        break;
    }
}

double secondsBetween(const timeval& from, const timeval& to) {
    return double(to.tv_sec - from.tv_sec) + 1e-6 * double(to.tv_usec - from.tv_usec);
}

void BM_EngineStep(benchmark::State& state) {
    const int32_t threads = int32_t(state.range(0));
    const int64_t kind = state.range(1);
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    static bool countingInstalled = false;
    if (!countingInstalled) {
        zel->SetMallocCallback(countingMalloc);
        zel->SetReallocCallback(countingRealloc);
        countingInstalled = true;
    }
    DemoTaskPool::stop();
    DemoTaskPool::start(zel, threads - 1);
    Scene* scene = zel->CreateScene();
    scene->SetGravity(Vec3(0, -9.81, 0));
    scene->SetTempMemoryLimit(kTempMemory);
    buildScene(scene, kind);
    // Contact scenes first land on the slab, so the timed Steps are bodies lying on it; the
    // falling scenes fall long enough for their bodies to count as fast in the collision pass,
    // whose lists reach their steady size then. The pile is timed while all its cubes lie on
    // each other awake (about 12,000 contacts, Steps 30-80): from Step ~85 on its cubes fall
    // asleep one by one, and parking their contacts would be counted as the Step's allocations.
    const int64_t warmUp = state.range(2);
    for (int i = 0; i < warmUp; ++i) scene->Step(kStep, nullptr, 0);

    rusage cpuBefore;
    getrusage(RUSAGE_SELF, &cpuBefore);
    const ZelSolveTotals before = zelGetSolveTotals();
    const int64_t allocationsBefore = g_allocations.load();
    const int64_t memoryTestsBefore = g_memoryTests.load();
    const auto start = std::chrono::steady_clock::now();
    int64_t steps = 0;
    for (auto _ : state) {
        scene->Step(kStep, nullptr, 0);
        ++steps;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ZelSolveTotals after = zelGetSolveTotals();
    rusage cpuAfter;
    getrusage(RUSAGE_SELF, &cpuAfter);
    const double cpuSeconds =
        secondsBetween(cpuBefore.ru_utime, cpuAfter.ru_utime) + secondsBetween(cpuBefore.ru_stime, cpuAfter.ru_stime);
    const double rate = seconds > 0 ? steps / seconds : 0.0;
    if (threads == 1) oneThreadRate()[kind] = rate;
    state.counters["steps_per_s"] = rate;
    state.counters["speedup"] =
        oneThreadRate().count(kind) && oneThreadRate()[kind] > 0 ? rate / oneThreadRate()[kind] : 0.0;
    const uint64_t solves = after.solves - before.solves;
    // Processor time of all threads per Step: on a shared machine, where the wall-clock speed-up
    // depends on what else runs, this shows what the threads cost beyond one thread's work.
    state.counters["cpu_ms_per_step"] = steps ? 1e3 * cpuSeconds / double(steps) : 0.0;
    state.counters["pcg_iter_per_solve"] = solves ? double(after.iterations - before.iterations) / double(solves) : 0.0;
    state.counters["solves_per_step"] = steps ? double(solves) / double(steps) : 0.0;
    state.counters["allocs_per_step"] = steps ? double(g_allocations.load() - allocationsBefore) / double(steps) : 0.0;
    state.counters["memtests_per_step"] =
        steps ? double(g_memoryTests.load() - memoryTestsBefore) / double(steps) : 0.0;
    ZelSceneStats stats;
    zelGetSceneStats(scene, &stats);
    state.counters["pool_high_water"] = double(stats.tempHighWater);
    zel->DestroyScene(scene);
}

// Timed Steps per scene: the same for every thread count, a few seconds on one thread.
void registerScene(const char* name, int64_t kind, int64_t warmUp, int64_t steps) {
    auto* b = benchmark::RegisterBenchmark(name, BM_EngineStep);
    for (int64_t threads : {1, 2, 4, 8}) b->Args({threads, kind, warmUp});
    b->ArgNames({"threads", "scene", "warmup"})->Iterations(steps)->UseRealTime()->Unit(benchmark::kMillisecond);
}

const int kRegistered = [] {
    registerScene("EngineStep/manyBodies", kManyBodies, 60, 100);
    registerScene("EngineStep/oneLargeBody", kOneLargeBody, 60, 40);
    registerScene("EngineStep/resting4k", kResting4k, 60, 100);
    registerScene("EngineStep/resting20k", kResting20k, 60, 30);
    registerScene("EngineStep/resting50k", kResting50k, 60, 15);
    registerScene("EngineStep/pile", kPile, 30, 50);
    return 0;
}();

} // namespace
