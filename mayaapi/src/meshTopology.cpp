// Mesh storage queries: loops, edges, face normals, default normals and triangulation.
//
// Triangulation clips ears of the outer loop in the polygon's Newell plane; a loop that has no
// clippable ear (self-intersecting or degenerate) is finished as a fan so that every face still
// yields corners - 2 triangles.
#include "apiInternal.h"

#include <cmath>

namespace mayaapi {

std::shared_ptr<DataObj> MeshData::clone() const {
    auto c = std::make_shared<MeshData>(*this);
    c->invalidate();
    // The copy constructor copies the shared pointers in groups, so both meshes would point at the
    // same ComponentObj. Giving the clone its own objects keeps an edit of one mesh's group
    // elements out of the other.
    for (auto& g : c->groups) g.second = std::make_shared<ComponentObj>(*g.second);
    return c;
}

// The outer loop comes first, then the face's holes in the order of the holes list. Hole::start
// counts from the face's first corner, not from the start of fvVerts: with s = 10, outerCount 4
// and a hole of start 4, count 3, the loops cover fvVerts 10-13 and 14-16.
std::vector<std::vector<int>> MeshData::loops(int f) const {
    std::vector<std::vector<int>> out;
    const int s = faceStart[f];
    out.emplace_back(fvVerts.begin() + s, fvVerts.begin() + s + outerCount[f]);
    for (const Hole& h : holes)
        if (h.face == f) out.emplace_back(fvVerts.begin() + s + h.start, fvVerts.begin() + s + h.start + h.count);
    return out;
}

// An edge's index is its place in the order of first use, walking faces by number and outer loop
// before holes. The list is built once and reused while edgeCache is set, so a topology change has
// to reset the cache.
const std::vector<std::pair<int, int>>& MeshData::edges() const {
    if (edgeCache) return *edgeCache;
    auto list = std::make_shared<std::vector<std::pair<int, int>>>();
    std::map<std::pair<int, int>, int> seen;
    for (int f = 0; f < numFaces(); ++f)
        for (const auto& loop : loops(f))
            for (size_t i = 0; i < loop.size(); ++i) {
                int a = loop[i], b = loop[(i + 1) % loop.size()];
                // The sorted key makes 2-1 and 1-2 one edge, while the list keeps the direction in
                // which it was first walked. Triangles (0,1,2) and (2,1,3) give 0-1, 1-2, 2-0,
                // 1-3, 3-2.
                auto key = std::minmax(a, b);
                if (seen.emplace(key, static_cast<int>(list->size())).second) list->emplace_back(a, b);
            }
    edgeCache = list;
    return *edgeCache;
}

namespace {
// Sums over the loop's edges, so concave and slightly non-planar loops work too. The result is not
// normalized: a counter-clockwise unit square in the xy plane gives (0, 0, 2), twice its area.
MVector newell(const std::vector<MPoint>& pts, const int* ids, int n) {
    MVector nr;
    for (int i = 0; i < n; ++i) {
        const MPoint& a = pts[static_cast<size_t>(ids[i])];
        const MPoint& b = pts[static_cast<size_t>(ids[(i + 1) % n])];
        nr.x += (a.y - b.y) * (a.z + b.z);
        nr.y += (a.z - b.z) * (a.x + b.x);
        nr.z += (a.x - b.x) * (a.y + b.y);
    }
    return nr;
}
} // namespace

MVector MeshData::faceNormal(int f) const {
    MVector n = newell(points, fvVerts.data() + faceStart[f], outerCount[f]);
    return n.normal();
}

const std::vector<MFloatVector>& MeshData::defaultVertexNormals() const {
    if (normalCache) return *normalCache;
    std::vector<MVector> acc(points.size());
    for (int f = 0; f < numFaces(); ++f) {
        // Newell's vector has the face area as its length: an area-weighted sum.
        const MVector n = newell(points, fvVerts.data() + faceStart[f], outerCount[f]);
        // The range up to faceStart[f + 1] takes in the hole loops, so hole vertices receive the
        // face's normal as well, although n comes from the outer loop alone.
        for (int k = faceStart[f]; k < faceStart[f + 1]; ++k)
            acc[static_cast<size_t>(fvVerts[static_cast<size_t>(k)])] += n;
    }
    auto out = std::make_shared<std::vector<MFloatVector>>(points.size());
    for (size_t i = 0; i < acc.size(); ++i) (*out)[i] = MFloatVector(acc[i].normal());
    normalCache = out;
    return *normalCache;
}

// The result points into uvSets and dangles once that vector reallocates; nullptr means no set has
// the name.
UVSet* MeshData::findUVSet(const std::string& name) {
    for (auto& s : uvSets)
        if (s.name == name) return &s;
    return nullptr;
}

// The triples hold corner positions within the outer loop, 0 to n - 1, not vertex ids; add
// faceStart[f] to index fvVerts. Holes are not cut out.
std::vector<std::array<int, 3>> MeshData::triangulate(int f) const {
    const int n = outerCount[f];
    const int* ids = fvVerts.data() + faceStart[f];
    std::vector<std::array<int, 3>> tris;
    if (n < 3) return tris;
    MVector nr = newell(points, ids, n);
    // Project onto the plane most aligned with the normal.
    int ax = 0;
    if (std::fabs(nr.y) > std::fabs(nr[static_cast<unsigned>(ax)])) ax = 1;
    if (std::fabs(nr.z) > std::fabs(nr[static_cast<unsigned>(ax)])) ax = 2;
    // Taking the next two axes cyclically keeps the handedness, so the projected loop's winding
    // has the sign of nr[ax]. Multiplying by sign then makes convex corners positive in cross()
    // whichever way the face looks.
    const int u = (ax + 1) % 3, v = (ax + 2) % 3;
    const double sign = nr[static_cast<unsigned>(ax)] >= 0.0 ? 1.0 : -1.0;
    auto P = [&](int c) {
        const MPoint& p = points[static_cast<size_t>(ids[c])];
        return std::pair<double, double>(p[static_cast<unsigned>(u)], p[static_cast<unsigned>(v)]);
    };
    auto cross = [&](int a, int b, int c) {
        auto [ax1, ay1] = P(a);
        auto [bx, by] = P(b);
        auto [cx, cy] = P(c);
        return sign * ((bx - ax1) * (cy - ay1) - (by - ay1) * (cx - ax1));
    };
    std::vector<int> ring(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ring[static_cast<size_t>(i)] = i;
    size_t guard = 0;
    while (ring.size() > 3 && guard < static_cast<size_t>(n) * static_cast<size_t>(n)) {
        bool clipped = false;
        for (size_t i = 0; i < ring.size(); ++i) {
            const int a = ring[(i + ring.size() - 1) % ring.size()], b = ring[i], c = ring[(i + 1) % ring.size()];
            // Reflex and collinear corners are no ears.
            if (cross(a, b, c) <= 0.0) continue;
            bool inside = false;
            for (int q : ring) {
                if (q == a || q == b || q == c) continue;
                // A corner on the border of the candidate triangle also counts as inside and
                // blocks the ear.
                if (cross(a, b, q) >= 0.0 && cross(b, c, q) >= 0.0 && cross(c, a, q) >= 0.0) {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            tris.push_back({a, b, c});
            ring.erase(ring.begin() + static_cast<long>(i));
            clipped = true;
            // The ring has changed, so the scan restarts from its first corner. A convex quad
            // clips {3, 0, 1} first and leaves 1, 2, 3 for the loop after it.
            break;
        }
        ++guard;
        if (!clipped) break;
    }
    // Emits the last triangle of a fully clipped ring, or a fan from ring[0] over whatever could
    // not be clipped.
    for (size_t i = 1; i + 1 < ring.size(); ++i) tris.push_back({ring[0], ring[i], ring[i + 1]});
    return tris;
}

} // namespace mayaapi
