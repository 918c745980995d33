// Tree-against-tree query of the collision kit: every pair of triangles, one from each model,
// that intersect (triTriIntersect), each pair once, in the fixed order of a depth-first descent
// (first child before second, the larger box split first). Optional translations move either
// model rigidly for the query (single precision, as the vertices are).
//
// Ownership: the collider owns its result list and descent stack (engine allocator); both keep
// their storage between queries, so a query that finds no more pairs than an earlier one
// allocates nothing. Results stay valid until the next query.
// Threads: one collider per thread; any number of colliders may query the same models at once.
// A model is never queried against itself (the engine's self-collision has its own broad phase).
#pragma once

#include <cstdint>

#include "Array.h"
#include "Model.h"

namespace aabbkit {

// The two models of one query.
struct PairCache {
    const Model* model0 = nullptr;
    const Model* model1 = nullptr;
};

struct TrianglePair {
    uint32_t first;   // triangle of model0
    uint32_t second;  // triangle of model1
};

class AABBTreeCollider {
public:
    // False when either model is missing or has no tree (no pairs then). translation0/1 may be
    // null (no translation).
    bool collide(const PairCache& cache, const float* translation0 = nullptr,
                 const float* translation1 = nullptr);

    // One triangle pair through the same single-precision test the tree query runs, counted as
    // a primitive test.
    bool testTrianglePair(const float v0[3], const float v1[3], const float v2[3], const float u0[3],
                          const float u1[3], const float u2[3]);
    // Triangle-pair tests since the collider was made (tree queries and testTrianglePair).
    uint64_t primitiveTests() const { return primitiveTests_; }

    bool contactStatus() const { return pairs_.size() != 0; }
    uint32_t pairCount() const { return pairs_.size(); }
    const TrianglePair* pairs() const { return pairs_.begin(); }

private:
    struct NodePair {
        uint32_t a, b;
    };
    Array<TrianglePair> pairs_;
    Array<NodePair> stack_;
    uint64_t primitiveTests_ = 0;
};

}  // namespace aabbkit
