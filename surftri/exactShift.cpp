#include "exactShift.h"

#include "scratchMemory.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

uint64_t bitsOf(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double fromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

int exponentField(double d) { return static_cast<int>((bitsOf(d) >> 52) & 0x7ff); }

// A non-zero value whose fraction field is empty is a power of two: one significant bit.
bool hasSingleSignificantBit(double h) { return (bitsOf(h) & ((uint64_t{1} << 52) - 1)) == 0; }

} // namespace

bool isExactShiftFor(double t, double h) {
    const double w = t - h;
    return t - w == h && w + h == t;
}

namespace {

// What a trial shift h does to the whole set of values; it depends on the set only, not on the
// order of the values.
enum class Trial : uint8_t {
    exact,        // every value takes h exactly
    refused,      // some value refuses h (sides not asked for)
    refusedBelow, // every value refusing h lies below it
    refusedAbove, // every value refusing h lies at or above it
    refusedBoth,  // values on both sides refuse h
};

// Tries shifts against the values, most of them without looking at every value. The values are
// grouped by sign and binary exponent. With t and h both normal, t = M 2^a and h = N 2^b (M, N
// odd), t - h is a multiple of 2^min(a, b) smaller in magnitude than 2^(top + 1), where top
// follows from the two highest bit positions (the larger one, one more when the signs differ,
// less when the magnitudes share a binade or h is a power of two); when that span holds at most
// 53 bits, t - h is a double, so w = t - h, t - w = h and w + h = t are all exact
// and t takes h. A group whose lowest bit and exponent make the span short for h takes it as a
// whole; the others are tested value by value. The search below tries about a hundred shifts
// per axis, and a refused power of two asks on which side the refusing values lie, which used
// to cost a pass over every value each time.
class ShiftTrials {
public:
    ShiftTrials(const double* values, int count) {
        // Counting sort by the sign-and-exponent bits (zeros kept apart: they take every finite h).
        ScratchVector<int> start(kKeys + 1, 0);
        for (int i = 0; i < count; ++i) {
            if (values[i] == 0.0) {
                ++zeros_;
            } else {
                ++start[keyOf(values[i]) + 1];
            }
        }
        // start[k + 1] counts key k; it becomes start[k], where key k's values go. Most keys are
        // unused: they are passed two at a time.
        int total = 0;
        for (int k = 0; k < kKeys; k += 2) {
            uint64_t pair;
            std::memcpy(&pair, &start[static_cast<std::size_t>(k) + 1], sizeof pair);
            if (pair == 0) continue;
            for (int key = k; key < k + 2; ++key) {
                const int n = start[static_cast<std::size_t>(key) + 1];
                if (n == 0) continue;
                Group g;
                g.begin = total;
                g.end = total + n;
                g.negative = (key >> 11) != 0;
                const int field = key & 0x7ff;
                g.normal = field != 0 && field != 0x7ff;
                g.high = field - 1023;
                g.low = g.high;
                groups_.push_back(g);
                start[static_cast<std::size_t>(key)] = total;
                total += n;
            }
        }
        grouped_.resize(static_cast<std::size_t>(count - zeros_));
        for (int i = 0; i < count; ++i) {
            if (values[i] == 0.0) continue;
            grouped_[static_cast<std::size_t>(start[keyOf(values[i])]++)] = values[i];
        }
        // A group's values share sign and exponent: the lowest set bit over them is that of the
        // union of their significands, and the largest magnitude has the largest bits.
        for (Group& g : groups_) {
            if (!g.normal) continue;
            uint64_t anyBits = uint64_t{1} << 52;
            uint64_t largest = 0;
            for (int i = g.begin; i < g.end; ++i) {
                const uint64_t bits = bitsOf(grouped_[static_cast<std::size_t>(i)]) & ~(uint64_t{1} << 63);
                anyBits |= bits;
                if (bits > largest) largest = bits;
            }
            const int low = g.high - 52 + __builtin_ctzll(anyBits & ((uint64_t{1} << 53) - 1));
            if (low < g.low) g.low = low;
            g.largest = fromBits(largest);
        }
    }

    // `sides`: whether a refusal must say on which side of h the refusing values lie.
    Trial trial(double h, bool sides) {
        const bool hNormal = isNormal(h);
        const int hHigh = hNormal ? exponentField(h) - 1023 : 0;
        const int hLow = hNormal ? lowestBit(h) : 0;
        const bool hNegative = (bitsOf(h) >> 63) != 0;
        const bool hPower = hNormal && hasSingleSignificantBit(h);
        bool below = false;
        bool above = false;
        auto refusal = [&](double t) -> bool { // true when the answer is known
            below |= t < h;
            above |= !(t < h);
            return !sides || (below && above);
        };
        // The value that refused last is likely to refuse again: tried first.
        if (!sides && lastRefusal_ >= 0 && !exactFor(grouped_[static_cast<std::size_t>(lastRefusal_)], h)) {
            return Trial::refused;
        }
        if (zeros_ > 0 && !(h - h == 0.0) && !exactFor(0.0, h) && refusal(0.0)) return result(sides, below, above);

        for (const Group& g : groups_) {
            if (hNormal && g.normal) {
                // A group on a side already known to refuse cannot change the answer.
                if (sides) {
                    int side; // -1 every value below h, +1 every value at or above it, 0 mixed
                    if (g.negative != hNegative) {
                        side = g.negative ? -1 : 1;
                    } else if (g.high == hHigh) {
                        side = 0;
                    } else {
                        side = (g.high < hHigh) != g.negative ? -1 : 1;
                    }
                    if ((side < 0 && below) || (side > 0 && above)) continue;
                }
                const int bottom = g.low < hLow ? g.low : hLow;
                int top;
                if (g.negative != hNegative) {
                    // |t| + |h|: it reaches the next bit only if the largest sum does (rounding
                    // is monotonic and the power of two is a double).
                    const int larger = g.high > hHigh ? g.high : hHigh;
                    const double sum = g.largest + (hNegative ? -h : h);
                    top = sum < std::ldexp(1.0, larger + 1) ? larger : larger + 1;
                } else if (g.high == hHigh) {
                    top = hHigh - 1; // two magnitudes of one binade differ by less than 2^high
                } else if (g.high > hHigh) {
                    top = g.high; // |t| - |h| < |t|
                } else {
                    top = hPower ? hHigh - 1 : hHigh; // |h| - |t| < |h|, below 2^high for a power
                }
                if (top - bottom + 1 <= 53 && top <= 1023) continue;
            }
            for (int i = g.begin; i < g.end; ++i) {
                const double t = grouped_[static_cast<std::size_t>(i)];
                if (exactFor(t, h)) continue;
                lastRefusal_ = i;
                if (refusal(t)) return result(sides, below, above);
            }
        }
        return result(sides, below, above);
    }

private:
    static constexpr int kKeys = 4096; // sign bit and 11 exponent bits
    struct Group {
        int begin = 0; // into grouped_
        int end = 0;
        bool negative = false;
        bool normal = false; // neither subnormal nor infinite/NaN: high and low hold
        int high = 0;        // position of the highest set bit of every value
        int low = 0;         // lowest position of a set bit over the group's values
        double largest = 0;  // largest magnitude of the group's values
    };
    static int keyOf(double d) { return static_cast<int>(bitsOf(d) >> 52); }
    static bool isNormal(double d) {
        const int field = exponentField(d);
        return field != 0 && field != 0x7ff;
    }
    // Position of the lowest set bit of a normal value's magnitude.
    static int lowestBit(double d) {
        const uint64_t significand = (bitsOf(d) & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
        return exponentField(d) - 1075 + __builtin_ctzll(significand);
    }
    static bool exactFor(double t, double h) {
        const double w = t - h;
        return t - w == h && w + h == t;
    }
    static Trial result(bool sides, bool below, bool above) {
        if (!below && !above) return Trial::exact;
        if (!sides) return Trial::refused;
        if (below && above) return Trial::refusedBoth;
        return below ? Trial::refusedBelow : Trial::refusedAbove;
    }
    ScratchBuffer<double> grouped_; // the non-zero values, group after group
    std::vector<Group> groups_;     // in ascending key order
    int zeros_ = 0;
    int lastRefusal_ = -1; // index into grouped_ of the value that refused last
};

} // namespace

double exactShift(const double* values, int count) {
    if (count <= 0) return 0.0;
    double lo = values[0];
    double hi = values[0];
    for (int i = 1; i < count; ++i) {
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
    return exactShiftWithin(values, count, lo, hi);
}

double exactShiftWithin(const double* values, int count, double lo, double hi, int stride) {
    if (count <= 0) return 0.0;
    if (lo == hi) return 0.0; // the search below would stop at once
    // A shift is kept only when it takes both extremes below 2^B, the binade of the larger
    // magnitude M (2^B <= M < 2^(B+1)); so a kept h has |h| > M - 2^B >= 2^k. A non-zero value t
    // with |t| < 2^(k-54) is less than half the gap from any such h to its neighbours: t - h
    // rounds to -h, and (t - h) + h gives 0, not t. Such a value refuses every shift that could
    // be kept, and the search would end with none (values taken from trigonometry, like
    // cos(pi/2) = 6e-17 next to coordinates of tens, are the common case).
    const int before = exponentField(lo) > exponentField(hi) ? exponentField(lo) : exponentField(hi);
    if (before == 0) return 0.0; // no exponent field below 0: nothing can be kept
    {
        const double m = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
        const double rest = m - fromBits(static_cast<uint64_t>(before) << 52); // exact: 2^B <= M < 2^(B+1)
        const int restField = exponentField(rest);
        if (rest > 0 && restField > 54) {
            const double tiny = fromBits(static_cast<uint64_t>(restField - 54) << 52);
            const double* v = values;
            for (int i = 0; i < count; ++i, v += stride) {
                if (std::fabs(*v) < tiny && *v != 0.0) return 0.0;
            }
        }
    }
    // The search reads the values packed.
    ScratchBuffer<double> packed;
    if (stride != 1) {
        packed.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            packed[static_cast<std::size_t>(i)] =
                values[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)];
        values = packed.data();
    }
    const double mid = (lo + hi) * 0.5;
    double shift = 0.0;
    double low = lo;
    double high = hi;
    ShiftTrials trials(values, count);
    for (;;) {
        const double g = (low + high) * 0.5;
        if (g == low || g == high) break;
        // Clear the lowest set bit of the trial until every value takes it exactly or it is a
        // power of two (or 0, which every value takes).
        double h = g;
        Trial t;
        for (;;) {
            const bool power = h == 0.0 || hasSingleSignificantBit(h);
            t = trials.trial(h, power);
            if (t == Trial::exact || power) break;
            const uint64_t b = bitsOf(h);
            h = fromBits(b & (b - 1));
        }
        // A power of two that is still refused: the values that refuse it tell on which side of
        // it the shift has to lie, unless they lie on both sides.
        if (t == Trial::refusedBoth) break;
        if (t == Trial::refusedBelow) {
            high = g;
            continue;
        }
        if (t == Trial::refusedAbove) {
            low = g;
            continue;
        }
        shift = h;
        if (h == mid) break;
        if (mid > h) {
            low = g;
        } else {
            high = g;
        }
    }
    if (shift == 0.0) return 0.0;
    const int el = exponentField(lo - shift);
    const int eh = exponentField(hi - shift);
    const int after = el > eh ? el : eh;
    return after < before ? shift : 0.0;
}
