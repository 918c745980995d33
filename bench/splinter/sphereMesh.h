// A latitude-longitude triangle sphere with two UV sets, for the splinterizer benchmarks.
#pragma once

#include "applicationMesh.h"

#include <cmath>
#include <vector>

// Positions are shared between triangles, but each face vertex has its own UV, so addTriangle
// grows counts, indices and uvs together.
struct BenchSphere {
    std::vector<double> points, uvs;
    std::vector<int> counts, indices;

    // rings x segments quads between the poles, split into triangles (about 2 * rings * segments).
    BenchSphere(int rings, int segments) {
        // Both end rows are stored in full, so each pole has `segments` points at practically the
        // same place: 71 rings of 140 give 72 * 140 = 10,080 points.
        for (int r = 0; r <= rings; ++r) {
            const double theta = M_PI * r / rings;
            for (int s = 0; s < segments; ++s) {
                const double phi = 2 * M_PI * s / segments;
                points.insert(points.end(),
                              {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
            }
        }
        // The wrap joins the last column to the first: at(r, 140) is at(r, 0) for 140 segments.
        auto at = [segments](int r, int s) { return r * segments + (s % segments); };
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                const int a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
                // At a pole one edge of the quad collapses, so the flat triangle is skipped: 71 x
                // 140 gives 2 * 70 * 140 = 19,600 triangles.
                if (r > 0) addTriangle(a, b, d);
                if (r + 1 < rings) addTriangle(d, b, c);
            }
    }
    void addTriangle(int a, int b, int c) {
        counts.push_back(3);
        for (int v : {a, b, c}) {
            indices.push_back(v);
            // UVs are the x and z of the position, so points must be filled before any triangle is
            // added.
            uvs.push_back(points[3 * static_cast<size_t>(v)]);
            uvs.push_back(points[3 * static_cast<size_t>(v) + 2]);
        }
    }
    int faceVertices() const { return static_cast<int>(indices.size()); }
    // Identity UV indices: one UV per face vertex.
    std::vector<int> uvIndices() const {
        std::vector<int> idx(indices.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
        return idx;
    }
    int load(applicationMesh& m) const {
        const std::vector<int> idx = uvIndices();
        // Both sets get the same data, and a failed registration returns before the mesh is set.
        for (int set = 0; set < 2; ++set)
            if (m.registerUVSet(static_cast<int>(uvs.size() / 2), uvs.data(), faceVertices(), idx.data(), 1.0) != 0)
                return -1;
        return m.setMesh(static_cast<int>(points.size() / 3), points.data(), 0, nullptr, 0, nullptr, nullptr,
                         static_cast<int>(counts.size()), nullptr, counts.data(), indices.data(), nullptr, nullptr);
    }
};
