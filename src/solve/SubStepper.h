// Sub-step sizing: splits one scene step into sub-steps so that the simulation keeps to a
// real-time budget. The more contacts and active tetrahedra a sub-step costs and the less budget
// is left, the fewer and longer the remaining sub-steps; once the budget cannot pay for another
// short one, the rest of the step is taken at once.
//
// Ownership: a plain record on the stack of one CScene::Step. The "subStep" timer behind it is
// process-wide.
// Threads: the stepping thread only; two scenes must not be stepped at once on different
// threads (they share the timer).
#pragma once

#include <cstdint>

class krvtimer;

struct SubStepper {
    // 93.75 us per contact and 23.4375 us per active tetrahedron, spread over the threads;
    // 1000 us of every sub-step are overhead charged at least once per call.
    static constexpr float kContactCost = 93.75f;
    static constexpr float kTetCost = 23.4375f;
    static constexpr float kOverhead = 1000.0f;

    // remaining = dt in single precision; budget in seconds; minStep = dt / divisor.
    SubStepper(double dt, float budgetSeconds, int32_t divisor);

    // The next sub-step's length; lowers remaining by it (to 0 when it takes the rest).
    double getNextSubStep(int32_t numThreads = 1);
    bool isSimTimeRemaining() const { return remaining > 0.0; }
    int32_t subSteps() const { return calls; }

    double remaining;         // simulated time still to take in this step, s
    float budgetMicroseconds; // real-time budget left, us (may go negative)
    int32_t calls = 0;        // sub-steps handed out
    int32_t contacts = 0;     // current contacts (set before every call)
    int32_t activeTets = 0;   // tetrahedra of awake islands (set before every call)
    int32_t divisor;          // dt / divisor is the shortest sub-step
    double minStep;           // s

    // The process-wide "subStep" timer; the step restarts it before its first phase.
    static krvtimer& timer();
    // Tests: a source of lap lengths in microseconds replacing the timer (null restores it).
    using LapSource = float (*)();
    static void setLapSourceForTest(LapSource source);
};
