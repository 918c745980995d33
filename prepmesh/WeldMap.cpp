/*
 * Keeps each welded point twice: in a flat list, whose order gives the welded numbers, and as a
 * copy in one x bucket, which the search reads. A map leads from input indices to that list.
 * setRange and sizeMap must run before the first insert, which takes its scale, tolerance and
 * index bounds from them; neither clears points already stored.
 */
#include "WeldMap.h"

#include <cmath>
#include <cstdio>

WeldMap::WeldMap() : buckets_(kBuckets) {
    points_.reserve(100);
    for (auto& bucket : buckets_) bucket.reserve(20);
}

void WeldMap::setRange(double tolerance, double minX, double maxX) {
    tolerance_ = tolerance;
    minX_ = minX;
    maxX_ = maxX;
    // For x from 0 to 1024 the scale is 2, so x = 3.7 gives floor(7.4), bucket 7.
    scale_ = maxX > minX ? kBuckets / (maxX - minX) : 0.0;
}

void WeldMap::sizeMap(int n) { map_.assign(n > 0 ? static_cast<size_t>(n) : 0, -1); }

// The largest x computes bucket 2048, and points outside the range fall outside it too: they
// are kept in the nearest end bucket, whose neighbour is still searched.
int WeldMap::bucketOf(double x) const {
    const double b = std::floor((x - minX_) * scale_);
    // The negated test also catches NaN, which must not reach the cast to int.
    if (!(b > 0.0)) return 0;
    if (b >= kBuckets - 1) return kBuckets - 1;
    return static_cast<int>(b);
}

int WeldMap::search(int bucket, const double p[3]) const {
    const double tolerance2 = tolerance_ * tolerance_;
    for (const WeldedPoint& w : buckets_[static_cast<size_t>(bucket)]) {
        const double dx = w.p[0] - p[0], dy = w.p[1] - p[1], dz = w.p[2] - p[2];
        // The first match wins, even if a later point is nearer; with tolerance 0, equal positions
        // still weld.
        if (dx * dx + dy * dy + dz * dz <= tolerance2) return w.index;
    }
    return -1;
}

int WeldMap::insert(const double p[3], int inputIndex) {
    const int size = static_cast<int>(map_.size());
    if (inputIndex < 0 || inputIndex >= size) {
        std::printf("bad index %d >= map size %d\n", inputIndex, size);
        return -1;
    }
    const int b = bucketOf(p[0]);
    int found = search(b, p);
    if (found < 0 && b - 1 >= 0) found = search(b - 1, p);
    if (found < 0 && b + 1 < kBuckets) found = search(b + 1, p);
    if (found < 0) {
        // count() is read before the push, so the index equals the point's place in points_.
        const WeldedPoint point{{p[0], p[1], p[2]}, count()};
        points_.push_back(point);
        buckets_[static_cast<size_t>(b)].push_back(point);
        found = point.index;
    }
    map_[static_cast<size_t>(inputIndex)] = found;
    return found;
}

int WeldMap::weldedIndex(int inputIndex) const {
    const int size = static_cast<int>(map_.size());
    if (inputIndex < 0 || inputIndex >= size) {
        std::printf("bad newIdx index %d map size %d\n", inputIndex, size);
        return -1;
    }
    return map_[static_cast<size_t>(inputIndex)];
}

// The pointer leads into points_, so a later insert that grows the list leaves it dangling.
const double* WeldMap::weldedPoint(int inputIndex) const {
    const int size = static_cast<int>(map_.size());
    if (inputIndex < 0 || inputIndex >= size || map_[static_cast<size_t>(inputIndex)] < 0) {
        std::printf("bad gvo index %d map size %d\n", inputIndex, size);
        return nullptr;
    }
    return points_[static_cast<size_t>(map_[static_cast<size_t>(inputIndex)])].p;
}

const double* WeldMap::weldedPosition(int weldedIndex) const {
    if (weldedIndex < 0 || weldedIndex >= count()) {
        std::printf("bad gvn index %d table size %d\n", weldedIndex, count());
        return nullptr;
    }
    return points_[static_cast<size_t>(weldedIndex)].p;
}
