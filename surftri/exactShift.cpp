#include "exactShift.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

uint64_t bitsOf(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double fromBits(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

int exponentField(double d) { return static_cast<int>((bitsOf(d) >> 52) & 0x7ff); }

// A non-zero value whose fraction field is empty is a power of two: one significant bit.
bool hasSingleSignificantBit(double h) { return (bitsOf(h) & ((uint64_t{1} << 52) - 1)) == 0; }

}  // namespace

bool isExactShiftFor(double t, double h)
{
    const double w = t - h;
    return t - w == h && w + h == t;
}

namespace {

// What a trial shift h does to the whole set of values. It depends on h and on the set only (not
// on the order of the values), so each h is tried once: the bisection below meets the same h
// again and again (the power of two under its midpoints above all), and each try of a refused
// power of two would otherwise scan every value.
enum class Trial : uint8_t {
    exact,          // every value takes h exactly
    refused,        // some value refuses h (sides not asked for)
    refusedBelow,   // every value refusing h lies below it
    refusedAbove,   // every value refusing h lies at or above it
    refusedBoth,    // values on both sides refuse h
};

class ShiftTrials {
public:
    ShiftTrials(const double* values, int count) : values_(values), count_(count) {}

    // `sides`: whether a refusal must say on which side of h the refusing values lie.
    Trial trial(double h, bool sides)
    {
        const uint64_t key = bitsOf(h);
        for (const Entry& e : memo_) {
            if (e.key == key && (e.outcome != Trial::refused || !sides)) return e.outcome;
        }
        const Trial t = scan(h, sides);
        if (memo_.size() < kMemo) memo_.push_back(Entry{key, t});
        return t;
    }

private:
    static bool exactFor(double t, double h)
    {
        const double w = t - h;
        return t - w == h && w + h == t;
    }
    Trial scan(double h, bool sides)
    {
        // The value that refused last is likely to refuse again: tried first.
        if (!sides && !exactFor(values_[hint_], h)) return Trial::refused;
        bool below = false;
        bool above = false;
        for (int i = 0; i < count_; ++i) {
            if (exactFor(values_[i], h)) continue;
            hint_ = i;
            if (!sides) return Trial::refused;
            if (values_[i] < h) {
                below = true;
            } else {
                above = true;
            }
            if (below && above) return Trial::refusedBoth;
        }
        if (below) return Trial::refusedBelow;
        if (above) return Trial::refusedAbove;
        return Trial::exact;
    }
    struct Entry {
        uint64_t key;
        Trial outcome;
    };
    static constexpr std::size_t kMemo = 512;  // the bisection tries far fewer shifts in practice
    const double* values_;
    int count_;
    int hint_ = 0;
    std::vector<Entry> memo_;
};

}  // namespace

double exactShift(const double* values, int count)
{
    if (count <= 0) return 0.0;
    double lo = values[0];
    double hi = values[0];
    for (int i = 1; i < count; ++i) {
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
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
    const int before = exponentField(lo) > exponentField(hi) ? exponentField(lo) : exponentField(hi);
    const int el = exponentField(lo - shift);
    const int eh = exponentField(hi - shift);
    const int after = el > eh ? el : eh;
    return after < before ? shift : 0.0;
}
