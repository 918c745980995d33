// Engine vectors, matrices and symmetric tensors without the engine vector's pad, for records
// kept once per tetrahedron (rotation, shape-function gradients, plastic strain): 24 bytes a
// vector where Vec3 takes 32, which for a 12,000-tetrahedron body is 0.9 MB.
//
// Ownership: plain values. Threads: as the record holding them.
// Each converts to and from the engine type by copying x, y and z, so code that reads a packed
// field as a Vec3, Mat33 or SymTensor computes with exactly the values it held before.
#pragma once

#include "core/eigenSym3.h"
#include "zel.h"

struct PackedVec3 {
    double x, y, z;

    PackedVec3() = default;
    constexpr PackedVec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    PackedVec3(const Vec3& v) : x(v.x), y(v.y), z(v.z) {}
    operator Vec3() const { return Vec3(x, y, z); }
};
static_assert(sizeof(PackedVec3) == 24);

struct PackedMat33 {
    PackedVec3 row[3];

    PackedMat33() = default;
    PackedMat33(const Mat33& m) : row{m.row[0], m.row[1], m.row[2]} {}
    operator Mat33() const { return Mat33{{row[0], row[1], row[2]}}; }
};
static_assert(sizeof(PackedMat33) == 72);

struct PackedSymTensor {
    PackedVec3 diag; // xx, yy, zz
    PackedVec3 off;  // yz, xz, xy

    PackedSymTensor() = default;
    constexpr PackedSymTensor(const PackedVec3& diag_, const PackedVec3& off_) : diag(diag_), off(off_) {}
    PackedSymTensor(const SymTensor& t) : diag(t.diag), off(t.off) {}
    operator SymTensor() const { return SymTensor{diag, off}; }
};
static_assert(sizeof(PackedSymTensor) == 48);
