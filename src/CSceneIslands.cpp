// The scene's side of the island bookkeeping: the solver's lifetime and the notifications
// islands send when they are made or dissolved.
#include <new>

#include "CScene.h"
#include "CSolver.h"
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
}

void CScene::invalidateSolverIslands() {
    if (solver_) solver_->invalidateIslands();
}

void CScene::islandDissolved(CIsland*) {
    if (solver_) solver_->islandRemoved();
}
