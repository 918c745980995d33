/*
 * Sums the cross products of consecutive loop points into a normal, and turns 3-D points into 2-D
 * ones by dropping the axis on which the normal is largest.
 */
#include "dominantProjection.h"

#include <cmath>

void loopNormal(int count, const double* const* points, double normal[3]) {
    normal[0] = normal[1] = normal[2] = 0.0;
    for (int i = 0; i < count; ++i) {
        const double* a = points[i];
        const double* b = points[i + 1 < count ? i + 1 : 0];
        normal[0] += a[1] * b[2] - a[2] * b[1];
        normal[1] += a[2] * b[0] - a[0] * b[2];
        normal[2] += a[0] * b[1] - a[1] * b[0];
    }
}

void projectAlongNormal(const double n[3], const double p[3], double& x, double& y) {
    int axis = 0;
    if (std::fabs(n[1]) > std::fabs(n[axis])) axis = 1;
    if (std::fabs(n[2]) > std::fabs(n[axis])) axis = 2;
    const bool positive = n[axis] >= 0.0;
    switch (axis) {
    case 0:
        x = positive ? p[1] : -p[1];
        y = p[2];
        break;
    // Dropping y leaves x and z, which run clockwise when seen from +y, so x is negated for a
    // positive normal: n = (0, 1, 0) sends p = (2, 5, 3) to (-2, 3).
    case 1:
        x = positive ? -p[0] : p[0];
        y = p[2];
        break;
    default:
        x = positive ? p[0] : -p[0];
        y = p[1];
        break;
    }
}
