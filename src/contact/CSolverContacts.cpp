// The solve of one sub-step: the contact pass lists the islands and contact islands to solve,
// the dispatch solves them on the host's worker pool, and the moving static islands move or stop
// after the solves.
#include "contact/CContactIsland.h"
#include "solve/CIsland.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "solve/islandPasses.h"

void CSolver::releaseStaleContacts() { contactPass.releaseContacts(*scene()); }

void CSolver::solveIslands(double dt) {
    StepPhaseTimes& times = scene()->phaseTimes();
    PhaseClock clock;
    contactPass.run(*this, work.list);
    clock.lap(times.contacts);
    if (work.list.size() == 0)
        releaseStaleContacts();
    else if (!dispatchSolve(dt, [](CSolver& solver) { solver.releaseStaleContacts(); }))
        solveWorkSerially(dt);
    for (CIsland* island : contactPass.movingStaticOld()) stopStaticIsland(*island);
    for (CIsland* island : contactPass.movingStaticRecent()) moveStaticIsland(*island, dt);
    contactPass.finish();
    clock.lap(times.solve);
}

// Without the dispatch's slots (out of memory) the work is still done, on this thread, in the
// dispatch's order, every contact island solved whole.
void CSolver::solveWorkSerially(double dt) {
    releaseStaleContacts();
    for (CBase* item : work.list) {
        if (item->flags & CONTACT_ISLAND_ITEM) {
            auto* k = static_cast<CContactIsland*>(item);
            solveContactIsland(k, dt);
            delete k;
        } else {
            setWorkItemSortKey(*item, 0);
            solveIsland(static_cast<CIsland*>(item), dt);
        }
    }
    work.list.clear();
}
