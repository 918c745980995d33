/*
 * Checks which scales are refused and that axisScaleMatrix stretches along a unit axis, leaves
 * directions across it alone and is undone by the reciprocal scale.
 */
#include "anisotropicMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(AnisotropicMap, BadScalesAreZeroNanAndInfinities) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double s : {0.0, -0.0, std::nan(""), inf, -inf}) EXPECT_TRUE(isBadScale(s)) << s;
    // Negative scales and the smallest positive double, 4.9e-324, count as usable.
    for (double s : {1.0, -2.0, 1e-300, 1e300, 4.9e-324}) EXPECT_FALSE(isBadScale(s)) << s;
}

TEST(AnisotropicMap, StretchesAlongTheAxisOnlyAndInvertsWithTheReciprocal) {
    const double axis[3] = {0.6, 0.0, 0.8};
    double m[9], inv[9], prod[9];
    axisScaleMatrix(3.0, axis, m);
    axisScaleMatrix(1.0 / 3.0, axis, inv);
    double along[3], across[3];
    // a is the axis itself; c is perpendicular to it, as 0.6 * -0.8 + 0.8 * 0.6 = 0.
    const double a[3] = {0.6, 0.0, 0.8}, c[3] = {-0.8, 2.0, 0.6};
    transformPoint(m, a, along);
    transformPoint(m, c, across);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(along[k], 3.0 * a[k], 1e-15);
        EXPECT_NEAR(across[k], c[k], 1e-15);
    }
    multiplyMatrix(m, inv, prod);
    double id[9];
    identityMatrix(id);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod[i], id[i], 1e-15);
}

} // namespace
