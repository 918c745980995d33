// Procedural meshes and invariant checks shared by the splinterizer's surface tests.
#pragma once

#include "../common/unitIcosphere.h"
#include "applicationMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// One type serves both kinds of set: scale is read when it is registered as a UV set, color when
// it is registered as a colour set. indices runs parallel to the mesh's face corners.
struct AttributeSet {
    std::vector<double> values; // 2 per UV or 4 per colour
    std::vector<int> indices;   // per face vertex
    double scale = 1;           // UV scale of new faces
    double color[4] = {0.25, 0.5, 0.75, 1};
};

// Flat arrays: three doubles per point, and the corners of all faces one after another in indices.
// A face starts at the sum of the counts before it, so code that walks the faces keeps a running
// base. Empty normals, tangents or groups mean the mesh has none and are passed on as null.
struct MeshData {
    std::vector<double> points;
    std::vector<int> counts, indices;
    std::vector<double> normals;
    std::vector<int> normalIndices;
    std::vector<double> tangents, binormals;
    std::vector<int> tangentIndices;
    std::vector<int> groups;
    std::vector<AttributeSet> uvSets, colorSets;

    // tangents and binormals share one count, taken from tangents, and one index list, so they
    // must have equal length. The sets are not registered here; load() does that.
    int setMesh(applicationMesh& m) const {
        return m.setMesh(static_cast<int>(points.size() / 3), points.data(), static_cast<int>(normals.size() / 3),
                         normals.empty() ? nullptr : normals.data(), static_cast<int>(tangents.size() / 3),
                         tangents.empty() ? nullptr : tangents.data(), binormals.empty() ? nullptr : binormals.data(),
                         static_cast<int>(counts.size()), groups.empty() ? nullptr : groups.data(), counts.data(),
                         indices.data(), normalIndices.empty() ? nullptr : normalIndices.data(),
                         tangentIndices.empty() ? nullptr : tangentIndices.data());
    }
    // Registers the sets and sets the mesh.
    int load(applicationMesh& m) const {
        // Stops at the first refused set with -1, before the mesh is set. Sets registered up to
        // then are not taken back.
        for (const auto& s : uvSets)
            if (m.registerUVSet(static_cast<int>(s.values.size() / 2), s.values.data(),
                                static_cast<int>(s.indices.size()), s.indices.data(), s.scale) != 0)
                return -1;
        for (const auto& s : colorSets)
            if (m.registerColorSet(static_cast<int>(s.values.size() / 4), s.values.data(),
                                   static_cast<int>(s.indices.size()), s.indices.data(), s.color[0], s.color[1],
                                   s.color[2], s.color[3]) != 0)
                return -1;
        return setMesh(m);
    }
};

// Axis-aligned box of six outward quads; optionally one normal per face, a UV per face corner
// (u, v from the face's own two axes) and one colour per corner.
inline MeshData boxMesh(const double lo[3], const double hi[3], bool withNormals, int uvSets, int colorSets) {
    MeshData d;
    // Bits 0, 1 and 2 of the index choose hi over lo in x, y and z. Corner 5, binary 101, is (hi
    // x, lo y, hi z).
    for (int i = 0; i < 8; ++i) {
        d.points.push_back((i & 1) ? hi[0] : lo[0]);
        d.points.push_back((i & 2) ? hi[1] : lo[1]);
        d.points.push_back((i & 4) ? hi[2] : lo[2]);
    }
    // Counterclockwise seen from outside, in the order low z, high z, low y, high y, low x, high
    // x. faceNormals follows the same order, so f indexes both.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const double faceNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
        d.counts.push_back(4);
        for (int k = 0; k < 4; ++k) d.indices.push_back(quads[f][k]);
        if (withNormals) {
            d.normals.insert(d.normals.end(), faceNormals[f], faceNormals[f] + 3);
            for (int k = 0; k < 4; ++k) d.normalIndices.push_back(f);
        }
        // Groups 10 to 15 differ from the face indices 0 to 5 and from the -1 of closing faces, so
        // a test can tell which value it got.
        d.groups.push_back(10 + f);
    }
    for (int s = 0; s < uvSets; ++s) {
        AttributeSet set;
        set.scale = 2;
        for (int f = 0; f < 6; ++f) {
            // The two axes lying in the face: x and y for the z faces, x and z for the y faces, y
            // and z for the x faces.
            const int ax = f < 2 ? 0 : (f < 4 ? 0 : 1), ay = f < 2 ? 1 : 2;
            for (int k = 0; k < 4; ++k) {
                const double* p = &d.points[3 * static_cast<size_t>(quads[f][k])];
                // The index is taken before the values are appended, so it names the entry about
                // to be added. No UV is shared: 24 entries per set.
                set.indices.push_back(static_cast<int>(set.values.size() / 2));
                // Shifting u by the set's number keeps the sets apart, so mixed-up sets show in
                // the values.
                set.values.push_back(p[ax] + s);
                set.values.push_back(p[ay]);
            }
        }
        d.uvSets.push_back(set);
    }
    for (int s = 0; s < colorSets; ++s) {
        AttributeSet set;
        // Red rises and blue falls in steps of 1/24, so all 24 corners have different colours and
        // a swapped index can be seen.
        for (int k = 0; k < 24; ++k) {
            set.indices.push_back(k);
            for (double c : {k / 24.0, 0.5, 1.0 - k / 24.0, 1.0}) set.values.push_back(c);
        }
        d.colorSets.push_back(set);
    }
    return d;
}

// Points into the mesh's own storage, so it is good only while m keeps that array. v isn't
// checked.
inline const double* pointOf(const applicationMesh& m, int v) { return m.points + 3 * v; }

// Six times the signed volume of a closed mesh (faces fanned from their first corner).
inline double signedVolume(const applicationMesh& m) {
    double vol = 0;
    int base = 0;
    for (int f = 0; f < m.faceCount; ++f) {
        const int n = m.faceVertexCounts[f];
        const double* a = pointOf(m, m.faceVertexIndices[base]);
        // A quad gives the triangles (0,1,2) and (0,2,3); a face with fewer than three corners
        // adds nothing.
        for (int k = 1; k + 1 < n; ++k) {
            const double* b = pointOf(m, m.faceVertexIndices[base + k]);
            const double* c = pointOf(m, m.faceVertexIndices[base + k + 1]);
            vol += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
        base += n;
    }
    return vol / 6;
}

// Empty when every directed edge is matched by exactly one reverse edge; otherwise a description.
inline std::string closedProblems(const applicationMesh& m) {
    std::map<std::pair<int, int>, int> directed;
    int base = 0;
    for (int f = 0; f < m.faceCount; ++f) {
        const int n = m.faceVertexCounts[f];
        for (int k = 0; k < n; ++k)
            ++directed[{m.faceVertexIndices[base + k], m.faceVertexIndices[base + (k + 1) % n]}];
        base += n;
    }
    for (const auto& [e, count] : directed) {
        if (count != 1)
            return "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " used " +
                   std::to_string(count) + " times";
        auto it = directed.find({e.second, e.first});
        if (it == directed.end() || it->second != 1)
            return "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " has no reverse";
    }
    return "";
}

} // namespace fixtures

namespace fixtures {

// Appends b's geometry (no attribute sets) to a.
inline void appendGeometry(MeshData& a, const MeshData& b) {
    // Must be read before a's points grow. With 8 points in a, index 2 of b becomes 10.
    const int base = static_cast<int>(a.points.size() / 3);
    a.points.insert(a.points.end(), b.points.begin(), b.points.end());
    a.counts.insert(a.counts.end(), b.counts.begin(), b.counts.end());
    for (int i : b.indices) a.indices.push_back(base + i);
    // Groups are joined as they are, so either both meshes have them or neither. b must not be a
    // itself, since a vector can't insert its own range.
    a.groups.insert(a.groups.end(), b.groups.begin(), b.groups.end());
}

// Turns the winding by reversing each face's run in indices: 0 2 3 1 becomes 1 3 2 0. Normal
// indices and attribute sets keep their order, so this suits meshes of bare geometry.
inline void reverseFaces(MeshData& d) {
    size_t base = 0;
    for (int n : d.counts) {
        std::reverse(d.indices.begin() + static_cast<long>(base),
                     d.indices.begin() + static_cast<long>(base + static_cast<size_t>(n)));
        base += static_cast<size_t>(n);
    }
}

// Square ring prism: outer square of half-size `outer`, hole of half-size `inner`, z in [-h, h].
inline MeshData ringPrism(double outer, double inner, double h) {
    MeshData d;
    const double corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (double z : {-h, h})
        for (double size : {outer, inner})
            for (const auto& c : corner) d.points.insert(d.points.end(), {c[0] * size, c[1] * size, z});
    // The loops above lay the points out as bottom outer 0-3, bottom inner 4-7, top outer 8-11,
    // top inner 12-15. The modulo lets i + 1 wrap from the last side to the first.
    auto Ob = [](int i) { return i % 4; };
    auto Ib = [](int i) { return 4 + i % 4; };
    auto Ot = [](int i) { return 8 + i % 4; };
    auto It = [](int i) { return 12 + i % 4; };
    for (int i = 0; i < 4; ++i) {
        // Top, bottom, outer wall and hole wall of one side. The bottom faces down and the hole
        // wall faces into the hole, so all 16 quads point out of the solid.
        const int quads[4][4] = {{Ot(i), Ot(i + 1), It(i + 1), It(i)},
                                 {Ob(i), Ib(i), Ib(i + 1), Ob(i + 1)},
                                 {Ob(i), Ob(i + 1), Ot(i + 1), Ot(i)},
                                 {Ib(i + 1), Ib(i), It(i), It(i + 1)}};
        for (const auto& q : quads) {
            d.counts.push_back(4);
            d.indices.insert(d.indices.end(), q, q + 4);
            d.groups.push_back(0);
        }
    }
    return d;
}

// Icosphere of radius 1 after `levels` subdivisions (20 * 4^levels triangles).
inline MeshData icosphere(int levels) {
    const UnitIcosphere s = unitIcosphere(levels);
    MeshData d;
    for (const auto& p : s.points) d.points.insert(d.points.end(), p.begin(), p.end());
    for (const auto& f : s.triangles) {
        d.counts.push_back(3);
        d.indices.insert(d.indices.end(), f.begin(), f.end());
    }
    return d;
}

// Torus around z of radii R and r, as quads.
inline MeshData torus(double R, double r, int around, int tube) {
    MeshData d;
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) {
            const double u = 2 * M_PI * i / around, v = 2 * M_PI * j / tube;
            d.points.insert(d.points.end(), {(R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u),
                                             r * std::sin(v)});
        }
    // Point (i, j) was stored at i * tube + j. Wrapping both indices joins the last ring to the
    // first without doubled points: with 8 around and 4 on the tube, at(8, 0) is 0 and at(7, 4) is
    // 28.
    auto at = [&](int i, int j) { return (i % around) * tube + (j % tube); };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) {
            d.counts.push_back(4);
            d.indices.insert(d.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return d;
}

// Total area of the faces of group -1 (closing faces).
inline double closingArea(const applicationMesh& m) {
    double area = 0;
    int base = 0;
    for (int f = 0; f < m.faceCount; ++f) {
        const int n = m.faceVertexCounts[f];
        if (m.faceGroups[f] == -1) {
            const double* a = pointOf(m, m.faceVertexIndices[base]);
            for (int k = 1; k + 1 < n; ++k) {
                const double* b = pointOf(m, m.faceVertexIndices[base + k]);
                const double* c = pointOf(m, m.faceVertexIndices[base + k + 1]);
                const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                             w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2],
                             z = u[0] * w[1] - u[1] * w[0];
                area += 0.5 * std::sqrt(x * x + y * y + z * z);
            }
        }
        // Also moves past faces of other groups, or the next face would read the wrong corners.
        base += n;
    }
    return area;
}

} // namespace fixtures
