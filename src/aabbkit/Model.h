// A bounding-box tree over the triangles of a MeshView, built top-down by median splits along
// the widest axis of the triangle centres, boxes in single precision without quantisation. Only
// the inner nodes are stored: a child is another inner node or a triangle (a leaf), whose box is
// worked out from its three corners wherever it is needed (it costs a few loads and compares,
// where storing it took 32 bytes a triangle, a third of a collider's memory). refit()
// recomputes every box bottom-up from the current vertices without changing the tree's shape,
// so a deforming mesh keeps its tree. The triangles' vertex indices are copied at the build into
// a compact array in the order the leaves are reached (16 bytes a triangle with the triangle's
// index, instead of the owner's record), which refits and queries read: a refit is bound by the
// latency of reaching every triangle's corners, and the copy turns the scattered record reads
// into one sequential pass. A mesh whose triangles change their vertices needs a new build.
//
// Ownership: the model owns its node and leaf arrays (engine allocator, labels "AABBNoLeafTree"
// and "AABBCorners"; the build's scratch uses "AABBTree") and keeps a pointer to the view, which
// must outlive it.
// Threads: different models may be built and refit on different threads at once (no shared
// state); queries only read a model.
#pragma once

#include <cstdint>

#include "MeshView.h"

namespace aabbkit {

// std::fmin/std::fmax for boxes, inline: the same value for every input (a NaN operand yields
// the other one), which libm calls cost a call each for. Only the sign of a zero result may
// differ, and box comparisons do not see it.
inline float minOf(float a, float b) { return b < a ? b : (a == a ? a : b); }
inline float maxOf(float a, float b) { return b > a ? b : (a == a ? a : b); }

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

// A node reference: an inner node (its index << 1) or a leaf (its entry in the leaf array << 1 | 1).
inline bool isLeafRef(uint32_t ref) { return (ref & 1u) != 0; }
inline uint32_t refIndex(uint32_t ref) { return ref >> 1; }

struct AABBNode : AABBBox {
    uint32_t child[2]; // references of the first and the second child
};
static_assert(sizeof(AABBNode) == 32);

// A leaf: its triangle's vertex indices as they were at the build, and the triangle.
struct AABBLeaf {
    uint32_t corners[3];
    uint32_t triangle;
};
static_assert(sizeof(AABBLeaf) == 16);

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

    bool hasTree() const { return leaves_ != nullptr; }
    // The root: an inner node, or the only leaf of a one-triangle mesh.
    uint32_t root() const { return nodeCount_ ? 0u : 1u; }
    // The n - 1 inner nodes of n triangles, every node before its children.
    const AABBNode* nodes() const { return nodes_; }
    uint32_t nodeCount() const { return nodeCount_; }
    const AABBLeaf& leaf(uint32_t ref) const { return leaves_[refIndex(ref)]; }
    const MeshView* mesh() const { return mesh_; }
    // The box of a node or a leaf; a leaf's is worked out into `scratch`.
    const AABBBox& box(uint32_t ref, AABBBox& scratch) const {
        if (!isLeafRef(ref)) return nodes_[refIndex(ref)];
        leafBox(leaf(ref), scratch);
        return scratch;
    }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners. (Also false when
    // infinite coordinates of both signs meet in one triangle, where that cannot be told apart.)
    bool boxesHoldCorners() const { return boxesHoldCorners_; }

    // The box of a leaf's corners as they are now (std::fmin/std::fmax: a NaN coordinate is passed
    // over). Inline: the query works out a box for every leaf it meets.
    void leafBox(const AABBLeaf& leaf, AABBBox& out) const {
        const float* a = mesh_->vertex(leaf.corners[0]);
        const float* b = mesh_->vertex(leaf.corners[1]);
        const float* c = mesh_->vertex(leaf.corners[2]);
        for (int k = 0; k < 3; ++k) {
            out.min[k] = minOf(a[k], minOf(b[k], c[k]));
            out.max[k] = maxOf(a[k], maxOf(b[k], c[k]));
        }
    }

private:
    // leafBox for the refit: false when a corner coordinate is NaN (or infinities of both signs
    // meet), which the box passes over.
    bool leafBoxChecked(const AABBLeaf& leaf, AABBBox& out) const;

    AABBNode* nodes_ = nullptr;  // n - 1 inner nodes, every node before its children; null for n = 1
    AABBLeaf* leaves_ = nullptr; // the n leaves, in the order the build reached them
    uint32_t nodeCount_ = 0;
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
