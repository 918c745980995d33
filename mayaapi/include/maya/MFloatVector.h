// Three-float direction (normals, tangents).
// Ownership: a plain value. Threads: any thread may use its own instances.
#pragma once

#include <maya/MVector.h>

// Does direction arithmetic in float, with conversions from and to the double-precision vector.
// Between two vectors, operator* gives the dot product and operator^ the cross product. Arithmetic
// operators return new values; normalize() and writes through operator[] or the fields change the
// object.
class MFloatVector {
public:
    MFloatVector() = default;
    MFloatVector(float xx, float yy, float zz = 0.0f) : x(xx), y(yy), z(zz) {}
    MFloatVector(const MVector& v)
        : x(static_cast<float>(v.x)), y(static_cast<float>(v.y)), z(static_cast<float>(v.z)) {}

    // Any index above 1 reaches z.
    float& operator[](unsigned int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](unsigned int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    MFloatVector operator+(const MFloatVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    MFloatVector operator-(const MFloatVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    MFloatVector operator-() const { return {-x, -y, -z}; }
    MFloatVector operator*(float s) const { return {x * s, y * s, z * s}; }
    float operator*(const MFloatVector& o) const { return x * o.x + y * o.y + z * o.z; }
    MFloatVector operator^(const MFloatVector& o) const {
        // Operand order sets the sign: (1,0,0) ^ (0,1,0) gives (0,0,1), and swapping them gives
        // (0,0,-1).
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    bool operator==(const MFloatVector& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const MFloatVector& o) const { return !(*this == o); }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    MFloatVector normal() const {
        float l = length();
        // A zero vector comes back unchanged, which avoids dividing by zero; (3,0,4) has length 5
        // and gives about (0.6,0,0.8).
        return l > 0.0f ? MFloatVector(x / l, y / l, z / l) : *this;
    }
    MStatus normalize() {
        float l = length();
        if (l > 0.0f) {
            x /= l;
            y /= l;
            z /= l;
        }
        // Success is returned for a zero vector too, so the status does not prove unit length.
        return MStatus::kSuccess;
    }

    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline MVector::MVector(const MFloatVector& v) : x(v.x), y(v.y), z(v.z) {}
