/*
 * Does arithmetic on integer lattice points and on fractions of two 64-bit integers, and builds a
 * collinearity test and a plane probe on top. Products of fractions go through guardedMultiply,
 * and sums with differing denominators meet at lcm64; dot and cross products are composed from
 * these fraction steps. Values that start as lattice coordinates keep denominator 1 throughout, so
 * their sums reduce to plain integer additions. No state is kept between calls.
 */
#include "exactGeometry.h"

#include <cstdio>

namespace {

// Wrapping arithmetic through unsigned types: the results are those of two's complement
// hardware, without the undefined behaviour of signed overflow.
int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// The negation is done unsigned, so INT64_MIN does not overflow; it comes back unchanged, the one
// input whose result is still negative.
int64_t wrapAbs(int64_t a) { return a < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a; }
// Exact division for the divisors used here; -1 is spelled out so INT64_MIN / -1 cannot trap.
int64_t divide(int64_t a, int64_t d) {
    if (d == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
    return a / d;
}

} // namespace

LatticePoint subtract(const LatticePoint& a, const LatticePoint& b) {
    auto sub = [](int32_t p, int32_t q) {
        return static_cast<int32_t>(static_cast<uint32_t>(p) - static_cast<uint32_t>(q));
    };
    return {sub(a.x, b.x), sub(a.y, b.y), sub(a.z, b.z)};
}

bool equal(const LatticePoint& a, const LatticePoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

double latticeDotInDouble(const LatticePoint& a, const LatticePoint& b) {
    return static_cast<double>(a.x) * static_cast<double>(b.x) + static_cast<double>(a.y) * static_cast<double>(b.y) +
           static_cast<double>(a.z) * static_cast<double>(b.z);
}

int64_t guardedMultiply(int64_t a, int64_t b) {
    if (a == 0 || b == 0) return 0;
    const int64_t p = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    // The report compares the wrapped product with the first factor only; callers rely on the
    // lattice bound, not on this test, for exactness.
    const bool overflow = (a > 0 && b > 0 && p < a) || (a > 0 && b < 0 && p > a) || (a < 0 && b > 0 && p > a) ||
                          (a < 0 && b < 0 && p < a);
    // The message is the whole reaction: the wrapped product is still returned. For a = 2^62 and b
    // = 4 the product wraps to 0, which is below a, so the line is printed.
    if (overflow) std::fputs("MULTIPLY OVERFLOW\n", stdout);
    return p;
}

// Replaces (a, b) by (b % a, a) until a is 0: (12, 18) becomes (6, 12), then (0, 6), which gives
// 6.
int64_t gcd64(int64_t a, int64_t b) {
    while (a != 0) {
        // INT64_MIN % -1 can trap just like the division, and a remainder by -1 is 0 anyway.
        const int64_t r = (a == -1) ? 0 : b % a;
        b = a;
        a = r;
    }
    return wrapAbs(b);
}

int64_t lcm64(int64_t a, int64_t b) {
    const int64_t g = gcd64(a, b);
    if (g == 0) return 0;
    // Dividing first keeps the intermediate value small: for 4 and 6 this is 4 / 2 * 6 = 12.
    return guardedMultiply(divide(a, g), b);
}

Fraction Fraction::make(int32_t n, int32_t d) { return Fraction{n, d, false}; }

namespace {
// f <- f + g or f - g; equal denominators combine the numerators directly.
void combine(Fraction& f, const Fraction& g, bool minus) {
    auto op = minus ? wrapSub : wrapAdd;
    if (f.den == g.den) {
        f.num = op(f.num, g.num);
    } else {
        // For 1/4 + 1/6, l is 12 and the numerators become 1 * 3 and 1 * 2, giving 5/12. The
        // result is not reduced here.
        const int64_t l = lcm64(g.den, f.den);
        f.num = op(guardedMultiply(f.num, divide(l, f.den)), guardedMultiply(g.num, divide(l, g.den)));
        f.den = l;
    }
    f.reduced = false;
}
} // namespace

void Fraction::add(const Fraction& g) { combine(*this, g, false); }
void Fraction::subtract(const Fraction& g) { combine(*this, g, true); }

void Fraction::multiply(const Fraction& g) {
    num = guardedMultiply(num, g.num);
    den = guardedMultiply(den, g.den);
    reduced = false;
    reduce();
}

void Fraction::reduce() {
    if (reduced) return;
    if (num == 0) {
        den = 1;
        return;
    }
    // The divisor is positive, so den keeps its sign, which the sign tests depend on: -6/4 becomes
    // -3/2.
    const int64_t d = gcd64(num, den);
    if (d != 1 && d != 0) {
        num = divide(num, d);
        den = divide(den, d);
    }
    reduced = true;
}

int Fraction::compare(const Fraction& g) const {
    // Works on a copy, so neither operand changes. 3/4 against 2/3 leaves 9 - 8 = 1 over 12, hence
    // 1.
    Fraction diff = *this;
    diff.subtract(g);
    return diff.num < 0 ? -1 : (diff.num > 0 ? 1 : 0);
}

bool Fraction::isNegative() const { return num < 0; }
bool Fraction::isNonPositive() const { return num <= 0; }
bool Fraction::isNonZero() const { return num != 0; }
// Changing signs does not alter the common divisor, so the reduced flag carries over.
Fraction Fraction::absolute() const { return Fraction{wrapAbs(num), wrapAbs(den), reduced}; }

FractionVector toFractionVector(const LatticePoint& p) {
    return {Fraction::make(p.x, 1), Fraction::make(p.y, 1), Fraction::make(p.z, 1)};
}

Fraction fractionDot(const FractionVector& u, const FractionVector& w) {
    Fraction sum = Fraction::make(0, 1);
    Fraction t = u.x;
    t.multiply(w.x);
    sum.add(t);
    t = u.y;
    t.multiply(w.y);
    sum.add(t);
    t = u.z;
    t.multiply(w.z);
    sum.add(t);
    return sum;
}

namespace {
// p*q - r*s by fraction operations.
Fraction crossTerm(const Fraction& p, const Fraction& q, const Fraction& r, const Fraction& s) {
    Fraction a = p;
    a.multiply(q);
    Fraction b = r;
    b.multiply(s);
    a.subtract(b);
    return a;
}
} // namespace

void fractionCross(FractionVector& u, const FractionVector& w) {
    // u.x and u.y are overwritten while later components still need the old values. w must be a
    // separate object, because it is not copied.
    const FractionVector old = u;
    u.x = crossTerm(old.y, w.z, old.z, w.y);
    u.y = crossTerm(old.z, w.x, old.x, w.z);
    u.z = crossTerm(old.x, w.y, old.y, w.x);
}

bool isCollinear(const LatticePoint& A, const LatticePoint& B, const LatticePoint& C, FractionVector& n) {
    // For A = (0,0,0), B = (1,0,0), C = (0,1,0) the factors are (-1,0,0) and (1,-1,0), and n
    // becomes (0,0,1). A zero vector means the points share a line.
    n = toFractionVector(subtract(A, B));
    fractionCross(n, toFractionVector(subtract(B, C)));
    return n.x.num == 0 && n.y.num == 0 && n.z.num == 0;
}

CanProbe::~CanProbe() = default;

int TestPlane::probe(const LatticePoint& q) const {
    const LatticePoint d = subtract(q, origin);
    const double s = static_cast<double>(d.x) * static_cast<double>(normal[0]) +
                     static_cast<double>(d.y) * static_cast<double>(normal[1]) +
                     static_cast<double>(d.z) * static_cast<double>(normal[2]);
    if (s == 0.0) return -1;
    return s < 0.0 ? 1 : 0;
}
