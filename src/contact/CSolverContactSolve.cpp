// The solve of one contact island: serially by the thread that took it, or by its owner thread
// posting the inner loops on its slot for the other threads to help with (the fill and the
// post-solve pass always, the iteration only for systems above kSerialSolveRows rows).
#include "contact/CContactIsland.h"
#include "solve/CIsland.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "solve/coarseSpace.h"
#include "solve/islandPasses.h"
#include "solve/islandSystem.h"
#include "solve/parallelSolve.h"

namespace {

// The contact island's system with its rows filled (serially, or shared through the slot);
// null when no temp block could be had, which leaves the contact island unsolved this sub-step.
// A shared fill whose iteration is shared by runs of rows (sharedSolveRowSplit) gives each
// thread the rows its run holds: the thread then finds them in its own cache when the iteration
// starts. Filled by equal parts of the dispatch's threads instead, the parts whose rows another
// thread's run then read took longer to fill (docs/solver.md). `runs`
// receives the runs' plan for the solve (ReductionRuns).
// When the runs leave a thread of the dispatch out, that thread finds the resting loads in the
// fill's first phase instead of a helper beside the owner's layout (buildSystem), for which the
// owner then waited and the other threads idled: they take longer than the layout
// (docs/solver.md).
IslandSystem* buildFilledSystem(CContactIsland& k, double H, ParData* slot, JobScratch* scratch,
                                ReductionRuns* runs = nullptr) {
    const int32_t threads = slot && slot->work ? slot->work->threadCount : 1;
    // The system has a row per node.
    const bool runsShared = uint32_t(k.nodeTotal) > kSerialSolveRows && !usesCoarseSpace(k.islands.size());
    const bool restingLoadsInFill =
        slot && scratch && runsShared &&
        solveThreadsFor(uint32_t(k.nodeTotal), threads) < std::min<uint32_t>(threads, kJobParts);
    IslandSystem* system = k.buildSystem(H, slot, scratch, restingLoadsInFill);
    if (!system) return nullptr;
    if (!slot) {
        k.assemble(*system, H);
        return system;
    }
    uint32_t partRowStarts[kJobParts + 1];
    uint32_t parts = 0;
    if (runsShared)
        parts = sharedSolveRowSplit(*system, scratch->thread, threads, partRowStarts, kSolveRowsPerThread,
                                    kOneReductionRows, runs);
    k.assembleShared(*slot, *scratch, *system, H, parts != 0 ? partRowStarts : nullptr, parts, restingLoadsInFill);
    return system;
}

// The coarse level of the solve of a contact island of several members, set up in its block (or
// in the bytes buildSystem left after the system's); null for plain Jacobi (one member, too many,
// or a coarse system that is not positive definite).
const CoarseSpace* coarseSpaceOf(CContactIsland& k, IslandSystem& system) {
    if (!usesCoarseSpace(k.islands.size())) return nullptr;
    return setUpCoarseSpace(k.coarseStorage(system), k.coarseStorageBytes(), system, k.views.begin(), k.views.size());
}

// Members of a contact island that is not due: coasting ones move on, the others count down.
void coastMembers(CContactIsland& k, double dt, FractureCandidates* candidates) {
    if (!(k.flags & CONTACT_ISLAND_COASTING)) return;
    for (CIsland* m : k.islands) {
        if (m->loadFlags() & ISLAND_COASTING)
            coast(*m, dt);
        else
            m->skipCounter = int8_t(m->skipCounter - 1);
        postSolvePass(*m, dt, candidates);
    }
}

// Steps after the solve shared by both forms; `shared` runs the post-solve pass through the slot.
void finishContactSolve(CSolver& solver, CContactIsland& k, IslandSystem& system, double ratio, double dt,
                        ParData* slot, JobScratch* scratch) {
    if (ratio > k.settings.relError) k.setResidualRatios(k.islands.size() > 1 ? ratio / k.settings.relError : 0.0);
    k.markMembersSolved();
    const double h = (k.flags & CONTACT_ISLAND_COASTING) ? dt : k.subStepCount * dt;
    k.applySkinPushes(system.x, h);
    uint32_t offset = 0;
    for (CIsland* m : k.islands) updateAfterSolve(solver, *m, system, offset, h);
    k.takeBackSkinPushes();
    FractureCandidates* candidates = &solver.scene()->fractureCandidates();
    if (slot)
        postSolveShared(*slot, *scratch, k.islands.begin(), k.islands.size(), h, candidates);
    else
        for (CIsland* m : k.islands) postSolvePass(*m, h, candidates);
    solver.releaseTempMemory(&system);
    k.releaseCoarseBlock();
}

} // namespace

void CSolver::solveContactIsland(CContactIsland* k, double dt) {
    contactPass.applyCorrections(*k);
    if (k->subStepCount <= 0) {
        coastMembers(*k, dt, &scene()->fractureCandidates());
        return;
    }
    const double H = k->subStepCount * dt;
    IslandSystem* system = buildFilledSystem(*k, H, nullptr, nullptr);
    if (!system) return;
    const double ratio = solvePCG(*system, nullptr, coarseSpaceOf(*k, *system));
    finishContactSolve(*this, *k, *system, ratio, dt, nullptr, nullptr);
}

void CSolver::solveContactIslandParallel(ParData& slot, JobScratch& scratch, CContactIsland* k, double dt) {
    contactPass.applyCorrections(*k);
    const double H = k->subStepCount * dt;
    const int32_t threads = slot.work ? slot.work->threadCount : 1;
    // A dispatch of one thread has no one to share the fill and the post-solve pass with, and
    // their shared forms cost it more than the serial ones (they gather and sort the contacts by
    // node first; docs/solver.md). Only the iteration keeps its shared form there (above).
    ParData* const helped = slot.work && threads <= 1 ? nullptr : &slot;
    JobScratch* const helpedScratch = helped ? &scratch : nullptr;
    ReductionRuns runs;
    IslandSystem* system = buildFilledSystem(*k, H, helped, helpedScratch, &runs);
    if (!system) return;
    const CoarseSpace* coarse = coarseSpaceOf(*k, *system);
    const double ratio = uint32_t(system->rowCount) <= kSerialSolveRows
                             ? solvePCG(*system, nullptr, coarse)
                             : solvePCGShared(slot, scratch, *system, nullptr, kOwnerUpdateRows, kSolveRowsPerThread,
                                              coarse, kOneReductionRows, &runs);
    finishContactSolve(*this, *k, *system, ratio, dt, helped, helpedScratch);
}
