// Engine scenes for side-by-side speed comparisons between commits (bench/compareCommits runs this
// program built from two trees). One run steps one scene on a given number of threads and prints
// one line: Steps per second, tetrahedron-Steps per second, processor time, the process's peak
// resident memory and a hash of the end state (every node's position and velocity), so runs of
// two builds can be checked for identical results as well as compared for speed.
//
// The scenes: structured hex grids, each cell split into six tetrahedra around its main diagonal;
// one material (density 2400, Young's 1e7, Poisson 0.3, friction 0.4, Young's damping 4e4);
// temporary memory 0x1800000; Steps of 1/192 s. Sleeping is kept off by marking every node of
// every dynamic object with the host marker, and nodes fracture adds are marked after each Step.
//   ground slab   6 x 0.25 x 6, 8 x 1 x 8 cells (384 tets), top at y = 0, static;
//   pile          27 cubes of 0.5 (4 x 4 x 4 cells, 384 tets each), 3 x 3 x 3 at 0.6 pitch, the
//                 lowest layer 0.2 above the slab; 960 Steps; "pile" breaks (toughness 250),
//                 "pile-solid" does not;
//   many          100 such cubes on a 10 x 10 grid 1 apart, bottom at y = 10, no ground; 200 Steps;
//   large         one 2 x 1 x 1 block of 20 x 10 x 10 cells (12,000 tets) 0.001 above the slab;
//                 200 Steps;
//   pile-layers-L the unbreakable pile with L layers (1 to 12) of 3 x 3 cubes instead of 3; 480 Steps.
//   pile-shot     the breakable pile and a projectile fired down at its top middle cube at the start:
//                 a cube of 0.3 (2 x 2 x 2 cells), density 10,000, Young's 2e8, Young's damping
//                 2e5, its centre 0.3 above the cube's top, at 20 units/s; 192 Steps. The pile
//                 alone does not crack within 192 Steps; here the shot splits about 300 nodes, so
//                 fracture is measured doing splits. "pile-shot-solid" is the same unbreakable.
// What the break costs (pile-shot against pile-shot-solid, by phase) is recorded in
// docs/solver.md: mostly more rows, iterations and contacts.
// Built with ZEL_BENCH_STATS (this tree's bench build defines it; the older trees that
// bench/compareCommits builds this file in may lack the statistics) a second line gives per Step
// the contacts, island solves, rows per solve, iterations per solve, rows times iterations (the
// iterations' work: the means per solve understate it when the larger systems iterate longer)
// and the phase seconds.
// This file uses the engine's public interface and the demo's task pool only, so that the same
// source builds against older commits.
// Usage: engineScenes <pile|pile-solid|pile-shot|pile-shot-solid|many|large|pile-layers-L> <threads> [steps]
//        [countFrom]
// countFrom: the first Step the statistics line covers (the first line always covers every Step),
// and under callgrind started with --instr-atstart=no the Step from which callgrind instruments
// and counts: the last Steps of a settled pile are then measured without the fall, which under
// callgrind's full slowdown would cost most of the run.
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZEL_BENCH_CALLGRIND_START() CALLGRIND_START_INSTRUMENTATION
#else
#define ZEL_BENCH_CALLGRIND_START() ((void)0)
#endif

#include "DemoTaskPool.h"
#include "blockMesh.h"
#include "zel.h"
#ifdef ZEL_BENCH_STATS
#include "zelStats.h"
#endif

namespace {

#ifdef ZEL_BENCH_STATS
// Rows times iterations per Step between two totals, "n/a" for an engine whose totals lack them
// (bench/compareCommits builds this file against older trees).
template <class Totals>
std::string rowIterationsPerStep(const Totals& before, const Totals& after, int32_t steps) {
    if constexpr (requires { after.rowIterations; }) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", double(after.rowIterations - before.rowIterations) / steps);
        return text;
    }
    return "n/a";
}
#endif

constexpr double kStep = 1.0 / 192;        // the host's Step, s
constexpr int32_t kTempMemory = 0x1800000; // the host's temporary memory, bytes
constexpr double kShotEdge = 0.3;          // the projectile's edge, units
constexpr double kShotHeight = 0.3;        // its centre above the top cube's top at the start, units
constexpr double kShotSpeed = 20;          // its downward speed at the start, units/s

// n[0] x n[1] x n[2] cells spanning `size`, minimum corner at `origin`.
BlockMesh grid(const int32_t n[3], const double size[3], const Vec3& origin) {
    return blockMeshOf(n[0], n[1], n[2], [&](int32_t i, int32_t j, int32_t k) {
        return Vec3(origin.x + size[0] * i / n[0], origin.y + size[1] * j / n[1], origin.z + size[2] * k / n[2]);
    });
}

// Nodes fracture may add are given room as the demo does (four times the nodes); bodies that
// cannot break get exactly their nodes. The demo's own addBlock gives every body four times its
// nodes: the scenes (memory figures included) must stay the same in every tree
// bench/compareCommits builds this file in, whatever the demo becomes.
Object* addGrid(Scene* scene, const BlockMesh& g, Material* material, uint32_t objectFlags) {
    const int32_t nodes = int32_t(g.nodes.size());
    return addBlock(scene, g, material, objectFlags, (objectFlags & OBJECT_FRACTURE) ? 4 * nodes : nodes);
}

Object* addCube(Scene* scene, Material* material, const Vec3& origin, uint32_t flags) {
    const int32_t n[3] = {4, 4, 4};
    const double size[3] = {0.5, 0.5, 0.5};
    return addGrid(scene, grid(n, size, origin), material, flags);
}

bool addSlab(Scene* scene, Material* material) {
    const int32_t n[3] = {8, 1, 8};
    const double size[3] = {6, 0.25, 6};
    return addGrid(scene, grid(n, size, Vec3(-3, -0.25, -3)), material, OBJECT_STATIC) != nullptr;
}

// A material of the given density, Young's modulus and Young's damping, Poisson 0.3, friction
// 0.4; null when the scene refused it.
Material* addMaterial(Scene* scene, double density, double youngs, double youngsDamp) {
    Material* m = scene->CreateMaterial();
    if (!m) return nullptr;
    m->SetReal(MATERIAL_DENSITY, density);
    m->SetReal(MATERIAL_YOUNGS, youngs);
    m->SetReal(MATERIAL_POISSONS, 0.3);
    m->SetReal(MATERIAL_FRICTION, 0.4);
    m->SetReal(MATERIAL_YOUNGS_DAMP, youngsDamp);
    return m;
}

// The scene's bodies; returns the Steps the scene runs by default, 0 when it could not be built.
int32_t buildScene(Scene* scene, const std::string& name) {
    Material* m = addMaterial(scene, 2400, 1e7, 4e4);
    if (!m) return 0;
    const std::string layersPrefix = "pile-layers-";
    const bool layered = name.compare(0, layersPrefix.size(), layersPrefix) == 0;
    const bool shot = name == "pile-shot" || name == "pile-shot-solid";
    if (name == "pile" || name == "pile-solid" || shot || layered) {
        const bool breaks = name == "pile" || name == "pile-shot";
        const int32_t layers = layered ? std::atoi(name.c_str() + layersPrefix.size()) : 3;
        if (layers < 1 || layers > 12) return 0;
        if (breaks) m->SetReal(MATERIAL_TOUGHNESS, 250);
        if (!addSlab(scene, m)) return 0;
        for (int32_t y = 0; y < layers; ++y)
            for (int32_t z = 0; z < 3; ++z)
                for (int32_t x = 0; x < 3; ++x) {
                    const Vec3 origin(0.6 * (x - 1) - 0.25, 0.2 + 0.6 * y, 0.6 * (z - 1) - 0.25);
                    if (!addCube(scene, m, origin, breaks ? uint32_t(OBJECT_FRACTURE) : 0u)) return 0;
                }
        if (shot) {
            Material* heavy = addMaterial(scene, 10000, 2e8, 2e5);
            if (!heavy) return 0;
            const int32_t n[3] = {2, 2, 2};
            const double size[3] = {kShotEdge, kShotEdge, kShotEdge};
            const double top = 0.2 + 0.6 * (layers - 1) + 0.5;
            const Vec3 origin(-0.5 * kShotEdge, top + kShotHeight - 0.5 * kShotEdge, -0.5 * kShotEdge);
            Object* projectile = addGrid(scene, grid(n, size, origin), heavy, 0);
            if (!projectile) return 0;
            for (Node** p = projectile->NodesBegin(); p != projectile->NodesEnd(); ++p)
                (*p)->SetVelocity(Vec3(0, -kShotSpeed, 0));
            return 192;
        }
        return layered ? 480 : 960;
    }
    if (name == "many") {
        for (int32_t z = 0; z < 10; ++z)
            for (int32_t x = 0; x < 10; ++x)
                if (!addCube(scene, m, Vec3(x - 4.5 - 0.25, 10, z - 4.5 - 0.25), 0)) return 0;
        return 200;
    }
    if (name == "large") {
        if (!addSlab(scene, m)) return 0;
        const int32_t n[3] = {20, 10, 10};
        const double size[3] = {2, 1, 1};
        if (!addGrid(scene, grid(n, size, Vec3(-1, 0.001, -0.5)), m, 0)) return 0;
        return 200;
    }
    return 0;
}

// Marks every node of every dynamic object that lacks the host marker (all of them at the start,
// afterwards the nodes fracture added), so no island falls asleep.
void markNodes(Scene* scene, std::vector<int32_t>& markedCounts) {
    const int32_t objects = scene->GetNumObjects();
    markedCounts.resize(size_t(objects), -1);
    for (int32_t i = 0; i < objects; ++i) {
        Object* o = scene->ObjectsBegin()[i];
        if (o->GetFlags() & OBJECT_STATIC) continue;
        if (o->GetNumNodes() == markedCounts[size_t(i)]) continue;
        for (Node** p = o->NodesBegin(); p != o->NodesEnd(); ++p)
            if (!((*p)->GetFlags() & NODE_HOST_MARKER)) (*p)->SetFlags(NODE_HOST_MARKER);
        markedCounts[size_t(i)] = o->GetNumNodes();
    }
}

int64_t dynamicTets(Scene* scene) {
    int64_t tets = 0;
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o)
        if (!((*o)->GetFlags() & OBJECT_STATIC)) tets += (*o)->GetNumTets();
    return tets;
}

// FNV-1a over the node count, positions and velocities of every object in the scene's order.
uint64_t endStateHash(Scene* scene) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o) {
        const int32_t count = (*o)->GetNumNodes();
        mix(&count, sizeof count);
        for (Node** p = (*o)->NodesBegin(); p != (*o)->NodesEnd(); ++p) {
            const Vec3 x = (*p)->GetPosition(), v = (*p)->GetVelocity();
            const double values[6] = {x.x, x.y, x.z, v.x, v.y, v.z};
            mix(values, sizeof values);
        }
    }
    return h;
}

// The process's peak resident set, kB (VmHWM of /proc/self/status); -1 where unreadable.
// Processor time of all the process's threads so far, s: on a busy machine it shows the work
// done apart from the waiting for a processor that wall-clock time includes.
double processorSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

long peakResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <pile|pile-solid|pile-shot|pile-shot-solid|many|large|pile-layers-L> <threads> [steps] "
                     "[countFrom]\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const int32_t threads = std::atoi(argv[2]);
    if (threads < 1 || threads > 64) {
        std::fprintf(stderr, "threads must be 1..64\n");
        return 2;
    }
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    if (!zel) return 1;
    DemoTaskPool::start(zel, threads - 1);
    Scene* scene = zel->CreateScene();
    scene->SetGravity(Vec3(0, -9.81, 0));
    scene->SetTempMemoryLimit(kTempMemory);
    int32_t steps = buildScene(scene, name);
    if (steps == 0) {
        std::fprintf(stderr, "unknown scene or the scene could not be built: %s\n", name.c_str());
        return 2;
    }
    if (argc > 3) steps = std::atoi(argv[3]);
    if (steps < 1) {
        std::fprintf(stderr, "steps must be positive\n");
        return 2;
    }
    const int32_t countFrom = argc > 4 ? std::atoi(argv[4]) : 0;
    if (countFrom < 0 || countFrom >= steps) {
        std::fprintf(stderr, "countFrom must be 0..steps-1\n");
        return 2;
    }
    const int64_t tets = dynamicTets(scene);
    std::vector<int32_t> markedCounts;
    markNodes(scene, markedCounts);
    double seconds = 0;
#ifdef ZEL_BENCH_STATS
    ZelSolveTotals solvesBefore = zelGetSolveTotals();
    double contacts = 0;
    ZelStepPhaseTimes phases;
#endif
    const double cpuBefore = processorSeconds();
    for (int32_t i = 0; i < steps; ++i) {
        if (i == countFrom && countFrom > 0) {
            ZEL_BENCH_CALLGRIND_START();
#ifdef ZEL_BENCH_STATS
            solvesBefore = zelGetSolveTotals();
#endif
        }
        const auto start = std::chrono::steady_clock::now();
        scene->Step(kStep, nullptr, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#ifdef ZEL_BENCH_STATS
        ZelSceneStats stats;
        if (i >= countFrom && zelGetSceneStats(scene, &stats)) {
            contacts += double(stats.contacts);
            phases.collision += stats.phases.collision;
            phases.contacts += stats.phases.contacts;
            phases.solve += stats.phases.solve;
            phases.fracture += stats.phases.fracture;
        }
#endif
        markNodes(scene, markedCounts);
    }
    const double cpuSeconds = processorSeconds() - cpuBefore;
    int64_t nodes = 0;
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o) nodes += (*o)->GetNumNodes();
    const uint64_t hash = endStateHash(scene);
    const long rssKb = peakResidentKb();
    std::printf(
        "scene=%s threads=%d steps=%d tets=%lld nodes=%lld seconds=%.4f cpu_seconds=%.4f steps_per_s=%.3f "
        "tet_steps_per_s=%.0f peak_rss_kb=%ld hash=%016llx\n",
        name.c_str(), threads, steps, static_cast<long long>(tets), static_cast<long long>(nodes), seconds, cpuSeconds,
        steps / seconds, double(tets) * steps / seconds, rssKb, static_cast<unsigned long long>(hash));
#ifdef ZEL_BENCH_STATS
    const ZelSolveTotals solvesAfter = zelGetSolveTotals();
    const double solves = double(solvesAfter.solves - solvesBefore.solves);
    const double perSolve = solves > 0 ? 1.0 / solves : 0.0;
    const int32_t counted = steps - countFrom;
    const std::string rowIterations = rowIterationsPerStep(solvesBefore, solvesAfter, counted);
    std::printf(
        "stats contacts_per_step=%.1f solves_per_step=%.2f rows_per_solve=%.1f iterations_per_solve=%.2f "
        "row_iterations_per_step=%s collision_s=%.3f contacts_s=%.3f solve_s=%.3f fracture_s=%.3f\n",
        contacts / counted, solves / counted, double(solvesAfter.rows - solvesBefore.rows) * perSolve,
        double(solvesAfter.iterations - solvesBefore.iterations) * perSolve, rowIterations.c_str(), phases.collision,
        phases.contacts, phases.solve, phases.fracture);
#endif
    zel->DestroyScene(scene);
    DemoTaskPool::stop();
    return 0;
}
