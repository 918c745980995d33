// Read-only statistics of a scene for demos, benchmarks and diagnostics: the counters a host
// cannot read through zel.h (islands by kind, contacts, penetration, residuals, fracture
// splits, phase times, solver totals). It sits beside zel.h and not inside it, whose binary
// layout is fixed; nothing here changes a scene.
//
// Ownership: every call fills a record the caller owns; no engine pointer is handed out.
// Threads: the host's stepping thread, between Steps (the same rule as the scene's own calls);
// zelGetSolveTotals and the capture queries from any thread.
#pragma once

#include <cstdint>

#include "zel.h"

// Wall time of the phases of the scene's last Step, summed over its sub-steps, in seconds.
struct ZelStepPhaseTimes {
    double prepare = 0;   // neighbour fixing, deferred deletion, pre-step, mesh numbers
    double collision = 0; // the collision pass
    double islands = 0;   // island finding before the solve
    double contacts = 0;  // the contact pass
    double solve = 0;     // solving islands and contact islands
    double fracture = 0;  // the fracture pass
    double update = 0;    // waking and resting islands after the sub-step
};

struct ZelSceneStats {
    int32_t fixedIslands = 0;      // live islands of fixed nodes
    int32_t restingIslands = 0;    // live islands at rest (not fixed)
    int32_t activeIslands = 0;     // live islands neither fixed nor resting
    int64_t activeTets = 0;        // tetrahedra of the active islands
    int64_t contacts = 0;          // contacts registered in the scene's contact table
    double deepestPenetration = 0; // largest penetration among the unglued contacts, length; 0 with none
    double worstResidual = 0;      // largest island residual ratio (residual / relError)
    int64_t nodesSplit = 0;        // nodes the last fracture pass created
    // The material charged the most splits since its last reset (the first such material in
    // the scene's material order) and that material's split limit; 0 and 0 without materials
    // or splits.
    int32_t mostSplitsCharged = 0;
    int32_t splitLimitOfMost = 0;
    ZelStepPhaseTimes phases;  // of the last Step
    int64_t tempHighWater = 0; // most bytes of the solver's temporary memory out at once so far
};

// Fills *out for scene; false (and *out untouched) when scene or out is null.
bool zelGetSceneStats(Scene* scene, ZelSceneStats* out);

// Island solves, their conjugate-gradient iterations and their systems' rows (one a node) summed
// over the process so far. rowIterations sums each solve's rows times its iterations: the work of
// the iterations, which the mean rows and the mean iterations per solve understate when the
// larger systems also take more iterations (a pile merged into one contact island by a shot).
struct ZelSolveTotals {
    uint64_t solves = 0;
    uint64_t iterations = 0;
    uint64_t rows = 0;
    uint64_t rowIterations = 0;
};
ZelSolveTotals zelGetSolveTotals();

// Whether a capture log is open (GetZEL or SetCaptureMode asked for one and it could be created).
bool zelCaptureFileOpen();
// The open capture log's path, "" when none; valid until the log is closed or another opened.
const char* zelCaptureFilePath();
