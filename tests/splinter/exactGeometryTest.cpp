/*
 * Checks integer and fraction arithmetic used for exact geometric decisions, from 64-bit products
 * up to plane probes. Multiplication wraps on overflow and may print a message, so several tests
 * capture standard output as well as comparing results. Fractions build on gcd and lcm, vectors of
 * fractions build on those, and the collinearity test delivers its normal as such a vector.
 * Expected values are worked out in plain integers, up to the largest lattice coordinates used
 * here.
 */
#include "exactGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct MultiplyCase {
    int64_t a, b, product;
    bool reported;
};
// The product is compared with the first factor. For a negative a and positive b it should not lie
// above a: -7 * 6 = -42 stays silent, while -(2^62) * 4 wraps to 0 and is reported.
const MultiplyCase kMultiplies[] = {
    {0, INT64_MAX, 0, false},
    {INT64_MIN, 0, 0, false},
    {int64_t(1) << 62, 4, 0, true},                                      // wraps to 0, below the first factor
    {int64_t(1) << 33, (int64_t(1) << 33) + 1, int64_t(1) << 33, false}, // wraps, but not below a: unreported
    {-7, 6, -42, false},
    {-(int64_t(1) << 62), 4, 0, true},
    {-(int64_t(1) << 62), -4, 0, false}, // wraps to 0, above a: a known miss
    {123456789, 987654321, int64_t(123456789) * 987654321, false},
};

TEST(GuardedMultiply, WrapsAndReportsByTheFirstFactorHeuristic) {
    for (const auto& c : kMultiplies) {
        // Capture is restarted for each case, so a message is charged to the product that printed
        // it.
        testing::internal::CaptureStdout();
        const int64_t p = guardedMultiply(c.a, c.b);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(p, c.product) << c.a << " * " << c.b;
        EXPECT_EQ(out, c.reported ? "MULTIPLY OVERFLOW\n" : "") << c.a << " * " << c.b;
    }
}

struct GcdCase {
    int64_t a, b, gcd, lcm;
};
// The gcd drops signs, but the lcm keeps the sign of the product: -4 and 6 give 2 and -12, while
// -9 and -6 give 3 and 18. Two zeros give 0 for both, so the lcm must not divide by that gcd.
const GcdCase kGcds[] = {
    {0, 5, 5, 0}, {-4, 6, 2, -12}, {6, 4, 2, 12}, {7, 0, 7, 0}, {0, 0, 0, 0}, {3, 2, 1, 6}, {-9, -6, 3, 18},
};

TEST(Gcd64, NeverNegativeAndLcmByGuardedProduct) {
    for (const auto& c : kGcds) {
        EXPECT_EQ(gcd64(c.a, c.b), c.gcd) << c.a << ", " << c.b;
        EXPECT_EQ(lcm64(c.a, c.b), c.lcm) << c.a << ", " << c.b;
    }
}

TEST(Fraction, ReduceKeepsTheZeroQuirk) {
    Fraction zero = Fraction::make(0, 7);
    zero.reduce();
    EXPECT_EQ(zero.num, 0);
    EXPECT_EQ(zero.den, 1);
    // Zero is normalised to 0/1, yet the flag stays false, so callers can't read it as proof that
    // a fraction is unreduced.
    EXPECT_FALSE(zero.reduced);

    Fraction f = Fraction::make(6, 4);
    f.reduce();
    EXPECT_EQ(f.num, 3);
    EXPECT_EQ(f.den, 2);
    EXPECT_TRUE(f.reduced);
    // A reduced fraction is left alone even if its fields were set by hand afterwards.
    f.num = 4;
    // The flag alone stops the work: 4/2 is not brought to 2/1. Code that changes num or den
    // directly must also clear reduced for this call to act.
    f.reduce();
    EXPECT_EQ(f.num, 4);
}

struct CompareCase {
    int32_t an, ad, bn, bd;
    int sign;
};
// Values count, not fields: 2/4 equals 1/2, 0/1 equals 0/9, and -1/6 is above -1/4.
const CompareCase kCompares[] = {
    {1, 2, 1, 3, 1}, {1, 3, 1, 2, -1}, {2, 4, 1, 2, 0}, {-5, 1, 3, 1, -1}, {0, 1, 0, 9, 0}, {-1, 6, -1, 4, 1},
};

TEST(Fraction, CompareArithmeticAndSigns) {
    for (const auto& c : kCompares) {
        const Fraction a = Fraction::make(c.an, c.ad), b = Fraction::make(c.bn, c.bd);
        EXPECT_EQ(a.compare(b), c.sign) << c.an << "/" << c.ad << " vs " << c.bn << "/" << c.bd;
        // Swapping the operands must flip the sign, or sorting by compare would be inconsistent.
        EXPECT_EQ(b.compare(a), -c.sign);
    }
    Fraction f = Fraction::make(1, 2);
    // Works in place: 1/2 + 1/3 becomes 5/6, and the flag is left false even though no common
    // factor remains.
    f.add(Fraction::make(1, 3));
    EXPECT_EQ(f.num, 5);
    EXPECT_EQ(f.den, 6);
    EXPECT_FALSE(f.reduced);
    f.subtract(Fraction::make(5, 6));
    EXPECT_EQ(f.num, 0);
    f = Fraction::make(3, 4);
    // The raw product 6/36 is brought to 1/6 and flagged, unlike the sum above.
    f.multiply(Fraction::make(2, 9));
    EXPECT_EQ(f.num, 1);
    EXPECT_EQ(f.den, 6);
    EXPECT_TRUE(f.reduced);

    const Fraction neg = Fraction::make(-3, 1), zero = Fraction::make(0, 1), pos = Fraction::make(2, 1);
    EXPECT_TRUE(neg.isNegative());
    EXPECT_FALSE(zero.isNegative());
    EXPECT_TRUE(zero.isNonPositive());
    EXPECT_FALSE(pos.isNonPositive());
    EXPECT_FALSE(zero.isNonZero());
    EXPECT_TRUE(neg.isNonZero());
    EXPECT_EQ(neg.absolute().num, 3);
    // Both fields lose their sign, so -3/-2 becomes 3/2.
    EXPECT_EQ(Fraction::make(-3, -2).absolute().den, 2);
}

TEST(FractionVector, DotAndCrossMatchIntegerArithmetic) {
    const LatticePoint p{3, -4, 5}, q{-2, 7, 11};
    const Fraction d = fractionDot(toFractionVector(p), toFractionVector(q));
    // The terms are -6, -28 and 55, so the dot product is 21.
    EXPECT_EQ(d.num, int64_t(3) * -2 + int64_t(-4) * 7 + int64_t(5) * 11);
    EXPECT_EQ(d.den, 1);
    FractionVector u = toFractionVector(p);
    // The result replaces the first argument, here (-79, -43, 13), so a caller that still needs
    // that vector must keep a copy.
    fractionCross(u, toFractionVector(q));
    EXPECT_EQ(u.x.num, -4 * 11 - 5 * 7);
    EXPECT_EQ(u.y.num, 5 * -2 - 3 * 11);
    EXPECT_EQ(u.z.num, 3 * 7 - (-4) * -2);
    // The cross product is perpendicular to both factors.
    EXPECT_FALSE(fractionDot(u, toFractionVector(p)).isNonZero());
    EXPECT_FALSE(fractionDot(u, toFractionVector(q)).isNonZero());
}

TEST(IsCollinear, DeliversTheCounterClockwiseNormal) {
    FractionVector n;
    // These points lie on one line through the origin; the normal is checked only for the cases
    // that are not collinear.
    EXPECT_TRUE(isCollinear({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, n));
    EXPECT_FALSE(isCollinear({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, n));
    EXPECT_EQ(n.x.num, 0);
    EXPECT_EQ(n.y.num, 0);
    EXPECT_EQ(n.z.num, 1);
    // At the lattice extremes the normal still comes out exact, without overflow reports.
    testing::internal::CaptureStdout();
    // The edges from the first point are (65533, 0, 65533) and (0, 65533, 65533). Each normal
    // component has the size 65533 * 65533 = 4294574089, beyond a signed 32-bit integer but well
    // within 64 bits.
    EXPECT_FALSE(isCollinear({-32766, -32766, -32766}, {32767, -32766, 32767}, {-32766, 32767, 32767}, n));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(n.x.num, -int64_t(65533) * 65533);
    EXPECT_EQ(n.y.num, -int64_t(65533) * 65533);
    EXPECT_EQ(n.z.num, int64_t(65533) * 65533);
}

TEST(LatticePoint, SubtractEqualAndDot) {
    const LatticePoint a{32767, -32766, 5}, b{-32766, 32767, 5};
    const LatticePoint d = subtract(a, b);
    // 32767 - (-32766) is 65533, so a difference needs more than the 16 bits that would hold the
    // inputs.
    EXPECT_TRUE(equal(d, LatticePoint{65533, -65533, 0}));
    EXPECT_FALSE(equal(a, b));
    // The sum, 8589148178, is far below 2^53, so the double is exact and can be compared for
    // equality.
    EXPECT_EQ(latticeDotInDouble(d, d), 2.0 * 65533.0 * 65533.0);
}

TEST(TestPlane, ProbesOnBehindAndInFront) {
    TestPlane plane;
    plane.normal[2] = 1;
    struct {
        LatticePoint q;
        int result;
    } cases[] = {{{5, 5, 0}, -1}, {{0, 0, -3}, 1}, {{0, 0, 2}, 0}};
    // Calling through the base reference checks that the plane's own probe is reached by code that
    // knows only CanProbe.
    const CanProbe& probe = plane;
    for (const auto& c : cases) EXPECT_EQ(probe.probe(c.q), c.result) << c.q.z;
}

} // namespace
