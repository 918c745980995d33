// Procedural dynamic meshes for the fracture tests and benchmark: a jittered block of unit
// cells and a ball whose centre node is a corner of every tetrahedron. Every tetrahedron has a
// positive volume, its mass on its corners and its id as user data.
#pragma once

#define _USE_MATH_DEFINES
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "scene/CMaterial.h"
#include "blockCells.h"
#include "scene/CTet.h"
#include "scene/tetModel.h"
#include "zel.h"

// Corners i, j, k, l of `n`, with corners 1 and 2 swapped when that makes the volume positive.
inline Tet* addPositiveTet(Object* o, const std::vector<Node*>& n, int i, int j, int k, int l) {
    Node* c[4] = {n[i], n[j], n[k], n[l]};
    if (tetSignedVolume(c[0]->GetRestPosition(), c[1]->GetRestPosition(), c[2]->GetRestPosition(),
                        c[3]->GetRestPosition()) < 0)
        std::swap(c[1], c[2]);
    return o->AddTet(c);
}

// Every tetrahedron's density x rest volume onto its corners, as the island set-up does.
inline void placeTetMass(Object* o) {
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) {
        auto* tet = static_cast<CTet*>(*t);
        tet->computeRestInverse();
        tet->mass = tet->material->density * tet->restVolume;
        tet->addMassToNodes();
        tet->SetUserData(static_cast<uint64_t>(tet->id));
    }
}

// nx x ny x nz unit cells, six tetrahedra per cell around the cell diagonal (conforming), node
// positions jittered by up to `jitter`; spareNodes node slots are left for duplicates. Without
// `placeMass` the masses are left to the island set-up of a real step.
inline Object* fractureBlock(Scene* scene, int nx, int ny, int nz, double jitter, int spareNodes, uint32_t seed,
                             bool placeMass = true) {
    const int nodeCount = (nx + 1) * (ny + 1) * (nz + 1);
    Object* o = scene->CreateObject(nodeCount + spareNodes, 6 * nx * ny * nz);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> wobble(-jitter, jitter);
    std::vector<Node*> nodes;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                nodes.push_back(o->AddNode(Vec3(i + wobble(rng), j + wobble(rng), k + wobble(rng))));
    for (const auto& q : blockCellTets(nx, ny, nz)) addPositiveTet(o, nodes, q[0], q[1], q[2], q[3]);
    if (placeMass) placeTetMass(o);
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) (*t)->SetUserData(static_cast<uint64_t>((*t)->GetId()));
    return o;
}

// One centre node (the object's first) and a latitude-longitude sphere of 2 x lon x (lat - 1)
// triangles, one tetrahedron per triangle: the centre has that many incident tetrahedra, all
// face-connected around it. Room is left for every node to be duplicated once.
inline Object* fractureBall(Scene* scene, int lon, int lat) {
    Object* o = scene->CreateObject(2 * (lon * (lat - 1) + 3), 2 * lon * (lat - 1));
    std::vector<Node*> n;
    n.push_back(o->AddNode(Vec3(0, 0, 0)));
    n.push_back(o->AddNode(Vec3(0, 0, 1)));
    for (int i = 1; i < lat; ++i)
        for (int j = 0; j < lon; ++j) {
            const double th = M_PI * i / lat, ph = 2 * M_PI * (j + 0.5 * (i % 2)) / lon;
            n.push_back(o->AddNode(Vec3(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th))));
        }
    n.push_back(o->AddNode(Vec3(0, 0, -1)));
    const int south = static_cast<int>(n.size()) - 1;
    auto ring = [&](int i, int j) { return 2 + (i - 1) * lon + ((j % lon) + lon) % lon; };
    for (int j = 0; j < lon; ++j) {
        addPositiveTet(o, n, 0, 1, ring(1, j), ring(1, j + 1));
        addPositiveTet(o, n, 0, south, ring(lat - 1, j), ring(lat - 1, j + 1));
    }
    for (int i = 1; i < lat - 1; ++i)
        for (int j = 0; j < lon; ++j) {
            // Odd rings are turned half a step, so the band's triangles alternate.
            const int shift = i % 2;
            addPositiveTet(o, n, 0, ring(i, j), ring(i, j + 1), ring(i + 1, j + 1 - shift));
            addPositiveTet(o, n, 0, ring(i + 1, j - shift), ring(i + 1, j + 1 - shift), ring(i, j));
        }
    placeTetMass(o);
    return o;
}
