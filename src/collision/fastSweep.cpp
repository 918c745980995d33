/*
 * Turns a collider's motion into a capped rate, the fastest rate into an interval count, and both
 * rates into a re-boxing period within that count.
 */
#include "collision/fastSweep.h"

#include <cmath>

float sweepRate(double h, const Vec3& v, const Vec3& boxMin, const Vec3& boxMax) {
    const double dx = boxMax.x - boxMin.x, dy = boxMax.y - boxMin.y, dz = boxMax.z - boxMin.z;
    const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double travel = h * std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) * kFastTravelDivisor;
    // NaN fails this comparison too, so it is told apart from no motion and gets the cap.
    if (!(travel > 0)) return std::isnan(travel) ? kMaxSweepRate : 0.0f;
    // Compared before dividing: a zero or denormal diagonal must not reach the division.
    if (!(diagonal * double(kMaxSweepRate) > travel)) return kMaxSweepRate;
    return float(travel / diagonal);
}

int32_t sweepIntervalCount(double largestRate) {
    // Negated so that NaN also yields one interval.
    if (!(largestRate > 0)) return 1;
    if (largestRate >= double(kMaxSweepIntervals - 1)) return kMaxSweepIntervals;
    return int32_t(largestRate + 1.0);
}

int32_t sweepPeriod(float rate, double largestRate, int32_t intervalCount) {
    if (!(rate > 0)) return intervalCount;
    // Adding 0.5 makes the later cast round to nearest: rate 2 against a largest of 7 gives 4.0,
    // so 4 intervals.
    const double period = double(1.0f / rate) * largestRate + 0.5;
    if (!(period >= 1.0)) return 1;
    if (period >= double(intervalCount)) return intervalCount;
    return int32_t(period);
}
