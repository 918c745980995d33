// Sums, differences, scalings, dot and cross products of engine vectors and the growth of a box
// by a point, written once for every file that needs them.
// Plain expressions in a fixed order (the build never fuses a multiply and an add), so every
// caller gets the same bits for the same operands. No state; any thread.
#pragma once

#include <algorithm>

#include "zel.h"

// Operators rather than named functions, so they never clash with a unit's own add/sub/scale.
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vec3 operator*(const Vec3& a, double s) { return Vec3(a.x * s, a.y * s, a.z * s); }
// Divides each part (not a multiply by 1 / s, which rounds differently).
inline Vec3 operator/(const Vec3& a, double s) { return Vec3(a.x / s, a.y / s, a.z / s); }

inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Grows the box [lo, hi] to hold p.
inline void expandBounds(Vec3& lo, Vec3& hi, const Vec3& p) {
    lo = Vec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = Vec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
}
