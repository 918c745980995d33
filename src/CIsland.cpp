/*
 * Gives an island its identity, the locks shared by all islands, and access to its nodes and
 * tetrahedra. A new island takes its object from the seed node and its number from the scene.
 * Callers then walk the members through begin and end pointers, or ask for the box around the node
 * positions.
 */
#include "CIsland.h"

#include <cfloat>

#include "CCollider.h"
#include "CNode.h"
#include "CObject.h"
#include "CScene.h"
#include "CSolver.h"
#include "CTet.h"
#include "engineMemory.h"

// Built on the first call; C++ runs that construction once even when several threads arrive
// together.
CriticalSection& islandPairLock() {
    static CriticalSection lock;
    return lock;
}
CriticalSection& islandRegistrationLock() {
    static CriticalSection lock;
    return lock;
}
CriticalSection& islandRebuildLock() {
    static CriticalSection lock;
    return lock;
}

// A null seed leaves object null, while sceneIn is dereferenced and must be valid.
CIsland::CIsland(CScene* sceneIn, CStaticNode* seed) : object(seed ? seed->object : nullptr) {
    scene = sceneIn;
    id = sceneIn->takeIslandId();
    meshNumber = id;
}

CIsland::~CIsland() {
    surfaceNodes.clearAndFree();
    tets.clearAndFree();
}

void CIsland::operator delete(void* p) { engineFree(p); }

Object* CIsland::GetObject() { return object; }

void CIsland::GetBounds(Vec3* minimum, Vec3* maximum) {
    // Inverted limits let the first node replace both: x values 2 and -1 give lo.x -1 and hi.x 2.
    // Without nodes the box stays inverted.
    Vec3 lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (CStaticNode** n = nodesBegin(); n != nodesEnd(); ++n) {
        const Vec3& p = (*n)->position;
        lo = Vec3(p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z);
        hi = Vec3(p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z);
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
}

// Reinterprets the pointer array without adjusting its elements, so Node must stay at offset zero
// inside CStaticNode.
Node** CIsland::NodesBegin() { return reinterpret_cast<Node**>(nodes); }
Node** CIsland::NodesEnd() { return reinterpret_cast<Node**>(nodesEnd()); }
Tet** CIsland::TetsBegin() { return reinterpret_cast<Tet**>(tets.begin()); }
Tet** CIsland::TetsEnd() { return reinterpret_cast<Tet**>(tets.end()); }

bool CIsland::initialize(CStaticNode*, CStaticTet* const*, uint32_t) { return true; }
void CIsland::dissolve() {}
void CIsland::freeze() {}
void CIsland::invalidateCollider() {}
void CIsland::translate(const Vec3&) {}
void CIsland::updateStiffnessMeasure() {}
bool CIsland::buildCollider(bool) { return false; }
void CIsland::refitCollider() {}
void CIsland::dropColliderForRebuild() {}
bool CIsland::addTet(CStaticTet*) { return false; }
void CIsland::releaseCollider() {}

void islandInitialize(CIsland* island, CStaticNode* firstNode, CStaticTet* const* staticTets, uint32_t staticTetCount,
                      bool) {
    island->initialize(firstNode, staticTets, staticTetCount);
}
