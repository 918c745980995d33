// Density-region and shell tools: gjkIntersect calls per second (an 8-point region against a
// tetrahedron, meeting and apart), tetSurface tetrahedra per second on an 82k-triangle
// icosphere, and the density refinement's own time beside its netgen passes.
#include <benchmark/benchmark.h>

#include <vector>

#include "TetMeshGen.h"
#include "TetMeshRun.h"
#include "TetShell.h"
#include "convexOverlap.h"
#include "densityRegions.h"
#include "meshFixtures.h"

namespace {

// tet.corners points at this object's own nodes, so a copy would still refer to the original's
// nodes; use it in place.
struct TetFixture {
    TetMeshGen::Node nodes[4]{};
    TetMeshGen::Tet tet{};
    explicit TetFixture(double offset) {
        const double xyz[4][3] = {{0.2, 0.2, 0.2}, {0.8, 0.2, 0.2}, {0.2, 0.8, 0.2}, {0.2, 0.2, 0.8}};
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 3; ++k) nodes[c].modelPos[k] = xyz[c][k] + offset;
            tet.corners[c] = &nodes[c];
        }
    }
};

void BM_GjkIntersect(benchmark::State& state) {
    std::vector<double> points = fixtures::cubeCorners(0, 0, 0);
    TetMeshGen::ConvexDensityRegion region{};
    region.numPoints = 8;
    region.points = points.data();
    // Argument 1 leaves the tetrahedron at 0.2 to 0.8 on each axis; argument 0 shifts it by 3, to
    // 3.2 to 3.8, for the apart case.
    const TetFixture tet(state.range(0) ? 0.0 : 3.0);
    for (auto _ : state) benchmark::DoNotOptimize(gjkIntersect(nullptr, &region, nullptr, &tet.tet));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GjkIntersect)->Arg(1)->Arg(0)->ArgName("meeting");

void BM_TetSurface(benchmark::State& state) {
    // Static because the library may run this function several times while settling the iteration
    // count; the sphere is then built once.
    static const fixtures::Surface sphere = fixtures::icosphere(6);
    int64_t tets = 0;
    for (auto _ : state) {
        // A new shell per iteration, so its construction and destruction are part of the measured
        // time.
        TetShell shell;
        tetSurface(&shell, sphere.numPoints(), sphere.points.data(), sphere.numTriangles(), sphere.triangles.data(),
                   0.01, 1);
        tets += shell.numOutTets;
    }
    state.SetItemsProcessed(tets);
}
BENCHMARK(BM_TetSurface)->Unit(benchmark::kMillisecond);

// Counter ownShare: the refinement's time outside netgen over the whole refinement.
void BM_DensityRefinement(benchmark::State& state) {
    const fixtures::Surface box = fixtures::box(2, 2, 2, 6, 6, 6);
    std::vector<double> region;
    // Bit k of i picks the high or low side on axis k: i = 5 (binary 101) gives (1.4, 0.6, 1.4).
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) region.push_back((i >> k) & 1 ? 1.4 : 0.6);
    double own = 0, total = 0;
    for (auto _ : state) {
        TetMeshGen gen;
        // The region is registered on the same object before genTetMesh runs on it.
        registerConvexDensityRegion(&gen, 8.0, 8, region.data());
        genTetMesh(&gen, box.numPoints(), box.points.data(), box.numTriangles(), box.triangles.data(), 0.3, 0.5, 0, 1,
                   0, 0, 0, 1, 0, 0, 0);
        // Read after every genTetMesh call, so that each iteration's times enter the sums.
        const tetmesh::RefinementTiming t = tetmesh::lastRefinementTiming();
        own += t.totalSeconds - t.netgenSeconds;
        total += t.totalSeconds;
    }
    // A ratio of sums, so longer runs weigh more: 2.0 s in total with 1.5 s in netgen gives 0.25.
    // Zero total time reports 0 instead of dividing by it.
    state.counters["ownShare"] = total > 0 ? own / total : 0.0;
}
BENCHMARK(BM_DensityRefinement)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
