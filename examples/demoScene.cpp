#include "demoScene.h"

#include <algorithm>
#include <cmath>
#include <utility>

BlockMesh blockMesh(int32_t nx, int32_t ny, int32_t nz, double cellSize, const Vec3& origin) {
    return blockMeshOf(nx, ny, nz, [&](int32_t i, int32_t j, int32_t k) {
        return Vec3(origin.x + i * cellSize, origin.y + j * cellSize, origin.z + k * cellSize);
    });
}

Object* addBlock(Scene* scene, const BlockMesh& mesh, Material* material, uint32_t objectFlags) {
    return addBlock(scene, mesh, material, objectFlags, static_cast<int32_t>(mesh.nodes.size() * 4));
}

int32_t cubeCount(const PileShape& shape) {
    int32_t n = 0;
    for (const auto& layer : shape.layers) n += layer[0] * layer[1];
    return n;
}

PileScene buildPile(Scene* scene, const PileShape& shape) {
    PileScene s;
    s.slabMaterial = scene->CreateMaterial();
    s.cubeMaterial = scene->CreateMaterial();
    s.projectileMaterial = scene->CreateMaterial();
    if (!s.slabMaterial || !s.cubeMaterial || !s.projectileMaterial) return s;
    s.slabMaterial->SetName("slab");
    s.slabMaterial->SetReal(MATERIAL_FRICTION, 0.8);
    // Concrete-like blocks, scaled down in stiffness so the implicit step stays well conditioned.
    s.cubeMaterial->SetName("block");
    s.cubeMaterial->SetReal(MATERIAL_DENSITY, 2000);
    s.cubeMaterial->SetReal(MATERIAL_YOUNGS, 2e7);
    s.cubeMaterial->SetReal(MATERIAL_POISSONS, 0.25);
    // Stiffness-proportional damping of 0.1 s: the blocks' own vibrations, and the small rattles
    // of broken pieces lying in a crack or under the projectile, die out, so the pile comes to rest
    // and sleeps again soon after a shot. The blocks are far softer than concrete, so their
    // vibrations are slow, and heavy damping stands in for what real blocks lose in their cracks.
    // Less damping left more of the range's shots awake; more left the default shot awake longer
    // (docs/demoPile.md).
    s.cubeMaterial->SetReal(MATERIAL_YOUNGS_DAMP, 2e6);
    // Toughness 1.5e3 Pa: the cube the shot hits splits deep enough for a piece to come off it.
    // At 2e3 the shot only cracked the cube's top (11 splits, no fragment): the split budget of a
    // Step went first to nodes of the hit face whose fracture plane runs along the face. At 1e3
    // the settling pile itself cracked (6 splits before the shot), and 500 broke more off, whose
    // pieces then stayed awake for seconds in the cracks.
    s.cubeMaterial->SetReal(MATERIAL_TOUGHNESS, 1.5e3);
    // Rough faces: a fragment lying in a crack of its cube slides down a 45-degree face unless
    // friction holds it there (tan 45 = 1), and a sliding fragment never sleeps.
    s.cubeMaterial->SetReal(MATERIAL_FRICTION, 1.0);
    s.projectileMaterial->SetName("projectile");
    s.projectileMaterial->SetReal(MATERIAL_DENSITY, 10000);
    s.projectileMaterial->SetReal(MATERIAL_YOUNGS, 2e8);
    s.projectileMaterial->SetReal(MATERIAL_POISSONS, 0.3);
    s.projectileMaterial->SetReal(MATERIAL_YOUNGS_DAMP, 2e5);
    // A heavy steel-like slug on concrete-like blocks and slab: friction 0.8. A fast shot glancing
    // off the pile tumbles away over the slab, hopping from edge to edge, longer with less
    // friction; of the frictions tried, 0.8 let the shot range sleep soonest, plain and with the
    // shot speeds changed in their 8th digit (docs/demoPile.md).
    s.projectileMaterial->SetReal(MATERIAL_FRICTION, 0.8);

    const int32_t slabCells = std::max(4, static_cast<int32_t>(std::lround(2 * shape.slabHalfWidth / shape.slabCell)));
    s.slab = buildSlab(scene, s.slabMaterial, shape.slabHalfWidth, slabCells);

    const double cell = shape.blockEdge / shape.cells;
    const double pitch = shape.blockEdge + shape.gap;
    double bottom = shape.lift;
    for (const auto& layer : shape.layers) {
        for (int32_t z = 0; z < layer[1]; ++z)
            for (int32_t x = 0; x < layer[0]; ++x) {
                const Vec3 origin((x - 0.5 * layer[0]) * pitch + 0.5 * shape.gap, bottom,
                                  (z - 0.5 * layer[1]) * pitch + 0.5 * shape.gap);
                const BlockMesh cube = blockMesh(shape.cells, shape.cells, shape.cells, cell, origin);
                if (Object* o = addBlock(scene, cube, s.cubeMaterial, OBJECT_FRACTURE)) s.cubes.push_back(o);
            }
        bottom += shape.blockEdge + shape.lift;
    }
    return s;
}

PileShot pileShot(const PileShape& shape) {
    PileShot shot;
    const double pitch = shape.blockEdge + shape.gap;
    const double top = shape.layers.size() * (shape.blockEdge + shape.lift);
    // Above the middle of the top layer's cube at the centre (or next to it: an even layer has
    // a joint there), fired down at 14.5 units/s: with the blocks' toughness it breaks pieces
    // off the cube's top, where a slower shot only cracks it. The shots around it crack the cube,
    // and most break a piece off and sleep again soon (docs/demoPile.md). How many pieces, and
    // whether one of them ends up creeping in a
    // crack or under the projectile and keeps the scene awake, changes with every detail of
    // the shot.
    const auto& layer = shape.layers.back();
    const double x = layer[0] % 2 ? 0.0 : 0.5 * pitch;
    const double z = layer[1] % 2 ? 0.0 : 0.5 * pitch;
    shot.centre = Vec3(x, top + shot.edge, z);
    shot.velocity = Vec3(0, -14.5, 0);
    return shot;
}

Object* fireProjectile(Scene* scene, Material* material, const Vec3& centre, double edge, const Vec3& velocity) {
    const BlockMesh m =
        blockMesh(2, 2, 2, edge / 2, Vec3(centre.x - edge / 2, centre.y - edge / 2, centre.z - edge / 2));
    Object* o = addBlock(scene, m, material, 0);
    if (o) o->SetNodesVelocity(o->NodesBegin(), o->NodesEnd(), velocity);
    return o;
}

Object* buildSlab(Scene* scene, Material* material, double halfWidth, int32_t cells) {
    const double cell = 2 * halfWidth / cells;
    const BlockMesh slab = blockMesh(cells, 1, cells, cell, Vec3(-halfWidth, -cell, -halfWidth));
    return addBlock(scene, slab, material, OBJECT_STATIC);
}

Object* buildRestingBody(Scene* scene, Material* material, int32_t tets, double cell) {
    const int32_t side = std::max(1, static_cast<int32_t>(std::lround(std::cbrt(tets / 6.0))));
    const int32_t height = std::max(1, static_cast<int32_t>(std::lround(tets / (6.0 * side * side))));
    const double half = side * cell / 2;
    const BlockMesh m = blockMesh(side, height, side, cell, Vec3(-half, 0.001 * cell, -half));
    return addBlock(scene, m, material, 0);
}

std::vector<Object*> buildSeparateBodies(Scene* scene, Material* material, int32_t count, double edge, double height) {
    std::vector<Object*> out;
    const int32_t perRow = std::max(1, static_cast<int32_t>(std::ceil(std::sqrt(double(count)))));
    const double pitch = 3 * edge;
    const double start = -pitch * (perRow - 1) / 2;
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 origin(start + (i % perRow) * pitch - edge / 2, height, start + (i / perRow) * pitch - edge / 2);
        if (Object* o = addBlock(scene, blockMesh(2, 2, 2, edge / 2, origin), material, 0)) out.push_back(o);
    }
    return out;
}
