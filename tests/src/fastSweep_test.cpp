#include "collision/fastSweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const Vec3 kOrigin(0, 0, 0);

TEST(FastSweep, RateIntervalsAndPeriod) {
    // h |v| 6 / diagonal = 0.5 * 3 * 6 / 3.
    EXPECT_EQ(sweepRate(0.5, Vec3(3, 0, 0), kOrigin, Vec3(3, 0, 0)), 3.0f);
    // Rate 3 against a fastest rate of 7: eight intervals, re-boxed every second one.
    EXPECT_EQ(sweepIntervalCount(7.0), 8);
    EXPECT_EQ(sweepPeriod(3.0f, 7.0, 8), 2);
    EXPECT_EQ(sweepPeriod(7.0f, 7.0, 8), 1);
    // The largest rate alone sets the count: 7.9 still gives 8 intervals.
    EXPECT_EQ(sweepIntervalCount(7.9), 8);
    EXPECT_EQ(sweepIntervalCount(0.0), 1);
}

struct CapCase {
    const char* what;
    double h;
    Vec3 v, boxMax;
};
const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
const CapCase kCapCases[] = {
    {"a box collapsed to a point", 0.01, Vec3(1, 0, 0), Vec3(0, 0, 0)},
    {"a denormal box", 0.01, Vec3(1, 0, 0), Vec3(1e-310, 0, 0)},
    {"a huge velocity", 0.01, Vec3(1e300, 0, 0), Vec3(1, 1, 1)},
    {"an infinite velocity", 0.01, Vec3(kInf, 0, 0), Vec3(1, 1, 1)},
    {"a velocity that is not a number", 0.01, Vec3(kNan, 0, 0), Vec3(1, 1, 1)},
    {"a horizon that is not a number", kNan, Vec3(1, 0, 0), Vec3(1, 1, 1)},
};

TEST(FastSweep, ZeroSizeBoxesAndHugeVelocitiesGiveBoundedWork) {
    for (const auto& c : kCapCases) {
        const float rate = sweepRate(c.h, c.v, kOrigin, c.boxMax);
        EXPECT_EQ(rate, kMaxSweepRate) << c.what;
        const int32_t n = sweepIntervalCount(rate);
        EXPECT_EQ(n, kMaxSweepIntervals) << c.what;
        EXPECT_EQ(sweepPeriod(rate, rate, n), 1) << c.what;
    }
    EXPECT_EQ(sweepIntervalCount(kInf), kMaxSweepIntervals);
    EXPECT_EQ(sweepIntervalCount(kNan), 1);
}

TEST(FastSweep, PeriodStaysWithinTheSweep) {
    // A collider barely moving beside a capped one is re-boxed at most once per sweep; one with
    // no motion at all the same.
    const int32_t n = sweepIntervalCount(kMaxSweepRate);
    EXPECT_EQ(sweepPeriod(1e-30f, kMaxSweepRate, n), n);
    EXPECT_EQ(sweepPeriod(0.0f, kMaxSweepRate, n), n);
    EXPECT_EQ(sweepPeriod(float(kNan), kMaxSweepRate, n), n);
    EXPECT_EQ(sweepRate(0.01, Vec3(0, 0, 0), kOrigin, Vec3(0, 0, 0)), 0.0f);
    for (float rate = 1.0f; rate <= kMaxSweepRate; rate *= 1.7f) {
        const int32_t p = sweepPeriod(rate, kMaxSweepRate, n);
        EXPECT_GE(p, 1);
        EXPECT_LE(p, n);
    }
}

// A pair that starts touching at `touch` within the interval (lo, hi] of the check that found it.
struct ImpactCase {
    const char* what;
    double lo, hi, speed, touch;
};
const ImpactCase kImpactCases[] = {
    {"a touch early in the interval", 0.0, 0.01, 100, 0.0011},
    {"a touch at the interval's end", 0.02, 0.03, 300, 0.03},
    {"a touch just after its start", 0.02, 0.03, 300, 0.0200001},
    {"a slow pair, one interval under the touch depth", 0.0, 0.01, 0.4, 0.006},
    {"the rate cap's speed", 0.0, 0.01 / kMaxSweepIntervals, 1e9, 0.3e-5},
};

TEST(FastSweep, TimeOfImpactIsTheTouchWithinTheTouchDepth) {
    for (const auto& c : kImpactCases) {
        int32_t checks = 0;
        const double when = sweepTimeOfImpact(c.lo, c.hi, c.speed, [&](double t) {
            ++checks;
            return t >= c.touch;
        });
        EXPECT_GE(when, c.touch) << c.what << ": placed before the touch, apart";
        EXPECT_LE((when - c.touch) * c.speed, kSweepTouchDepth) << c.what << ": placed deeper than the touch depth";
        EXPECT_LE(checks, kMaxImpactHalvings) << c.what;
    }
    // Nothing to search at no speed, or when the interval is already short enough.
    EXPECT_EQ(sweepTimeOfImpact(0.0, 0.01, 0.0, [](double) { return true; }), 0.01);
    EXPECT_EQ(sweepTimeOfImpact(0.0, 0.01, kNan, [](double) { return true; }), 0.01);
}

} // namespace
