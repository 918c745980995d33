#include "exactShift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct ShiftCase {
    std::vector<double> values;
    double shift;
};

TEST(ExactShift, PicksAnExactValueNearTheMiddleOrNone) {
    const ShiftCase cases[] = {
        {{10.3, 15.1, 20.7}, 15.5},
        {{-1.0, 1.0}, 0.0}, // the midpoint is 0
        {{5.0}, 0.0},       // a single value: no interval to search
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exactShift(c.values.data(), static_cast<int>(c.values.size())), c.shift) << c.values[0];
    }
}

TEST(ExactShift, SubtractingAndAddingBackIsExactForEveryValue) {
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

// The search written out plainly: every trial shift scans the values from the last one down,
// clears the lowest set bit of the trial on a refusal until it is a power of two, and a refused
// power of two narrows the interval to the side of the refusing values.
double plainExactShift(const std::vector<double>& values) {
    auto bits = [](double d) {
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        return u;
    };
    const int count = static_cast<int>(values.size());
    double lo = values[0];
    double hi = values[0];
    for (double v : values) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    const double mid = (lo + hi) * 0.5;
    double shift = 0.0;
    double low = lo;
    double high = hi;
    for (;;) {
        const double g = (low + high) * 0.5;
        if (g == low || g == high) break;
        double h = g;
        int side = 0; // 0: taken; 1: refused below; 2: refused at or above; 3: both
        for (int i = count - 1; i >= 0; --i) {
            if (isExactShiftFor(values[i], h)) continue;
            if (h != 0.0 && (bits(h) & ((uint64_t{1} << 52) - 1)) != 0) {
                const uint64_t b = bits(h);
                const uint64_t cleared = b & (b - 1);
                std::memcpy(&h, &cleared, sizeof h);
                i = count;
                continue;
            }
            for (int j = i; j >= 0; --j) {
                if (!isExactShiftFor(values[j], h)) side |= values[j] < h ? 1 : 2;
            }
            break;
        }
        if (side == 3) break;
        if (side == 1) {
            high = g;
        } else if (side == 2) {
            low = g;
        } else {
            shift = h;
            if (h == mid) break;
            if (mid > h) {
                low = g;
            } else {
                high = g;
            }
        }
    }
    if (shift == 0.0) return 0.0;
    auto exponent = [&bits](double d) { return static_cast<int>((bits(d) >> 52) & 0x7ff); };
    const int before = std::max(exponent(lo), exponent(hi));
    const int after = std::max(exponent(lo - shift), exponent(hi - shift));
    return after < before ? shift : 0.0;
}

TEST(ExactShift, AgreesWithThePlainSearchOnVariedSets) {
    std::mt19937_64 rng(27);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> scale(-30, 40);
    int shifted = 0;
    for (int set = 0; set < 300; ++set) {
        const int count = 1 + set % 37;
        const double centre = std::ldexp(unit(rng), scale(rng));
        const double spread = std::ldexp(1.0, scale(rng));
        std::vector<double> values;
        for (int i = 0; i < count; ++i) {
            double v = centre + spread * unit(rng);
            // Some sets hold values on a coarse lattice, which lets far more shifts through.
            if (set % 3 == 0) v = std::ldexp(std::round(std::ldexp(v, 6 - set % 13)), set % 13 - 6);
            // Zeros, subnormal and huge values take the slow paths of the search.
            if (set % 5 == 1 && i == 0) v = set % 2 == 0 ? 0.0 : -0.0;
            if (set % 7 == 2 && i == 1) v = std::ldexp(unit(rng), -1060);
            if (set % 11 == 3 && i == 2) v = std::ldexp(unit(rng), 1023);
            values.push_back(v);
        }
        const double s = exactShift(values.data(), count);
        EXPECT_EQ(s, plainExactShift(values)) << "set " << set;
        shifted += s != 0.0 ? 1 : 0;
    }
    EXPECT_GT(shifted, 100); // the sets exercise the search, not only its early way out
}

// A value far smaller than every shift that could be kept ends the search before it starts; near
// that bound, and on either side of it, the result is still the plain search's.
TEST(ExactShift, TinyValuesAgreeWithThePlainSearch) {
    int shifted = 0;
    int unshifted = 0;
    for (int j = -75; j <= 4; ++j) {
        for (int variant = 0; variant < 8; ++variant) {
            // Coarse values that take a shift on their own, spanning [-1, 118] or [2, 118].
            std::vector<double> values = {variant % 2 == 0 ? -1.0 : 2.0, 10.25, 60.5, 118.0, 33.75};
            const double sign = variant & 2 ? -1.0 : 1.0;
            const double fraction = variant & 4 ? 1.0 : 1.0 + std::ldexp(1.0, -40);
            values.insert(values.begin() + j % 3 + 2, sign * std::ldexp(fraction, j));
            const double s = exactShift(values.data(), static_cast<int>(values.size()));
            EXPECT_EQ(s, plainExactShift(values)) << "j " << j << " variant " << variant;
            (s != 0.0 ? shifted : unshifted) += 1;
        }
    }
    // Trigonometric coordinates: cos(pi / 2) is 6e-17, not 0.
    std::vector<double> ring;
    for (int c = 0; c < 6; ++c) {
        for (int i = 0; i < 4; ++i) ring.push_back(3.0 * c + std::cos(2 * std::numbers::pi * i / 4));
    }
    EXPECT_EQ(exactShift(ring.data(), static_cast<int>(ring.size())), plainExactShift(ring));
    EXPECT_GT(shifted, 50);
    EXPECT_GT(unshifted, 50);
}

// One axis of xyz points read in place gives the shift of the same values packed.
TEST(ExactShift, AnAxisReadInPlaceAgreesWithThePackedValues) {
    std::mt19937_64 rng(2713);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int set = 0; set < 60; ++set) {
        const int count = 1 + set % 23;
        std::vector<double> xyz;
        for (int i = 0; i < count; ++i) {
            xyz.push_back(std::ldexp(std::round(std::ldexp(100.0 + 20.0 * unit(rng), 8)), -8)); // takes shifts
            xyz.push_back(5.0 * unit(rng) + (i == 1 && set % 2 == 0 ? 6e-17 : 0.0));
            xyz.push_back(i == 0 && set % 3 == 0 ? 1e-300 : 0.0);
        }
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<double> packed;
            for (int i = 0; i < count; ++i) packed.push_back(xyz[3 * static_cast<std::size_t>(i) + axis]);
            const double lo = *std::min_element(packed.begin(), packed.end());
            const double hi = *std::max_element(packed.begin(), packed.end());
            EXPECT_EQ(exactShiftWithin(xyz.data() + axis, count, lo, hi, 3), exactShift(packed.data(), count))
                << "set " << set << " axis " << axis;
        }
    }
}

} // namespace
