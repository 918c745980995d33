/*
 * Fans small polygons from corner 0; cuts larger ones in rounds, each clipping alternate corners
 * off the ring.
 */
#include "polygonTriangles.h"

namespace autotet {

void polygonTriangles(int corners, std::vector<std::array<int, 3>>& out) {
    if (corners <= kMostFannedCorners) {
        for (int j = 0; j + 2 < corners; ++j) out.push_back({0, j + 1, j + 2});
        return;
    }
    std::vector<int> ring(static_cast<size_t>(corners)), left;
    for (int k = 0; k < corners; ++k) ring[static_cast<size_t>(k)] = k;
    while (ring.size() >= 3) {
        left.clear();
        size_t i = 0;
        for (; i + 2 < ring.size(); i += 2) {
            out.push_back({ring[i], ring[i + 1], ring[i + 2]});
            left.push_back(ring[i]);
        }
        // Keeps the last corner, or the last two of an even ring; 17 corners shrink to 9, 5, 3, 2.
        for (; i < ring.size(); ++i) left.push_back(ring[i]);
        ring.swap(left);
    }
}

} // namespace autotet
