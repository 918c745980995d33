/*
 * Sorts the points by grid cell once, then answers a lookup by binary search in the cells around
 * the query. The cells preselect; the comparison with the original coordinates decides, so the
 * caller's array must stay alive and unchanged while lookups are made.
 */
#include "CoincidentPoints.h"

#include <algorithm>
#include <cmath>

CoincidentPoints::CoincidentPoints(const double* points, int count, double tolerance)
    : points_(points), tolerance_(std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0) {
    if (tolerance_ <= 0) return;
    cells_.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        Key key;
        if (keyOf(points + 3 * size_t(i), key)) cells_.emplace_back(key, i);
    }
    std::sort(cells_.begin(), cells_.end());
}

bool CoincidentPoints::keyOf(const double p[3], Key& key) const {
    for (int a = 0; a < 3; ++a) {
        // floor keeps the cells around zero as wide as the others: with tolerance 1, -0.5 falls in
        // cell -1 and 0.5 in cell 0. NaN fails the range test below.
        const double cell = std::floor(p[a] / tolerance_);
        // Cells past the int64 range cannot be keyed; such a point is far beyond any model.
        if (!(std::fabs(cell) < 9e18)) return false;
        key[size_t(a)] = int64_t(cell);
    }
    return true;
}

int CoincidentPoints::find(const double p[3]) const {
    Key key;
    if (tolerance_ <= 0 || !keyOf(p, key)) return -1;
    int best = -1;
    for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dz = -1; dz <= 1; ++dz) {
                const Key k{key[0] + dx, key[1] + dy, key[2] + dz};
                // Index -1 sorts before any real index, so the search lands on the cell's first
                // entry.
                auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(k, -1));
                for (; it != cells_.end() && it->first == k; ++it) {
                    const double* q = points_ + 3 * size_t(it->second);
                    if (std::fabs(q[0] - p[0]) <= tolerance_ && std::fabs(q[1] - p[1]) <= tolerance_ &&
                        std::fabs(q[2] - p[2]) <= tolerance_ && (best < 0 || it->second < best))
                        best = it->second;
                }
            }
    return best;
}

double CoincidentPoints::relativeTolerance(const double* points, int count, double relative) {
    if (count <= 0) return 0;
    double lo[3] = {points[0], points[1], points[2]}, hi[3] = {points[0], points[1], points[2]};
    for (int i = 1; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], points[3 * i + a]);
            hi[a] = std::max(hi[a], points[3 * i + a]);
        }
    // A 3 by 4 by 12 box has diagonal 13. Identical points give 0, which the constructor treats as
    // unusable.
    return relative * std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}
