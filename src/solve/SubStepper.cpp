/*
 * Hands out sub-step lengths one call at a time: each call charges the measured lap to the
 * real-time budget, estimates the cost of a sub-step from contacts and tetrahedra, and divides the
 * remaining time accordingly. The lap comes from one shared timer, restarted on each reading,
 * unless a test source is set.
 */
#include "solve/SubStepper.h"

#include <cmath>
#include <limits>

#include "krvtimer.h"

namespace {

SubStepper::LapSource gLapSource = nullptr;

float takeLapMicroseconds() {
    if (gLapSource) return gLapSource();
    krvtimer& t = SubStepper::timer();
    t.lap();
    const float e = t.elapsedMicroseconds();
    t.restart();
    return e;
}

} // namespace

krvtimer& SubStepper::timer() {
    static krvtimer t("subStep");
    return t;
}

void SubStepper::setLapSourceForTest(LapSource source) { gLapSource = source; }

SubStepper::SubStepper(double dt, float budgetSeconds, int32_t divisorIn)
    : remaining(double(float(dt))), budgetMicroseconds(budgetSeconds * 1e6f), divisor(divisorIn),
      minStep(dt / divisorIn) {}

double SubStepper::getNextSubStep(int32_t numThreads) {
    if (numThreads < 1) numThreads = 1;
    const float e = takeLapMicroseconds();
    const float charge = e >= kOverhead ? e : kOverhead;
    budgetMicroseconds -= charge;
    ++calls;
    // The overhead was already charged above, so it comes off here; few contacts make the cost
    // negative, and so usually n too.
    const float cost = (float(contacts) * kContactCost + float(activeTets) * kTetCost) / float(numThreads) - kOverhead;
    if (contacts + activeTets != 0 && budgetMicroseconds >= cost) {
        int32_t n;
        if (cost == 0.0f) {
            // budget / 0 has no integer value: a free sub-step is the cheapest kind, so it
            // takes the non-positive-cost path (the shortest sub-step).
            n = std::numeric_limits<int32_t>::max();
        } else {
            const float q = budgetMicroseconds / cost;
            if (q >= 2147483648.0f)
                n = std::numeric_limits<int32_t>::max();
            else if (q <= -2147483648.0f)
                n = std::numeric_limits<int32_t>::min();
            else
                n = int32_t(q);
        }
        double s = remaining / double(n);
        // The negated tests also catch NaN: with nothing remaining and n at 0, 0 / 0 becomes
        // minStep here, then 0 below.
        if (!(s >= minStep)) s = minStep;
        // A leftover shorter than minStep joins this sub-step, so remaining ends at exactly 0.
        if (!(remaining - s >= minStep)) s = remaining;
        remaining -= s;
        return s;
    }
    const double s = remaining;
    remaining = 0.0;
    return s;
}
