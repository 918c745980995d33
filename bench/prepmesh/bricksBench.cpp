// The driver's brick path at production size, and the T-junction pass against its floor.
// BM_BrickPath: 512 bricks (an 8^3 block, 60 triangles each: 30,720 faces) in a
// 10,368-tetrahedron cage, one UV set, face IDs per brick side; faces per second.
// BM_TJunctionPass: a 200 x 200 strip mesh whose coarse rows meet fine rows in T-junctions;
// BM_TJunctionSweep: the sweep that finds those T-junctions (edges, sort, candidate grid, pair
// tests; /0 from collected edges); both compared with BM_SortBoundaryEdges, a std::sort of the
// same boundary edges by their sweep key as (key, edge) items, from the order the sweep
// collects them. BM_TJunctionSweepBox: the sweep on a closed box with the strip pattern on its
// six sides (a 3-D surface of about as many edges). Allocator state matters: the sweep's blocks are large, so glibc maps and trims
// them each iteration and the sweep pays first-touch page faults the sort does not. To compare
// the work alone, run with GLIBC_TUNABLES=glibc.malloc.trim_threshold=1000000000:glibc.malloc.mmap_threshold=1000000000
#include "TJunctionFixer.h"
#include "clipAlloc.h"
#include "clipFixtures.h"
#include "prepareMesh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct BrickInput {
    std::vector<double> vertices, normals, uvs;
    std::vector<int> counts, indices, groups, normalIndices, brickCounts, brickFaces, ids, vertFlags;
    fixtures::Cage cage;
};

BrickInput makeBricks() {
    BrickInput in;
    in.cage = fixtures::cubeGrid(12, 1.0);
    in.normals = {-1, 0, 0, 1, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, -1, 0, 0, 1};
    const int n = 8;
    const double size = 1.5;
    for (int bx = 0; bx < n; ++bx)
        for (int by = 0; by < n; ++by)
            for (int bz = 0; bz < n; ++bz) {
                const double o[3] = {bx * size, by * size, bz * size};
                const int b[3] = {bx, by, bz};
                in.brickCounts.push_back(60);
                for (int side = 0; side < 6; ++side) {
                    const int axis = side / 2, high = side % 2;
                    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                    const bool outer = high ? b[axis] == n - 1 : b[axis] == 0;
                    // Each side 5 x 1 cells of two triangles.
                    for (int cu = 0; cu < 5; ++cu)
                        for (int cv = 0; cv < 1; ++cv)
                            for (int t = 0; t < 2; ++t) {
                                // Cell corners in (u, v); the two triangles, outward.
                                const int cell[4][2] = {{cu, cv}, {cu + 1, cv}, {cu + 1, cv + 1}, {cu, cv + 1}};
                                int tri[3] = {0, 1, 2};
                                if (t) tri[1] = 2, tri[2] = 3;
                                if (!high) std::swap(tri[1], tri[2]);
                                in.brickFaces.push_back(static_cast<int>(in.counts.size()));
                                in.counts.push_back(3);
                                in.groups.push_back(outer ? 0 : -1);
                                in.ids.push_back(static_cast<int>(in.brickCounts.size() - 1) * 6 + side);
                                for (int c : tri) {
                                    double p[3];
                                    p[axis] = o[axis] + high * size;
                                    p[u] = o[u] + cell[c][0] * size / 5;
                                    p[v] = o[v] + cell[c][1] * size;
                                    in.indices.push_back(static_cast<int>(in.vertices.size() / 3));
                                    in.vertices.insert(in.vertices.end(), p, p + 3);
                                    in.normalIndices.push_back(side);
                                    in.uvs.insert(in.uvs.end(), {p[u], p[v]});
                                    in.vertFlags.push_back(-1);
                                }
                            }
                }
            }
    return in;
}

void BM_BrickPath(benchmark::State& state) {
    const BrickInput in = makeBricks();
    const int fv = static_cast<int>(in.indices.size());
    for (auto _ : state) {
        prepareMesh d;
        d.registerUVSet(
            fv, in.uvs.data(), fv,
            [&] {
                static std::vector<int> seq;
                seq.resize(static_cast<size_t>(fv));
                for (int i = 0; i < fv; ++i) seq[static_cast<size_t>(i)] = i;
                return seq.data();
            }(),
            1.0);
        d.registerFaceIDs(static_cast<int>(in.counts.size()), in.ids.data(), fv, in.vertFlags.data());
        const int r =
            d.run(static_cast<int>(in.vertices.size() / 3), in.vertices.data(), 6, in.normals.data(), 0, nullptr,
                  nullptr, static_cast<int>(in.counts.size()), in.groups.data(), in.counts.data(), in.indices.data(),
                  in.normalIndices.data(), nullptr, static_cast<int>(in.brickCounts.size()), in.brickCounts.data(),
                  in.brickFaces.data(), static_cast<int>(in.cage.nodes.size() / 3), in.cage.nodes.data(),
                  static_cast<int>(in.cage.tets.size() / 4), in.cage.tets.data(), 0);
        benchmark::DoNotOptimize(r);
        state.counters["outFaces"] = d.numOutFaces;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.counts.size()));
}
BENCHMARK(BM_BrickPath)->Unit(benchmark::kMillisecond);

// Rows of quads on the integer lattice, w fine cells wide: even rows coarse (2 wide), odd rows
// fine, so every coarse top and bottom edge holds a fine vertex in its middle.
struct StripMesh {
    std::vector<double> vertices;
    std::vector<int> counts, indices;
    int numVertices = 0;
};

StripMesh makeStrips(int w, int h) {
    StripMesh m;
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) m.vertices.insert(m.vertices.end(), {double(x), double(y), 0.0});
    m.numVertices = (w + 1) * (h + 1);
    const auto id = [w](int x, int y) { return y * (w + 1) + x; };
    for (int y = 0; y < h; ++y) {
        const int step = y % 2 ? 1 : 2;
        for (int x = 0; x + step <= w; x += step) {
            m.counts.push_back(4);
            for (int v : {id(x, y), id(x + step, y), id(x + step, y + 1), id(x, y + 1)}) m.indices.push_back(v);
        }
    }
    return m;
}

template <class T>
T* block(const std::vector<T>& v) {
    T* p = static_cast<T*>(clipMalloc(sizeof(T) * (v.empty() ? 1 : v.size())));
    if (!v.empty()) std::memcpy(p, v.data(), sizeof(T) * v.size());
    return p;
}

void fill(prepareMesh& d, const StripMesh& m) {
    const int fv = static_cast<int>(m.indices.size());
    std::vector<double> normals = {0, 0, 1};
    std::vector<int> zeros(static_cast<size_t>(fv), 0), seq(static_cast<size_t>(fv)),
        flags(2 * static_cast<size_t>(fv), 0);
    for (int i = 0; i < fv; ++i) seq[static_cast<size_t>(i)] = i;
    d.numOutVertices = m.numVertices;
    d.outVertices = block(m.vertices);
    d.numOutNormals = 1;
    d.outNormals = block(normals);
    d.numOutFaces = static_cast<int>(m.counts.size());
    d.outFaceVertexCounts = block(m.counts);
    d.outFaceGroups = block(std::vector<int>(m.counts.size(), 0));
    d.outVertexIndices = block(m.indices);
    d.outNormalIndices = block(zeros);
    d.outTangentIndices = block(zeros);
    d.numOutFlags = fv;
    d.numFlagsPerVertex = 2;
    d.outFlags = block(flags);
    d.outFlagIndices = block(seq);
}

void BM_TJunctionPass(benchmark::State& state) {
    const StripMesh m = makeStrips(200, 200);
    for (auto _ : state) {
        state.PauseTiming();
        prepareMesh d;
        fill(d, m);
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixTJunctions(d));
        state.PauseTiming();
        d.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.counts.size()));
}
BENCHMARK(BM_TJunctionPass)->Unit(benchmark::kMillisecond);

// Every quad side of the strip mesh as a fixer edge, sorted for the sweep.
void addStripEdges(TJunctionFixer& fx, const StripMesh& m) {
    fx.sizeBuckets(m.numVertices);
    fx.edges.reserve(m.indices.size());
    int w = 0;
    for (size_t f = 0; f < m.counts.size(); ++f) {
        for (int i = 0; i < 4; ++i)
            fx.addEdge(m.indices[w + i], m.indices[w + (i + 1) % 4], (int)f, w + i, w + (i + 1) % 4);
        w += 4;
    }
    fx.buildSortedEdges();
}

// The sweep on the strip mesh, hits counted instead of split. Argument 1: as the pass runs it,
// edges collected, then their keys and sort, the candidate grid and every pair test; argument
// 0: from edges collected once (the pass collects them while it reads the faces).
void BM_TJunctionSweep(benchmark::State& state) {
    const bool collect = state.range(0) != 0;
    const StripMesh m = makeStrips(200, 200);
    TJunctionFixer once(m.vertices.data());
    if (!collect) addStripEdges(once, m);
    int found = 0;
    for (auto _ : state) {
        TJunctionFixer fresh(m.vertices.data());
        TJunctionFixer& fx = collect ? fresh : once;
        if (collect)
            addStripEdges(fx, m);
        else
            fx.buildSortedEdges();
        found = 0;
        fx.sweep([&](const FixerEdge&, const FixerEdge&) {
            ++found;
            return 0;
        });
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.counts.size()));
    state.counters["tJunctions"] = found;
}
BENCHMARK(BM_TJunctionSweep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The strip pattern on each side of a w x w x w box (sides do not share vertices): the sweep
// on a closed 3-D surface, where sides along the sweep axis meet the grid edge-on.
StripMesh makeStripBox(int w) {
    const StripMesh side = makeStrips(w, w);
    const double W = w;
    StripMesh m;
    for (int s = 0; s < 6; ++s) {
        const int base = m.numVertices;
        for (size_t v = 0; v < side.vertices.size(); v += 3) {
            const double x = side.vertices[v], y = side.vertices[v + 1];
            const double fixed = s % 2 ? W : 0.0;
            const double p[6][3] = {{x, y, fixed}, {x, y, fixed}, {x, fixed, y},
                                    {x, fixed, y}, {fixed, x, y}, {fixed, x, y}};
            m.vertices.insert(m.vertices.end(), p[s], p[s] + 3);
        }
        m.numVertices += side.numVertices;
        m.counts.insert(m.counts.end(), side.counts.begin(), side.counts.end());
        for (int i : side.indices) m.indices.push_back(i + base);
    }
    return m;
}

// As BM_TJunctionSweep/0 on the strip box (about as many edges as the strip mesh).
void BM_TJunctionSweepBox(benchmark::State& state) {
    const StripMesh m = makeStripBox(82);
    TJunctionFixer once(m.vertices.data());
    addStripEdges(once, m);
    int found = 0;
    for (auto _ : state) {
        once.buildSortedEdges();
        found = 0;
        once.sweep([&](const FixerEdge&, const FixerEdge&) {
            ++found;
            return 0;
        });
        benchmark::DoNotOptimize(found);
    }
    state.counters["tJunctions"] = found;
}
BENCHMARK(BM_TJunctionSweepBox)->Unit(benchmark::kMillisecond);

// The strip mesh's boundary edges in the order the sweep collects them: bucket by bucket
// (smaller vertex upward), newest edge first.
std::vector<int> collectionOrder(const TJunctionFixer& fx) {
    std::vector<int> order;
    for (int e = 0; e < static_cast<int>(fx.edges.size()); ++e)
        if (fx.edges[(size_t)e].uses == 1) order.push_back(e);
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        const int lx = fx.edges[(size_t)x].lo, ly = fx.edges[(size_t)y].lo;
        return lx != ly ? lx < ly : x > y;
    });
    return order;
}

// The floor: std::sort of the same boundary edges by their sweep key, as (key, edge) items in
// collection order, which is also what the sweep's own merge sort moves.
void BM_SortBoundaryEdges(benchmark::State& state) {
    const StripMesh m = makeStrips(200, 200);
    TJunctionFixer fx(m.vertices.data());
    addStripEdges(fx, m);
    struct Item {
        double key;
        int edge;
    };
    std::vector<Item> items;
    for (int e : collectionOrder(fx)) items.push_back({fx.edges[(size_t)e].keyMin, e});
    for (auto _ : state) {
        std::vector<Item> k = items;
        std::sort(k.begin(), k.end(), [](const Item& x, const Item& y) { return x.key < y.key; });
        benchmark::DoNotOptimize(k.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.counts.size()));
    state.counters["boundaryEdges"] = static_cast<double>(items.size());
}
BENCHMARK(BM_SortBoundaryEdges)->Unit(benchmark::kMillisecond);

// For comparison only: the same sort through edge references compared by their records' keys,
// the way a sweep without a key array would sort (slower: the keys are scattered).
void BM_SortBoundaryEdgeRefs(benchmark::State& state) {
    const StripMesh m = makeStrips(200, 200);
    TJunctionFixer fx(m.vertices.data());
    addStripEdges(fx, m);
    const std::vector<int> order = collectionOrder(fx);
    for (auto _ : state) {
        std::vector<int> k = order;
        std::sort(k.begin(), k.end(),
                  [&](int x, int y) { return fx.edges[(size_t)x].keyMin < fx.edges[(size_t)y].keyMin; });
        benchmark::DoNotOptimize(k.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.counts.size()));
}
BENCHMARK(BM_SortBoundaryEdgeRefs)->Unit(benchmark::kMillisecond);

} // namespace
