// Procedural meshes and invariant checks shared by the splinterizer's surface tests.
#pragma once

#include "applicationMesh.h"

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

struct AttributeSet {
    std::vector<double> values;  // 2 per UV or 4 per colour
    std::vector<int> indices;    // per face vertex
    double scale = 1;            // UV scale of new faces
    double color[4] = {0.25, 0.5, 0.75, 1};
};

struct MeshData {
    std::vector<double> points;
    std::vector<int> counts, indices;
    std::vector<double> normals;
    std::vector<int> normalIndices;
    std::vector<double> tangents, binormals;
    std::vector<int> tangentIndices;
    std::vector<int> groups;
    std::vector<AttributeSet> uvSets, colorSets;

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
        for (const auto& s : uvSets)
            if (m.registerUVSet(static_cast<int>(s.values.size() / 2), s.values.data(), static_cast<int>(s.indices.size()),
                                s.indices.data(), s.scale) != 0)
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
    for (int i = 0; i < 8; ++i) {
        d.points.push_back((i & 1) ? hi[0] : lo[0]);
        d.points.push_back((i & 2) ? hi[1] : lo[1]);
        d.points.push_back((i & 4) ? hi[2] : lo[2]);
    }
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const double faceNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (int f = 0; f < 6; ++f) {
        d.counts.push_back(4);
        for (int k = 0; k < 4; ++k) d.indices.push_back(quads[f][k]);
        if (withNormals) {
            d.normals.insert(d.normals.end(), faceNormals[f], faceNormals[f] + 3);
            for (int k = 0; k < 4; ++k) d.normalIndices.push_back(f);
        }
        d.groups.push_back(10 + f);
    }
    for (int s = 0; s < uvSets; ++s) {
        AttributeSet set;
        set.scale = 2;
        for (int f = 0; f < 6; ++f) {
            const int ax = f < 2 ? 0 : (f < 4 ? 0 : 1), ay = f < 2 ? 1 : 2;
            for (int k = 0; k < 4; ++k) {
                const double* p = &d.points[3 * static_cast<size_t>(quads[f][k])];
                set.indices.push_back(static_cast<int>(set.values.size() / 2));
                set.values.push_back(p[ax] + s);
                set.values.push_back(p[ay]);
            }
        }
        d.uvSets.push_back(set);
    }
    for (int s = 0; s < colorSets; ++s) {
        AttributeSet set;
        for (int k = 0; k < 24; ++k) {
            set.indices.push_back(k);
            for (double c : {k / 24.0, 0.5, 1.0 - k / 24.0, 1.0}) set.values.push_back(c);
        }
        d.colorSets.push_back(set);
    }
    return d;
}

inline const double* pointOf(const applicationMesh& m, int v) { return m.points + 3 * v; }

// Six times the signed volume of a closed mesh (faces fanned from their first corner).
inline double signedVolume(const applicationMesh& m) {
    double vol = 0;
    int base = 0;
    for (int f = 0; f < m.faceCount; ++f) {
        const int n = m.faceVertexCounts[f];
        const double* a = pointOf(m, m.faceVertexIndices[base]);
        for (int k = 1; k + 1 < n; ++k) {
            const double* b = pointOf(m, m.faceVertexIndices[base + k]);
            const double* c = pointOf(m, m.faceVertexIndices[base + k + 1]);
            vol += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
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
        for (int k = 0; k < n; ++k) ++directed[{m.faceVertexIndices[base + k], m.faceVertexIndices[base + (k + 1) % n]}];
        base += n;
    }
    for (const auto& [e, count] : directed) {
        if (count != 1) return "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " used " + std::to_string(count) + " times";
        auto it = directed.find({e.second, e.first});
        if (it == directed.end() || it->second != 1)
            return "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " has no reverse";
    }
    return "";
}

} // namespace fixtures
