// Procedural bodies of the engine demo and the engine step benchmark: conforming blocks of
// cubic cells (six tetrahedra per cell), a fixed slab, a pile of breakable cubes and a heavy
// projectile, built through the engine's public interfaces the way a host would.
//
// Ownership: the engine scene owns every object made here; the returned pointers stay valid until
// the scene destroys the object. Threads: the host's stepping thread, between Steps.
// The world is y-up like the host application: gravity (0, -9.81, 0), the slab's top at y = 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zel.h"

// An nx x ny x nz block of cells of the given size, its minimum corner at origin.
struct BlockMesh {
    std::vector<Vec3> nodes;
    std::vector<std::array<int32_t, 4>> tets;   // node indices, positive engine volume
};
BlockMesh blockMesh(int32_t nx, int32_t ny, int32_t nz, double cellSize, const Vec3& origin);

// One object holding the block; objectFlags are set before the nodes are added. Null when the
// scene refused the object or an element.
Object* addBlock(Scene* scene, const BlockMesh& mesh, Material* material, uint32_t objectFlags);

struct PileScene {
    Material* slabMaterial = nullptr;
    Material* cubeMaterial = nullptr;       // breakable
    Material* projectileMaterial = nullptr; // dense
    Object* slab = nullptr;
    std::vector<Object*> cubes;
};

// A fixed slab (top at y = 0) and side x side x side breakable cubes of cells x cells x cells
// cells of edge `edge`, stacked with a small gap so the pile starts apart and settles.
PileScene buildPile(Scene* scene, int32_t side, int32_t cells, double edge);

// A fixed slab of the given half width, its top at y = 0 (the benchmark scenes' ground), made of
// cells x 1 x cells cubic cells.
Object* buildSlab(Scene* scene, Material* material, double halfWidth, int32_t cells = 4);

// One block of about `tets` tetrahedra (cells of edge `cell`, as square in plan as the count
// allows) resting on the slab's top.
Object* buildRestingBody(Scene* scene, Material* material, int32_t tets, double cell);

// `count` cubes of 2 x 2 x 2 cells of edge `edge` on a square grid at height `height`, far enough
// apart never to touch each other.
std::vector<Object*> buildSeparateBodies(Scene* scene, Material* material, int32_t count, double edge, double height);

// A heavy cube of 2 x 2 x 2 cells of edge `edge` centred at `centre`, every node moving with
// `velocity`.
Object* fireProjectile(Scene* scene, Material* material, const Vec3& centre, double edge, const Vec3& velocity);
