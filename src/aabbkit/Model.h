// A bounding-box tree over the triangles of a MeshView: one triangle per leaf, boxes in single
// precision without quantisation, built top-down by median splits along the widest axis of the
// triangle centres. refit() recomputes every box bottom-up from the current vertices without
// changing the tree's shape, so a deforming mesh keeps its tree. The triangles' vertex indices
// are copied at the build into a compact array in the order the leaves are stored (12 bytes a
// triangle instead of the owner's record), which refits and queries read: a refit is bound by
// the latency of reaching every triangle's corners, and the copy turns the scattered record
// reads into one sequential pass. A mesh whose triangles change their vertices needs a new
// build. For a view with owner keys the build also numbers the distinct keys and stores each
// leaf's two owners as those numbers, so that a query can keep its found owner pairs in a small
// bit table instead of hashing keys; triangles that change their owners need a new build too.
//
// Ownership: the model owns its node, index and owner arrays (engine allocator, labels
// "AABBNoLeafTree", "AABBCorners" and "AABBOwners"; the build's scratch uses "AABBTree") and keeps
// a pointer to the view, which must outlive it.
// Threads: different models may be built and refit on different threads at once (no shared
// state); queries only read a model.
#pragma once

#include <bit>
#include <cstdint>

#include "MeshView.h"

namespace aabbkit {

struct AABBNode {
    float min[3];
    float max[3];
    uint32_t data; // leaf: (triangle << 1) | 1; inner: first child << 1 (the second follows it)
    uint32_t aux;  // leaf: its entry in the model's corner array; inner: the bits of extent()

    bool isLeaf() const { return (data & 1u) != 0; }
    uint32_t triangle() const { return data >> 1; }
    uint32_t firstChild() const { return data >> 1; }
    uint32_t leafEntry() const { return aux; }
    // Inner nodes: the box's largest side, kept by refit; the query splits the larger box.
    float extent() const { return std::bit_cast<float>(aux); }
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
    // The three vertex indices of a leaf's triangle as they were at the build.
    const uint32_t* corners(const AABBNode& leaf) const { return corners_[leaf.leafEntry()]; }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners. (Also false when
    // infinite coordinates of both signs meet in one triangle, where that cannot be told apart.)
    bool boxesHoldCorners() const { return boxesHoldCorners_; }
    // Owner numbers (views with owner keys; false without them or when memory ran out at the
    // build): the distinct non-zero keys in increasing order, and per leaf its triangle's two
    // owners as indices into them, ownerCount() standing for a zero key.
    bool hasOwnerNumbers() const { return leafOwners_ != nullptr; }
    uint32_t ownerCount() const { return ownerCount_; }
    const uint64_t* ownerKeys() const { return ownerKeys_; }
    const uint32_t* leafOwners(const AABBNode& leaf) const { return leafOwners_[leaf.leafEntry()]; }

private:
    // False when a corner coordinate is NaN (or infinities of both signs meet).
    bool leafBox(AABBNode& node) const;
    // Fills ownerKeys_ and leafOwners_ from the view's keys; leaves both null without memory.
    void numberOwners();

    AABBNode* nodes_ = nullptr;           // 2n - 1 nodes, every inner node before its children
    uint32_t (*corners_)[3] = nullptr;    // vertex indices of the n leaves' triangles, in node order
    uint32_t (*leafOwners_)[2] = nullptr; // owner numbers of the n leaves, in node order
    uint64_t* ownerKeys_ = nullptr;       // ownerCount_ distinct non-zero keys, increasing
    uint32_t ownerCount_ = 0;
    uint32_t nodeCount_ = 0;
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
