// Tetrahedron overlap finder: which tetrahedra of a flat array really interpenetrate, and where.
// Boxes, a sort-and-sweep along the axis of largest spread, an exact intersection of every
// candidate pair (clipping each one's faces by the other's face planes), and records of the
// overlapping pairs with the centre of their common volume. Independent of scenes; the plug-in
// calls these functions directly to decide what to glue and which objects intersect.
//
// Ownership: every returned array is one engine-allocator block of exactly `count` records (null
// when count is 0); the caller gives it back with engineFree. Inputs are only read, except by
// clusterTetOverlaps with a transform. Threads: no shared state; any thread.
// Corner order: the engine's, with positive signed volume, so that face-plane normals point
// into the tetrahedron. Mirrored or flat tetrahedra never overlap anything.
#pragma once

#include <cstdint>

#include "zel.h"

struct TetBox {
    double min[3];
    double unused0;
    double max[3];
    double unused1;
};
static_assert(sizeof(TetBox) == 64);
static_assert(offsetof(TetBox, max) == 32);

struct TetPair {
    uint32_t first; // index into the tetrahedron array
    uint32_t second;
};
static_assert(sizeof(TetPair) == 8);

struct TetOverlap {
    double centre[3]; // centre of the overlap volume
    double unused;
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(TetOverlap) == 40);
static_assert(offsetof(TetOverlap, first) == 32);

template <class T>
struct TetArray {
    T* data = nullptr; // engine-allocator block, or null
    uint32_t count = 0;
};

// Working polygon of the exact test; clipping a triangle by four planes needs at most 7 vertices.
struct TetPolygon {
    static constexpr int kCapacity = 20;
    int32_t count;
    Vec3 v[kCapacity];
};

// Optional frame of clusterTetOverlaps: p' = (matrix (p - origin)) / scale, componentwise.
struct ClusterTransform {
    Vec3 origin;
    Mat33 matrix;
    double scale[3];
};

TetArray<TetBox> computeTetBoxes(const TetCorners* tets, uint32_t count);

// Axis (0 x, 1 y, 2 z) along which the boxes' minima vary most; the lower axis wins ties.
int32_t largestVarianceAxis(const TetBox* boxes, uint32_t count);

// Every pair of boxes overlapping on all three axes (touching counts) and, with groups, of
// different groups: {first = later box in max[axis] order, second = earlier one}.
TetArray<TetPair> findOverlappingBoxPairs(const TetBox* boxes, uint32_t count, int32_t axis, const int32_t* groups);

// The pairs whose tetrahedra overlap, in pair order. Pairs naming an index outside the array
// are skipped (with an assertion).
TetArray<TetOverlap> computeTetOverlaps(const TetCorners* tets, uint32_t tetCount, const TetPair* pairs,
                                        uint32_t pairCount);

// Exact test. `volume` must be 0 on entry; it and `centre` are written unless a separating
// face plane is found. True when the common volume exceeds 1e-10 and the clipped surface of B
// inside A has a non-zero area vector. A tetrahedron strictly inside the other counts as not
// overlapping.
bool intersectTets(const TetCorners& a, const TetCorners& b, double& volume, double centre[3]);

// Keeps the part where n . p - d >= -eps. Fewer than three emitted vertices empty both polygons.
void clipPolygonByPlane(TetPolygon& in, TetPolygon& out, const double n[3], double d, double eps);

// intersectTets on one index pair, filling `out` when they overlap.
bool intersectTetPair(const TetCorners* tets, uint32_t first, uint32_t second, TetOverlap& out);

// Every overlapping pair first < second, by first then second.
TetArray<TetOverlap> computeAllTetOverlaps(const TetCorners* tets, uint32_t count);

// Overlaps grouped by a grid of cells of `cellSize` over the overlap centres, one representative
// pair per occupied cell (the overlap nearest the cell's mean centre). With a transform, the
// tetrahedra are mapped in place into its frame and only those inside the unit cube are kept
// (the array is compacted and `count` updated); the pairs name indices of the given array.
// A cell size that is not positive gives one group per overlap; fewer than 2 overlaps give none.
TetArray<TetPair> clusterTetOverlaps(float cellSize, TetCorners* tets, uint32_t& count, const int32_t* groups,
                                     const ClusterTransform* transform);

extern "C" {
// Self-test object for an outside harness: operation 0 runs the pair finder on random
// tetrahedra, operation 1 the exact test on the regular tetrahedron.
void* _TestClusteringCreate();
void _TestClusteringDestroy(void* test);
}
