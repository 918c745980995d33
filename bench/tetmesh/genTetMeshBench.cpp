// The first pass runs on a worker thread, so rates are per wall-clock second.
// genTetMesh against the bare netgen call sequence through the adapter, on one icosphere
// meshed into about 80k tetrahedra: tetrahedra per second, and the peak resident size of each
// measured in a child process of its own (counter peakRssKiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "TetMeshGen.h"
#include "meshFixtures.h"
#include "netgenAdapter.h"

namespace {

constexpr int kLevels = 2;     // 162 points
constexpr double kMaxh = 0.05; // about 80k tetrahedra

const fixtures::Surface& sphere() {
    static const fixtures::Surface s = fixtures::icosphere(kLevels);
    return s;
}

int64_t runOurs() {
    const auto& s = sphere();
    TetMeshGen gen;
    if (genTetMesh(&gen, s.numPoints(), s.points.data(), s.numTriangles(), s.triangles.data(), kMaxh, 0.5, 0, 1, 0, 0,
                   0, 1, 0, 0, 0) != 0)
        return 0;
    return gen.numOutTets;
}

// What a caller would do with netgen alone: the same points, triangles and parameters in, the
// same three arrays out.
int64_t runBare() {
    using namespace tetmesh;
    const auto& s = sphere();
    ngSetMessageSwitches();
    ngInit();
    NgMesh mesh = ngNewMesh();
    for (int32_t i = 0; i < s.numPoints(); ++i) ngAddPoint(mesh, &s.points[3 * size_t(i)]);
    for (int32_t i = 0; i < s.numTriangles(); ++i) {
        const int32_t n[3] = {s.triangles[3 * size_t(i)] + 1, s.triangles[3 * size_t(i) + 1] + 1,
                              s.triangles[3 * size_t(i) + 2] + 1};
        ngAddTriangle(mesh, n);
    }
    ngGenerateVolumeMesh(mesh, NgParams{kMaxh, 0.5, 0});
    std::vector<double> points(3 * size_t(ngNumPoints(mesh)));
    for (int32_t i = 0; i < ngNumPoints(mesh); ++i) ngGetPoint(mesh, i + 1, &points[3 * size_t(i)]);
    std::vector<int32_t> tets(4 * size_t(ngNumTets(mesh)));
    for (int32_t i = 0; i < ngNumTets(mesh); ++i) {
        ngGetTet(mesh, i + 1, &tets[4 * size_t(i)]);
        for (int k = 0; k < 4; ++k) --tets[4 * size_t(i) + k];
    }
    std::vector<int32_t> tris(3 * size_t(ngNumTriangles(mesh)));
    for (int32_t i = 0; i < ngNumTriangles(mesh); ++i) {
        ngGetTriangle(mesh, i + 1, &tris[3 * size_t(i)]);
        for (int k = 0; k < 3; ++k) --tris[3 * size_t(i) + k];
    }
    const int64_t count = ngNumTets(mesh);
    ngDeleteMesh(mesh);
    ngExit();
    return count;
}

// Peak resident size in KiB of a child that runs fn once.
long childPeakRssKiB(int64_t (*fn)()) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn() > 0 ? 0 : 1);
    if (pid < 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

void measure(benchmark::State& state, int64_t (*fn)()) {
    int64_t tets = 0;
    for (auto _ : state) {
        tets += fn();
    }
    state.SetItemsProcessed(tets);
    state.counters["tets"] = double(tets) / double(state.iterations());
    state.counters["peakRssKiB"] = double(childPeakRssKiB(fn));
}

void BM_GenTetMesh(benchmark::State& state) { measure(state, runOurs); }
void BM_BareNetgenCalls(benchmark::State& state) { measure(state, runBare); }

BENCHMARK(BM_BareNetgenCalls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GenTetMesh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
