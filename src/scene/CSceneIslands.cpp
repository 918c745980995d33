// The scene's side of the island bookkeeping: the solver's lifetime and the notifications
// islands send when they are made or dissolved.
#include <new>

#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "core/engineMemory.h"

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

int32_t CScene::GetNumIslands() { return solver_ ? static_cast<int32_t>(solver_->islands.size()) : 0; }

// Island is CIsland's first (primary) base, so a CIsland pointer and its Island pointer hold the
// same address and the solver's list can be handed out as it is, without a copy.
Island** CScene::IslandsBegin() { return solver_ ? reinterpret_cast<Island**>(solver_->islands.begin()) : nullptr; }

Island** CScene::IslandsEnd() { return solver_ ? reinterpret_cast<Island**>(solver_->islands.end()) : nullptr; }
