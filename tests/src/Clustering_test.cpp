/*
 * Checks the search for overlapping tetrahedra stage by stage and then as a whole. Boxes are built
 * around the tetrahedra, a sweep along one axis pairs the boxes that meet, an exact intersection
 * keeps the pairs with common volume, and clustering reduces those to one pair per group. Each
 * stage is held against an independent answer: a brute-force search, a volume known in closed
 * form, or hand-made cases. Pairs and overlaps name tetrahedra by index into the array given to
 * the stage, so they are valid only with that array. The caller owns the returned arrays and
 * releases them with engineFree.
 */
#include "contact/Clustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "core/assertion.h"
#include "cubeMesh.h"
#include "core/engineMemory.h"
#include "scene/tetModel.h"

namespace {

TetCorners tet(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    TetCorners t;
    t.corner[0] = a;
    t.corner[1] = b;
    t.corner[2] = c;
    t.corner[3] = d;
    return t;
}

// The corner order matters: this one has the orientation the exact test accepts, while swapping
// corners 1 and 2 gives the mirrored form it rejects.
const TetCorners kUnitCorners = tet(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));

// Scales about the origin first and shifts afterwards: with s = 2 and dx = 0.1 the corner at x = 1
// lands at 2.1. A positive s keeps the orientation.
TetCorners moved(const TetCorners& t, double dx, double dy, double dz, double s = 1.0) {
    TetCorners r = t;
    for (Vec3& c : r.corner) c = Vec3(c.x * s + dx, c.y * s + dy, c.z * s + dz);
    return r;
}

// Same four points and same volume, opposite orientation.
TetCorners mirrored(const TetCorners& t) {
    TetCorners r = t;
    std::swap(r.corner[1], r.corner[2]);
    return r;
}

using PairSet = std::set<std::pair<uint32_t, uint32_t>>;
// Puts the smaller index first, so (7, 3) and (3, 7) compare equal whichever way round a stage
// reports them.
std::pair<uint32_t, uint32_t> unordered(uint32_t a, uint32_t b) { return {std::min(a, b), std::max(a, b)}; }

TEST(Clustering, ShiftedConformingMeshesOverlapByTheAnalyticVolume) {
    const int n = 10;
    std::vector<TetCorners> tets = cubeMesh(n, n, n, Vec3(0, 0, 0));
    const size_t firstB = tets.size();
    for (const TetCorners& t : cubeMesh(n, n, n, Vec3(0.5, 0.3, 0.2))) tets.push_back(t);
    std::vector<int32_t> groups(tets.size(), 0);
    // Separate groups limit the sweep to pairs across the two meshes; neighbours within one mesh
    // touch and would otherwise pair up too.
    std::fill(groups.begin() + long(firstB), groups.end(), 1);
    const uint32_t count = uint32_t(tets.size());

    TetArray<TetBox> boxes = computeTetBoxes(tets.data(), count);
    ASSERT_EQ(boxes.count, count);
    const int32_t axis = largestVarianceAxis(boxes.data, boxes.count);
    TetArray<TetPair> pairs = findOverlappingBoxPairs(boxes.data, boxes.count, axis, groups.data());

    PairSet swept, brute;
    for (uint32_t i = 0; i < pairs.count; ++i) {
        EXPECT_NE(groups[pairs.data[i].first], groups[pairs.data[i].second]);
        // The insertion fails if the sweep reports a pair twice, in either order.
        EXPECT_TRUE(swept.insert(unordered(pairs.data[i].first, pairs.data[i].second)).second);
    }
    for (uint32_t i = 0; i < firstB; ++i)
        for (uint32_t j = uint32_t(firstB); j < count; ++j) {
            const TetBox& a = boxes.data[i];
            const TetBox& b = boxes.data[j];
            bool overlap = true;
            // The comparisons include equality because the sweep also pairs boxes that only touch;
            // a strict test would make the two sets differ.
            for (int k = 0; k < 3; ++k) overlap = overlap && a.min[k] <= b.max[k] && b.min[k] <= a.max[k];
            if (overlap) brute.insert(unordered(i, j));
        }
    EXPECT_EQ(swept, brute);

    double total = 0;
    for (uint32_t i = 0; i < pairs.count; ++i) {
        double volume = 0, centre[3];
        // Box pairs whose tetrahedra do not really meet are summed as well, and must add nothing
        // noticeable to the total.
        intersectTets(tets[pairs.data[i].first], tets[pairs.data[i].second], volume, centre);
        total += volume;
    }
    // The shift leaves 9.5 by 9.7 by 9.8 in common, or 903.07. The pair volumes add up to it
    // because the tetrahedra of one mesh fill their block without overlapping each other.
    const double analytic = (n - 0.5) * (n - 0.3) * (n - 0.2);
    EXPECT_NEAR(total / analytic, 1.0, 1e-9) << total << " vs " << analytic;

    // Every reported centre lies inside both tetrahedra.
    TetArray<TetOverlap> overlaps = computeTetOverlaps(tets.data(), count, pairs.data, pairs.count);
    ASSERT_GT(overlaps.count, 0u);
    // Samples one overlap in 37, starting with the first.
    for (uint32_t i = 0; i < overlaps.count; i += 37) {
        const TetOverlap& o = overlaps.data[i];
        const Vec3 c(o.centre[0], o.centre[1], o.centre[2]);
        for (uint32_t which : {o.first, o.second}) {
            double w[4];
            currentBarycentric(tets[which].corner, c, w);
            // A point is inside when no barycentric weight is negative; the margin absorbs
            // rounding for centres close to a face.
            for (double x : w) EXPECT_GE(x, -1e-9);
        }
    }
    engineFree(overlaps.data);
    engineFree(pairs.data);
    engineFree(boxes.data);
}

struct ExactCase {
    const char* what;
    TetCorners a, b;
    bool overlaps;
};

// The result depends on the argument order: with shared face planes, A inside B counts as an
// overlap but B inside A does not. In the strictly-inside case the inner corners reach x + y + z =
// 2.5 at most, short of the outer face at 3.
const ExactCase kExact[] = {
    {"a copy moved by 0.1 along x", kUnitCorners, moved(kUnitCorners, 0.1, 0, 0), true},
    {"touching at a face", kUnitCorners, tet(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 1), Vec3(0, 0, 1)), false},
    {"far apart", kUnitCorners, moved(kUnitCorners, 5, 0, 0), false},
    {"strictly inside the other (kept as specified)", moved(kUnitCorners, 0, 0, 0, 3),
     moved(kUnitCorners, 0.5, 0.5, 0.5), false},
    {"B inside A sharing A's face planes", moved(kUnitCorners, 0, 0, 0, 2), kUnitCorners, false},
    {"A inside B sharing B's face planes", kUnitCorners, moved(kUnitCorners, 0, 0, 0, 2), true},
    {"mirrored A never overlaps", mirrored(kUnitCorners), moved(kUnitCorners, 0.1, 0, 0), false},
    {"mirrored B never overlaps", kUnitCorners, mirrored(moved(kUnitCorners, 0.1, 0, 0)), false},
};

TEST(Clustering, ExactTestTable) {
    for (const auto& c : kExact) {
        double volume = 0, centre[3] = {0, 0, 0};
        EXPECT_EQ(intersectTets(c.a, c.b, volume, centre), c.overlaps) << c.what << " volume " << volume;
    }
    // A corner tetrahedron and its copy moved by (0.1, 0.05, 0.02) share the corner tetrahedron
    // of edge 0.83 at the shift: volume 0.83^3 / 6, centre shift + 0.83 / 4. (Faces that lie in
    // each other's planes are counted from both sides, so such a volume is not exact.)
    double volume = 0, centre[3];
    // The edge is 1 - 0.1 - 0.05 - 0.02 = 0.83, what the shift leaves below the slanted face, so
    // the volume is about 0.0953 and the centre's x is 0.3075. The assertion is fatal because
    // centre has no initial value.
    ASSERT_TRUE(intersectTets(kUnitCorners, moved(kUnitCorners, 0.1, 0.05, 0.02), volume, centre));
    EXPECT_NEAR(volume, 0.83 * 0.83 * 0.83 / 6, 1e-12);
    EXPECT_NEAR(centre[0], 0.1 + 0.83 / 4, 1e-12);
    EXPECT_NEAR(centre[1], 0.05 + 0.83 / 4, 1e-12);
    EXPECT_NEAR(centre[2], 0.02 + 0.83 / 4, 1e-12);
}

TEST(Clustering, BoxStagesEdgeCases) {
    TetArray<TetBox> none = computeTetBoxes(nullptr, 0);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(largestVarianceAxis(nullptr, 0), 0);
    EXPECT_EQ(findOverlappingBoxPairs(nullptr, 0, 0, nullptr).count, 0u);
    EXPECT_EQ(computeTetOverlaps(nullptr, 0, nullptr, 0).count, 0u);

    // Touching boxes pair up; equal spreads on x and y give axis 0.
    const TetCorners two[2] = {kUnitCorners, tet(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 1), Vec3(0, 0, 1))};
    TetArray<TetBox> boxes = computeTetBoxes(two, 2);
    // Both boxes are exactly the unit cube, so the pair passes this stage and only the exact test
    // drops it. Null groups means no pair is filtered out by group.
    TetArray<TetPair> pairs = findOverlappingBoxPairs(boxes.data, 2, 0, nullptr);
    EXPECT_EQ(pairs.count, 1u);
    EXPECT_EQ(computeTetOverlaps(two, 2, pairs.data, pairs.count).count, 0u); // faces only touch
    const int32_t sameGroup[2] = {4, 4};
    EXPECT_EQ(findOverlappingBoxPairs(boxes.data, 2, 0, sameGroup).count, 0u);
    engineFree(pairs.data);
    engineFree(boxes.data);

    const TetCorners spread[2] = {kUnitCorners, moved(kUnitCorners, 3, 3, 0)};
    boxes = computeTetBoxes(spread, 2);
    EXPECT_EQ(largestVarianceAxis(boxes.data, 2), 0);
    engineFree(boxes.data);

    // A pair naming a missing tetrahedron is skipped, not read.
    const TetPair bad[2] = {{0, 7}, {0, 1}};
    const TetCorners overlapping[2] = {kUnitCorners, moved(kUnitCorners, 0.1, 0, 0)};
    // The bad pair comes first, so the one overlap also shows that skipping it does not end the
    // loop.
    TetArray<TetOverlap> overlaps = computeTetOverlaps(overlapping, 2, bad, 2);
    EXPECT_EQ(overlaps.count, 1u);
    engineFree(overlaps.data);
}

TEST(Clustering, AllPairsAgreeWithTheSweep) {
    std::vector<TetCorners> tets;
    // Each tetrahedron is 1 long in x, so those eight or more places apart (8 * 0.13 = 1.04)
    // cannot meet, while close neighbours do. The chain thus holds both hits and misses.
    for (int i = 0; i < 30; ++i) tets.push_back(moved(kUnitCorners, 0.13 * i, 0.07 * (i % 5), 0.05 * (i % 3)));
    TetArray<TetOverlap> all = computeAllTetOverlaps(tets.data(), uint32_t(tets.size()));
    TetArray<TetBox> boxes = computeTetBoxes(tets.data(), uint32_t(tets.size()));
    TetArray<TetPair> pairs =
        findOverlappingBoxPairs(boxes.data, boxes.count, largestVarianceAxis(boxes.data, boxes.count), nullptr);
    TetArray<TetOverlap> swept = computeTetOverlaps(tets.data(), uint32_t(tets.size()), pairs.data, pairs.count);
    PairSet a, b;
    for (uint32_t i = 0; i < all.count; ++i) {
        // The all-pairs search promises the smaller index first and ascending first indices. The
        // sweep is not held to that order, hence the sets.
        EXPECT_LT(all.data[i].first, all.data[i].second);
        if (i > 0) {
            EXPECT_LE(all.data[i - 1].first, all.data[i].first);
        }
        a.insert(unordered(all.data[i].first, all.data[i].second));
    }
    for (uint32_t i = 0; i < swept.count; ++i) b.insert(unordered(swept.data[i].first, swept.data[i].second));
    EXPECT_EQ(a, b);
    // Two empty sets would also compare equal.
    EXPECT_GT(a.size(), 10u);
    for (void* p : {static_cast<void*>(all.data), static_cast<void*>(boxes.data), static_cast<void*>(pairs.data),
                    static_cast<void*>(swept.data)})
        engineFree(p);
}

TEST(Clustering, ClustersByCellAndSurvivesTinyOrInvalidSizes) {
    // Two clumps of overlapping pairs far apart.
    std::vector<TetCorners> tets;
    std::vector<int32_t> groups;
    for (int clump = 0; clump < 2; ++clump)
        for (int i = 0; i < 3; ++i) {
            // Within a clump the pairs start at x = 0, 3 and 6, too far apart to touch one
            // another, so the input holds exactly six overlaps.
            tets.push_back(moved(kUnitCorners, 100.0 * clump + 3 * i, 0, 0));
            groups.push_back(0);
            tets.push_back(moved(kUnitCorners, 100.0 * clump + 3 * i + 0.1, 0, 0));
            groups.push_back(1);
        }
    struct SizeCase {
        float size;
        uint32_t groups;
    };
    // A 40-unit cell separates the clumps, a 1000-unit one joins them. Zero, negative, tiny and
    // NaN sizes must neither fail nor merge anything: each of the six overlaps stays a group of
    // its own.
    const SizeCase cases[] = {{40.0f, 2}, {1000.0f, 1}, {0.0f, 6}, {-1.0f, 6}, {1e-30f, 6}, {NAN, 6}};
    for (const auto& c : cases) {
        // Set afresh for each case because the call takes the count by reference and may lower it.
        uint32_t count = uint32_t(tets.size());
        TetArray<TetPair> result = clusterTetOverlaps(c.size, tets.data(), count, groups.data(), nullptr);
        EXPECT_EQ(result.count, c.groups) << c.size;
        for (uint32_t i = 0; i < result.count; ++i)
            EXPECT_NE(groups[result.data[i].first], groups[result.data[i].second]);
        engineFree(result.data);
    }
    // With a transform, tetrahedra outside the unit cube are dropped and the array compacted.
    ClusterTransform frame;
    // The frame spans -1 to 19 on each axis: the first clump ends at x = 7.1, the second begins at
    // 100.
    frame.origin = Vec3(-1, -1, -1);
    frame.matrix = Mat33{{Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}};
    frame.scale[0] = frame.scale[1] = frame.scale[2] = 20.0;
    // The call compacts the array it is given, so it works on a copy.
    std::vector<TetCorners> copy = tets;
    uint32_t count = uint32_t(copy.size());
    TetArray<TetPair> result = clusterTetOverlaps(0.0f, copy.data(), count, groups.data(), &frame);
    EXPECT_EQ(count, 6u); // the second clump lies outside
    EXPECT_EQ(result.count, 3u);
    // The indices must refer to the compacted array, not to the original twelve.
    for (uint32_t i = 0; i < result.count; ++i) EXPECT_LT(result.data[i].second, 6u);
    engineFree(result.data);
}

int gAsserts = 0;
void countingHandler(const char*, int32_t, const char*, const char*, void*) { ++gAsserts; }

TEST(Clustering, SelfTestObjectRunsThroughItsTable) {
    AssertHandler previous;
    void* previousData;
    // Keeps the handler that was installed, so that it can be put back at the end for the tests
    // that follow.
    setAssertHandler(countingHandler, nullptr, &previous, &previousData);
    gAsserts = 0;
    void* test = _TestClusteringCreate();
    ASSERT_NE(test, nullptr);
    // The first word is the table of the two operations.
    using Operation0 = void (*)(void*);
    using Operation1 = bool (*)(void*);
    void** table = *static_cast<void***>(test);
    reinterpret_cast<Operation0>(table[0])(test);
    reinterpret_cast<Operation1>(table[1])(test);
    // The self-test reports failures through the assertion handler, so the count tells the outcome
    // and the second operation's bool is not needed.
    EXPECT_EQ(gAsserts, 0);
    _TestClusteringDestroy(test);
    _TestClusteringDestroy(nullptr);
    setAssertHandler(previous, previousData, nullptr, nullptr);
}

} // namespace
