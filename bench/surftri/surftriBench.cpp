// Output triangles per second of Csurftri::surftri against bare Triangle calls on the same
// per-polygon inputs (the polygons' own planar coordinates, points, segments and markers).
// Like with like: both sides call Triangle through the adapter (its guard and its kept blocks),
// with the same switches, one call per polygon (the one-sweep sets converge in one sweep), and
// every call's output is copied out and freed; each iteration starts from a fresh object on our
// side and fresh output vectors on the bare side. The difference is the pass's own work: input
// records, loops and holes, the exact shift, plane frames, orientation, the weld, the outputs.
#include "Csurftri.h"
#include "triangleAdapter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct PolygonSet {
    std::vector<double> points;
    std::vector<int> edges;
    std::vector<int> counts;
    std::vector<int> loopEdges;
    std::vector<double> normals;
    std::vector<std::vector<int>> cycles; // vertex cycle of every polygon (for the bare calls)

    int addPoint(double x, double y) {
        points.insert(points.end(), {x, y, 0.0});
        return static_cast<int>(points.size() / 3) - 1;
    }
    void addPolygon(const std::vector<int>& cycle, std::vector<std::vector<int>>* edgeOfPair = nullptr) {
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const int a = cycle[i];
            const int b = cycle[(i + 1) % cycle.size()];
            int e = -1;
            if (edgeOfPair != nullptr) {
                for (int k : (*edgeOfPair)[std::min(a, b)]) {
                    if (edges[2 * k] == std::max(a, b) || edges[2 * k + 1] == std::max(a, b)) e = k;
                }
            }
            if (e < 0) {
                e = static_cast<int>(edges.size() / 2);
                edges.insert(edges.end(), {a, b});
                if (edgeOfPair != nullptr) (*edgeOfPair)[std::min(a, b)].push_back(e);
            }
            loopEdges.push_back(e);
        }
        counts.push_back(static_cast<int>(cycle.size()));
        normals.insert(normals.end(), {0.0, 0.0, 1.0});
        cycles.push_back(cycle);
    }
};

PolygonSet quadGrid(int n) {
    PolygonSet s;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) s.addPoint(i, j);
    }
    std::vector<std::vector<int>> edgeOfPair(s.points.size() / 3);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            s.addPolygon({a, a + 1, a + n + 2, a + n + 1}, &edgeOfPair);
        }
    }
    return s;
}

// Separate regular k-gons of radius 1; with k = 4 these are squares.
PolygonSet separatePolygons(int count, int k) {
    PolygonSet s;
    for (int c = 0; c < count; ++c) {
        std::vector<int> cycle;
        for (int i = 0; i < k; ++i) {
            const double a = 2 * 3.141592653589793 * i / k;
            cycle.push_back(s.addPoint(3.0 * (c % 40) + std::cos(a), 3.0 * (c / 40) + std::sin(a)));
        }
        s.addPolygon(cycle);
    }
    return s;
}

int runOurs(const PolygonSet& s, const char* switches, Csurftri& tri) {
    return tri.surftri(static_cast<int>(s.points.size() / 3), s.points.data(), static_cast<int>(s.edges.size() / 2),
                       s.edges.data(), static_cast<int>(s.counts.size()), s.counts.data(), s.loopEdges.data(),
                       s.normals.data(), switches, 1, 0, 0, 0, 1, 0, 0, 0, 0);
}

// One Triangle call per polygon on its planar points, as the pass makes them in its first sweep.
int runBare(const PolygonSet& s, const char* switches) {
    int triangles = 0;
    std::vector<double> pts;
    std::vector<int> markers, segments, segmentMarkers;
    TriangleOutput out;
    for (std::size_t p = 0; p < s.cycles.size(); ++p) {
        const auto& cycle = s.cycles[p];
        pts.clear();
        markers.clear();
        segments.clear();
        segmentMarkers.clear();
        const double* p0 = &s.points[3 * cycle[0]];
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            pts.push_back(s.points[3 * cycle[i]] - p0[0]);
            pts.push_back(s.points[3 * cycle[i] + 1] - p0[1]);
            markers.push_back(cycle[i] + 1);
            segments.push_back(static_cast<int>(i) + 1);
            segments.push_back(static_cast<int>((i + 1) % cycle.size()) + 1);
            segmentMarkers.push_back(1000001 + static_cast<int>(i));
        }
        TriangleInput in;
        in.numPoints = static_cast<int>(cycle.size());
        in.points = pts.data();
        in.pointMarkers = markers.data();
        in.numSegments = static_cast<int>(cycle.size());
        in.segments = segments.data();
        in.segmentMarkers = segmentMarkers.data();
        if (triangulatePlanar(switches, in, out) != 0) return -1;
        triangles += out.numTriangles();
    }
    return triangles;
}

struct Fixture {
    const char* name;
    PolygonSet (*make)();
    const char* switches;
};

const Fixture kFixtures[] = {
    {"grid100 -p -q20", [] { return quadGrid(100); }, "-p -q20 -Q"},
    {"squares1000 -p -q20", [] { return separatePolygons(1000, 4); }, "-p -q20 -Q"},
    // Short boundary edges: the area switch refines the inside without splitting the boundary.
    {"disks1000 -a0.05", [] { return separatePolygons(1000, 48); }, "-a0.05 -p -q20 -Q"},
    // Multi-sweep: the area switch splits shared edges, which then travel between polygons.
    {"grid30 -a0.05 (multi-sweep)", [] { return quadGrid(30); }, "-a0.05 -p -q20 -Q"},
};

void BM_Surftri(benchmark::State& state) {
    const Fixture& f = kFixtures[state.range(0)];
    const PolygonSet s = f.make();
    int64_t triangles = 0;
    for (auto _ : state) {
        Csurftri tri;
        if (runOurs(s, f.switches, tri) != 0) state.SkipWithError(tri.message());
        triangles += tri.numOutTriangles;
    }
    state.SetLabel(f.name);
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}

void BM_BareTriangle(benchmark::State& state) {
    const Fixture& f = kFixtures[state.range(0)];
    const PolygonSet s = f.make();
    int64_t triangles = 0;
    for (auto _ : state) {
        const int n = runBare(s, f.switches);
        if (n < 0) state.SkipWithError("triangulation failed");
        triangles += n;
    }
    state.SetLabel(f.name);
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Surftri)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTriangle)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
