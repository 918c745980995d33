// Dot and cross products of engine vectors, written once for every file that needs them.
// Plain expressions in a fixed order (the build never fuses a multiply and an add), so every
// caller gets the same bits for the same operands. No state; any thread.
#pragma once

#include "zel.h"

inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
