/*
 * Splits a cage of polygons into closed cells and describes convex pieces of those cells by their
 * face planes. Each input polygon is taken twice, once per direction, because a wall between two
 * cells bounds both. A flood fill across shared edges gathers directed polygons into cells, and
 * cells that are not closed are dropped. Surviving cells are split on a centred copy of the
 * points, and each piece's hull triangles are merged into flat polygons that give the planes.
 * buildCells runs these steps in order and fills the stores, which publish exposes as raw
 * pointers.
 */
#include "splinterCage.h"

#include "CellPolygonSet.h"
#include "exactHull.h"
#include "meshGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// One side of a cage polygon. A point x lies in front of it when normal . x + d is positive; the
// flood fill keeps a cell on the back side, so the normals of a finished cell point out of it.
struct DirectedPolygon {
    std::vector<int> vertices;
    double centroid[3];
    double normal[3];
    double d;     // -(normal . centroid)
    int cell = 0; // 0 while unvisited
};

// One pass of a directed polygon along an edge. A polygon and its reversed twin pass the same edge
// with opposite forward values.
struct CageEdgeUse {
    int polygon;
    int forward; // 1 when the polygon runs from the smaller to the larger point
};

struct CageEdge {
    int lo, hi;
    std::vector<CageEdgeUse> uses;
};

struct Plane {
    double n[3];
    double d;
    double twiceArea;
};

// The plane goes through the mean of the vertices, so a slightly bent polygon gets a plane between
// its corners instead of one tied to a single corner. The list must not be empty, since its size
// is a divisor.
Plane polygonPlane(const std::vector<int>& list, const double* points) {
    Plane p;
    cagePolygonNormal(list.data(), static_cast<int>(list.size()), points, p.n, &p.twiceArea);
    double c[3] = {0, 0, 0};
    for (int v : list)
        for (int a = 0; a < 3; ++a) c[a] += points[3 * v + a];
    for (double& x : c) x /= static_cast<double>(list.size());
    p.d = -dotProduct(p.n, c);
    return p;
}

// Among the unvisited polygons hinged on p's edge, the one that turns most tightly towards p's
// back side continues the cell.
int chooseNeighbour(const DirectedPolygon& p, int best, int G, const std::vector<DirectedPolygon>& polys) {
    const DirectedPolygon& g = polys[static_cast<size_t>(G)];
    // Nearly opposite normals mean p's own reversed twin or a polygon folded flat onto it;
    // accepting one would close the cell with no volume.
    if (dotProduct(p.normal, g.normal) < -0.9999) return best;
    // A candidate facing the same way as the current best does not replace it, so the earlier use
    // in the edge's list wins.
    if (best >= 0 && dotProduct(polys[static_cast<size_t>(best)].normal, g.normal) > 0.9999) return best;
    // Signed offset of g's centroid from p's plane. With p at z = 0 facing +z, a wall centred at z
    // = -0.5 gives e = -0.5 and stays a candidate, while one centred at z = 0.5 is rejected.
    const double e = dotProduct(p.normal, g.centroid) + p.d;
    if (e >= 5e-5) return best;
    // A polygon level with p is only a fallback: it is taken when nothing has been found yet and
    // never displaces an earlier choice.
    if (std::fabs(e) < 5e-5 && best >= 0) return best;
    if (best < 0) return G;
    const DirectedPolygon& b = polys[static_cast<size_t>(best)];
    // The best so far lies in front of g, so g cuts between it and p's back side and is the
    // tighter turn.
    if (dotProduct(g.normal, b.centroid) + g.d > 1e-8) return G;
    // Here g is truly behind p, so it beats a best that was only the level fallback.
    if (std::fabs(dotProduct(p.normal, b.centroid) + p.d) < 5e-6) return G;
    return best;
}

// Edges counted once whichever way they run, keeping the direction of their first insertion.
struct BoundaryEdgeMap {
    struct Record {
        int a, b, uses, next;
    };
    // Heads of chains threaded through records by index; -1 ends a chain. Indices stay valid when
    // records grows, and records itself keeps insertion order, which the merged outlines rely on.
    int heads[256];
    std::vector<Record> records;
    BoundaryEdgeMap() { reset(); }
    void reset() {
        std::fill(heads, heads + 256, -1);
        records.clear();
    }
    void add(int a, int b) {
        // The smaller end picks the bucket, so a-b and b-a meet in the same chain.
        const int bucket = std::min(a, b) & 255;
        for (int r = heads[bucket]; r >= 0; r = records[static_cast<size_t>(r)].next) {
            Record& rec = records[static_cast<size_t>(r)];
            if ((rec.a == a && rec.b == b) || (rec.a == b && rec.b == a)) {
                ++rec.uses;
                return;
            }
        }
        records.push_back({a, b, 1, heads[bucket]});
        heads[bucket] = static_cast<int>(records.size()) - 1;
    }
};

// Every polygon has a vertex and every index names a cage point.
bool cageIndicesValid(int vertexCount, int polygonCount, const int* sizes, const int* indices) {
    long long offset = 0;
    for (int i = 0; i < polygonCount; ++i) {
        if (sizes[i] < 1) return false;
        for (int k = 0; k < sizes[i]; ++k) {
            const int v = indices[offset + k];
            if (v < 0 || v >= vertexCount) return false;
        }
        offset += sizes[i];
    }
    return true;
}

// The points moved so that their bounding box is centred on the origin.
std::vector<double> centredPoints(const double* points, int count) {
    std::vector<double> centred(points, points + 3 * static_cast<size_t>(count));
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = points[a];
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], points[3 * i + a]);
            hi[a] = std::max(hi[a], points[3 * i + a]);
        }
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) centred[3 * static_cast<size_t>(i) + static_cast<size_t>(a)] -= (lo[a] + hi[a]) / 2;
    return centred;
}

// Polygon i in its input order at i, reversed at polygonCount + i.
std::vector<DirectedPolygon> directedPolygons(const double* points, int polygonCount, const int* sizes,
                                              const int* indices) {
    const int P = polygonCount;
    // Sized in full before filling, so the references f and r into it stay valid.
    std::vector<DirectedPolygon> polys(2 * static_cast<size_t>(P));
    long long offset = 0;
    for (int i = 0; i < P; ++i) {
        DirectedPolygon& f = polys[static_cast<size_t>(i)];
        f.vertices.assign(indices + offset, indices + offset + sizes[i]);
        offset += sizes[i];
        for (double& x : f.centroid) x = 0;
        for (int v : f.vertices)
            for (int a = 0; a < 3; ++a) f.centroid[a] += points[3 * v + a];
        for (double& x : f.centroid) x /= static_cast<double>(f.vertices.size());
        cagePolygonNormal(f.vertices.data(), static_cast<int>(f.vertices.size()), points, f.normal, nullptr);
        f.d = -dotProduct(f.normal, f.centroid);
        DirectedPolygon& r = polys[static_cast<size_t>(P + i)];
        r.vertices.assign(f.vertices.rbegin(), f.vertices.rend());
        for (int a = 0; a < 3; ++a) {
            r.centroid[a] = f.centroid[a];
            r.normal[a] = -f.normal[a];
        }
        // Negating the normal negates -(normal . centroid) too, as both directions share the
        // centroid.
        r.d = -f.d;
    }
    return polys;
}

// The cage's edges through per-point buckets keyed by the smaller point; each edge lists its uses
// in directed-polygon order.
struct CageEdges {
    std::vector<std::vector<int>> bucket;
    std::vector<CageEdge> edges;

    // The edge between points a and b, or -1.
    int find(int a, int b) const {
        const int lo = std::min(a, b), hi = std::max(a, b);
        for (int e : bucket[static_cast<size_t>(lo)])
            if (edges[static_cast<size_t>(e)].hi == hi) return e;
        return -1;
    }
    // The edge must exist, as a find result of -1 would index out of range. Callers pass
    // neighbouring vertices of a directed polygon, whose edges cageEdges has entered.
    const CageEdge& between(int a, int b) const { return edges[static_cast<size_t>(find(a, b))]; }
};

// Vertex k contributes the edge arriving from its predecessor, with wrap-around. Triangle 5, 2, 9
// gives 9-5 and 5-2 with forward 0 and 2-9 with forward 1; its reversed twin adds the opposite
// values to the same three edges.
CageEdges cageEdges(const std::vector<DirectedPolygon>& polys, int vertexCount) {
    CageEdges cage;
    cage.bucket.resize(static_cast<size_t>(vertexCount));
    for (size_t p = 0; p < polys.size(); ++p) {
        const auto& v = polys[p].vertices;
        const size_t n = v.size();
        for (size_t k = 0; k < n; ++k) {
            const int a = v[(k + n - 1) % n], b = v[k];
            int e = cage.find(a, b);
            if (e < 0) {
                cage.edges.push_back({std::min(a, b), std::max(a, b), {}});
                e = static_cast<int>(cage.edges.size()) - 1;
                cage.bucket[static_cast<size_t>(std::min(a, b))].push_back(e);
            }
            cage.edges[static_cast<size_t>(e)].uses.push_back({static_cast<int>(p), a < b ? 1 : 0});
        }
    }
    return cage;
}

// The polygon that continues cell cellId across polygon p's edge from a to b: -1 when the cell
// already holds a polygon running the other way along that edge (it is closed there) or when no
// unvisited polygon does.
int continuation(int p, int a, int b, int cellId, const CageEdges& cage, const std::vector<DirectedPolygon>& polys) {
    const int dir = a < b ? 1 : 0;
    const CageEdge& e = cage.between(a, b);
    bool closed = false;
    for (const auto& u : e.uses)
        if (u.polygon != p && u.forward != dir && polys[static_cast<size_t>(u.polygon)].cell == cellId) closed = true;
    if (closed) return -1;
    int best = -1;
    // Only polygons running against p along the edge qualify, which keeps the whole cell
    // consistently oriented.
    for (const auto& u : e.uses)
        if (u.forward != dir && polys[static_cast<size_t>(u.polygon)].cell == 0)
            best = chooseNeighbour(polys[static_cast<size_t>(p)], best, u.polygon, polys);
    return best;
}

// Flood fill: unvisited polygons in index order seed cells; ids count from 1 and are left in
// each polygon's cell. Returns each cell's polygons in the order they joined.
std::vector<std::vector<int>> floodCells(std::vector<DirectedPolygon>& polys, const CageEdges& cage) {
    std::vector<std::vector<int>> cells;
    std::vector<int> stack;
    size_t nextUnvisited = 0;
    for (;;) {
        while (nextUnvisited < polys.size() && polys[nextUnvisited].cell != 0) ++nextUnvisited;
        if (nextUnvisited == polys.size()) break;
        cells.emplace_back();
        const int cellId = static_cast<int>(cells.size());
        stack.push_back(static_cast<int>(nextUnvisited));
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            DirectedPolygon& dp = polys[static_cast<size_t>(p)];
            // True only for a seed; the others received their cell when pushed.
            if (dp.cell == 0) {
                dp.cell = cellId;
                cells.back().push_back(p);
            }
            const size_t n = dp.vertices.size();
            for (size_t k = 0; k < n; ++k) {
                const int best = continuation(p, dp.vertices[k], dp.vertices[(k + 1) % n], cellId, cage, polys);
                if (best < 0) continue;
                stack.push_back(best);
                // Marked at once, not when popped, so that the next edges see it as taken and it
                // cannot be pushed twice.
                polys[static_cast<size_t>(best)].cell = cellId;
                cells.back().push_back(best);
            }
        }
    }
    return cells;
}

// Per cell id (from 1), whether every edge of the cell is used exactly twice within it.
std::vector<bool> closedCells(const CageEdges& cage, const std::vector<DirectedPolygon>& polys, size_t cellCount) {
    std::vector<bool> closed(cellCount + 1, true);
    std::vector<int> ids;
    for (const auto& e : cage.edges) {
        ids.clear();
        for (const auto& u : e.uses) ids.push_back(polys[static_cast<size_t>(u.polygon)].cell);
        std::sort(ids.begin(), ids.end());
        // Walks runs of equal ids. Sorted uses 1, 1, 2, 3 leave cell 1 closed at this edge but
        // mark cells 2 and 3 open.
        for (size_t i = 0; i < ids.size();) {
            size_t j = i;
            while (j < ids.size() && ids[j] == ids[i]) ++j;
            if (j - i != 2) closed[static_cast<size_t>(ids[i])] = false;
            i = j;
        }
    }
    return closed;
}

// A convex piece's planes (nx, ny, nz, d) appended to planes: its exact hull's triangles merged
// into coplanar polygons on the centred points, each polygon's plane taken on the cage's own
// points, slivers left out. Returns the plane count, or -1 when the hull fails.
int appendPiecePlanes(exactHull& hull, const std::vector<int32_t>& piece, const double* centred,
                      const double* cagePoints, std::vector<double>& planes) {
    if (hull.build(centred, piece.data(), static_cast<int>(piece.size())) < 0) return -1;
    std::vector<std::vector<int>> faces;
    for (int f = 0; f < hull.nfaces; ++f) {
        int tri[3];
        if (hull.getFaces(tri, 1) != 1) break;
        // The hull numbers points by their place in piece, so its corners are mapped back to cage
        // point numbers.
        faces.push_back({piece[static_cast<size_t>(tri[0])], piece[static_cast<size_t>(tri[1])],
                         piece[static_cast<size_t>(tri[2])]});
    }
    int count = 0;
    for (const auto& poly : splinterCage::mergeCoplanarFaces(faces, centred)) {
        if (poly.size() <= 2) continue;
        const Plane pl = polygonPlane(poly, cagePoints);
        // Written as a negated comparison so that a NaN area is skipped as well.
        if (!(pl.twiceArea > 1e-6)) continue;
        planes.insert(planes.end(), {pl.n[0], pl.n[1], pl.n[2], pl.d});
        ++count;
    }
    return count;
}

} // namespace

// Must follow any change to the stores, since growth or clearing can invalidate the raw pointers.
// These last until the next buildCells, and empty stores give null.
void splinterCage::publish() {
    pieceCount = static_cast<int>(cellStore.size());
    piecePlaneCounts = planeCountStore.empty() ? nullptr : planeCountStore.data();
    piecePlanes = planeStore.empty() ? nullptr : planeStore.data();
    pieceCells = cellStore.empty() ? nullptr : cellStore.data();
}

// Groups faces by plane, then outlines each group with the edges used once. Triangles 0, 1, 2 and
// 0, 2, 3 share edge 2-0, which drops out, leaving the polygon 0, 1, 2, 3. Faces need matching
// winding for the outline edges to chain head to tail.
std::vector<std::vector<int>> splinterCage::mergeCoplanarFaces(const std::vector<std::vector<int>>& faces,
                                                               const double* points) {
    std::vector<Plane> planes;
    for (const auto& f : faces) planes.push_back(polygonPlane(f, points));
    std::vector<int> group(faces.size(), -1);
    int groups = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (group[i] >= 0) continue;
        group[i] = groups;
        for (size_t j = i + 1; j < faces.size(); ++j) {
            if (group[j] >= 0) continue;
            // Compared with the group's first face only, so small tilts cannot add up along a
            // curved row of faces.
            if (dotProduct(planes[i].n, planes[j].n) >= 0.999 && std::fabs(planes[i].d - planes[j].d) <= 2e-4)
                group[j] = groups;
        }
        ++groups;
    }
    std::vector<std::vector<int>> merged;
    BoundaryEdgeMap map;
    for (int g = 0; g < groups; ++g) {
        map.reset();
        for (size_t i = 0; i < faces.size(); ++i) {
            if (group[i] != g) continue;
            const auto& f = faces[i];
            for (size_t k = 0; k < f.size(); ++k) map.add(f[k], f[(k + 1) % f.size()]);
        }
        std::vector<std::pair<int, int>> boundary;
        for (const auto& r : map.records)
            if (r.uses == 1) boundary.emplace_back(r.a, r.b);
        // Orders the edges into a ring by moving the one that starts where edge i ends into place
        // i + 1. When none does, the order is left as it is.
        for (size_t i = 0; i + 1 < boundary.size(); ++i)
            for (size_t j = i + 1; j < boundary.size(); ++j)
                if (boundary[j].first == boundary[i].second) {
                    std::swap(boundary[i + 1], boundary[j]);
                    break;
                }
        std::vector<int> polygon;
        for (const auto& e : boundary) polygon.push_back(e.first);
        merged.push_back(std::move(polygon));
    }
    return merged;
}

// Empty, null or out-of-range input returns 0 with no pieces; -1 means a hull failed. Pieces of
// one cell share its number in pieceCells, and planes are stored piece after piece, to be
// separated by piecePlaneCounts.
int splinterCage::buildCells(int cageVertexCount, const double* cagePoints, int cagePolygonCount,
                             const int* cagePolygonSizes, const int* cagePolygonVertexIndices) {
    planeCountStore.clear();
    planeStore.clear();
    cellStore.clear();
    publish();
    if (cageVertexCount <= 0 || cagePolygonCount <= 0 || !cagePoints || !cagePolygonSizes || !cagePolygonVertexIndices)
        return 0;
    if (!cageIndicesValid(cageVertexCount, cagePolygonCount, cagePolygonSizes, cagePolygonVertexIndices)) return 0;

    // Centred copy for the prism split, the hulls and the coplanarity grouping.
    const std::vector<double> centred = centredPoints(cagePoints, cageVertexCount);
    // Built on the original points, unlike the split and the hulls.
    std::vector<DirectedPolygon> polys =
        directedPolygons(cagePoints, cagePolygonCount, cagePolygonSizes, cagePolygonVertexIndices);
    const CageEdges cage = cageEdges(polys, cageVertexCount);
    const std::vector<std::vector<int>> cells = floodCells(polys, cage);
    // A cell survives when it is closed and has more than two polygons.
    const std::vector<bool> closed = closedCells(cage, polys, cells.size());

    CellPolygonSet split;
    exactHull hull;
    int surviving = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
        if (!closed[c + 1] || cells[c].size() <= 2) continue;
        // Numbers only surviving cells, without gaps for dropped ones: if the second of three
        // cells is open, the others become 0 and 1.
        const int k = surviving++;
        std::vector<int> list = cells[c];
        // Flood order depends on the stack; sorting hands the split its polygons in
        // directed-polygon order.
        std::sort(list.begin(), list.end());
        std::vector<int> sizes, verts;
        for (int p : list) {
            const auto& v = polys[static_cast<size_t>(p)].vertices;
            sizes.push_back(static_cast<int>(v.size()));
            verts.insert(verts.end(), v.begin(), v.end());
        }
        split.splitCell(centred.data(), cageVertexCount, static_cast<int>(list.size()), sizes.data(), verts.data());
        for (int m = 0; m < split.pieceListCount; ++m) {
            const int planes = appendPiecePlanes(hull, split.pieceLists[static_cast<size_t>(m)], centred.data(),
                                                 cagePoints, planeStore);
            // One failed hull discards the pieces already gathered, so a caller never sees a
            // partial result.
            if (planes < 0) {
                planeCountStore.clear();
                planeStore.clear();
                cellStore.clear();
                publish();
                return -1;
            }
            planeCountStore.push_back(planes);
            cellStore.push_back(k);
        }
    }
    publish();
    return 0;
}
