/*
 * Forwards the island unit's requests to the scene or the object; only collider creation does work
 * of its own, allocating, constructing and linking the collider.
 */
#include "solve/islandSceneSeam.h"

#include <new>

#include "collision/CCollider.h"
#include "solve/CIsland.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "core/engineMemory.h"

CCollider* createIslandCollider(CScene* scene, CIsland* island, bool refittable) {
    void* block = engineAlloc(sizeof(CCollider), 16, "CCollider");
    // Returning before the constructor's arguments are evaluated means a failed allocation takes
    // no collider id from the scene.
    if (!block) return nullptr;
    CObject* object = island->object;
    // Constructed in place, so the memory stays the engine allocator's; an island without an
    // object passes flags 0.
    auto* collider = new (block) CCollider(scene, object, object ? object->flags : 0, scene->takeColliderId(),
                                           colliderRefitStamp(scene), &scene->worldSap());
    if (refittable) collider->flags |= COLLIDER_REFITTABLE;
    collider->island = island;
    return collider;
}

void giveUpIslandCollider(CScene* scene, CCollider* collider) { scene->giveUpCollider(collider); }

void handOverBuiltCollider(CScene* scene, CCollider* collider) { scene->addNewCollider(collider); }

// A plain sum, so different pairs can share a stamp: frame 10 with phase 1 gives 11, as does frame
// 11 with phase 0.
int32_t colliderRefitStamp(CScene* scene) { return scene->frameNumber() + scene->solverPhase(); }

void restoreParkedContacts(CScene* scene, CIsland* island) { scene->restoreIslandContacts(island); }

void releaseContactsOfTets(CScene* scene, const int32_t* tetIds, uint32_t count) {
    scene->releaseTetContacts(tetIds, count);
}

void registerIslandWithObject(CObject* object, CIsland* island, CStaticTet* const* tagged, uint32_t count) {
    if (object) object->addIsland(island, tagged, count);
}

// Skips a null object just as registration does, since such an island was never entered in a set.
void unregisterIslandFromObject(CObject* object, CIsland* island) {
    if (object) object->removeIsland(island);
}
