// A bounding-box tree over the triangles of a MeshView, boxes in single precision without
// quantisation, built top-down by median splits along the widest axis of the triangle centres.
// It has no leaf nodes: a child of an inner node is another inner node or a triangle, and the
// triangles' boxes are kept apart in triangle order, each with the triangle's two owner numbers
// (28 bytes a triangle, where a leaf node took 32 and a copy of its corner indices and owners 16
// more). The query reads a triangle's corners from the view's record, beside the owner keys.
// refit() recomputes every box from the current vertices without changing the tree's shape, so a
// deforming mesh keeps its tree: first the triangles' boxes in one pass over the view's records
// in their order, then the inner nodes bottom-up. For a view with owner keys the build also
// numbers the distinct keys (up to 65,534 of them) and stores each triangle's two owners as those
// numbers, so that a query can keep its found owner pairs as bits of a small table instead of
// hashing keys. A mesh whose triangles change their vertices or owners needs a new build.
//
// Ownership: the model owns its node and triangle-box arrays (engine allocator, labels
// "AABBNoLeafTree" and "AABBTriangleBoxes"; the build's scratch uses "AABBTree") and keeps a
// pointer to the view, which must outlive it.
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

// A triangle's box and, with owner numbers, its two owners' numbers (Model::ownerCount() for a
// zero key; 0 without numbers).
struct TriangleBox : AABBBox {
    uint16_t owners[2];
};
static_assert(sizeof(TriangleBox) == 28);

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
    // The n - 1 inner nodes of n triangles, every node before its children (none for n = 1).
    const AABBNode* nodes() const { return nodes_; }
    uint32_t nodeCount() const { return nodeCount_; }
    // The n triangles' boxes and owner numbers, in triangle order.
    const TriangleBox* triangleBoxes() const { return triangleBoxes_; }
    uint32_t triangleCount() const { return triangleCount_; }
    const MeshView* mesh() const { return mesh_; }
    // The box of a node or a triangle as of the last refit.
    const AABBBox& box(uint32_t ref) const {
        return isLeafRef(ref) ? static_cast<const AABBBox&>(triangleBoxes_[refIndex(ref)])
                              : static_cast<const AABBBox&>(nodes_[refIndex(ref)]);
    }
    // False when a corner of some triangle had a NaN coordinate at the last refit: boxes pass
    // such coordinates over, so they no longer bound that triangle's corners. (Also false when
    // infinite coordinates of both signs meet in one triangle, where that cannot be told apart.)
    bool boxesHoldCorners() const { return boxesHoldCorners_; }
    // Owner numbers: false without owner keys or with more than 65,534 distinct non-zero keys.
    // The keys are numbered 0 .. ownerCount() - 1 in increasing order.
    bool hasOwnerNumbers() const { return ownersNumbered_; }
    uint32_t ownerCount() const { return ownerCount_; }
    const uint16_t* triangleOwners(uint32_t triangle) const { return triangleBoxes_[triangle].owners; }

private:
    // The box of triangle t's corners as they are now; false when a corner coordinate is NaN (or
    // infinities of both signs meet).
    bool triangleBox(uint32_t t);
    // Numbers the view's owner keys into the triangle boxes (false, and no numbers, without
    // memory or with too many keys).
    bool numberOwners();

    AABBNode* nodes_ = nullptr;            // n - 1 inner nodes, every node before its children
    TriangleBox* triangleBoxes_ = nullptr; // the n triangles' boxes, in triangle order
    uint32_t ownerCount_ = 0;              // distinct non-zero owner keys, when numbered
    bool ownersNumbered_ = false;
    uint32_t nodeCount_ = 0;
    uint32_t triangleCount_ = 0; // at the build
    const MeshView* mesh_ = nullptr;
    bool boxesHoldCorners_ = false;
};

} // namespace aabbkit
