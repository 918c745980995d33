// A block of cubic-cell tetrahedra placed through the public interfaces, for the test scenes
// that build bodies of such blocks (contact scenes, impacts), and the materials they are made of.
// The scene owns what it returns.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "blockCells.h"
#include "islandFixtures.h"
#include "zel.h"

// A block of nx x ny x nz cells, node (i, j, k) at place(i, j, k), without the cells (i, j, k)
// `hollow` marks: the nodes of the whole grid, six tetrahedra per kept cell, each turned to
// positive volume. The object has room for `spareNodes` more nodes (those splits make).
template <class Place, class Hollow>
Object* placedBlock(Scene* scene, int32_t nx, int32_t ny, int32_t nz, bool isStatic, Place place, Hollow hollow,
                    int32_t spareNodes = 0) {
    Object* object = scene->CreateObject((nx + 1) * (ny + 1) * (nz + 1) + spareNodes, 6 * nx * ny * nz);
    if (!object) return nullptr;
    if (isStatic) object->SetFlags(OBJECT_STATIC);
    std::vector<Node*> nodes;
    for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j <= ny; ++j)
            for (int32_t i = 0; i <= nx; ++i) nodes.push_back(object->AddNode(place(i, j, k)));
    const auto tets = blockCellTets(nx, ny, nz);
    for (size_t t = 0; t < tets.size(); ++t) {
        const int32_t c = int32_t(t / 6);
        if (hollow(c % nx, (c / nx) % ny, c / (nx * ny))) continue;
        Node* q[4] = {nodes[size_t(tets[t][0])], nodes[size_t(tets[t][1])], nodes[size_t(tets[t][2])],
                      nodes[size_t(tets[t][3])]};
        if (tetSignedVolume(q[0]->GetRestPosition(), q[1]->GetRestPosition(), q[2]->GetRestPosition(),
                            q[3]->GetRestPosition()) < 0)
            std::swap(q[1], q[2]);
        if (!object->AddTet(q)) return nullptr;
    }
    return object;
}

// The values a scene's block material is given through the public interface.
struct BlockMaterial {
    double density;    // mass per unit volume
    double youngs;     // Young's modulus
    double poissons;   // Poisson's ratio
    double youngsDamp; // stiffness-proportional damping: youngsDamp / youngs is its time, s
    double friction;   // Coulomb coefficient
};

inline void setMaterial(Material* m, const BlockMaterial& v) {
    m->SetReal(MATERIAL_DENSITY, v.density);
    m->SetReal(MATERIAL_YOUNGS, v.youngs);
    m->SetReal(MATERIAL_POISSONS, v.poissons);
    m->SetReal(MATERIAL_YOUNGS_DAMP, v.youngsDamp);
    m->SetReal(MATERIAL_FRICTION, v.friction);
}

// A new material of the scene with the values v.
inline Material* newMaterial(Scene* scene, const BlockMaterial& v) {
    Material* m = scene->CreateMaterial();
    setMaterial(m, v);
    return m;
}

// Every tetrahedron of o made of m.
inline void setObjectMaterial(Object* o, Material* m) {
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) (*t)->SetMaterial(m);
}
