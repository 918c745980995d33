/*
 * Checks that reportProgress turns a percentage of a range into a value and a remainder in
 * hundredths, hands both to the callback and returns the callback's answer.
 */
#include "ProgressCallback.h"

#include <gtest/gtest.h>

namespace {

int lastValue, lastFraction;
// Returns 7, a value that can reach the test only if reportProgress passes the answer through.
int record(int value, int fraction) {
    lastValue = value;
    lastFraction = fraction;
    return 7;
}

struct ProgressCase {
    int32_t start, end, percent;
    int value, fraction;
};
constexpr ProgressCase kCases[] = {
    {0, 1000000, 1, 10000, 0},
    {0, 1000000, 99, 990000, 0},
    {0, 1000, 5, 50, 0},
    {10, 260, 3, 17, 50}, // range 250: 750 / 100 = 7 rest 50
    // A range above 21.7 million overflows 32-bit range * p; 64-bit arithmetic keeps it exact.
    {0, 30000000, 95, 28500000, 0},
    {-2000000000, 2000000000, 50, 0, 0},
};

// In the last case the range itself, 4000000000, exceeds 32 bits; half of it added to the start
// gives 0.
TEST(ProgressCallback, ReportsStartPlusRangeShareAndRemainder) {
    for (const auto& c : kCases) {
        EXPECT_EQ(reportProgress(record, c.start, c.end, c.percent), 7);
        EXPECT_EQ(lastValue, c.value) << c.start << " " << c.end << " " << c.percent;
        EXPECT_EQ(lastFraction, c.fraction) << c.start << " " << c.end << " " << c.percent;
    }
}

TEST(ProgressCallback, DefaultAndNullNeverStop) {
    EXPECT_EQ(defaultProgress(1, 2), 0);
    EXPECT_EQ(reportProgress(nullptr, 0, 100, 50), 0);
}

} // namespace
