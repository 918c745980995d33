// The solver's side of the parallel solve: it answers the dispatch's questions about work items
// and hands each item to the matching solve.
#include "contact/CContactIsland.h"
#include "solve/CIsland.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "solve/parallelSolve.h"

namespace {

// An adapter built on dispatchSolve's stack for a single dispatchWork call, which turns the CBase
// pointers it is handed back into islands or contact islands and forwards each call to the one
// solver it refers to.
class SolverWork final : public WorkHandler {
public:
    SolverWork(CSolver& solver, void (*release)(CSolver&)) : solver_(solver), release_(release) {}

    void releaseContacts() override {
        // A null callback is allowed and skips the release.
        if (release_) release_(solver_);
    }
    int32_t islandNodeCount(CBase* island) override { return int32_t(asIsland(island)->numNodes); }
    ContactInfo contactInfo(CBase* item) override {
        CContactIsland* k = asContactIsland(item);
        return {k->nodeTotal, int32_t(k->contacts.size()), k->subStepCount};
    }
    void solveIsland(CBase* island, double dt) override { solver_.solveIsland(asIsland(island), dt); }
    void solveContactIsland(CBase* item, double dt) override { solver_.solveContactIsland(asContactIsland(item), dt); }
    void solveContactIslandParallel(ParData& slot, JobScratch& scratch, CBase* item, double dt) override {
        solver_.solveContactIslandParallel(slot, scratch, asContactIsland(item), dt);
    }
    void deleteContactIsland(CBase* item) override { delete asContactIsland(item); }

private:
    // The casts are unchecked, so an item must really be of the kind the called method expects; a
    // mix-up is undefined behaviour, not a null result.
    static CIsland* asIsland(CBase* b) { return static_cast<CIsland*>(b); }
    static CContactIsland* asContactIsland(CBase* b) { return static_cast<CContactIsland*>(b); }

    CSolver& solver_;
    void (*release_)(CSolver&);
};

} // namespace

bool CSolver::dispatchSolve(double dt, void (*releaseContacts)(CSolver&)) {
    SolverWork handler(*this, releaseContacts);
    // The handler dies on return, so nothing may keep a reference to it. The candidate set is the
    // same one solveIsland fills, so both routes feed one list.
    return dispatchWork(work, handler, rootTaskPool(), dt, &scene()->fractureCandidates());
}
