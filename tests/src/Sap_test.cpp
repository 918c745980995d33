/*
 * Drives a sweep-and-prune broad phase on quantised boxes and compares its pairs with a
 * brute-force reference. A box gets its handle from addBox, enters the lists with its first
 * updateBoxes, and after removeBox stays marked until the next update, which drops its pairs and
 * frees the handle. Each update also leaves the net added and removed pairs, which the tests
 * compare with the difference between the sets before and after. Further tests cover clamping,
 * invalid corners, full tables, batch size and the point-group wrapper.
 */
#include "collision/Sap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "core/CZEL.h"
#include "core/engineMemory.h"

namespace {

using KeySet = std::set<uint32_t>;

// Walks the raw table and skips 0, the mark of an empty slot, so that the result compares as an
// ordered set.
KeySet toSet(const IntHashSet& s) {
    KeySet out;
    for (uint32_t i = 0; i < s.capacity(); ++i)
        if (s.slot(i) != 0) out.insert(s.slot(i));
    return out;
}

// set_difference needs both ranges sorted, which std::set provides.
KeySet minus(const KeySet& a, const KeySet& b) {
    KeySet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// Reference: every pair of boxes whose quantised intervals overlap on all three axes, found by
// a plain sort on x and a scan (independent of the Sap's lists).
KeySet referencePairs(const std::vector<SapAabb>& boxes) {
    std::vector<SapAabb> sorted = boxes;
    std::sort(sorted.begin(), sorted.end(), [](const SapAabb& a, const SapAabb& b) { return a.minX < b.minX; });
    KeySet out;
    // After the sort by minX, the inner scan may stop at the first box that starts beyond
    // sorted[i].maxX, since all later ones start no earlier.
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = i + 1; j < sorted.size() && sorted[j].minX <= sorted[i].maxX; ++j) {
            const SapAabb& a = sorted[i];
            const SapAabb& b = sorted[j];
            // Comparisons are inclusive, so boxes that share only a boundary value count as a
            // pair.
            if (a.minY <= b.maxY && b.minY <= a.maxY && a.minZ <= b.maxZ && b.minZ <= a.maxZ)
                out.insert(Sap::pairKey(a.handle, b.handle));
        }
    return out;
}

// Minimum corner and edge length of a cube in world units, with the handle the Sap gave it.
struct WalkingBox {
    uint16_t handle;
    double x, y, z, size;
};

// The last argument of quantizePoint picks the kind of end: 0 gives an even minimum, 1 an odd
// maximum, so a minimum and a maximum never share a value.
SapAabb quantised(const Sap& sap, const WalkingBox& b) {
    uint16_t lo[3], hi[3];
    sap.quantizePoint(Vec3(b.x, b.y, b.z), lo, 0);
    sap.quantizePoint(Vec3(b.x + b.size, b.y + b.size, b.z + b.size), hi, 1);
    return SapAabb{b.handle, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

std::atomic<int64_t> gAllocations{0};
// Counts the call and passes it on to the default allocator, so blocks taken while counting stay
// valid after the callbacks are switched back.
void* countingMalloc(uint64_t size, uint64_t alignment, const char* category) {
    ++gAllocations;
    return defaultMalloc(size, alignment, category);
}
void* countingRealloc(void* p, uint64_t size) {
    ++gAllocations;
    return defaultRealloc(p, size);
}

TEST(Sap, RandomWalkWithChurnMatchesBruteForce) {
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> pos(0, 97), size(0.3, 3.0), step(-0.4, 0.4), unit(0, 1);
    Sap sap(Vec3(0, 0, 0), Vec3(100, 100, 100));
    std::vector<WalkingBox> live;
    auto spawn = [&] {
        // Braced initialisers run from left to right, so the random draws fall in a fixed order
        // and the walk repeats for the same seed.
        WalkingBox b{sap.addBox(nullptr), pos(rng), pos(rng), pos(rng), size(rng)};
        // A failed ASSERT inside the lambda leaves only the lambda, not the test.
        ASSERT_NE(b.handle, 0);
        live.push_back(b);
    };
    for (int i = 0; i < 2000; ++i) spawn();

    KeySet before;
    std::vector<SapAabb> batch;
    for (int update = 0; update < 500; ++update) {
        if (update > 0) {
            // 10 % churn: remove 200 random boxes, add 200 new ones.
            for (int i = 0; i < 200; ++i) {
                const size_t victim = std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng);
                // The handle stays marked until updateBoxes, so boxes spawned below get other
                // handles and a pair key can't mean an old and a new pair in the same update.
                sap.removeBox(live[victim].handle);
                // The last box fills the gap, which keeps removal cheap; the order of live doesn't
                // matter.
                live[victim] = live.back();
                live.pop_back();
            }
            for (int i = 0; i < 200; ++i) spawn();
        }
        batch.clear();
        for (auto& b : live) {
            b.x = std::clamp(b.x + step(rng), -2.0, 99.0); // some leave the world box and clamp
            b.y = std::clamp(b.y + step(rng), 0.0, 99.0);
            b.z = std::clamp(b.z + step(rng), 0.0, 103.0);
            batch.push_back(quantised(sap, b));
        }
        // Shuffle so new and moving boxes interleave in the batch.
        std::shuffle(batch.begin(), batch.end(), rng);
        sap.updateBoxes(uint32_t(batch.size()), batch.data());

        const KeySet now = toSet(sap.currentPairs());
        // The full set is checked against the reference first; the two change sets then have to be
        // the exact differences from the previous update.
        ASSERT_EQ(now, referencePairs(batch)) << "update " << update;
        ASSERT_EQ(toSet(sap.addedPairs()), minus(now, before)) << "update " << update;
        ASSERT_EQ(toSet(sap.removedPairs()), minus(before, now)) << "update " << update;
        before = now;
    }
    EXPECT_EQ(sap.boxesInLists(), 2000u);

    // A quiet update (nothing moved, nothing added or removed) touches no allocator, once the
    // previous update's added and removed sets are back to their small tables.
    sap.updateBoxes(uint32_t(batch.size()), batch.data());
    // The callbacks belong to the shared CZEL instance, so they are set just around the measured
    // update and put back before the checks.
    CZEL& root = CZEL::instance();
    root.SetMallocCallback(countingMalloc);
    root.SetReallocCallback(countingRealloc);
    gAllocations = 0;
    sap.updateBoxes(uint32_t(batch.size()), batch.data());
    root.SetMallocCallback(defaultMalloc);
    root.SetReallocCallback(defaultRealloc);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(sap.addedPairs().size(), 0);
    EXPECT_EQ(sap.removedPairs().size(), 0);
}

// Forces the parity of quantised ends: minima become even and maxima odd. x0 = 10 and x1 = 20 give
// 10 and 21.
SapAabb box(uint16_t h, uint16_t x0, uint16_t y0, uint16_t z0, uint16_t x1, uint16_t y1, uint16_t z1) {
    return SapAabb{h,
                   uint16_t(x0 & ~1),
                   uint16_t(y0 & ~1),
                   uint16_t(z0 & ~1),
                   uint16_t(x1 | 1),
                   uint16_t(y1 | 1),
                   uint16_t(z1 | 1)};
}

TEST(Sap, EdgeCases) {
    Sap sap(Vec3(0, 0, 0), Vec3(1, 1, 1));
    // A box added and removed before any update returns its handle at once.
    const uint16_t h0 = sap.addBox(nullptr);
    // The box never reached the lists and has no pairs to report, so its handle needn't wait for
    // an update.
    sap.removeBox(h0);
    EXPECT_EQ(sap.addBox(nullptr), h0);
    const uint16_t a = h0, b = sap.addBox(nullptr), c = sap.addBox(nullptr);
    // On x, a covers 0 to 11 and b starts at 10, so they meet; c lies far from both.
    SapAabb batch[3] = {box(a, 0, 0, 0, 10, 10, 10), box(b, 10, 0, 0, 20, 10, 10),
                        box(c, 100, 100, 100, 110, 110, 110)};
    // Touching boxes (max of one meets min of the other) overlap.
    sap.updateBoxes(3, batch);
    EXPECT_EQ(toSet(sap.currentPairs()), KeySet{Sap::pairKey(a, b)});
    EXPECT_EQ(toSet(sap.addedPairs()), KeySet{Sap::pairKey(a, b)});

    // An empty batch only resets the change sets.
    sap.updateBoxes(0, nullptr);
    EXPECT_EQ(sap.addedPairs().size(), 0);
    EXPECT_EQ(sap.currentPairs().size(), 1);

    // Moves that stop and restart a pair within one update report nothing.
    SapAabb away[2] = {box(a, 200, 200, 200, 210, 210, 210), box(b, 200, 200, 200, 204, 204, 204)};
    // The pair overlaps before the update and after it, with a at 200 to 211 and b at 200 to 205,
    // so the net change is empty.
    sap.updateBoxes(2, away);
    EXPECT_EQ(sap.addedPairs().size(), 0);
    EXPECT_EQ(sap.removedPairs().size(), 0);
    EXPECT_EQ(sap.currentPairs().size(), 1);

    // A removed box reports its pairs at the next update, then its handle is free again.
    sap.removeBox(b);
    EXPECT_EQ(sap.state(b), SAP_BOX_MARKED);
    // Even an empty batch finishes pending removals.
    sap.updateBoxes(0, nullptr);
    EXPECT_EQ(toSet(sap.removedPairs()), KeySet{Sap::pairKey(a, b)});
    EXPECT_EQ(sap.currentPairs().size(), 0);
    EXPECT_EQ(sap.state(b), SAP_BOX_FREE);
    EXPECT_EQ(sap.addBox(nullptr), b);
}

TEST(Sap, CoordinatesOutsideTheWorldClampToItsFaces) {
    Sap sap(Vec3(0, 0, 0), Vec3(10, 10, 10));
    uint16_t lo[3], hi[3];
    sap.quantizePoint(Vec3(-5, 20, NAN), lo, 0);
    sap.quantizePoint(Vec3(-4, 30, 5), hi, 1);
    // -5 clamps to 0, 20 to the top minimum 65532, and NaN to 0. The maxima, one higher for their
    // odd bit, become 1 and 65533.
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(lo[1], 65532);
    EXPECT_EQ(lo[2], 0);
    EXPECT_EQ(hi[0], 1);
    EXPECT_EQ(hi[1], 65533);
}

// Boxes that hold no point (the empty box of nodes without a number, a NaN or infinite corner)
// still give records whose minimum lies below their maximum, and the lists stay sound.
TEST(Sap, BoxesWithoutAPointStillGiveOrderedRecords) {
    const double inf = INFINITY;
    const Vec3 corners[][2] = {
        {Vec3(DBL_MAX, DBL_MAX, DBL_MAX), Vec3(-DBL_MAX, -DBL_MAX, -DBL_MAX)},
        {Vec3(5, 5, 5), Vec3(NAN, NAN, NAN)},
        {Vec3(NAN, 2, inf), Vec3(-inf, 3, NAN)},
        {Vec3(9, 9, 9), Vec3(1, 1, 1)},
    };
    Sap sap(Vec3(0, 0, 0), Vec3(10, 10, 10));
    std::vector<SapAabb> batch;
    for (const auto& c : corners) {
        uint16_t lo[3], hi[3];
        // Takes both corners together, since one corner alone can't show that a box is inverted,
        // as with 9 above 1 in the last case.
        sap.quantizeWorldBox(c[0], c[1], lo, hi);
        for (int a = 0; a < 3; ++a) {
            EXPECT_LT(lo[a], hi[a]);
            EXPECT_EQ(lo[a] & 1, 0);
            EXPECT_EQ(hi[a] & 1, 1);
        }
        // The ends already have the right parity, so box() passes them on unchanged.
        batch.push_back(box(sap.addBox(nullptr), lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
    }
    // A normal box crossing all of them, entered and moved through the lists.
    const uint16_t mover = sap.addBox(nullptr);
    batch.push_back(box(mover, 0, 0, 0, 65533, 65533, 65533));
    sap.updateBoxes(uint32_t(batch.size()), batch.data());
    // Shrinking from the full range to 40000..40001 drags both ends of the mover past those of
    // other boxes on each axis.
    SapAabb moved = box(mover, 40000, 40000, 40000, 40001, 40001, 40001);
    sap.updateBoxes(1, &moved);
    EXPECT_EQ(sap.boxesInLists(), uint32_t(batch.size()));
}

TEST(Sap, PairLimitRefusesWithError10) {
    CZEL& root = CZEL::instance();
    // Takes out an error left by an earlier test, so the check below sees only the one raised
    // here.
    root.GetError();
    Sap sap(Vec3(0, 0, 0), Vec3(1, 1, 1));
    // With a limit of 0 the first overlap is already refused: the boxes meet from 5 to 11, yet no
    // pair is stored.
    sap.setPairLimit(0);
    const uint16_t a = sap.addBox(nullptr), b = sap.addBox(nullptr);
    SapAabb batch[2] = {box(a, 0, 0, 0, 10, 10, 10), box(b, 5, 5, 5, 20, 20, 20)};
    sap.updateBoxes(2, batch);
    EXPECT_EQ(sap.currentPairs().size(), 0);
    EXPECT_EQ(root.GetError(), ZEL_ERROR_SAP_PAIRS_FULL);
}

TEST(Sap, BoxLimitIsRefusedWithAnAssertionAndError10) {
    CZEL& root = CZEL::instance();
    root.GetError();
    Sap sap(Vec3(0, 0, 0), Vec3(1, 1, 1));
    // 0 is the refusal value, so each handle up to the limit must be nonzero. The loop below
    // relies on them being 1 to SAP_MAX_BOXES.
    for (uint32_t i = 0; i < SAP_MAX_BOXES; ++i) ASSERT_NE(sap.addBox(nullptr), 0) << i;
    EXPECT_EQ(sap.addBox(nullptr), 0);
    EXPECT_EQ(root.GetError(), ZEL_ERROR_SAP_PAIRS_FULL);
    // All of them fit into the lists at once: positions stay within 16 bits.
    std::vector<SapAabb> batch;
    for (uint32_t h = 1; h <= SAP_MAX_BOXES; ++h) {
        // Boxes step by 2 along the diagonal: handle 1 covers 2 to 5, handle 2 covers 4 to 7 and
        // handle 3 starts at 6. Neighbours meet but the next but one doesn't, which keeps the pair
        // count small. The modulo keeps x + 2 within 16 bits.
        const uint16_t x = uint16_t((h * 2) % 60000);
        batch.push_back(box(uint16_t(h), x, x, x, uint16_t(x + 2), uint16_t(x + 2), uint16_t(x + 2)));
    }
    sap.updateBoxes(uint32_t(batch.size()), batch.data());
    EXPECT_EQ(sap.boxesInLists(), SAP_MAX_BOXES);
    EXPECT_EQ(toSet(sap.currentPairs()), referencePairs(batch));
}

TEST(Sap, EmptyWorldAxisIsFlooredAndRejectedBySetBounds) {
    Sap sap(Vec3(0, 0, 0), Vec3(0, 1, 1)); // empty on x
    // The scale divides by the world's extent, so an extent of zero would give infinity without
    // the floor.
    EXPECT_TRUE(std::isfinite(sap.scale()[0]));
    EXPECT_FALSE(sap.setBounds(Vec3(0, 0, 0), Vec3(1, 0, 1)));
    // A rejected call leaves the old bounds in place: x is still 0, not 1.
    EXPECT_EQ(sap.worldMax().x, 0.0);
    EXPECT_TRUE(sap.setBounds(Vec3(0, 0, 0), Vec3(2, 2, 2)));
    // The scale is 65535 over the extent, here 2.
    EXPECT_EQ(sap.scale()[0], 0.5 * 65535.0);
}

TEST(Sap, BigInsertionEqualsInsertionInSmallBatches) {
    std::mt19937_64 rng(8);
    std::uniform_int_distribution<int> v(0, 60000), s(1, 3000);
    std::vector<SapAabb> boxes;
    Sap one(Vec3(0, 0, 0), Vec3(1, 1, 1)), many(Vec3(0, 0, 0), Vec3(1, 1, 1));
    for (int i = 0; i < 600; ++i) {
        const uint16_t h = one.addBox(nullptr);
        // Both instances must hand out the same handles, or their pair keys couldn't be compared.
        ASSERT_EQ(many.addBox(nullptr), h);
        const int x = v(rng), y = v(rng), z = v(rng);
        // The largest end is 60000 + 3000, made odd as 63001, which still fits 16 bits.
        boxes.push_back(box(h, uint16_t(x), uint16_t(y), uint16_t(z), uint16_t(x + s(rng)), uint16_t(y + s(rng)),
                            uint16_t(z + s(rng))));
    }
    one.updateBoxes(600, boxes.data());
    // Sixty batches of ten: pairs between boxes of different batches must be found against those
    // already in the lists.
    for (int i = 0; i < 600; i += 10) many.updateBoxes(10, boxes.data() + i);
    EXPECT_EQ(toSet(one.currentPairs()), toSet(many.currentPairs()));
    EXPECT_EQ(toSet(one.currentPairs()), referencePairs(boxes));
}

TEST(SapBatch, BoxesGroupsOfFourPoints) {
    Sap sap(Vec3(0, 0, 0), Vec3(10, 10, 10));
    auto* points = engineAllocArray<Vec3>(8);
    auto* indices = engineAllocArray<uint16_t>(8);
    auto* caller = static_cast<unsigned char*>(engineAlloc(64, 16, nullptr));
    // The first four points span 0 to 1 on each axis and the last four 0.5 to 2, so the two boxes
    // overlap.
    const Vec3 p[8] = {Vec3(0, 0, 0),       Vec3(1, 0, 0),     Vec3(0, 1, 0),     Vec3(0, 0, 1),
                       Vec3(0.5, 0.5, 0.5), Vec3(2, 0.5, 0.5), Vec3(0.5, 2, 0.5), Vec3(0.5, 0.5, 2)};
    for (int i = 0; i < 8; ++i) {
        points[i] = p[i];
        indices[i] = uint16_t(i);
    }
    SapBatch batch(&sap, 7, points, 2, indices, caller);
    batch.update();
    EXPECT_EQ(sap.currentPairs().size(), 1);
    batch.removeBox(0);
    EXPECT_EQ(batch.count(), 1);
    // The removal lowers count() at once, but the pair ends only with this update.
    batch.update();
    EXPECT_EQ(sap.currentPairs().size(), 0);
    EXPECT_EQ(sap.removedPairs().size(), 1);
}

} // namespace
