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

#include "blockMesh.h"
#include "zel.h"

// An nx x ny x nz block of cubic cells of the given size, its minimum corner at origin.
BlockMesh blockMesh(int32_t nx, int32_t ny, int32_t nz, double cellSize, const Vec3& origin);

// One object holding the block, with room for four times its nodes (every node may split a few
// times); objectFlags are set before the nodes are added. Null when the scene refused the object
// or an element.
Object* addBlock(Scene* scene, const BlockMesh& mesh, Material* material, uint32_t objectFlags);

struct PileScene {
    Material* slabMaterial = nullptr;
    Material* cubeMaterial = nullptr;       // breakable
    Material* projectileMaterial = nullptr; // dense
    Object* slab = nullptr;
    std::vector<Object*> cubes;
};

// How the pile is laid out. The defaults are the demo's pile (the benchmark steps the same one).
// Sleep goes upwards through a pile, a body resting only on something fixed or asleep, so each
// layer waits for the one below. The cubes start in contact (no drop to settle from); cubes of
// one layer stand a little apart, since a sideways contact between cubes that sag differently
// keeps both awake. Slab cells smaller than a cube keep the overlap normals under a cube from
// tilting at the slab's inner faces, which kept cubes jittering for seconds. How soon the pile
// sleeps depends on these numbers more than one would like: see the issue notes.
struct PileShape {
    double blockEdge = 2.0; // edge of one cube, units
    int32_t cells = 4;      // cells along a cube's edge (six tetrahedra each)
    // Layers from the bottom up, each as {cubes along x, cubes along z}, centred on the slab.
    std::vector<std::array<int32_t, 2>> layers = {{3, 3}, {3, 3}, {3, 3}};
    double gap = 0.03;           // horizontal gap between neighbouring cubes, units
    double lift = 0.0;           // gap under each layer at the start, units
    double slabHalfWidth = 12.0; // wide enough that nothing knocked off the pile leaves it, units
    double slabCell = 1.0;       // edge of the slab's cells, units
};

// The projectile: a cube of 2 x 2 x 2 cells fired at the start of frame `frame`.
struct PileShot {
    int32_t frame = 36; // 1.5 s at 24 frames per second: the pile is asleep by then
    double edge = 1.0;  // units
    Vec3 centre;        // units
    Vec3 velocity;      // units/s
};

int32_t cubeCount(const PileShape& shape);

// A fixed slab (top at y = 0) and the shape's breakable cubes of cells x cells x cells cells,
// each layer `lift` above the one below.
PileScene buildPile(Scene* scene, const PileShape& shape = PileShape());

// The demo's shot at the pile: fired down onto the middle of one cube of the top layer, so that
// cube breaks while the cubes below, anchored to the slab, stay asleep.
PileShot pileShot(const PileShape& shape = PileShape());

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
