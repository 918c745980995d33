/*
 * Counts what in a polygon mesh would stop a mesher and turns the counts into one sentence for the
 * user. countMeshRequirements walks the polygons once, gathering edges and testing shapes, then
 * sorts vertices and edges so that equal ones lie side by side and can be counted in runs.
 * countCrossingEdges is a separate step that fills one field of the same struct, testing edges
 * against the triangles a uniform grid finds near them. describeMeshRequirements only reads the
 * struct, so crossings appear in its text only if that step ran before it.
 */
#include "meshRequirements.h"

#include "CoincidentPoints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

// Adding n - 1 instead of subtracting 1 keeps the index of the previous corner from going negative
// at k = 0.
double sharpestCorner(const double* points, const int* corners, int n) {
    double sharpest = 180.0;
    for (int k = 0; k < n; ++k) {
        const double* prev = points + 3 * corners[(k + n - 1) % n];
        const double* at = points + 3 * corners[k];
        const double* next = points + 3 * corners[(k + 1) % n];
        const double a[3] = {prev[0] - at[0], prev[1] - at[1], prev[2] - at[2]};
        const double b[3] = {next[0] - at[0], next[1] - at[1], next[2] - at[2]};
        const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
        const double cross = std::sqrt(x * x + y * y + z * z);
        // Both products are zero when an edge has no length, and such a corner has no angle. A
        // spike that folds back on itself has cross 0 but dot above 0, so it stays in and gives 0
        // degrees.
        if (cross == 0.0 && dot == 0.0) continue;
        // atan2 needs no normalised edges and stays accurate near 0 and 180 degrees, where acos
        // loses digits. Edges (1,0,0) and (1,1,0) give cross 1 and dot 1, so 45 degrees.
        sharpest = std::min(sharpest, std::atan2(cross, dot) * 180.0 / 3.14159265358979323846);
    }
    return sharpest;
}

namespace {

// Six times the signed volume of (a, b, c, d).
double orient(const double* a, const double* b, const double* c, const double* d) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// The segment pq passes through the inside of triangle abc, its ends strictly either side.
bool segmentCrossesTriangle(const double* p, const double* q, const double* a, const double* b, const double* c) {
    // The signs tell on which side of the triangle's plane each end lies. An end exactly on the
    // plane gives 0 and fails both tests, so touching and coplanar contacts drop out here.
    const double sp = orient(a, b, c, p), sq = orient(a, b, c, q);
    if (!((sp > 0 && sq < 0) || (sp < 0 && sq > 0))) return false;
    // The line through p and q runs inside the triangle when it passes all three sides in the same
    // turning sense. Either sign is accepted because the triangle's winding and the direction of
    // pq are arbitrary; a zero means the line meets a side or corner and does not count.
    const double s1 = orient(p, q, a, b), s2 = orient(p, q, b, c), s3 = orient(p, q, c, a);
    return (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0);
}

} // namespace

MeshRequirementCounts countMeshRequirements(int numPoints, const double* points, int numPolygons, const int* counts,
                                            const int* indices) {
    MeshRequirementCounts c;
    std::vector<std::pair<int, int>> edges;
    size_t at = 0;
    for (int p = 0; p < numPolygons; ++p) {
        const int n = counts[p];
        // A negative count owns no indices, so the read position stays where it is.
        if (n < 0) {
            ++c.badIndices;
            continue;
        }
        if (n != 3) ++c.nonTriangles;
        bool valid = true;
        for (int k = 0; k < n; ++k) {
            const int v = indices[at + size_t(k)];
            if (v < 0 || v >= numPoints) valid = false;
        }
        // The polygon is left out of the edge and shape tests, which would read points through its
        // indices, but its corners must still be stepped over or later polygons would read the
        // wrong ones.
        if (!valid) {
            ++c.badIndices;
            at += size_t(n);
            continue;
        }
        // Edges are gathered before the zero-area test below, so a collapsed triangle still closes
        // the edges it shares with its neighbours. The smaller index goes first, which makes 7-3
        // and 3-7 the same pair.
        for (int k = 0; k < n; ++k) {
            const int a = indices[at + size_t(k)], b = indices[at + size_t((k + 1) % n)];
            if (a != b) edges.emplace_back(std::min(a, b), std::max(a, b));
        }
        if (n == 3) {
            const double* A = points + 3 * indices[at];
            const double* B = points + 3 * indices[at + 1];
            const double* C = points + 3 * indices[at + 2];
            const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
            const double v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
            const double w[3] = {C[0] - B[0], C[1] - B[1], C[2] - B[2]};
            const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
            const double cross2 = x * x + y * y + z * z;
            const double longest2 =
                std::max({u[0] * u[0] + u[1] * u[1] + u[2] * u[2], v[0] * v[0] + v[1] * v[1] + v[2] * v[2],
                          w[0] * w[0] + w[1] * w[1] + w[2] * w[2]});
            // |u x v| is twice the area; against the longest side squared it is the height ratio.
            if (!(cross2 > 1e-24 * longest2 * longest2)) {
                ++c.zeroAreaTriangles;
                at += size_t(n);
                continue;
            }
        }
        const double sharpest = n >= 3 ? sharpestCorner(points, indices + at, n) : 180.0;
        if (sharpest < kSliverCornerDegrees) {
            ++c.sliverPolygons;
            // The strict comparison keeps the first polygon when several share the sharpest angle.
            if (sharpest < c.sharpestCorner) c.sharpestCorner = sharpest, c.sharpestPolygon = p;
        }
        at += size_t(n);
    }
    std::vector<int> order(size_t(std::max(numPoints, 0)));
    for (int i = 0; i < numPoints; ++i) order[size_t(i)] = i;
    auto position = [points](int i) {
        return std::array<double, 3>{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    };
    // Sorting by position, then by index, puts vertices at one position next to each other.
    // Comparing neighbours then counts each vertex after the first: three at one position give 2
    // duplicates.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return std::make_pair(position(a), a) < std::make_pair(position(b), b); });
    for (size_t i = 1; i < order.size(); ++i)
        if (position(order[i]) == position(order[i - 1])) ++c.duplicateVertices;
    // welded[v]: the lowest-numbered vertex that coincides with v. A seam written twice is
    // often not bit-identical (cos 0 against cos 2 pi): a billionth of the model's size is taken
    // as the same position.
    const CoincidentPoints coincident(points, numPoints, CoincidentPoints::relativeTolerance(points, numPoints, 1e-9));
    std::vector<int> welded(order.size());
    for (int v = 0; v < numPoints; ++v) {
        const int w = coincident.find(points + 3 * size_t(v));
        welded[size_t(v)] = w >= 0 ? w : v;
    }
    auto weldedEdge = [&](const std::pair<int, int>& e) {
        const int a = welded[size_t(e.first)], b = welded[size_t(e.second)];
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    std::vector<std::pair<int, int>> weldedEdges;
    // Every edge goes in, not only the open ones, because an open edge's partner can only be
    // recognised after both are renamed to their welded vertices.
    for (const auto& e : edges) weldedEdges.push_back(weldedEdge(e));
    std::sort(weldedEdges.begin(), weldedEdges.end());
    std::sort(edges.begin(), edges.end());
    // Each pass handles one run of equal pairs, from i up to j. Its length is the number of times
    // polygons use that edge: 1 is open, 2 is closed, 3 or more is non-manifold.
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i == 1) {
            ++c.openEdges;
            const auto w = weldedEdge(edges[i]);
            const auto range = std::equal_range(weldedEdges.begin(), weldedEdges.end(), w);
            // If vertices 8 and 9 lie on 0 and 1, the open edges 0-1 and 8-9 both become 0-1. The
            // range then holds 2 entries and both count as seam edges. An edge whose two ends weld
            // together is excluded, since it vanishes on merging.
            if (w.first != w.second && range.second - range.first >= 2) ++c.seamEdges;
        } else if (j - i > 2) {
            ++c.nonManifoldEdges;
        }
        i = j;
    }
    return c;
}

std::string describeMeshRequirements(const MeshRequirementCounts& c, bool trianglesOnly) {
    struct Item {
        int count;
        const char* one;
        const char* many;
    };
    const Item items[] = {
        {c.openEdges, "open edge", "open edges"},
        {c.nonManifoldEdges, "non-manifold edge", "non-manifold edges"},
        {c.duplicateVertices, "duplicate vertex", "duplicate vertices"},
        {c.zeroAreaTriangles, "zero-area triangle", "zero-area triangles"},
        {trianglesOnly ? c.nonTriangles : 0, "polygon that is not a triangle", "polygons that are not triangles"},
        {c.badIndices, "polygon with an invalid vertex index", "polygons with invalid vertex indices"},
    };
    std::string text;
    for (const Item& it : items) {
        // This also drops the non-triangle row when the caller's mesher accepts other polygons, as
        // its count was set to 0 above.
        if (it.count <= 0) continue;
        text += text.empty() ? " Found: " : ", ";
        text += std::to_string(it.count) + " " + (it.count == 1 ? it.one : it.many);
        // The row is recognised by its text pointer, since another row may happen to have the same
        // count. With 24 open edges, all of them on a seam, the text reads "24 open edges (all
        // along a seam ...".
        if (it.count == c.openEdges && it.one == items[0].one && c.seamEdges > 0)
            text += " (" +
                    (c.seamEdges == c.openEdges ? std::string("all") : std::to_string(c.seamEdges) + " of them") +
                    " along a seam of coincident vertices: merge the vertices that share a position)";
    }
    if (c.sliverPolygons > 0) {
        char corner[160];
        std::snprintf(corner, sizeof corner, "%d %s with a corner under %g degree (the sharpest %.3g degrees, face %d)",
                      c.sliverPolygons, c.sliverPolygons == 1 ? "polygon" : "polygons", kSliverCornerDegrees,
                      c.sharpestCorner, c.sharpestPolygon);
        text += text.empty() ? " Found: " : ", ";
        text += corner;
        text += ": remove the sliver faces (collapse their short edges) or split the faces around them otherwise";
    }
    if (c.crossingEdges > 0) {
        text += text.empty() ? " Found: " : ", ";
        text += std::to_string(c.crossingEdges) + (c.crossingEdges == 1 ? " edge that passes" : " edges that pass") +
                " through a face: shells that intersect each other or themselves, which the mesher cannot fill. "
                "Join the crossing shells into one closed surface, move them apart, or take the cage road "
                "(ZELAutoCage around the model); zelMeshVerify -f lists the crossings (SELF-INTERSECT), -w does "
                "not look for crossings between shells";
    }
    if (!text.empty()) text += ".";
    return text;
}

void countCrossingEdges(int numPoints, const double* points, int numTriangles, const int* triangles,
                        MeshRequirementCounts& c) {
    // Reset before the early returns, so that a reused struct does not keep an older count.
    c.crossingEdges = 0;
    if (numPoints < 1 || numTriangles < 2) return;
    // Vertices at one position are one vertex here: an edge through a welded corner touches.
    const size_t pointCount = static_cast<size_t>(numPoints);
    std::vector<int> order(pointCount), welded(pointCount);
    for (int i = 0; i < numPoints; ++i) order[size_t(i)] = i;
    auto position = [points](int i) {
        return std::array<double, 3>{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    };
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return std::make_pair(position(a), a) < std::make_pair(position(b), b); });
    // Ties were sorted by index and the previous entry is already resolved, so a whole group takes
    // its lowest index: vertices 2, 5 and 7 at one position all become 2.
    for (size_t i = 0; i < order.size(); ++i)
        welded[size_t(order[i])] =
            i > 0 && position(order[i]) == position(order[i - 1]) ? welded[size_t(order[i - 1])] : order[i];
    std::vector<std::array<int, 3>> tris;
    for (int t = 0; t < numTriangles; ++t) {
        std::array<int, 3> k{};
        bool valid = true;
        for (int i = 0; i < 3; ++i) {
            const int v = triangles[3 * size_t(t) + size_t(i)];
            if (v < 0 || v >= numPoints)
                valid = false;
            else
                k[size_t(i)] = welded[size_t(v)];
        }
        if (valid) tris.push_back(k);
    }
    std::vector<std::pair<int, int>> edges;
    for (const auto& t : tris)
        for (int i = 0; i < 3; ++i) {
            const int a = t[size_t(i)], b = t[size_t((i + 1) % 3)];
            if (a != b) edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(edges.begin(), edges.end());
    // An edge shared by two triangles is kept once, otherwise each of its crossings would be
    // counted twice.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    // A uniform grid of about one cell a triangle over the points' box; each triangle is listed
    // in the cells its box overlaps, each edge looks in the cells its box overlaps.
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = points[k];
    for (int v = 0; v < numPoints; ++v)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], points[3 * size_t(v) + size_t(k)]);
            hi[k] = std::max(hi[k], points[3 * size_t(v) + size_t(k)]);
        }
    // Without a finite box no cell can be computed, so the count stays 0.
    if (!(std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(lo[2]) && std::isfinite(hi[0]) &&
          std::isfinite(hi[1]) && std::isfinite(hi[2])))
        return;
    int cells[3];
    auto setCells = [&](int perAxis) {
        for (int k = 0; k < 3; ++k) cells[k] = hi[k] > lo[k] ? perAxis : 1;
    };
    // 30000 triangles give a cube root of about 31, so 31 cells an axis. The cap of 128 bounds the
    // grid at 128^3 cells, and an axis without extent gets a single cell.
    setCells(std::max(1, std::min(128, int(std::cbrt(double(tris.size()))))));
    auto cellOf = [&](double x, int k) {
        if (!(hi[k] > lo[k])) return 0;
        const int i = int((x - lo[k]) / (hi[k] - lo[k]) * cells[k]);
        // A point on the upper face of the box would land one cell too far: with 5 cells over 0 to
        // 10, x = 10 gives 5 and is clamped to 4.
        return std::max(0, std::min(cells[k] - 1, i));
    };
    struct Range {
        int from[3], to[3];
    };
    // Both ends of the range are inclusive. cellOf never decreases as x grows, so an edge and a
    // triangle whose boxes overlap share at least one cell and no crossing pair is missed.
    auto rangeOf = [&](const int* corners, int n) {
        Range r{};
        for (int k = 0; k < 3; ++k) {
            double a = points[3 * size_t(corners[0]) + size_t(k)], b = a;
            for (int i = 1; i < n; ++i) {
                const double x = points[3 * size_t(corners[i]) + size_t(k)];
                a = std::min(a, x), b = std::max(b, x);
            }
            r.from[k] = cellOf(a, k), r.to[k] = cellOf(b, k);
        }
        return r;
    };
    auto cellsOf = [](const Range& r) {
        return size_t(r.to[0] - r.from[0] + 1) * size_t(r.to[1] - r.from[1] + 1) * size_t(r.to[2] - r.from[2] + 1);
    };
    // chosen: a few large triangles or long edges among many small ones would cover many cells
    // each; the grid is made coarser until the cells listed and looked in stay within 16 a
    // triangle (and the listing within int).
    for (;;) {
        size_t visits = 0;
        for (const auto& t : tris) visits += cellsOf(rangeOf(t.data(), 3));
        for (const auto& e : edges) {
            const int ends[2] = {e.first, e.second};
            visits += cellsOf(rangeOf(ends, 2));
        }
        // For 10000 triangles the budget is 164096 visits. A single cell always ends the loop, and
        // halving the cells per axis reaches it from 128 in seven steps.
        if (cells[0] * cells[1] * cells[2] == 1 || (visits <= 16 * tris.size() + 4096 && visits < 0x7fffffff)) break;
        setCells(std::max(1, std::max({cells[0], cells[1], cells[2]}) / 2));
    }
    const size_t cellCount = size_t(cells[0]) * size_t(cells[1]) * size_t(cells[2]);
    auto cellIndex = [&](int x, int y, int z) {
        return (size_t(z) * size_t(cells[1]) + size_t(y)) * size_t(cells[0]) + size_t(x);
    };
    // The triangles of cell i are listed[start[i]] up to, but not including, listed[start[i + 1]].
    // Pass 0 counts and pass 1 writes, with fill holding the next free slot of each cell. Counts
    // of 2, 0 and 3 give starts 0, 2, 2, 5.
    std::vector<int> start(cellCount + 1, 0), listed;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (size_t t = 0; t < tris.size(); ++t) {
            const Range r = rangeOf(tris[t].data(), 3);
            for (int z = r.from[2]; z <= r.to[2]; ++z)
                for (int y = r.from[1]; y <= r.to[1]; ++y)
                    for (int x = r.from[0]; x <= r.to[0]; ++x) {
                        if (pass == 0)
                            ++start[cellIndex(x, y, z) + 1];
                        else
                            listed[size_t(fill[cellIndex(x, y, z)]++)] = int(t);
                    }
        }
        if (pass == 0) {
            for (size_t i = 0; i < cellCount; ++i) start[i + 1] += start[i];
            listed.assign(size_t(start[cellCount]), 0);
        }
    }
    std::vector<size_t> seenBy(tris.size(), size_t(-1)); // the edge that last tested the triangle
    for (size_t e = 0; e < edges.size(); ++e) {
        const int ends[2] = {edges[e].first, edges[e].second};
        const Range r = rangeOf(ends, 2);
        const double* p = points + 3 * size_t(ends[0]);
        const double* q = points + 3 * size_t(ends[1]);
        for (int z = r.from[2]; z <= r.to[2]; ++z)
            for (int y = r.from[1]; y <= r.to[1]; ++y)
                for (int x = r.from[0]; x <= r.to[0]; ++x) {
                    const size_t cell = cellIndex(x, y, z);
                    for (int i = start[cell]; i < start[cell + 1]; ++i) {
                        const size_t t = size_t(listed[size_t(i)]);
                        // A triangle can be listed in several of the cells the edge looks in;
                        // without this mark one crossing would be counted once for each shared
                        // cell.
                        if (seenBy[t] == e) continue;
                        seenBy[t] = e;
                        const auto& k = tris[t];
                        // The indices are welded, so this skips the triangles the edge belongs to
                        // and those that merely meet it at a corner position.
                        if (k[0] == ends[0] || k[1] == ends[0] || k[2] == ends[0] || k[0] == ends[1] ||
                            k[1] == ends[1] || k[2] == ends[1])
                            continue;
                        // Pairs are counted, so one edge through two triangles adds 2.
                        if (segmentCrossesTriangle(p, q, points + 3 * size_t(k[0]), points + 3 * size_t(k[1]),
                                                   points + 3 * size_t(k[2])))
                            ++c.crossingEdges;
                    }
                }
    }
}
