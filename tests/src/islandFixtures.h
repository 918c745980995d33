// Test helpers for the island unit: block meshes of unit cells, a host-style worker pool, the
// island pass the step runs (neighbour fixing, pre-step, mesh numbers), and a consistency check
// of the node/tetrahedron/island links.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "solve/CIsland.h"
#include "blockCells.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "taskPools.h"
#include "scene/tetModel.h"

// The host's worker pool for island tests: the shared test pools in the given order.
inline void installTaskPool(ZEL* zel, int32_t threads, taskPools::Mode mode) {
    taskPools::mode() = mode;
    zel->SetNumThreads(threads);
    zel->SetNewGroupCallback(taskPools::newGroup);
    zel->SetRunTaskCallback(taskPools::runTask);
    zel->SetWaitGroupCallback(taskPools::waitGroup);
}
inline void uninstallTaskPool(ZEL* zel) {
    zel->SetNumThreads(1);
    zel->SetNewGroupCallback(nullptr);
    zel->SetRunTaskCallback(nullptr);
    zel->SetWaitGroupCallback(nullptr);
    taskPools::mode() = taskPools::Mode::Inline;
}

struct Block {
    Object* object = nullptr;
    std::vector<Node*> nodes; // (i, j, k) at i + (nx + 1) (j + (ny + 1) k)
    std::vector<Tet*> tets;
};

// nx x ny x nz cells of edge `cell` (unit cells by default) from origin, six tetrahedra per cell
// around the main diagonal. part(i, j, k) gives a node's partition number (-1 when none is given).
template <class PartOf>
Block buildBlock(Scene* scene, int nx, int ny, int nz, Vec3 origin, bool isStatic, PartOf part, double cell = 1.0) {
    Block b;
    const int vx = nx + 1, vy = ny + 1, vz = nz + 1;
    // One spare node and tetrahedron, for tests that extend a block.
    b.object = scene->CreateObject(vx * vy * vz + 1, 6 * nx * ny * nz + 1);
    if (isStatic) b.object->SetFlags(OBJECT_STATIC);
    for (int k = 0; k < vz; ++k)
        for (int j = 0; j < vy; ++j)
            for (int i = 0; i < vx; ++i) {
                Node* n = b.object->AddNode(Vec3(origin.x + i * cell, origin.y + j * cell, origin.z + k * cell));
                static_cast<CStaticNode*>(n)->partNumber = int16_t(part(i, j, k));
                b.nodes.push_back(n);
            }
    for (const auto& q : blockCellTets(nx, ny, nz)) {
        Node* c[4] = {b.nodes[size_t(q[0])], b.nodes[size_t(q[1])], b.nodes[size_t(q[2])], b.nodes[size_t(q[3])]};
        if (tetSignedVolume(c[0]->GetRestPosition(), c[1]->GetRestPosition(), c[2]->GetRestPosition(),
                            c[3]->GetRestPosition()) < 0)
            std::swap(c[1], c[2]);
        b.tets.push_back(b.object->AddTet(c));
    }
    return b;
}

inline Block buildBlock(Scene* scene, int nx, int ny, int nz, Vec3 origin, bool isStatic = false) {
    return buildBlock(scene, nx, ny, nz, origin, isStatic, [](int, int, int) { return -1; });
}

// What the step does before the collision pass, minus deferred deletion: neighbour lists, the
// solver's pre-step and the mesh numbers, with the scene's pool set up as the step would.
inline void runIslandPass(CScene* scene) {
    scene->fixNeighbors();
    scene->solver()->resetTempMemory(nullptr, 0);
    scene->solver()->preStep();
    scene->solver()->computeMeshNumbers();
    scene->solver()->resetTempMemory(nullptr, 0);
}

// Every live node and tetrahedron of the scene either has no island or one that is live and
// lists it; no tetrahedron keeps the gathered mark; no node keeps a link.
inline void expectConsistent(CScene* scene) {
    for (CIsland* island : scene->solver()->islands) {
        ASSERT_NE(island, nullptr);
        if (island->flags & ISLAND_DEAD) continue;
        for (CStaticNode** p = island->nodesBegin(); p != island->nodesEnd(); ++p) EXPECT_EQ((*p)->island, island);
        for (CStaticTet* t : island->tets) EXPECT_EQ(t->island, island);
    }
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o) {
        auto* object = static_cast<CObject*>(*o);
        for (CStaticNode* n : object->nodes) {
            EXPECT_EQ(n->link, nullptr);
            EXPECT_EQ(n->flags & kNodeMarkMask, 0u);
            if (!n->island) continue;
            EXPECT_FALSE(n->island->flags & ISLAND_DEAD) << "node " << n->id;
            bool listed = false;
            for (CStaticNode** p = n->island->nodesBegin(); p != n->island->nodesEnd(); ++p) listed |= *p == n;
            EXPECT_TRUE(listed) << "node " << n->id;
        }
        for (CStaticTet* t : object->tets) {
            EXPECT_EQ(t->flags & kTetVisited, 0u) << "tet " << t->id;
            if (!t->island) continue;
            EXPECT_FALSE(t->island->flags & ISLAND_DEAD) << "tet " << t->id;
        }
    }
}

// Sum of the tetrahedra of active islands not queued for rebuild.
inline int32_t activeTets(CScene* scene) {
    int32_t n = 0;
    for (CIsland* island : scene->solver()->islands)
        if (island && island->isActive() && !(island->flags & (ISLAND_QUEUED | ISLAND_DEAD)))
            n += int32_t(island->tets.size());
    return n;
}
