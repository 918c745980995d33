// Small polygon meshes in the re-triangulator's edge-and-loop form, built in code.
#pragma once

#include "Csurftri.h"
#include "CsurftriWorker.h"

#include <algorithm>
#include <utility>
#include <vector>

// Flat arrays laid out as buildMesh takes them: three coordinates per point, two vertex indices
// per edge, and one edge count and one normal per polygon. loopEdges holds the edge numbers of all
// polygons one after another, so counts is needed to tell where each polygon ends.
struct LoopMesh {
    std::vector<double> points;
    std::vector<int> edges;
    std::vector<int> counts;
    std::vector<int> loopEdges;
    std::vector<double> normals;

    int addPoint(double x, double y, double z) {
        points.insert(points.end(), {x, y, z});
        return static_cast<int>(points.size() / 3) - 1;
    }
    // Finds the edge in either direction before adding a new one, so neighbouring polygons share
    // it. In twoQuads the closing step 4 to 1 of the second quad finds edge 1-4 of the first,
    // giving seven edges and not eight. The search is linear, which suits small meshes only.
    int edgeOf(int a, int b) {
        for (std::size_t e = 0; e < edges.size() / 2; ++e) {
            if ((edges[2 * e] == a && edges[2 * e + 1] == b) || (edges[2 * e] == b && edges[2 * e + 1] == a)) {
                return static_cast<int>(e);
            }
        }
        edges.insert(edges.end(), {a, b});
        return static_cast<int>(edges.size() / 2) - 1;
    }
    // A polygon of one or more closed vertex cycles.
    void addPoly(const std::vector<std::vector<int>>& loops, double nx, double ny, double nz) {
        int count = 0;
        for (const auto& l : loops) {
            for (std::size_t i = 0; i < l.size(); ++i) {
                // The modulo joins the last vertex to the first, so callers list each vertex of a
                // cycle once.
                loopEdges.push_back(edgeOf(l[i], l[(i + 1) % l.size()]));
                ++count;
            }
        }
        // Only the total over all loops is stored. Where one loop ends and the next begins is not
        // recorded and must be found from the edges.
        counts.push_back(count);
        normals.insert(normals.end(), {nx, ny, nz});
    }
    int nverts() const { return static_cast<int>(points.size() / 3); }
    int nedges() const { return static_cast<int>(edges.size() / 2); }
    int npolys() const { return static_cast<int>(counts.size()); }

    int run(Csurftri::worker& w, const char* switches, int watertight = 0, double scale1 = 1, double ax = 0,
            double ay = 0, double az = 0) const {
        return w.run(nverts(), points.data(), nedges(), edges.data(), npolys(), counts.data(), loopEdges.data(),
                     normals.data(), switches, scale1, ax, ay, az, 1, 0, 0, 0, watertight);
    }
    int run(Csurftri& s, const char* switches, int watertight = 0, double scale1 = 1, double ax = 0, double ay = 0,
            double az = 0) const {
        return s.surftri(nverts(), points.data(), nedges(), edges.data(), npolys(), counts.data(), loopEdges.data(),
                         normals.data(), switches, scale1, ax, ay, az, 1, 0, 0, 0, watertight);
    }
};

// Two unit quads in the xy plane sharing the edge x = 1.
inline LoopMesh twoQuads() {
    LoopMesh m;
    for (double y : {0.0, 1.0}) {
        for (double x : {0.0, 1.0, 2.0}) m.addPoint(x, y, 0);
    }
    m.addPoly({{0, 1, 4, 3}}, 0, 0, 1);
    m.addPoly({{1, 2, 5, 4}}, 0, 0, 1);
    return m;
}

// The unit cube [0, 1]^3 as six quads with outward normals.
inline LoopMesh unitCube() {
    LoopMesh m;
    // The bits of i are the coordinates x, y and z, so vertex 5 is (1, 0, 1). Each face below runs
    // counterclockwise seen from outside, matching its normal.
    for (int i = 0; i < 8; ++i) m.addPoint(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    m.addPoly({{0, 2, 3, 1}}, 0, 0, -1);
    m.addPoly({{4, 5, 7, 6}}, 0, 0, 1);
    m.addPoly({{0, 1, 5, 4}}, 0, -1, 0);
    m.addPoly({{2, 6, 7, 3}}, 0, 1, 0);
    m.addPoly({{0, 4, 6, 2}}, -1, 0, 0);
    m.addPoly({{1, 3, 7, 5}}, 1, 0, 0);
    return m;
}

// Installs a test triangulator for the scope of the object.
class ScopedTriangulator {
public:
    // Setting the override returns the one it replaces, which the destructor puts back, so nested
    // scopes unwind correctly.
    ScopedTriangulator(TriangulatorFn fn, void* context) : previous_(setTriangulatorForTests({fn, context})) {}
    ~ScopedTriangulator() { setTriangulatorForTests(previous_); }

private:
    TriangulatorOverride previous_;
};
