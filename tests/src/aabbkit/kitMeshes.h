// Deformed torus meshes in the engine's collider layout (64-byte triangle records, 16-byte
// single-precision vertices) for the collision kit's tests and benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "aabbkit/MeshView.h"

struct KitTriangle {
    uint32_t vertexIndex[3];
    unsigned char rest[52];
};
static_assert(sizeof(KitTriangle) == 64);

struct KitVertex {
    float p[3];
    float spare;
};
static_assert(sizeof(KitVertex) == 16);

struct KitMesh {
    std::vector<KitTriangle> triangles;
    std::vector<KitVertex> vertices;
};

// nu x nv quads, two triangles each, around a torus of radii R and r centred at (cx, cy, cz),
// with a wobble of the given amplitude and phase.
inline KitMesh torusMesh(int nu, int nv, float R, float r, float cx, float cy, float cz, float wobble, float phase) {
    KitMesh m;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
            const double rr = r * (1 + wobble * std::sin(3 * u + 5 * v + phase));
            KitVertex kv{};
            kv.p[0] = float(cx + (R + rr * std::cos(v)) * std::cos(u));
            kv.p[1] = float(cy + (R + rr * std::cos(v)) * std::sin(u));
            kv.p[2] = float(cz + rr * std::sin(v));
            m.vertices.push_back(kv);
        }
    auto at = [nu, nv](int i, int j) { return uint32_t(((i + nu) % nu) * nv + (j + nv) % nv); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            KitTriangle a{}, b{};
            a.vertexIndex[0] = at(i, j);
            a.vertexIndex[1] = at(i + 1, j);
            a.vertexIndex[2] = at(i + 1, j + 1);
            b.vertexIndex[0] = at(i, j);
            b.vertexIndex[1] = at(i + 1, j + 1);
            b.vertexIndex[2] = at(i, j + 1);
            m.triangles.push_back(a);
            m.triangles.push_back(b);
        }
    return m;
}

// The kit's view of a mesh in this layout.
inline aabbkit::MeshView viewOf(const KitMesh& m) {
    aabbkit::MeshView v;
    v.setPointers(m.triangles.data(), m.vertices.data());
    v.setStrides(64, 16);
    v.setCounts(uint32_t(m.triangles.size()), uint32_t(m.vertices.size()));
    return v;
}
