// Interval arithmetic of the fast-collider sweep: how many short intervals the collision horizon
// is cut into, every how many intervals each fast collider is re-boxed, and the search for the
// time of impact within the interval whose check first found an overlap.
//
// A collider's rate is the number of sixths of its box diagonal it travels over the horizon; the
// horizon is cut into trunc(fastest rate + 1) intervals, so the fastest collider moves at most
// about a sixth of its diagonal per interval, and a slower one is re-boxed only every
// trunc(fastest / own rate + 0.5) intervals.
// Design note: a collider whose box has collapsed to a point has an infinite rate, and a huge
// velocity a huge one; both would make the interval count (and the sweep's work) unbounded, so
// the rate is capped at kMaxSweepRate: such a collider is swept in kMaxSweepIntervals steps,
// each longer than a sixth of its diagonal. Threads: pure functions, any thread.
#pragma once

#include <cstdint>

#include "contact/contactThresholds.h"
#include "zel.h"

// Most intervals one sweep cuts the horizon into.
constexpr int32_t kMaxSweepIntervals = 1024;
constexpr float kMaxSweepRate = float(kMaxSweepIntervals - 1);

// h * |v| * 6 / |boxMax - boxMin|, rounded to float; a zero diagonal, a rate above the cap or a
// rate that is not a number gives kMaxSweepRate; a negative or zero motion gives 0.
float sweepRate(double h, const Vec3& v, const Vec3& boxMin, const Vec3& boxMax);

// The deepest the sweep leaves a collider in what it met, kSweepTouchDepth (a quarter of the
// contact skin), is in contactThresholds.h.
// Most halvings of one time-of-impact search: enough to cut a check interval of a collider at the
// rate cap down to kSweepTouchDepth, and a bound on the work for any speed.
constexpr int32_t kMaxImpactHalvings = 24;

// The first time in (lo, hi] at which overlaps(time) holds, to within kSweepTouchDepth / speed, by
// halving: overlaps(hi) holds and overlaps(lo) is taken not to (if it does, lo comes back). speed:
// the pair's relative speed, length units / s; at 0 (or not a number) hi comes back.
template <class Overlaps>
double sweepTimeOfImpact(double lo, double hi, double speed, Overlaps overlaps) {
    for (int32_t i = 0; i < kMaxImpactHalvings && (hi - lo) * speed > kSweepTouchDepth; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (overlaps(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// trunc(largestRate + 1), within [1, kMaxSweepIntervals].
int32_t sweepIntervalCount(double largestRate);

// trunc((1 / rate in float) * largestRate + 0.5), within [1, intervalCount]; a rate of 0 (not
// fast at all) is re-boxed once per sweep.
int32_t sweepPeriod(float rate, double largestRate, int32_t intervalCount);
