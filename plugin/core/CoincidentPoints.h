// Which points of a set lie at (nearly) the same position as a given point: a sorted grid of
// cells the size of the tolerance, searched in the cell of the point and its 26 neighbours.
// Used to tell a seam of coincident vertices from a real opening, and a surface lying on a
// mesh's nodes from one that does not.
//
// Ownership: copies the points' cell keys, keeps no pointer to the caller's array beyond the
// constructor and find() calls (find reads the points it was built from). Threads: const
// methods may be called from any thread. Deterministic: ties go to the lowest index.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class CoincidentPoints {
public:
    // points: 3 doubles a point, count of them; tolerance: the largest difference per axis
    // for two points to coincide, in the points' units. chosen: a tolerance that is not
    // positive and finite, or a non-finite point, makes that point coincide with nothing.
    CoincidentPoints(const double* points, int count, double tolerance);

    // The lowest-numbered point within the tolerance of p on every axis, or -1.
    int find(const double p[3]) const;

    // A tolerance of `relative` times the diagonal of the points' bounding box (0 for no points).
    static double relativeTolerance(const double* points, int count, double relative);

private:
    using Key = std::array<int64_t, 3>;
    bool keyOf(const double p[3], Key& key) const;

    const double* points_;                   // the caller's points, for the final comparison
    double tolerance_;                       // per axis, > 0 when usable
    std::vector<std::pair<Key, int>> cells_; // sorted by key, then index
};
