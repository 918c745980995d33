// Cages and cells for the splinterizer tests, written as polygons of corner positions: equal
// positions share one point, so neighbouring polygons connect.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace fixtures {

// The six outward quads of a box, in the order -x +x -y +y -z +z.
inline std::vector<std::vector<std::array<double, 3>>> boxQuads(const double lo[3], const double hi[3]) {
    const double x0 = lo[0], x1 = hi[0], y0 = lo[1], y1 = hi[1], z0 = lo[2], z1 = hi[2];
    return {{{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
            {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
            {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
            {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
            {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},
            {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}};
}

struct PolygonSoup {
    std::vector<double> points;
    std::vector<int> sizes, indices;

    int point(double x, double y, double z) {
        for (size_t i = 0; i < points.size() / 3; ++i)
            if (points[3 * i] == x && points[3 * i + 1] == y && points[3 * i + 2] == z) return static_cast<int>(i);
        points.insert(points.end(), {x, y, z});
        return static_cast<int>(points.size() / 3) - 1;
    }
    void polygon(std::vector<std::array<double, 3>> corners, bool reversed = false) {
        if (reversed) std::reverse(corners.begin(), corners.end());
        sizes.push_back(static_cast<int>(corners.size()));
        for (const auto& c : corners) indices.push_back(point(c[0], c[1], c[2]));
    }
    // Six outward quads of a box (inward: reversed); `skip` leaves out one face
    // (0..5: -x +x -y +y -z +z).
    void box(const double lo[3], const double hi[3], int skip = -1, bool inward = false) {
        const std::vector<std::vector<std::array<double, 3>>> quads = boxQuads(lo, hi);
        for (int f = 0; f < 6; ++f)
            if (f != skip) polygon(quads[static_cast<size_t>(f)], inward);
    }
};

} // namespace fixtures
