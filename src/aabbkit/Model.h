// A bounding-box tree over the triangles of a MeshView: one triangle per leaf, boxes in single
// precision without quantisation, built top-down by median splits along the widest axis of the
// triangle centres. refit() recomputes every box bottom-up from the current vertices without
// changing the tree's shape, so a deforming mesh keeps its tree. The triangles' vertex indices
// are copied at the build into a compact array in the order the leaves are stored (16 bytes a
// triangle instead of the owner's record), which refits and queries read: a refit is bound by
// the latency of reaching every triangle's corners, and the copy turns the scattered record
// reads into one sequential pass. For a view with owner keys the build also numbers the distinct
// keys (up to 65,534 of them) and stores each triangle's two owners as those numbers in the
// same 16 bytes, so that a query can keep its found owner pairs as bits of a small table
// instead of hashing keys. A mesh whose triangles change their vertices or owners needs a new
// build.
//
// Ownership: the model owns its node and leaf arrays (engine allocator, labels "AABBNoLeafTree"
// and "AABBCorners"; the build's scratch uses "AABBTree") and keeps a pointer to the view, which
// must outlive it.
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

// What a query reads of a leaf's triangle: its vertex indices as they were at the build and,
// with owner numbers, its two owners' numbers (Model::ownerCount() for a zero key).
struct LeafTriangle {
    uint32_t corners[3];
    uint16_t owners[2];
};
static_assert(sizeof(LeafTriangle) == 16);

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
    const uint32_t* corners(const AABBNode& leaf) const { return leaves_[leaf.leafEntry()].corners; }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners. (Also false when
    // infinite coordinates of both signs meet in one triangle, where that cannot be told apart.)
    bool boxesHoldCorners() const { return boxesHoldCorners_; }
    // Owner numbers: false without owner keys or with more than 65,534 distinct non-zero keys.
    // The keys are numbered 0 .. ownerCount() - 1 in increasing order.
    bool hasOwnerNumbers() const { return ownersNumbered_; }
    uint32_t ownerCount() const { return ownerCount_; }
    const uint16_t* leafOwners(const AABBNode& leaf) const { return leaves_[leaf.leafEntry()].owners; }

private:
    // False when a corner coordinate is NaN (or infinities of both signs meet).
    bool leafBox(AABBNode& node) const;
    // Numbers the view's owner keys into leaves_ (false, and no numbers, without memory or with
    // too many keys).
    bool numberOwners();

    AABBNode* nodes_ = nullptr;      // 2n - 1 nodes, every inner node before its children
    LeafTriangle* leaves_ = nullptr; // the n leaves' triangles, in node order
    uint32_t ownerCount_ = 0;        // distinct non-zero owner keys, when numbered
    bool ownersNumbered_ = false;
    uint32_t nodeCount_ = 0;
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
