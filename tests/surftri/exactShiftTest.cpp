#include "exactShift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct ShiftCase {
    std::vector<double> values;
    double shift;
};

TEST(ExactShift, PicksAnExactValueNearTheMiddleOrNone)
{
    const ShiftCase cases[] = {
        {{10.3, 15.1, 20.7}, 15.5},
        {{-1.0, 1.0}, 0.0},       // the midpoint is 0
        {{5.0}, 0.0},             // a single value: no interval to search
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exactShift(c.values.data(), static_cast<int>(c.values.size())), c.shift) << c.values[0];
    }
}

TEST(ExactShift, SubtractingAndAddingBackIsExactForEveryValue)
{
    std::vector<double> values;
    for (int i = 0; i < 200; ++i) values.push_back(1234.5678 + std::sin(i * 1.37) * 3.21);
    values.push_back(2048.000001);
    const double s = exactShift(values.data(), static_cast<int>(values.size()));
    EXPECT_NE(s, 0.0);
    for (double v : values) {
        EXPECT_TRUE(isExactShiftFor(v, s)) << v;
        EXPECT_EQ((v - s) + s, v);
    }
}

}  // namespace
