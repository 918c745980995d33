// The scene's side of the island bookkeeping: the solver's lifetime, the notifications islands
// send when they are made or dissolved, and the collider hand-over lists of the collision pass.
#include <new>

#include "CCollider.h"
#include "CIsland.h"
#include "CScene.h"
#include "CSolver.h"
#include "CZEL.h"
#include "engineMemory.h"

bool CScene::createSolver() {
    void* block = engineAlloc(sizeof(CSolver), 16, "CSolver");
    if (!block) return false;
    solver_ = new (block) CSolver(this);
    return true;
}

void CScene::destroySolver() {
    delete solver_;
    solver_ = nullptr;
    destroyReleasedColliders();
    builtColliders_.clearAndFree();
    releasedColliders_.clearAndFree();
}

void CScene::invalidateSolverIslands() {
    if (solver_) solver_->invalidateIslands();
}

void CScene::islandDissolved(CIsland*) {
    if (solver_) solver_->islandRemoved();
}

void CScene::addBuiltCollider(CCollider* collider) {
    if (collider && !builtColliders_.pushBack(collider)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
}

void CScene::releaseCollider(CCollider* collider) {
    if (!collider) return;
    collider->flags |= COLLIDER_RELEASED;
    collider->island = nullptr;
    // A released collider must not be handed to the collision pass as new.
    builtColliders_.removeIf([collider](CCollider* c) { return c == collider; });
    if (!releasedColliders_.pushBack(collider)) {
        // No room to defer: nothing else can use it now that its island let go of it.
        collider->~CCollider();
        engineFree(collider);
    }
}

void CScene::destroyReleasedColliders() {
    for (CCollider* c : releasedColliders_) {
        c->~CCollider();
        engineFree(c);
    }
    releasedColliders_.clear();
}
