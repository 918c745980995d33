// Interval arithmetic of the fast-collider sweep: how many short intervals the collision horizon
// is cut into, and every how many intervals each fast collider is re-boxed.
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

#include "zel.h"

// Most intervals one sweep cuts the horizon into.
constexpr int32_t kMaxSweepIntervals = 1024;
constexpr float kMaxSweepRate = float(kMaxSweepIntervals - 1);

// h * |v| * 6 / |boxMax - boxMin|, rounded to float; a zero diagonal, a rate above the cap or a
// rate that is not a number gives kMaxSweepRate; a negative or zero motion gives 0.
float sweepRate(double h, const Vec3& v, const Vec3& boxMin, const Vec3& boxMax);

// trunc(largestRate + 1), within [1, kMaxSweepIntervals].
int32_t sweepIntervalCount(double largestRate);

// trunc((1 / rate in float) * largestRate + 0.5), within [1, intervalCount]; a rate of 0 (not
// fast at all) is re-boxed once per sweep.
int32_t sweepPeriod(float rate, double largestRate, int32_t intervalCount);
