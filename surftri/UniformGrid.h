// Spatial index of the cage mesher: a box cut into n x n x n equal cells listing the items that
// overlap them, and KeyMap, the small hash map that filters duplicates out of a query.
//
// Ownership: the grid owns its cells and the entries in them; it never owns the items. A
// GridEntry* handed out by query() points into a cell and is good only until the next
// insertion or removal (either may move entries).
// Threads: one cage job, one thread; query() updates the result cache, so even reads are not
// concurrent.
// Items are points (records starting with x, y, z doubles, stored in one cell) or triangles
// (records starting with three pointers to such records, stored in every cell their box
// touches). Remove an item with the position it was inserted with.
// query() remembers the cell range it walked and what it found: a repeated query over the
// same cells (the mesher asks around nearly the same spot many times) walks nothing.
// Allocation failure throws std::bad_alloc (caught by the job's entry point).
#pragma once

#include <cstddef>
#include <cstdint>

#include "PointerArray.h"

namespace autotet {

struct GridEntry {
    void* item;
    void* data; // the caller's, for points; nullptr for triangles
};

// A box is minimum x, y, z then maximum x, y, z.
double* pointBox(double* box, const double* p, double halfSize);
double* triangleBox(double* box, const void* triangle);
double* boxUnion(double* box, const double* a, const double* b);
double* boxEnlarge(double* box, const double* in, double factor); // about its centre

class KeyMap {
public:
    KeyMap();
    ~KeyMap();
    KeyMap(const KeyMap&) = delete;
    KeyMap& operator=(const KeyMap&) = delete;

    int find(uint64_t key) const; // -1 when absent
    void set(uint64_t key, int value);

private:
    struct Entry {
        Entry* nextInBucket;
        uint64_t key;
        int value;
    };
    // A bucket is the top bits of key * 2^64 / golden ratio: the keys are addresses, whose low
    // bits are zero, so the low bits of a product would fill a fraction of the buckets. The table
    // starts at 512 buckets and doubles when it holds two entries a bucket, so a query over
    // thousands of distinct triangles keeps its chains short.
    static constexpr int kFirstBucketBits = 9;
    static constexpr int kBlockEntries = 64;
    struct Block {
        Block* next;
        Entry entries[kBlockEntries];
    };

    std::size_t bucketOf(uint64_t key) const {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bucketBits_));
    }
    void grow(); // doubles the buckets and moves every entry to its new chain

    Entry** buckets_; // 2^bucketBits_ chains; malloc'd
    int bucketBits_ = kFirstBucketBits;
    std::size_t count_ = 0;   // entries in the map
    Block* blocks_ = nullptr; // entries come from blocks; all are freed together
    int usedInBlock_ = kBlockEntries;
};

class UniformGrid {
public:
    UniformGrid();
    ~UniformGrid();
    UniformGrid(const UniformGrid&) = delete;
    UniformGrid& operator=(const UniformGrid&) = delete;

    void build(const double* min, const double* max, int n);
    // Cells of about length / 6 over the triangles' bounding box, at most 80 per axis; with no
    // triangles the grid stays unbuilt. A triangle is listed in every cell its box touches, so
    // large triangles over a fine grid can take gigabytes: when the entries would number more
    // than maxEntries the grid stays unbuilt, nothing is allocated, and the result is false.
    bool buildFromTriangles(void* const* triangles, int count, double length, int64_t maxEntries = kMaxEntries);
    // Entries the last refused build would have made.
    int64_t refusedEntries() const { return refusedEntries_; }

    // chosen: 2^25 entries (512 MiB of lists) is 30 per triangle of a million-triangle mesh of
    // small triangles, which take one to eight each.
    static constexpr int64_t kMaxEntries = int64_t(1) << 25;

    // While unbuilt (cellsPerAxis() == 0) insertions are ignored and queries find nothing.
    void insertPoint(void* item, void* data);
    void removePoint(void* item);
    void insertTriangle(void* item);
    void removeTriangle(void* item);

    // Appends (without clearing `result`) every entry stored in the cells touched by `box`
    // enlarged by 1.1 about its centre, each item once, in the order of the first cell holding it.
    void query(PointerArray* result, const double* box);

    const double* lowerCorner() const { return min_; }
    const double* upperCorner() const { return max_; }
    int cellsPerAxis() const { return n_; }

private:
    struct Cell {
        GridEntry* entries;
        int count;
        int capacity; // 0 until the first insertion, then 8, doubled
    };

    void cellRange(int* range, const double* box) const;
    Cell& cell(int i, int j, int k) { return cells_[(std::size_t(i) * n_ + j) * n_ + k]; }
    static void append(Cell& c, void* item, void* data);
    static void removeLast(Cell& c, void* item);
    template <class CellAction>
    void forTriangleCells(void* item, CellAction action); // every cell of the item's box
    void release();

    Cell* cells_ = nullptr;
    int n_ = 0;
    double cellSize_[3] = {0, 0, 0};
    double min_[3] = {0, 0, 0};
    double max_[3] = {0, 0, 0};
    int lastRange_[6] = {0, 0, 0, 0, 0, 0};
    PointerArray lastResult_;
    bool cacheValid_ = false;
    int64_t refusedEntries_ = 0;
};

} // namespace autotet
