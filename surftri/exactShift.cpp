#include "exactShift.h"

#include <cstdint>
#include <cstring>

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
    for (;;) {
        const double g = (low + high) * 0.5;
        if (g == low || g == high) break;
        double h = g;
        bool stop = false;
        bool narrowed = false;
        int i = count - 1;
        while (i >= 0) {
            if (isExactShiftFor(values[i], h)) {
                --i;
                continue;
            }
            if (h != 0.0 && !hasSingleSignificantBit(h)) {
                const uint64_t b = bitsOf(h);
                h = fromBits(b & (b - 1));  // clear the lowest set bit, then scan again
                i = count - 1;
                continue;
            }
            // h is a power of two and still not exact: the values that refuse it tell on which
            // side of h the shift has to lie, unless they lie on both sides.
            bool someBelow = false;
            bool someNotBelow = false;
            for (int j = i; j >= 0; --j) {
                if (isExactShiftFor(values[j], h)) continue;
                if (values[j] < h) {
                    someBelow = true;
                } else {
                    someNotBelow = true;
                }
            }
            if (someBelow && someNotBelow) {
                stop = true;
            } else if (someBelow) {
                high = g;
            } else {
                low = g;
            }
            narrowed = true;
            break;
        }
        if (stop) break;
        if (narrowed) continue;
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
