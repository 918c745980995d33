#include "meshRequirements.h"

#include "CoincidentPoints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The smallest angle, in degrees, between two consecutive edges of a polygon of n corners;
// corners on a zero-length edge are skipped (180 when none is left).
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
        if (cross == 0.0 && dot == 0.0) continue;
        sharpest = std::min(sharpest, std::atan2(cross, dot) * 180.0 / 3.14159265358979323846);
    }
    return sharpest;
}

} // namespace

MeshRequirementCounts countMeshRequirements(int numPoints, const double* points, int numPolygons, const int* counts,
                                            const int* indices) {
    MeshRequirementCounts c;
    std::vector<std::pair<int, int>> edges;
    size_t at = 0;
    for (int p = 0; p < numPolygons; ++p) {
        const int n = counts[p];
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
        if (!valid) {
            ++c.badIndices;
            at += size_t(n);
            continue;
        }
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
            if (sharpest < c.sharpestCorner) c.sharpestCorner = sharpest, c.sharpestPolygon = p;
        }
        at += size_t(n);
    }
    std::vector<int> order(size_t(std::max(numPoints, 0)));
    for (int i = 0; i < numPoints; ++i) order[size_t(i)] = i;
    auto position = [points](int i) {
        return std::array<double, 3>{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    };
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
    for (const auto& e : edges) weldedEdges.push_back(weldedEdge(e));
    std::sort(weldedEdges.begin(), weldedEdges.end());
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i == 1) {
            ++c.openEdges;
            const auto w = weldedEdge(edges[i]);
            const auto range = std::equal_range(weldedEdges.begin(), weldedEdges.end(), w);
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
        if (it.count <= 0) continue;
        text += text.empty() ? " Found: " : ", ";
        text += std::to_string(it.count) + " " + (it.count == 1 ? it.one : it.many);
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
    if (!text.empty()) text += ".";
    return text;
}
