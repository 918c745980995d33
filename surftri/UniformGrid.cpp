/*
 * Sorts points and triangles into equal cells and answers box queries from them. cellRange() turns
 * a box into a range of cells for insertion, removal and queries alike, so an item is found again
 * as long as neither its coordinates nor the grid's geometry has changed. buildFromTriangles()
 * derives the geometry, counts the entries and only then has build() allocate cells. The cached
 * query result points into the cells' entry blocks, so it must not outlive a change to them.
 */
#include "UniformGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace autotet {

namespace {

constexpr int kMaxCellsPerAxis = 80;
constexpr int kFirstCellCapacity = 8;
constexpr double kQueryEnlargement = 1.1;

const double* corner(const void* triangle, int i) { return static_cast<const double* const*>(triangle)[i]; }

} // namespace

double* pointBox(double* box, const double* p, double halfSize) {
    for (int a = 0; a < 3; ++a) {
        box[a] = p[a] - halfSize;
        box[a + 3] = p[a] + halfSize;
    }
    return box;
}

double* triangleBox(double* box, const void* triangle) {
    for (int a = 0; a < 3; ++a) {
        const double x = corner(triangle, 0)[a], y = corner(triangle, 1)[a], z = corner(triangle, 2)[a];
        box[a] = std::min({x, y, z});
        box[a + 3] = std::max({x, y, z});
    }
    return box;
}

// The result may be the same array as `a` or `b`, since each slot is read before it is written;
// buildFromTriangles() accumulates its bounding box this way.
double* boxUnion(double* box, const double* a, const double* b) {
    for (int i = 0; i < 3; ++i) {
        box[i] = std::min(a[i], b[i]);
        box[i + 3] = std::max(a[i + 3], b[i + 3]);
    }
    return box;
}

double* boxEnlarge(double* box, const double* in, double factor) {
    // Both bounds of an axis are read before either is written, so `box` may be `in`. With factor
    // 1.1 the span 2 to 4 becomes 1.9 to 4.1.
    for (int a = 0; a < 3; ++a) {
        const double lo = in[a], half = (in[a + 3] - in[a]) / 2;
        box[a] = lo + half - factor * half;
        box[a + 3] = lo + half + factor * half;
    }
    return box;
}

// ---- KeyMap

KeyMap::KeyMap() : buckets_(static_cast<Entry**>(std::calloc(std::size_t(1) << kFirstBucketBits, sizeof(Entry*)))) {
    if (!buckets_) throw std::bad_alloc();
}

KeyMap::~KeyMap() {
    while (blocks_) {
        Block* next = blocks_->next;
        std::free(blocks_);
        blocks_ = next;
    }
    std::free(buckets_);
}

int KeyMap::find(uint64_t key) const {
    for (const Entry* e = buckets_[bucketOf(key)]; e; e = e->nextInBucket)
        if (e->key == key) return e->value;
    return -1;
}

void KeyMap::grow() {
    const int bits = bucketBits_ + 1;
    auto** grown = static_cast<Entry**>(std::calloc(std::size_t(1) << bits, sizeof(Entry*)));
    if (!grown) throw std::bad_alloc();
    const std::size_t old = std::size_t(1) << bucketBits_;
    // bucketOf() reads bucketBits_, so it must change before the entries are rehashed, but after
    // the old bucket count is taken. Entries are relinked, not copied.
    bucketBits_ = bits;
    for (std::size_t b = 0; b < old; ++b) {
        for (Entry* e = buckets_[b]; e;) {
            Entry* next = e->nextInBucket;
            Entry*& chain = grown[bucketOf(e->key)];
            e->nextInBucket = chain;
            chain = e;
            e = next;
        }
    }
    std::free(buckets_);
    buckets_ = grown;
}

void KeyMap::set(uint64_t key, int value) {
    for (Entry* e = buckets_[bucketOf(key)]; e; e = e->nextInBucket) {
        if (e->key == key) {
            e->value = value;
            return;
        }
    }
    // At 512 buckets the limit is 1024 entries, so the 1025th new key doubles the table first.
    if (count_ >= (std::size_t(2) << bucketBits_)) grow();
    // usedInBlock_ starts out full, so the first new key allocates a block although blocks_ is
    // still null.
    if (usedInBlock_ == kBlockEntries) {
        Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
        if (!block) throw std::bad_alloc();
        block->next = blocks_;
        blocks_ = block;
        usedInBlock_ = 0;
    }
    // Looked up only now because grow() may have replaced the bucket array and changed the key's
    // index.
    Entry*& bucket = buckets_[bucketOf(key)];
    Entry* e = &blocks_->entries[usedInBlock_++];
    *e = Entry{bucket, key, value};
    bucket = e;
    ++count_;
}

// ---- UniformGrid

UniformGrid::UniformGrid() { lastResult_.init(); }

UniformGrid::~UniformGrid() {
    release();
    lastResult_.destroy();
}

void UniformGrid::release() {
    if (cells_) {
        const size_t total = size_t(n_) * n_ * n_;
        for (size_t c = 0; c < total; ++c) std::free(cells_[c].entries);
        std::free(cells_);
    }
    cells_ = nullptr;
    n_ = 0;
    cacheValid_ = false;
}

void UniformGrid::build(const double* min, const double* max, int n) {
    release();
    if (n < 1) return;
    const size_t total = size_t(n) * n * n;
    cells_ = static_cast<Cell*>(std::calloc(total, sizeof(Cell)));
    if (!cells_) throw std::bad_alloc();
    // Set only once the cells exist, so a failed allocation leaves the grid unbuilt. The zeroed
    // cells have null entry lists, which realloc in append() treats as a new allocation.
    n_ = n;
    for (int a = 0; a < 3; ++a) {
        min_[a] = min[a];
        max_[a] = max[a];
        cellSize_[a] = (max[a] - min[a]) / n;
    }
}

bool UniformGrid::buildFromTriangles(void* const* triangles, int count, double length, int64_t maxEntries) {
    refusedEntries_ = 0;
    if (count < 1) return true;
    double box[6], triangle[6];
    triangleBox(box, triangles[0]);
    for (int t = 1; t < count; ++t) boxUnion(box, box, triangleBox(triangle, triangles[t]));
    const double extent = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
    // The cap is applied before converting: a zero length (a flat input sized to area 0) makes
    // the quotient infinite or NaN, and both mean "as fine as allowed".
    const double wanted = std::floor(6 * extent / length + 0.5) + 1;
    // An extent of 2 with length 0.5 gives floor(24.5) + 1 = 25 cells per axis; length 0.1 would
    // give 121 and is cut to 80.
    const int n = (std::isfinite(wanted) && wanted <= kMaxCellsPerAxis) ? int(wanted) : kMaxCellsPerAxis;
    // The entries are counted on the grid's geometry before any cell is allocated.
    release();
    // cellRange() needs n_ and the cell sizes, so they are set before any cells exist. n_ goes
    // back to 0 after the count, because elsewhere a nonzero n_ means the cells are there.
    n_ = n;
    for (int a = 0; a < 3; ++a) {
        min_[a] = box[a];
        cellSize_[a] = (box[a + 3] - box[a]) / n;
    }
    int64_t entries = 0;
    for (int t = 0; t < count; ++t) {
        int r[6];
        cellRange(r, triangleBox(triangle, triangles[t]));
        // A range of 2..4, 1..1, 0..1 counts 3 x 1 x 2 = 6. The sum is 64-bit because one triangle
        // spanning 80 cells on each axis already adds 512,000.
        entries += int64_t(r[3] - r[0] + 1) * (r[4] - r[1] + 1) * (r[5] - r[2] + 1);
    }
    n_ = 0;
    if (entries > maxEntries) {
        refusedEntries_ = entries;
        return false;
    }
    build(box, box + 3, n);
    for (int t = 0; t < count; ++t) insertTriangle(triangles[t]);
    return true;
}

void UniformGrid::cellRange(int* range, const double* box) const {
    for (int a = 0; a < 3; ++a) {
        for (int side = 0; side < 2; ++side) {
            // A flat input has a zero extent, hence a zero cell size, along one axis: everything
            // then lies in cell 0. Clamping in floating point keeps NaN and huge quotients from
            // reaching the int conversion.
            double q = cellSize_[a] > 0 ? (box[a + 3 * side] - min_[a]) / cellSize_[a] : 0.0;
            if (!(q >= 0)) q = 0;
            // The upper face belongs to the last cell: with 10 cells over 0 to 1, x = 1 gives 10
            // and is cut to 9. The range is inclusive at both ends.
            if (q > n_ - 1) q = n_ - 1;
            range[a + 3 * side] = int(q);
        }
    }
}

void UniformGrid::append(Cell& c, void* item, void* data) {
    if (c.count >= c.capacity) {
        const int grown = c.capacity > 0 ? c.capacity * 2 : kFirstCellCapacity;
        auto* moved = static_cast<GridEntry*>(std::realloc(c.entries, size_t(grown) * sizeof(GridEntry)));
        if (!moved) throw std::bad_alloc();
        c.entries = moved;
        c.capacity = grown;
    }
    c.entries[c.count++] = GridEntry{item, data};
}

// Takes out the latest entry for the item and fills its slot with the cell's last one, so the
// order of later query results can change. An unlisted item changes nothing.
void UniformGrid::removeLast(Cell& c, void* item) {
    for (int e = c.count - 1; e >= 0; --e) {
        if (c.entries[e].item == item) {
            c.entries[e] = c.entries[--c.count];
            return;
        }
    }
}

void UniformGrid::insertPoint(void* item, void* data) {
    if (n_ == 0) return;
    int r[6];
    double box[6];
    cellRange(r, pointBox(box, static_cast<const double*>(item), 0));
    append(cell(r[0], r[1], r[2]), item, data);
    cacheValid_ = false;
}

void UniformGrid::removePoint(void* item) {
    if (n_ == 0) return;
    int r[6];
    double box[6];
    cellRange(r, pointBox(box, static_cast<const double*>(item), 0));
    removeLast(cell(r[0], r[1], r[2]), item);
    cacheValid_ = false;
}

template <class CellAction>
void UniformGrid::forTriangleCells(void* item, CellAction action) {
    if (n_ == 0) return;
    int r[6];
    double box[6];
    cellRange(r, triangleBox(box, item));
    for (int i = r[0]; i <= r[3]; ++i)
        for (int j = r[1]; j <= r[4]; ++j)
            for (int k = r[2]; k <= r[5]; ++k) action(cell(i, j, k));
    cacheValid_ = false;
}

void UniformGrid::insertTriangle(void* item) {
    forTriangleCells(item, [item](Cell& c) { append(c, item, nullptr); });
}

void UniformGrid::removeTriangle(void* item) {
    forTriangleCells(item, [item](Cell& c) { removeLast(c, item); });
}

// The results are candidates: items are not tested against the box itself, so a caller that needs
// true overlap must test them.
void UniformGrid::query(PointerArray* result, const double* box) {
    if (n_ == 0) return;
    double enlarged[6];
    int range[6];
    cellRange(range, boxEnlarge(enlarged, box, kQueryEnlargement));

    // The cell range is compared, not the box, so a slightly moved box can still hit. The cached
    // entry pointers rely on insertions and removals clearing the flag.
    if (cacheValid_ && std::memcmp(range, lastRange_, sizeof range) == 0) {
        for (int e = 0; e < lastResult_.count; ++e) result->push(lastResult_.elements[e]);
        return;
    }
    std::memcpy(lastRange_, range, sizeof range);
    lastResult_.clear();
    cacheValid_ = false; // stays false if an allocation below throws half-way

    KeyMap seen;
    for (int i = range[0]; i <= range[3]; ++i) {
        for (int j = range[1]; j <= range[4]; ++j) {
            for (int k = range[2]; k <= range[5]; ++k) {
                Cell& c = cell(i, j, k);
                for (int e = 0; e < c.count; ++e) {
                    const uint64_t key = reinterpret_cast<uintptr_t>(c.entries[e].item);
                    if (seen.find(key) != -1) continue;
                    seen.set(key, 1);
                    result->push(&c.entries[e]);
                    lastResult_.push(&c.entries[e]);
                }
            }
        }
    }
    cacheValid_ = true;
}

} // namespace autotet
