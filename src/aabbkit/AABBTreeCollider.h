// Tree-against-tree query of the collision kit: every pair of triangles, one from each model,
// that intersect (triTriIntersect), each pair once, in the fixed order of a depth-first descent
// (first child before second, the larger box split first). Optional translations move either
// model rigidly for the query (single precision, as the vertices are).
//
// Ownership: the collider owns its result list (engine allocator), which keeps its storage
// between queries, so a query that finds no more pairs than an earlier one allocates nothing.
// Results stay valid until the next query.
// Threads: one collider per thread; any number of colliders may query the same models at once.
// A model is never queried against itself (the engine's self-collision has its own broad phase).
// collideOwnerPairs serves callers that keep one result per pair of solids (the engine's contacts
// are per tetrahedron pair, and a tetrahedron pair is met through up to 16 face pairs): a leaf
// pair whose owner pairs were all found by earlier pairs of the same query is not tested. Every
// pair it reports is a pair of collide() and adds an owner pair, and together they add exactly
// the owner pairs of collide()'s pairs: each owner pair is found once, which the engine's
// contact search needs, not in which order. With the bit table (below) and boxes that hold their
// corners, the query walks triangle by triangle: each triangle of one model whose box reaches
// the other model's root box walks the other's whole tree, which meets every triangle pair whose
// boxes overlap (every box then holds its children's), so the same owner pairs come out as in
// the node-pair descent, in another order. The walk goes over the stored nodes, four boxes a step
// (the node-pair descent and collide() go over the binary tree the nodes hold, in its order). Otherwise its pairs are those of collide() that add
// an owner pair, in collide()'s order. When both models number their owners
// and (m0 + 1)(m1 + 1) bits fit kOwnerBitsLimit, the found owner pairs are bits of a table
// indexed by the two owner numbers (a row and a column standing for a zero key are kept set; a
// pair that hits reads its keys, since equal keys count as found). Larger models (a block of
// thousands of owners resting on a slab) number for the query only the owners of the triangles
// whose boxes reach the other model's root box, which are all the query can meet, and use the
// bit table when those fit; otherwise the found pairs go into a hash table of keys.
// The found pairs start empty each query: seeding them with the caller's pairs of the Step before
// would skip almost nothing, as nearly all tested leaf pairs are near misses between solids that
// do not touch. Pieces of one broken body cost more per contact than whole bodies because their
// root boxes overlap, not for a test that could be skipped (docs/collision.md).
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "Model.h"
#include "triTriIntersect.h"

namespace aabbkit {

// The two models of one query.
struct PairCache {
    const Model* model0 = nullptr;
    const Model* model1 = nullptr;
};

struct TrianglePair {
    uint32_t first;  // triangle of model0
    uint32_t second; // triangle of model1
};

// How a query of AABBTreeCollider keeps its found owner pairs (the collider's own business, named
// out here only so that its helpers can be declared): not at all (every pair is returned), in the
// hash table, in the bit table by the models' owner numbers, or in the bit table by the numbers
// the query gave the owners it can meet.
enum class OwnerKeeping { kNone, kTable, kBits, kMetBits };

class AABBTreeCollider {
public:
    // False when either model is missing or has no tree (no pairs then). translation0/1 may be
    // null (no translation).
    bool collide(const PairCache& cache, const float* translation0 = nullptr, const float* translation1 = nullptr);
    // The pairs of collide(cache) that add an owner pair (both meshes must carry owner keys,
    // otherwise this is collide(cache)). Owner pairs with a zero key or equal keys count as
    // found.
    bool collideOwnerPairs(const PairCache& cache);

    AABBTreeCollider() = default;
    ~AABBTreeCollider();
    AABBTreeCollider(const AABBTreeCollider&) = delete;
    AABBTreeCollider& operator=(const AABBTreeCollider&) = delete;

    // One triangle pair through the same single-precision test the tree query runs.
    bool testTrianglePair(const float v0[3], const float v1[3], const float v2[3], const float u0[3], const float u1[3],
                          const float u2[3]);
    // Leaf pairs collideOwnerPairs left untested since the collider was made.
    uint64_t skippedTests() const { return skippedTests_; }
    // Whether the last collideOwnerPairs kept its found owner pairs in the bit table (otherwise
    // it hashed their keys, or kept none).
    bool usedOwnerBits() const { return usedOwnerBits_; }

    bool contactStatus() const { return pairs_.size() != 0; }
    uint32_t pairCount() const { return pairs_.size(); }
    // Frees the pairs of the last query (pairCount() becomes 0).
    void releasePairs() { pairs_.clearAndFree(); }
    const TrianglePair* pairs() const { return pairs_.begin(); }

    // Largest bit table of found owner pairs, in bits (64 KiB: the pile of cubes needs 18 KiB);
    // queries that meet more owners hash their owner keys.
    static constexpr uint32_t kOwnerBitsLimit = 1u << 19;
    // Largest walked model whose triangles' planes a query keeps (64 KiB of planes): a cube of the
    // pile has 1,296 triangles; the block of "large" (18,944) would add its 300 KB to every
    // thread's memory for a query that spends a twenty-fifth of the step.
    static constexpr uint32_t kPlaneCacheLimit = 4096;

private:
    using Owners = OwnerKeeping;
    struct NodePair {
        uint32_t a, b;
    };
    // Owner pairs found in the current query: open addressing over a power-of-two table whose
    // entries carry the query's stamp, so a new query starts empty without clearing. The table
    // keeps its storage between queries and doubles at half load; when it cannot grow, the
    // query tests every leaf pair from then on (the same pairs result, only slower).
    struct OwnerPair {
        uint64_t a, b;
        uint32_t stamp;
        uint32_t unused;
    };
    // One model of a query: its tree, mesh and translation (never null).
    struct Side {
        const Model* model;
        const AABBNode* nodes;
        const MeshView* mesh;
        const float* translation;
        const uint16_t* ownerMap; // kMetBits: the query's number of each owner number
        const FloatLanes* planes; // packed planes by triangle index, or null (worked out per test)
        bool boxesHoldCorners;

        // The query's view of a model with a tree, moved by `translation` (null: not moved).
        static Side of(const Model* m, const float* translation);
    };
    template <Owners kOwners, bool kLeafOfModel0>
    class WalkingTriangle;
    template <Owners kOwners>
    bool run(const PairCache& cache, const float* translation0, const float* translation1);
    // The bit-table query triangle by triangle: every triangle of the model with fewer triangles
    // in the other's root box against the other's whole tree. Only for boxes that hold corners.
    template <Owners kOwners>
    bool eachTriangleAgainstTree(const Side& side0, const Side& side1);
    // The pairs below (triangle `triangle` of `own` with box `box`, binary tree reference `root`
    // of `other`), in the order of the node-pair descent.
    template <Owners kOwners, bool kLeafOfModel0>
    bool triangleAgainstTree(const Side& own, uint32_t triangle, const AABBBox& box, const Side& other, uint32_t root);
    // The pairs of (triangle `triangle` of `own` with box `box`, the whole tree of `other`), in an
    // order of the stored nodes: a walk that tests four boxes a step. Only for boxes that hold
    // corners.
    template <Owners kOwners, bool kLeafOfModel0>
    bool triangleAgainstNodes(const Side& own, uint32_t triangle, const AABBBox& box, const Side& other);
    // Clears the bit table for the models' owners; false when the models do not qualify or the
    // table cannot grow.
    bool startOwnerBits(const Model& m0, const Model& m1);
    // Numbers the owners of the triangles of each model whose boxes overlap the other's root box
    // (ownerMaps_) and clears the bit table for them; false when the models do not qualify (no
    // numbers, boxes that may not hold their corners, too many owners met) or memory fails.
    bool startMetOwnerBits(const Model& m0, const Model& m1);
    // Clears rows x stride bits, then sets the last row and column (a zero key).
    bool clearOwnerBits(uint32_t rows, uint32_t stride);
    bool ownerBit(uint32_t i) const { return (ownerBits_[i >> 6] >> (i & 63)) & 1u; }
    void setOwnerBit(uint32_t i) { ownerBits_[i >> 6] |= uint64_t(1) << (i & 63); }
    bool ownerPairFound(uint64_t a, uint64_t b) const;
    void addOwnerPair(uint64_t a, uint64_t b);
    bool growOwnerPairs();

    Array<TrianglePair> pairs_;
    uint64_t skippedTests_ = 0;
    OwnerPair* ownerPairs_ = nullptr; // engine block of ownerCapacity_ entries
    uint32_t ownerCapacity_ = 0;      // 0 or a power of two
    uint32_t ownerCount_ = 0;         // entries of the current stamp
    uint32_t stamp_ = 0;              // the current query's stamp; entries of others are free
    bool ownersUsable_ = false;       // false once the table could not grow in this query
    uint64_t* ownerBits_ = nullptr;   // engine block of ownerBitWords_ words
    uint32_t ownerBitWords_ = 0;
    uint32_t ownerBitStride_ = 0;   // bits per row: model 1's owner count (or count met) + 1
    uint16_t* ownerMaps_ = nullptr; // engine block: model 0's map, then model 1's (kMetBits)
    FloatLanes* planes_ = nullptr;  // engine block: packed planes of the walked model's triangles
    uint32_t planeCapacity_ = 0;
    uint32_t ownerMapEntries_ = 0;
    uint32_t reaching_[2] = {0, 0}; // kMetBits: each model's triangles in the other's root box
    bool usedOwnerBits_ = false;
};

} // namespace aabbkit
