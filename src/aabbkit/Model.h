// A bounding-box tree over the triangles of a MeshView: one triangle per leaf, boxes in single
// precision without quantisation, built top-down by median splits along the widest axis of the
// triangle centres. refit() recomputes every box bottom-up from the current vertices without
// changing the tree's shape, so a deforming mesh keeps its tree.
//
// Ownership: the model owns its node array (engine allocator, label "AABBNoLeafTree"; the build's
// scratch uses "AABBTree") and keeps a pointer to the view, which must outlive it.
// Threads: different models may be built and refit on different threads at once (no shared
// state); queries only read a model.
#pragma once

#include <cstdint>

#include "MeshView.h"

namespace aabbkit {

struct AABBNode {
    float min[3];
    float max[3];
    uint32_t data; // leaf: (triangle << 1) | 1; inner: first child << 1 (the second follows it)
    float extent;  // the box's largest side, kept by refit: the query splits the larger box

    bool isLeaf() const { return (data & 1u) != 0; }
    uint32_t triangle() const { return data >> 1; }
    uint32_t firstChild() const { return data >> 1; }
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

    bool hasTree() const { return nodes_ != nullptr; }
    const AABBNode* nodes() const { return nodes_; }
    uint32_t nodeCount() const { return nodeCount_; }
    const MeshView* mesh() const { return mesh_; }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners.
    bool boxesHoldCorners() const { return boxesHoldCorners_; }

private:
    // False when a corner coordinate is NaN.
    bool leafBox(AABBNode& node) const;

    AABBNode* nodes_ = nullptr; // 2n - 1 nodes, every inner node before its children
    uint32_t nodeCount_ = 0;
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
