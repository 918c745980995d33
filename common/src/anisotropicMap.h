// Anisotropic scale-axis maps shared by the mesh tools: a tool meshes isotropically in a space
// where lengths along an axis were divided by a scale, then maps the result back.
//
// Header-only, pure functions; any thread may call them. Matrices are row-major 3x3 doubles.
#pragma once

#include <cmath>

// A scale a tool cannot map by: 0, NaN or infinite (1/s is 0). Negative scales are accepted and
// mirror along their axis.
inline bool isBadScale(double s) { return s == 0.0 || std::isnan(s) || 1.0 / s == 0.0; }

// m = I + (s - 1) n n^T for a unit axis n: multiplies lengths along n by s and leaves lengths
// across n unchanged. Its inverse is axisScaleMatrix(1 / s, n).
inline void axisScaleMatrix(double s, const double axis[3], double m[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * r + c] = (r == c ? 1.0 : 0.0) + (s - 1.0) * axis[r] * axis[c];
}

inline void identityMatrix(double m[9]) {
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// out = a * b; out may not alias a or b.
inline void multiplyMatrix(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// out = m * v; out may not alias v.
inline void transformPoint(const double m[9], const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}
