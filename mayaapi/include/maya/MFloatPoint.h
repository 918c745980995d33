// Homogeneous float point.
// Ownership: a plain value. Threads: any thread may use its own instances.
#pragma once

#include <maya/MPoint.h>

// Narrows double-precision points to float and widens them back, carrying w along without dividing
// by it. Equality is exact per component, so points that differ only by rounding compare unequal.
class MFloatPoint {
public:
    MFloatPoint() = default;
    MFloatPoint(float xx, float yy, float zz = 0.0f, float ww = 1.0f) : x(xx), y(yy), z(zz), w(ww) {}
    MFloatPoint(const MPoint& p)
        : x(static_cast<float>(p.x)), y(static_cast<float>(p.y)), z(static_cast<float>(p.z)),
          w(static_cast<float>(p.w)) {}
    // Indices above 2 all reach w, so a wrong index is not reported.
    float& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    bool operator==(const MFloatPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    MStatus setCast(const MPoint& p) {
        *this = MFloatPoint(p);
        return MStatus::kSuccess;
    }

    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

// Defined here because it needs the complete MFloatPoint.
inline MPoint::MPoint(const MFloatPoint& p) : x(p.x), y(p.y), z(p.z), w(p.w) {}
