// Scene services the island unit calls that belong to the contact registry and the collision
// pass. Each function is the one place where the island unit reaches them, so that the island
// unit builds and is tested on its own while those land: until then a collider has no world
// broad-phase box (id 0) and is destroyed at once when given up, and the contact calls do
// nothing.
//
// Ownership: createIslandCollider hands out a collider ("CCollider", alignment 16) that the
// island owns until it gives it up through giveUpIslandCollider.
// Threads: stepping thread only. Never call these from the parallel island initialisation: the
// world broad phase and the contact registry are not locked.
#pragma once

#include <cstdint>

class CCollider;
class CIsland;
class CObject;
class CScene;
class CStaticTet;

// A collider for island's object, pointing back to island; null when it cannot be allocated.
CCollider* createIslandCollider(CScene* scene, CIsland* island, bool refittable);
// Deferred release: the collider is no longer the island's; the collision pass destroys it.
void giveUpIslandCollider(CScene* scene, CCollider* collider);
// A collider built or rebuilt this step, for the collision pass to box.
void handOverBuiltCollider(CScene* scene, CCollider* collider);
// The collider refit stamp: the scene's step count plus its solver phase.
int32_t colliderRefitStamp(CScene* scene);
// The contacts parked under a dissolving island go back to the contact table.
void restoreParkedContacts(CScene* scene, CIsland* island);
// The contacts of a batch of tetrahedra that lost their islands are released.
void releaseContactsOfTets(CScene* scene, const int32_t* tetIds, uint32_t count);
// The object's island set.
void registerIslandWithObject(CObject* object, CIsland* island, CStaticTet* const* tagged, uint32_t count);
void unregisterIslandFromObject(CObject* object, CIsland* island);
