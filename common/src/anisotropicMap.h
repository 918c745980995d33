// The anisotropic scale map shared by the surface re-triangulator and the tetrahedral mesher.
//
// For a scale s and a unit axis u, M(s, u) = I + (s - 1) u u^T scales lengths along u by s and
// leaves the perpendicular plane alone. Header-only, no state: any thread may call it.
// Matrices are row-major 3 x 3 arrays of doubles.
#pragma once

// True for a scale that cannot be inverted: 0, not a number, or so large that 1/s is 0.
// Negative scales are accepted (they mirror).
inline bool isBadScale(double s)
{
    return s == 0.0 || s != s || 1.0 / s == 0.0;
}

// m = I + (s - 1) axis axis^T; `axis` must already be of unit length.
inline void axisScaleMatrix(double s, const double axis[3], double m[9])
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[3 * i + j] = (s - 1.0) * axis[i] * axis[j] + (i == j ? 1.0 : 0.0);
    }
}

inline void identityMatrix3(double m[9])
{
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// out = a * b; `out` may alias neither input.
inline void multiplyMatrix3(const double a[9], const double b[9], double out[9])
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
        }
    }
}

// out = m * v; `out` may alias `v`.
inline void transformVector3(const double m[9], const double v[3], double out[3])
{
    const double x = v[0], y = v[1], z = v[2];
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
}
