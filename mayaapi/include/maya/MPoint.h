// Homogeneous double point (x, y, z, w), w = 1 for ordinary positions. Multiplied by a matrix
// in the row-vector convention; w is carried, never divided out (chosen: every matrix the host
// hands out is affine).
// Ownership: a plain value. Threads: any thread may use its own instances.
#pragma once

#include <maya/MVector.h>

// Represents positions that can be moved by vectors, scaled and transformed by matrices. Vector
// arithmetic and scaling touch only x, y and z, while the matrix product uses and recomputes w as
// well. Code that needs true coordinates from a point whose w is not 1 calls cartesianize() first.
class MFloatPoint;

class MPoint {
public:
    MPoint() = default;
    MPoint(double xx, double yy, double zz = 0.0, double ww = 1.0) : x(xx), y(yy), z(zz), w(ww) {}
    explicit MPoint(const double d[4]) : x(d[0]), y(d[1]), z(d[2]), w(d[3]) {}
    // Setting w to 1 turns the vector into a position, so a later matrix product applies
    // translation to it.
    MPoint(const MVector& v) : x(v.x), y(v.y), z(v.z), w(1.0) {}
    MPoint(const MFloatPoint& p);

    // Any index above 2 selects w.
    double& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    double operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    // Both w values are ignored.
    MVector operator-(const MPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
    MPoint operator+(const MVector& v) const { return {x + v.x, y + v.y, z + v.z, w}; }
    MPoint operator-(const MVector& v) const { return {x - v.x, y - v.y, z - v.z, w}; }
    MPoint& operator+=(const MVector& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    MPoint& operator-=(const MVector& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    MPoint operator*(double s) const { return {x * s, y * s, z * s, w}; }
    MPoint operator/(double s) const { return {x / s, y / s, z / s, w}; }
    // w weights the translation row: (1, 2, 3, 1) with translation (10, 0, 0) becomes (11, 2, 3,
    // 1).
    MPoint operator*(const MMatrix& m) const {
        return {x * m(0, 0) + y * m(1, 0) + z * m(2, 0) + w * m(3, 0),
                x * m(0, 1) + y * m(1, 1) + z * m(2, 1) + w * m(3, 1),
                x * m(0, 2) + y * m(1, 2) + z * m(2, 2) + w * m(3, 2),
                x * m(0, 3) + y * m(1, 3) + z * m(2, 3) + w * m(3, 3)};
    }
    MPoint& operator*=(const MMatrix& m) {
        *this = *this * m;
        return *this;
    }
    bool operator==(const MPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const MPoint& o) const { return !(*this == o); }
    // Measures distance, so unlike == it disregards w.
    bool isEquivalent(const MPoint& o, double tol = 1e-10) const { return distanceTo(o) <= tol; }
    double distanceTo(const MPoint& o) const { return (*this - o).length(); }
    MPoint& cartesianize() {
        // With w = 0 there is no finite position, so the point stays unchanged. (2, 4, 6, 2)
        // becomes (1, 2, 3, 1).
        if (w != 0.0 && w != 1.0) {
            x /= w;
            y /= w;
            z /= w;
            w = 1.0;
        }
        return *this;
    }
    MStatus get(double d[4]) const {
        d[0] = x;
        d[1] = y;
        d[2] = z;
        d[3] = w;
        return MStatus::kSuccess;
    }

    static const MPoint origin;

    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

// Defined here because it needs the complete MPoint. It drops w without dividing.
inline MVector::MVector(const MPoint& p) : x(p.x), y(p.y), z(p.z) {}
inline const MPoint MPoint::origin{0, 0, 0, 1};
