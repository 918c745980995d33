/*
 * Computes the determinant, inverse, point transform and product of 3 x 3 row-major matrices held
 * as nine doubles; the inverse is built on the determinant.
 */
#include "matrix3.h"

#include <cmath>

double determinant3(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) + m[1] * (m[5] * m[6] - m[3] * m[8]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool invertMatrix3(const double m[9], double out[9]) {
    const double det = determinant3(m);
    if (det == 0 || !std::isfinite(det)) return false;
    // Each entry is a transposed cofactor over det. `m` is still read after out[0] is written, so
    // `out` must be a separate array.
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

void transformPoint3(const double m[9], const double p[3], double out[3]) {
    // Locals hold the result until `p` has been read in full, so `out` may be the same array as
    // `p`.
    const double x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
    const double y = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
    const double z = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void multiplyMatrix3(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}
