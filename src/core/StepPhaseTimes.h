// Wall time of the phases of one CScene::Step, summed over its sub-steps: what a host or a
// benchmark reads to see where a Step's time goes.
//
// Ownership: the scene owns one record; CScene::Step clears it at the start of every Step and
// the phases add to it. Threads: written and read on the stepping thread only (the worker
// threads' time shows inside the phase that waits for them).
// The clock is read a few times per sub-step, far below the cost of any phase.
#pragma once

#include <chrono>

struct StepPhaseTimes {
    double prepare = 0;   // neighbour fixing, deferred deletion, pre-step, mesh numbers, s
    double collision = 0; // the collision pass, s
    double islands = 0;   // the solver's island finding before the solve, s
    double contacts = 0;  // the contact pass: contact islands and the work list, s
    double solve = 0;     // solving islands and contact islands on the workers, s
    double fracture = 0;  // the fracture pass, s
    double update = 0;    // waking and resting islands after the sub-step, s

    double total() const { return prepare + collision + islands + contacts + solve + fracture + update; }
};

// Adds the time since construction (or the last lap) to a phase field.
class PhaseClock {
public:
    PhaseClock() : last_(std::chrono::steady_clock::now()) {}
    void lap(double& phase) {
        const auto now = std::chrono::steady_clock::now();
        phase += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }

private:
    std::chrono::steady_clock::time_point last_;
};
