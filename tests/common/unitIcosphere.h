// The unit icosphere of the mesh-tool test fixtures (clipper, splinter and tetrahedral mesher
// tests): the icosahedron subdivided `levels` times, each triangle into four, every new point
// the normalised sum of its edge's ends, so all points lie on the unit sphere: 12, 42, 162, 642,
// 2562 points for 0 to 4 levels. Triangles run counter-clockwise seen from outside. Each fixture
// turns it into its own mesh record.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

struct UnitIcosphere {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> triangles;
};

inline UnitIcosphere unitIcosphere(int levels) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    UnitIcosphere s;
    auto add = [&s](double x, double y, double z) {
        const double l = std::sqrt(x * x + y * y + z * z);
        s.points.push_back({x / l, y / l, z / l});
        return static_cast<int>(s.points.size() - 1);
    };
    const double base[12][3] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : base) add(p[0], p[1], p[2]);
    s.triangles = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                   {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            const auto p = s.points[size_t(a)], q = s.points[size_t(b)];
            const int m = add(p[0] + q[0], p[1] + q[1], p[2] + q[2]);
            mid[key] = m;
            return m;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& f : s.triangles) {
            const int a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        s.triangles.swap(next);
    }
    return s;
}
