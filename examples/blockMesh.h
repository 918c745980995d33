// Conforming blocks of box cells, six tetrahedra a cell, and the object that holds one: the bodies
// of the engine demo and of the engine scenes benchmark, built through the engine's public
// interface the way a host would.
//
// Ownership: a BlockMesh is a plain value; the engine scene owns the object addBlock makes.
// Threads: the host's stepping thread, between Steps.
// Header-only, so that bench/compareCommits can put it beside an older tree's demo when it builds
// the working tree's scene program there.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "zel.h"

struct BlockMesh {
    std::vector<Vec3> nodes;
    std::vector<std::array<int32_t, 4>> tets; // node indices, positive engine volume
};

// Whether corners x0..x3 are mirrored against the engine's corner order, which wants
// (x2 - x0) x (x1 - x0) . (x3 - x0) > 0.
inline bool mirroredTet(const Vec3& x0, const Vec3& x1, const Vec3& x2, const Vec3& x3) {
    const Vec3 a(x2.x - x0.x, x2.y - x0.y, x2.z - x0.z), b(x1.x - x0.x, x1.y - x0.y, x1.z - x0.z);
    const Vec3 c(x3.x - x0.x, x3.y - x0.y, x3.z - x0.z);
    const Vec3 n(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return n.x * c.x + n.y * c.y + n.z * c.z < 0;
}

// An nx x ny x nz block of cells whose grid point (i, j, k) lies at nodeAt(i, j, k); nodes are
// numbered x fastest, then y, then z. Each cell is split into the six tetrahedra around its main
// diagonal (paths from corner (0,0,0) to (1,1,1) raising one axis at a time), so neighbouring
// cells share their split faces; every tetrahedron has the engine's positive orientation.
template <class NodeAt>
BlockMesh blockMeshOf(int32_t nx, int32_t ny, int32_t nz, NodeAt nodeAt) {
    constexpr int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    BlockMesh m;
    auto index = [&](int32_t i, int32_t j, int32_t k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
    for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j <= ny; ++j)
            for (int32_t i = 0; i <= nx; ++i) m.nodes.push_back(nodeAt(i, j, k));
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i)
                for (const auto& path : kPaths) {
                    int32_t p[3] = {i, j, k};
                    std::array<int32_t, 4> t;
                    t[0] = index(p[0], p[1], p[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++p[path[s]];
                        t[s + 1] = index(p[0], p[1], p[2]);
                    }
                    if (mirroredTet(m.nodes[t[0]], m.nodes[t[1]], m.nodes[t[2]], m.nodes[t[3]])) std::swap(t[1], t[2]);
                    m.tets.push_back(t);
                }
    return m;
}

// One object holding the block, with room for nodeCapacity nodes (at least the mesh's; fracture
// adds nodes); objectFlags are set before the nodes are added, the material (when not null) on
// every tetrahedron. Null when the scene refused the object or an element.
inline Object* addBlock(Scene* scene, const BlockMesh& mesh, Material* material, uint32_t objectFlags,
                        int32_t nodeCapacity) {
    Object* o = scene->CreateObject(nodeCapacity, static_cast<int32_t>(mesh.tets.size()));
    if (!o) return nullptr;
    if (objectFlags) o->SetFlags(objectFlags);
    std::vector<Node*> nodes;
    nodes.reserve(mesh.nodes.size());
    for (const Vec3& p : mesh.nodes) {
        Node* n = o->AddNode(p);
        if (!n) return nullptr;
        nodes.push_back(n);
    }
    for (const auto& t : mesh.tets) {
        Node* corners[4] = {nodes[t[0]], nodes[t[1]], nodes[t[2]], nodes[t[3]]};
        Tet* tet = o->AddTet(corners);
        if (!tet) return nullptr;
        if (material) tet->SetMaterial(material);
    }
    return o;
}
