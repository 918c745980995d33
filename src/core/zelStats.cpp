// The read-only statistics query of zelStats.h: reads the scene's solver, contact table,
// materials and phase clock; changes nothing.
#include "zelStats.h"

#include <algorithm>

#include "contact/CContact.h"
#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "core/captureLog.h"
#include "solve/islandSystem.h"

namespace {

// Sorts each live island into exactly one of three counts; a fixed island that is also resting
// counts as fixed.
void countIslands(const CSolver& solver, ZelSceneStats& s) {
    for (const CIsland* i : solver.islands) {
        if (!i) continue;
        // Taken before the dead test, so a dead island's residual still counts towards the worst.
        s.worstResidual = std::max(s.worstResidual, i->residualRatio);
        if (i->flags & ISLAND_DEAD) continue;
        if (i->flags & ISLAND_FIXED) {
            ++s.fixedIslands;
        } else if (i->flags & ISLAND_RESTING) {
            ++s.restingIslands;
        } else {
            ++s.activeIslands;
            s.activeTets += i->tetCount();
        }
    }
}

void readContacts(CScene& scene, ZelSceneStats& s) {
    // The size includes glued contacts, while the depth below leaves them out. The loop runs over
    // the capacity, not the size, because empty slots lie between the used ones.
    ContactTable<CContact>& table = scene.contactTable();
    s.contacts = table.size();
    for (uint32_t slot = 0; slot < table.capacity(); ++slot)
        if (const CContact* c = table.slot(slot); c && !(c->flags & CONTACT_GLUED))
            s.deepestPenetration = std::max(s.deepestPenetration, c->penetration);
}

void readSplitCharges(Scene& scene, ZelSceneStats& s) {
    for (Material** m = scene.MaterialsBegin(); m != scene.MaterialsEnd(); ++m) {
        const CMaterial* cm = static_cast<const CMaterial*>(*m);
        // The strict comparison keeps the first material on a tie, and the limit is always copied
        // from the same material as the count.
        if (cm->splitCount > s.mostSplitsCharged) {
            s.mostSplitsCharged = cm->splitCount;
            s.splitLimitOfMost = cm->solver.splitLimit;
        }
    }
}

} // namespace

// Fills a local record and copies it out whole at the end, so a null argument returns false with
// nothing written. Without a solver the island counts, split nodes and pool mark keep their
// initial values.
bool zelGetSceneStats(Scene* scene, ZelSceneStats* out) {
    if (!scene || !out) return false;
    auto* cs = static_cast<CScene*>(scene);
    ZelSceneStats s;
    if (CSolver* solver = cs->solver()) {
        countIslands(*solver, s);
        s.nodesSplit = solver->fractureManager.nodesCreated();
        s.tempHighWater = solver->tempPool().highWater();
    }
    readContacts(*cs, s);
    readSplitCharges(*scene, s);
    const StepPhaseTimes& t = cs->phaseTimes();
    // Filled by position, so this order must follow the member order of ZelStepPhaseTimes.
    s.phases = ZelStepPhaseTimes{t.prepare, t.collision, t.islands, t.contacts, t.solve, t.fracture, t.update};
    *out = s;
    return true;
}

ZelSolveTotals zelGetSolveTotals() {
    const SolveTotals t = solveTotals();
    return ZelSolveTotals{t.solves, t.iterations, t.rows, t.rowIterations};
}

bool zelCaptureFileOpen() { return captureFileOpen(); }

const char* zelCaptureFilePath() { return captureFilePath(); }
