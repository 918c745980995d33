// Test helper: a small scene built the way a host builds one, through the public interface only:
// a fixed slab, one breakable cube resting on it and a projectile falling onto the cube. Every
// builder gives back null (or false) when the engine refused a step, so the allocation tests can
// run it under a refusing allocator.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "blockCells.h"
#include "zel.h"

namespace hostScene {

// Six times the engine's signed volume of the corners' rest positions.
inline double volume(Node* const c[4]) {
    const Vec3 &a = c[0]->GetRestPosition(), &b = c[1]->GetRestPosition(), &p = c[2]->GetRestPosition(),
               &d = c[3]->GetRestPosition();
    const double ax = p.x - a.x, ay = p.y - a.y, az = p.z - a.z;
    const double bx = b.x - a.x, by = b.y - a.y, bz = b.z - a.z;
    const double cx = d.x - a.x, cy = d.y - a.y, cz = d.z - a.z;
    return (ay * bz - az * by) * cx + (az * bx - ax * bz) * cy + (ax * by - ay * bx) * cz;
}

// An nx x ny x nz block of cells of edge `cell` from `origin`, six tetrahedra per cell around
// its main diagonal, each with positive volume. Null when the engine refused anything.
inline Object* addBlock(Scene* scene, int nx, int ny, int nz, double cell, Vec3 origin, Material* material,
                        uint32_t flags) {
    const int nodeCount = (nx + 1) * (ny + 1) * (nz + 1);
    // Room for the nodes fracture adds.
    Object* o = scene->CreateObject(4 * nodeCount, 6 * nx * ny * nz);
    if (!o) return nullptr;
    if (flags) o->SetFlags(flags);
    std::vector<Node*> nodes;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                Node* n = o->AddNode(Vec3(origin.x + i * cell, origin.y + j * cell, origin.z + k * cell));
                if (!n) return nullptr;
                nodes.push_back(n);
            }
    for (const auto& q : blockCellTets(nx, ny, nz)) {
        Node* c[4] = {nodes[size_t(q[0])], nodes[size_t(q[1])], nodes[size_t(q[2])], nodes[size_t(q[3])]};
        if (volume(c) < 0) std::swap(c[1], c[2]);
        Tet* t = o->AddTet(c);
        if (!t) return nullptr;
        if (material) t->SetMaterial(material);
    }
    return o;
}

struct Bodies {
    Object* slab = nullptr;
    Object* cube = nullptr;
    Object* projectile = nullptr;
};

// The slab's top at y = 0, a breakable 2 x 2 x 2-cell cube resting on it and a dense projectile
// just above the cube, falling fast enough to break it within a few Steps. False when the engine
// refused any part.
inline bool build(Scene* scene, Bodies* out) {
    scene->SetGravity(Vec3(0, -9.81, 0));
    Material* ground = scene->CreateMaterial();
    Material* brittle = scene->CreateMaterial();
    Material* heavy = scene->CreateMaterial();
    if (!ground || !brittle || !heavy) return false;
    brittle->SetReal(MATERIAL_DENSITY, 2000);
    brittle->SetReal(MATERIAL_YOUNGS, 2e7);
    brittle->SetReal(MATERIAL_POISSONS, 0.25);
    brittle->SetReal(MATERIAL_TOUGHNESS, 50);
    heavy->SetReal(MATERIAL_DENSITY, 10000);
    heavy->SetReal(MATERIAL_YOUNGS, 2e8);
    out->slab = addBlock(scene, 2, 1, 2, 1.0, Vec3(-1, -1, -1), ground, OBJECT_STATIC);
    out->cube = addBlock(scene, 2, 2, 2, 0.5, Vec3(-0.5, 0, -0.5), brittle, OBJECT_FRACTURE);
    out->projectile = addBlock(scene, 1, 1, 1, 0.5, Vec3(-0.25, 1.0, -0.25), heavy, 0);
    if (!out->slab || !out->cube || !out->projectile) return false;
    out->projectile->SetNodesVelocity(out->projectile->NodesBegin(), out->projectile->NodesEnd(), Vec3(0, -20, 0));
    return true;
}

// Tetrahedra whose faces fracture changed, summed over the scene's objects (and the records freed).
inline int32_t changedTets(Scene* scene) {
    int32_t total = 0;
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o) {
        int32_t n = 0;
        ChangedTetRecord* r = (*o)->GetChangedTets(&n);
        total += n;
        if (r) (*o)->FreeArray(r);
    }
    return total;
}

} // namespace hostScene
