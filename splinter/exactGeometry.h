// Exact integer geometry for the splinterizer's convex hull: lattice points, fractions of two
// 64-bit integers with guarded products, fraction vectors, the collinearity test that also yields
// a plane normal, and the plane probe interface.
//
// Ownership: every type here is a plain value that owns nothing.
// Threads: all functions are pure apart from the overflow report written to the standard output;
// any thread may call them.
// The hull keeps its lattice within +-32767, so differences stay below 2^16, cross products below
// 2^33 and dot products of a normal with a difference below 2^51: every product the hull forms is
// exact in 64 bits, and the few tests done in double are exact as well.
#pragma once

#include <cstdint>

struct LatticePoint {
    int32_t x, y, z; // lattice coordinates; the hull keeps them within -32766 .. 32767
};

// a - b coordinate by coordinate in 32-bit arithmetic (wrapping, never undefined).
LatticePoint subtract(const LatticePoint& a, const LatticePoint& b);
bool equal(const LatticePoint& a, const LatticePoint& b);
// a.x*b.x + a.y*b.y + a.z*b.z with every coordinate converted to double before it is multiplied.
double latticeDotInDouble(const LatticePoint& a, const LatticePoint& b);

// 64-bit product wrapped in two's complement. Writes "MULTIPLY OVERFLOW\n" when the wrapped
// product compares wrongly with the first factor; that heuristic misses some wrapped products.
int64_t guardedMultiply(int64_t a, int64_t b);
// Euclid's algorithm; never negative; gcd64(0, b) = |b|.
int64_t gcd64(int64_t a, int64_t b);
// guardedMultiply(a / gcd64(a, b), b); 0 when both are 0.
int64_t lcm64(int64_t a, int64_t b);

// The exact number num / den. Every caller keeps den positive; the sign tests assume it.
struct Fraction {
    int64_t num;  // numerator
    int64_t den;  // denominator; never 0, positive in every use
    bool reduced; // true once in lowest terms; cleared by every operation that changes the value

    static Fraction make(int32_t n, int32_t d);
    void add(const Fraction& g);      // this += g
    void subtract(const Fraction& g); // this -= g
    void multiply(const Fraction& g); // this *= g, then reduce()
    // Lowest terms. A zero numerator only sets den to 1 and leaves `reduced` false, so a zero
    // is reduced again (cheaply) every time.
    void reduce();
    int compare(const Fraction& g) const; // -1, 0 or 1: the sign of this - g
    bool isNegative() const;
    bool isNonPositive() const;
    bool isNonZero() const;
    Fraction absolute() const;
};

struct FractionVector {
    Fraction x, y, z;
};

FractionVector toFractionVector(const LatticePoint& p);
Fraction fractionDot(const FractionVector& u, const FractionVector& w);
// u <- u x w, every component formed from the old u.
void fractionCross(FractionVector& u, const FractionVector& w);
// True when A, B and C lie on one line. n receives (A - B) x (B - C) = (B - A) x (C - A) in either
// case: the normal of the plane on whose side A, B, C run counter-clockwise.
bool isCollinear(const LatticePoint& A, const LatticePoint& B, const LatticePoint& C, FractionVector& n);

class CanProbe {
public:
    virtual ~CanProbe();
    virtual int probe(const LatticePoint& q) const = 0;
};

// A plane through `origin` with normal `normal`. 64-bit components because a normal built from
// lattice differences needs up to 33 bits.
class TestPlane : public CanProbe {
public:
    int64_t normal[3] = {0, 0, 0};
    LatticePoint origin = {0, 0, 0};
    // -1 when q lies on the plane, 1 behind it (negative side), 0 in front of it.
    int probe(const LatticePoint& q) const override;
};
