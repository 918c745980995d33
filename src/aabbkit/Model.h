// A bounding-box tree over the triangles of a MeshView, built top-down by median splits along
// the widest axis of the triangle centres, boxes in single precision without quantisation. No
// leaf nodes: an inner node's child is another inner node or a triangle, and the triangles'
// boxes are kept apart in triangle order (24 bytes a triangle where a leaf node took 32 and a
// copy of its corner indices 12 more). refit() recomputes every box from the current vertices
// without changing the tree's shape, so a deforming mesh keeps its tree: first the triangles'
// boxes in one sequential pass over the triangle records, then the inner nodes bottom-up. The
// query reads a triangle's corners from its record, beside the owner keys it reads anyway. A
// mesh whose triangles change their vertices needs a new build.
//
// Ownership: the model owns its node and triangle-box arrays (engine allocator, labels
// "AABBNoLeafTree" and "AABBTree"; the build's scratch uses "AABBTree" too) and keeps a pointer
// to the view, which must outlive it.
// Threads: different models may be built and refit on different threads at once (no shared
// state); queries only read a model.
#pragma once

#include <cstdint>

#include "MeshView.h"

namespace aabbkit {

struct AABBBox {
    float min[3];
    float max[3];

    // The largest side; the query splits the box with the larger one.
    float extent() const {
        float e = max[0] - min[0];
        for (int k = 1; k < 3; ++k)
            if (max[k] - min[k] > e) e = max[k] - min[k];
        return e;
    }
};

// A node reference: an inner node (its index << 1) or a triangle (its index << 1 | 1).
inline bool isLeafRef(uint32_t ref) { return (ref & 1u) != 0; }
inline uint32_t refIndex(uint32_t ref) { return ref >> 1; }

struct AABBNode : AABBBox {
    uint32_t child[2]; // references of the first and the second child
};
static_assert(sizeof(AABBNode) == 32);

class Model {
public:
    Model() = default;
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Builds the tree over the view's triangles. False (and no tree) for a view without arrays
    // or triangles, a vertex index outside the view, or memory failure.
    bool build(const MeshView& mesh);
    // Recomputes the boxes from the view's current vertices; false without a tree.
    bool refit();
    void release();

    bool hasTree() const { return triangleBoxes_ != nullptr; }
    // The root: an inner node, or the only triangle of a one-triangle mesh.
    uint32_t root() const { return nodeCount_ ? 0u : 1u; }
    // The n - 1 inner nodes of n triangles, every node before its children.
    const AABBNode* nodes() const { return nodes_; }
    uint32_t nodeCount() const { return nodeCount_; }
    const MeshView* mesh() const { return mesh_; }
    // The box of a node or a triangle as of the last refit.
    const AABBBox& box(uint32_t ref) const {
        return isLeafRef(ref) ? triangleBoxes_[refIndex(ref)] : static_cast<const AABBBox&>(nodes_[refIndex(ref)]);
    }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners. (Also false when
    // infinite coordinates of both signs meet in one triangle, where that cannot be told apart.)
    bool boxesHoldCorners() const { return boxesHoldCorners_; }

private:
    // The box of triangle t's corners as they are now (std::fmin/std::fmax: a NaN coordinate is
    // passed over); false when a corner coordinate is NaN (or infinities of both signs meet).
    bool triangleBox(uint32_t t, AABBBox& out) const;

    AABBNode* nodes_ = nullptr;        // n - 1 inner nodes, every node before its children; null for n = 1
    AABBBox* triangleBoxes_ = nullptr; // the n triangles' boxes, in triangle order
    uint32_t nodeCount_ = 0;
    uint32_t triangleCount_ = 0; // at the build
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
