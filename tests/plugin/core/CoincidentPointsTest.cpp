// Points that coincide within a tolerance, at every scale and across cell borders.
#include "CoincidentPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(CoincidentPoints, FindsTheLowestPointWithinTheToleranceOnEveryAxis) {
    for (double scale : {1e-3, 1.0, 1e3}) {
        const double tol = 1e-6 * scale;
        // 0 and 2 coincide across a cell border; 1 is 1.5 tolerances from 0 on one axis.
        std::vector<double> p = {0.5 * tol,  0,         0, 2 * tol,   0,         0,
                                 -0.4 * tol, 0.9 * tol, 0, 5 * scale, 5 * scale, 5 * scale};
        const CoincidentPoints c(p.data(), 4, tol);
        EXPECT_EQ(c.find(&p[0]), 0) << scale;
        EXPECT_EQ(c.find(&p[3]), 1) << scale;
        EXPECT_EQ(c.find(&p[6]), 0) << scale;
        EXPECT_EQ(c.find(&p[9]), 3) << scale;
        const double away[3] = {5 * scale + 1.01 * tol, 5 * scale, 5 * scale};
        EXPECT_EQ(c.find(away), -1) << scale;
    }
}

TEST(CoincidentPoints, NonFinitePointsAndToleranceMatchNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> p = {0, 0, 0, nan, 0, 0, 1e300, 0, 0};
    const CoincidentPoints c(p.data(), 3, 1e-9);
    EXPECT_EQ(c.find(&p[0]), 0);
    EXPECT_EQ(c.find(&p[3]), -1);
    EXPECT_EQ(c.find(&p[6]), -1); // its cell is past any key
    for (double tol : {0.0, -1.0, nan}) EXPECT_EQ(CoincidentPoints(p.data(), 3, tol).find(&p[0]), -1) << tol;
    EXPECT_EQ(CoincidentPoints::relativeTolerance(p.data(), 0, 1e-6), 0);
}
