// The collision kit's view of a triangle mesh that lives in its owner's arrays: triangle records
// whose first 12 bytes are three u32 vertex indices, and single-precision vertices (x, y, z
// first), each array read through its stride. Nothing is copied.
//
// Ownership: the arrays stay the owner's and must outlive every model built over the view.
// Threads: a view is set up by one thread; models and queries only read it.
#pragma once

#include <cstdint>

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
        return true;
    }
    void setCounts(uint32_t triangles, uint32_t vertices) {
        triangleCount_ = triangles;
        vertexCount_ = vertices;
    }
    // Only single-precision vertices are supported; false refuses the switch.
    bool setSinglePrecision(bool single) { return single; }

    uint32_t triangleCount() const { return triangleCount_; }
    uint32_t vertexCount() const { return vertexCount_; }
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
};

}  // namespace aabbkit
