// Three-double direction. Multiplied by a matrix it ignores the translation row.
// Ownership: a plain value. Threads: any thread may use its own instances.
#pragma once

#include <maya/MMatrix.h>
#include <maya/MStatus.h>

#include <cmath>

// Implements three-component arithmetic on doubles, with the operators chosen by operand: * with a
// vector is the dot product, ^ the cross product, and * with a matrix treats the vector as a row.
// The length-based methods build on length() and handle a zero vector without dividing by it. The
// constants at the end are inline, so several sources can include them and share one definition.
class MFloatVector;
class MPoint;

class MVector {
public:
    MVector() = default;
    MVector(double xx, double yy, double zz = 0.0) : x(xx), y(yy), z(zz) {}
    explicit MVector(const double d[3]) : x(d[0]), y(d[1]), z(d[2]) {}
    MVector(const MFloatVector& v);
    MVector(const MPoint& p);

    // No range check: an index other than 0 or 1 gives z.
    double& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : z); }
    double operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    double operator()(unsigned int i) const { return (*this)[i]; }
    MVector operator+(const MVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    MVector operator-(const MVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    MVector operator-() const { return {-x, -y, -z}; }
    MVector operator*(double s) const { return {x * s, y * s, z * s}; }
    MVector operator/(double s) const { return {x / s, y / s, z / s}; }
    MVector& operator+=(const MVector& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    MVector& operator-=(const MVector& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    MVector& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    MVector& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    double operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }
    // Right-handed order, so swapping the operands flips the sign: xAxis ^ yAxis is (0, 0, 1),
    // yAxis ^ xAxis is (0, 0, -1).
    MVector operator^(const MVector& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    MVector operator*(const MMatrix& m) const {
        return {x * m(0, 0) + y * m(1, 0) + z * m(2, 0), x * m(0, 1) + y * m(1, 1) + z * m(2, 1),
                x * m(0, 2) + y * m(1, 2) + z * m(2, 2)};
    }
    // The product is complete in a temporary before it is assigned, so no component is computed
    // from one already changed.
    MVector& operator*=(const MMatrix& m) {
        *this = *this * m;
        return *this;
    }
    bool operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const MVector& o) const { return !(*this == o); }
    // Compares the length of the difference with tol, not the components one by one.
    bool isEquivalent(const MVector& o, double tol = 1e-10) const { return (*this - o).length() <= tol; }

    double length() const { return std::sqrt(x * x + y * y + z * z); }
    MVector normal() const {
        double l = length();
        return l > 0.0 ? MVector(x / l, y / l, z / l) : *this;
    }
    // A zero vector stays as it is and still reports success, so the status does not tell whether
    // the result has length 1.
    MStatus normalize() {
        double l = length();
        if (l > 0.0) {
            x /= l;
            y /= l;
            z /= l;
        }
        return MStatus::kSuccess;
    }
    double angle(const MVector& o) const {
        double l = length() * o.length();
        if (l == 0.0) return 0.0;
        double c = (*this * o) / l;
        // Rounding can push the cosine of parallel vectors slightly past 1 or -1, where acos would
        // give NaN; the clamp keeps the angle, in radians, between 0 and pi.
        return std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
    }
    MStatus get(double d[3]) const {
        d[0] = x;
        d[1] = y;
        d[2] = z;
        return MStatus::kSuccess;
    }

    static const MVector zero, xAxis, yAxis, zAxis;

    double x = 0.0, y = 0.0, z = 0.0;
};

inline MVector operator*(double s, const MVector& v) { return v * s; }
inline const MVector MVector::zero{0, 0, 0};
inline const MVector MVector::xAxis{1, 0, 0};
inline const MVector MVector::yAxis{0, 1, 0};
inline const MVector MVector::zAxis{0, 0, 1};
