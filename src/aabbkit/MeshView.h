// The collision kit's view of a triangle mesh that lives in its owner's arrays: triangle records
// whose first 12 bytes are three u32 vertex indices, and single-precision vertices (x, y, z
// first), each array read through its stride. Nothing is copied. Optionally each triangle
// record also names the (at most two) solids the triangle bounds: two 64-bit keys at a given
// offset, 0 where there is none; a tree query then tests a triangle pair only while it may add a
// solid pair not yet found (see AABBTreeCollider::collideOwnerPairs).
//
// Ownership: the arrays stay the owner's and must outlive every model built over the view.
// Threads: a view is set up by one thread; models and queries only read it.
#pragma once

#include <cstdint>
#include <cstring>

namespace aabbkit {

class MeshView {
public:
    // Null pointers are refused (the previous arrays stay).
    bool setPointers(const void* triangles, const void* vertices) {
        if (!triangles || !vertices) return false;
        triangles_ = static_cast<const unsigned char*>(triangles);
        vertices_ = static_cast<const unsigned char*>(vertices);
        return true;
    }
    // Strides below 12 bytes are refused.
    bool setStrides(uint32_t triangleStride, uint32_t vertexStride) {
        if (triangleStride < 12 || vertexStride < 12) return false;
        triangleStride_ = triangleStride;
        vertexStride_ = vertexStride;
        if (ownerOffset_ + 16 > triangleStride_) ownerOffset_ = 0;
        return true;
    }
    void setCounts(uint32_t triangles, uint32_t vertices) {
        triangleCount_ = triangles;
        vertexCount_ = vertices;
    }
    // Byte offset of the two owner keys in every triangle record; refused (false, no owners)
    // unless they lie after the indices and inside the stride.
    bool setOwnerOffset(uint32_t offset) {
        if (offset < 12 || offset + 16 > triangleStride_) return false;
        ownerOffset_ = offset;
        return true;
    }
    bool hasOwners() const { return ownerOffset_ != 0; }
    // The two owner keys of triangle i (only with hasOwners()).
    void owners(uint32_t i, uint64_t out[2]) const {
        std::memcpy(out, triangles_ + uint64_t(i) * triangleStride_ + ownerOffset_, 2 * sizeof(uint64_t));
    }
    // Only single-precision vertices are supported; false refuses the switch.
    bool setSinglePrecision(bool single) { return single; }

    uint32_t triangleCount() const { return triangleCount_; }
    uint32_t vertexCount() const { return vertexCount_; }
    uint32_t vertexStride() const { return vertexStride_; }
    bool hasArrays() const { return triangles_ && vertices_; }
    const uint32_t* triangle(uint32_t i) const {
        return reinterpret_cast<const uint32_t*>(triangles_ + uint64_t(i) * triangleStride_);
    }
    const float* vertex(uint32_t i) const {
        return reinterpret_cast<const float*>(vertices_ + uint64_t(i) * vertexStride_);
    }

private:
    const unsigned char* triangles_ = nullptr;
    const unsigned char* vertices_ = nullptr;
    uint32_t triangleStride_ = 12;
    uint32_t vertexStride_ = 12;
    uint32_t triangleCount_ = 0;
    uint32_t vertexCount_ = 0;
    uint32_t ownerOffset_ = 0; // 0: the records carry no owner keys
};

} // namespace aabbkit
