// A bounding-box tree over the triangles of a MeshView, boxes in single precision without
// quantisation. The build splits the triangles top-down at the median of their centres along the
// widest axis, which makes a binary tree, and then stores that tree four-wide: each stored node
// holds the boxes of up to four children side by side (structure of arrays), the frontier of a
// piece of the binary tree of up to three inner nodes, so that a query tests four boxes in one
// step. There are no leaf nodes: a child is another node or a triangle. The pieces are chosen for
// the fewest stored nodes (a cube of the pile's 1,296 triangles takes 555 nodes of 128 bytes, about
// what its 1,295 binary nodes of 32 bytes and 1,296 triangle boxes of 28 bytes took; each box is
// kept once, the binary nodes inside a piece not at all).
// The binary tree stays readable through references (root(), children(), box()): the box of an
// inner node inside a piece is worked out from its children's as refit works it out, so it
// has the same bits, and a node-pair descent over the references meets the pairs in the order it
// met them when the binary tree was stored node by node.
// refit() recomputes every box from the current vertices without changing the tree's shape, so a
// deforming mesh keeps its tree. For a view with owner keys the build also numbers the distinct
// keys (up to 65,534 of them) and stores each triangle's two owners as those numbers, so that a
// query can keep its found owner pairs as bits of a small table instead of hashing keys. A mesh
// whose triangles change their vertices or owners needs a new build.
//
// Ownership: the model owns its node block ("AABBNoLeafTree") and owner numbers ("AABBTree"; the
// build's scratch uses "AABBTree" too) and keeps a pointer to the view, which must outlive it.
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

// A stored node: the boxes of its children side by side, min[k][i] and max[k][i] child i's
// bounds on axis k, so that four boxes are tested at once; children holds how many of the four
// are used (2 to 4; an unused child has an empty box and must be masked off, since an infinite
// box overlaps even an empty one). child[i] is a child entry: a triangle (its index << 1 | 1) or
// another node (its index << 5 | (its children - 1) << 1, which is also the reference of the
// binary node the stored node stands for). split describes the piece of the binary tree the
// node holds: its children 0 .. children - 1 in the binary tree's order, the piece's root split
// after child split[0], and the one other inner node of three children (if any) split after
// child split[1]; inner nodes of two children split in their middle.
struct AABBNode {
    float min[3][4];
    float max[3][4];
    uint32_t child[4];
    uint8_t children;
    uint8_t split[2];
    uint8_t unused[13];

    // Where the binary node over children begin .. end - 1 (at least two) splits them.
    uint32_t splitOf(uint32_t begin, uint32_t end) const {
        if (end - begin == 2) return begin + 1;
        return begin == 0 && end == children ? split[0] : split[1];
    }
    // The lanes of the children in use.
    unsigned usedLanes() const { return (1u << children) - 1u; }
    AABBBox childBox(uint32_t i) const {
        return AABBBox{{min[0][i], min[1][i], min[2][i]}, {max[0][i], max[1][i], max[2][i]}};
    }
};
static_assert(sizeof(AABBNode) == 128);

inline bool isTriangleEntry(uint32_t entry) { return (entry & 1u) != 0; }
inline uint32_t entryTriangle(uint32_t entry) { return entry >> 1; }
inline uint32_t entryNode(uint32_t entry) { return entry >> 5; }

// A reference names a node of the binary tree: a triangle (bit 0 set; bits 3-4 its place among
// its stored node's children, bits 5 and up that stored node), or an inner node (bit 0 clear; the
// binary node over children begin .. end - 1 of a stored node: begin in bits 3-4, end - 1 in bits
// 1-2, the stored node in bits 5 and up). Only a model's own root() and children() make them.
inline bool isLeafRef(uint32_t ref) { return (ref & 1u) != 0; }

class Model {
public:
    Model() = default;
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Builds the tree over the view's triangles. False (and no tree) for a view without arrays
    // or triangles, more than 2^27 triangles, a vertex index outside the view, or memory failure.
    bool build(const MeshView& mesh);
    // Recomputes the boxes from the view's current vertices; false without a tree.
    bool refit();
    void release();

    bool hasTree() const { return triangleCount_ != 0; }
    // The binary tree: its root (the only triangle of a one-triangle mesh), an inner node's two
    // children (first and second), a triangle's index, and the box of any node as of the last
    // refit.
    uint32_t root() const { return nodeCount_ ? rangeRef(0, 0, nodes_[0].children) : 1u; }
    void children(uint32_t ref, uint32_t out[2]) const;
    uint32_t triangleOf(uint32_t ref) const {
        return nodeCount_ ? entryTriangle(nodes_[ref >> 5].child[(ref >> 3) & 3u]) : 0u;
    }
    AABBBox box(uint32_t ref) const;
    const AABBBox& rootBox() const { return rootBox_; }
    // The stored nodes, every node before its children, the root first (none for one triangle).
    const AABBNode* nodes() const { return nodes_; }
    uint32_t nodeCount() const { return nodeCount_; }
    uint32_t triangleCount() const { return triangleCount_; }
    const MeshView* mesh() const { return mesh_; }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners. (Also false when
    // infinite coordinates of both signs meet in one triangle, where that cannot be told apart.)
    bool boxesHoldCorners() const { return boxesHoldCorners_; }
    // Owner numbers: false without owner keys or with more than 65,534 distinct non-zero keys.
    // The keys are numbered 0 .. ownerCount() - 1 in increasing order; a zero key has the number
    // ownerCount().
    bool hasOwnerNumbers() const { return owners_ != nullptr; }
    uint32_t ownerCount() const { return ownerCount_; }
    const uint16_t* triangleOwners(uint32_t triangle) const { return owners_[triangle]; }

private:
    static uint32_t rangeRef(uint32_t node, uint32_t begin, uint32_t end) {
        return node << 5 | begin << 3 | (end - 1) << 1;
    }
    // The box of the binary node over children begin .. end - 1 of a stored node.
    static AABBBox rangeBox(const AABBNode& node, uint32_t begin, uint32_t end);
    // The box of triangle t's corners as they are now; false when a corner coordinate is NaN (or
    // infinities of both signs meet).
    bool triangleBox(uint32_t t, AABBBox& out) const;
    // Numbers the view's owner keys (false, and no numbers, without memory or with too many
    // keys).
    bool numberOwners();

    void* block_ = nullptr;           // the engine block the nodes lie in
    AABBNode* nodes_ = nullptr;       // at the block's first 64-byte boundary
    uint16_t (*owners_)[2] = nullptr; // each triangle's two owner numbers, when numbered
    AABBBox rootBox_ = {};
    uint32_t ownerCount_ = 0; // distinct non-zero owner keys, when numbered
    uint32_t nodeCount_ = 0;
    uint32_t triangleCount_ = 0; // at the build
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
