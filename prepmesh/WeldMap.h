// Merges input vertices that lie within a tolerance of each other into welded points, in one
// pass in input order, with 2048 buckets along x: a vertex joins the first welded point within
// the tolerance found in its bucket, then the bucket below, then the one above; otherwise it
// starts a new welded point (numbered 0, 1, 2, ... in order of appearance, keeping the first
// vertex's position). Vertices closer than the tolerance but more than one bucket apart stay
// separate.
//
// Ownership: owns its points, buckets and map. Threads: one thread at a time. Bad indices are
// reported on the standard output and change nothing.
#pragma once

#include <vector>

class WeldMap {
public:
    static constexpr int kBuckets = 2048;

    WeldMap();

    // Tolerance (distance) and the x range of the vertices to come. With equal smallest and
    // largest x every vertex goes to bucket 0.
    void setRange(double tolerance, double minX, double maxX);
    // Room for n input vertices, all unmapped (-1).
    void sizeMap(int n);
    // Welded index of the vertex, or -1 when the input index is outside the map.
    int insert(const double p[3], int inputIndex);
    int weldedIndex(int inputIndex) const;               // -1 when outside the map or not inserted
    const double* weldedPoint(int inputIndex) const;     // position; null when outside
    const double* weldedPosition(int weldedIndex) const; // null when outside
    int count() const { return static_cast<int>(points_.size()); }

private:
    struct WeldedPoint {
        double p[3];
        int index; // welded index
    };
    int bucketOf(double x) const;
    int search(int bucket, const double p[3]) const;

    double minX_ = 0.0;
    double maxX_ = 0.0;
    double scale_ = 0.0;     // buckets per unit of x; 0 when the range is empty
    double tolerance_ = 0.0; // distance within which vertices weld
    std::vector<WeldedPoint> points_;
    std::vector<int> map_; // input index -> welded index, -1 before its insert
    std::vector<std::vector<WeldedPoint>> buckets_;
};
