#include "UniformGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace autotet;

namespace {

struct Point {
    double x, y, z;
};

struct Triangle {
    const double* corners[3];
};

struct Soup {
    std::vector<Point> points;
    std::vector<Triangle> triangles;
    std::vector<void*> items;

    // Triangles with corners (a, b, c) given as point indices.
    Soup(std::vector<Point> pts, const std::vector<std::array<int, 3>>& tris) : points(std::move(pts)) {
        for (const auto& t : tris) triangles.push_back(Triangle{{&points[t[0]].x, &points[t[1]].x, &points[t[2]].x}});
        for (auto& t : triangles) items.push_back(&t);
    }
};

std::vector<void*> items(const PointerArray& result) {
    std::vector<void*> out;
    for (int i = 0; i < result.count; ++i) out.push_back(result.at<GridEntry>(i)->item);
    return out;
}

struct QueryResult {
    PointerArray array{};
    QueryResult() { array.init(); }
    ~QueryResult() { array.destroy(); }
};

std::vector<void*> query(UniformGrid& grid, std::initializer_list<double> box) {
    QueryResult r;
    grid.query(&r.array, std::data(box));
    return items(r.array);
}

} // namespace

struct CellCountCase {
    double extent, length;
    int cells;
};
constexpr CellCountCase kCellCounts[] = {
    {10, 1, 61}, {10, 0.01, 80}, {10, 0, 80}, // infinite quotient
    {0, 0, 80},                               // NaN quotient (a single degenerate triangle sized to length 0)
    {1, 100, 1},
};

TEST(UniformGrid, CellsPerAxisFromExtentAndLengthCappedAt80) {
    for (const auto& c : kCellCounts) {
        Soup soup({{0, 0, 0}, {c.extent, 0, 0}, {0, c.extent / 2, 0}}, {{0, 1, 2}});
        UniformGrid grid;
        grid.buildFromTriangles(soup.items.data(), 1, c.length);
        EXPECT_EQ(grid.cellsPerAxis(), c.cells) << c.extent << " / " << c.length;
    }
}

// Entries are counted before anything is allocated: a build that would list the triangles more
// often than allowed leaves the grid unbuilt and says how many entries it would have made.
TEST(UniformGrid, ABuildPastTheEntryLimitIsRefusedAndLeavesTheGridUnbuilt) {
    // Two triangles across a box of side 10 on a grid of 61 cells a side: the first spans 61 x
    // 61 x 1 cells, the second (a sliver along x) 61 x 1 x 1.
    Soup soup({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 10}, {0, 0, 0.01}}, {{{0, 1, 2}}, {{0, 1, 4}}, {{1, 3, 3}}});
    constexpr int64_t kEntries = 61 * 61 + 61 + 61;
    struct Case {
        int64_t maxEntries;
        bool built;
    };
    for (const Case& c : {Case{kEntries, true}, Case{kEntries - 1, false}, Case{0, false}}) {
        UniformGrid grid;
        EXPECT_EQ(grid.buildFromTriangles(soup.items.data(), 3, 1, c.maxEntries), c.built) << c.maxEntries;
        EXPECT_EQ(grid.cellsPerAxis(), c.built ? 61 : 0) << c.maxEntries;
        EXPECT_EQ(grid.refusedEntries(), c.built ? 0 : kEntries) << c.maxEntries;
        EXPECT_EQ(query(grid, {0, 0, 0, 10, 10, 10}).size(), c.built ? 3u : 0u) << c.maxEntries;
    }
}

TEST(UniformGrid, UnbuiltGridIgnoresInsertionsAndFindsNothing) {
    UniformGrid grid;
    grid.buildFromTriangles(nullptr, 0, 1);
    EXPECT_EQ(grid.cellsPerAxis(), 0);
    Point p{0, 0, 0};
    grid.insertPoint(&p, nullptr);
    grid.removePoint(&p);
    EXPECT_TRUE(query(grid, {-1, -1, -1, 1, 1, 1}).empty());
}

TEST(UniformGrid, TriangleOverManyCellsIsReturnedOnce) {
    Soup soup({{0, 0, 0}, {10, 0, 0}, {0, 10, 10}, {9, 9, 9}, {9.5, 9, 9}, {9, 9.5, 9}}, {{0, 1, 2}, {3, 4, 5}});
    UniformGrid grid;
    grid.buildFromTriangles(soup.items.data(), 2, 1);
    EXPECT_EQ(query(grid, {0, 0, 0, 10, 10, 10}), (std::vector<void*>{soup.items[0], soup.items[1]}));
}

TEST(UniformGrid, RepeatedRangeServedFromCacheUntilTheGridChanges) {
    Soup soup({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}}, {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}});
    UniformGrid grid;
    grid.buildFromTriangles(soup.items.data(), 3, 1);
    const auto first = query(grid, {0.0, 0.0, 0.0, 0.1, 0.1, 0.1});
    const auto second = query(grid, {0.01, 0.02, 0.03, 0.09, 0.08, 0.07}); // other box, same cells
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 3u);

    Point p{0.05, 0.05, 0.05};
    grid.insertPoint(&p, &p);
    const auto third = query(grid, {0.01, 0.02, 0.03, 0.09, 0.08, 0.07});
    ASSERT_EQ(third.size(), 4u);
    EXPECT_NE(std::find(third.begin(), third.end(), &p), third.end());

    grid.removePoint(&p);
    EXPECT_EQ(query(grid, {0.0, 0.0, 0.0, 0.1, 0.1, 0.1}), first);
    grid.removePoint(&p); // not stored any more: nothing changes
    EXPECT_EQ(query(grid, {0.0, 0.0, 0.0, 0.1, 0.1, 0.1}), first);
}

TEST(UniformGrid, BoxOutsideTheGridIsClampedToBorderCells) {
    Soup soup({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {10, 10, 10}, {9.9, 10, 10}, {10, 9.9, 10}},
              {{0, 1, 2}, {4, 5, 6}});
    UniformGrid grid;
    grid.buildFromTriangles(soup.items.data(), 2, 1);
    EXPECT_EQ(query(grid, {50, 50, 50, 60, 60, 60}), (std::vector<void*>{soup.items[1]}));
    EXPECT_EQ(query(grid, {-60, -60, -60, -50, -50, -50}), (std::vector<void*>{soup.items[0]}));
}

TEST(UniformGrid, FlatInputBuildsAndFindsPointsOnBothSides) {
    // A sheet at z = 0: zero extent along z, hence a zero cell size there.
    Soup soup({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
    UniformGrid grid;
    grid.buildFromTriangles(soup.items.data(), 2, 0);
    ASSERT_EQ(grid.cellsPerAxis(), 80);
    Point above{0.5, 0.5, 0.3}, below{0.5, 0.5, -0.3};
    grid.insertPoint(&above, nullptr);
    grid.insertPoint(&below, nullptr);
    const auto found = query(grid, {0.45, 0.45, -1, 0.55, 0.55, 1});
    EXPECT_NE(std::find(found.begin(), found.end(), &above), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), &below), found.end());
}

TEST(UniformGrid, RemovedTriangleLeavesEveryCell) {
    Soup soup({{0, 0, 0}, {10, 0, 0}, {0, 10, 10}, {1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {{0, 1, 2}, {3, 4, 5}});
    UniformGrid grid;
    grid.buildFromTriangles(soup.items.data(), 2, 1);
    grid.removeTriangle(soup.items[0]);
    EXPECT_EQ(query(grid, {0, 0, 0, 10, 10, 10}), (std::vector<void*>{soup.items[1]}));
}

TEST(KeyMap, FindSetReplaceAndManyAddressLikeKeys) {
    KeyMap map;
    EXPECT_EQ(map.find(42), -1);
    map.set(42, 1);
    map.set(42, 5);
    EXPECT_EQ(map.find(42), 5);
    // Keys spaced like the addresses of 16-byte records, far more than the first 512 buckets
    // hold: every one is found after the table has grown, and no other key is.
    constexpr uint64_t kBase = 0x7f0000001000, kStride = 16, kCount = 20000;
    for (uint64_t k = 0; k < kCount; ++k) map.set(kBase + kStride * k, int(k));
    map.set(kBase + kStride * 7, -7);
    for (uint64_t k = 0; k < kCount; ++k) EXPECT_EQ(map.find(kBase + kStride * k), k == 7 ? -7 : int(k)) << k;
    EXPECT_EQ(map.find(kBase + kStride * kCount), -1);
    EXPECT_EQ(map.find(kBase + 8), -1);
    EXPECT_EQ(map.find(42), 5);
}
