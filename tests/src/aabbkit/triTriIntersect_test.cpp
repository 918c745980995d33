#include "aabbkit/triTriIntersect.h"

#include <gtest/gtest.h>

using aabbkit::triTriIntersect;

namespace {

struct TriTriCase {
    const char* what;
    float v[3][3];
    float u[3][3];
    bool intersect;
};

const TriTriCase kCases[] = {
    {"crossing through each other",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
     {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, 0.2f, 0}},
     true},
    {"one above the other's plane", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}, false},
    {"coplanar and overlapping counts as not intersecting",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
     {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}},
     false},
    {"piercing the plane outside the triangle",
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
     {{3, 3, -1}, {3, 3, 1}, {4, 3, 0}},
     false},
    {"touching at one edge point", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{1, 0, 0}, {1, -1, 1}, {1, -1, -1}}, true},
    {"a distance below 1e-6 counts as on the plane",
     {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
     {{0.5f, 0.5f, 1e-7f}, {0.5f, 0.5f, 1}, {1, 0.2f, 1}},
     true},
};

TEST(TriTriIntersect, Table) {
    for (const auto& c : kCases) {
        EXPECT_EQ(triTriIntersect(c.v[0], c.v[1], c.v[2], c.u[0], c.u[1], c.u[2]), c.intersect) << c.what;
        EXPECT_EQ(triTriIntersect(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2]), c.intersect)
            << c.what << " (swapped)";
    }
}

} // namespace
