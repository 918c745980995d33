// The sweep-and-prune self-test run in-process: its slots report nothing, the mirror of the
// pair changes equals the Sap's current pairs, the free list of box records stays consistent,
// and a Sap that cannot be rebuilt turns every later operation into one assertion.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "core/CZEL.h"
#include "core/IntHashSet.h"
#include "collision/Sap.h"
#include "collision/TestSap.h"
#include "assertCollector.h"
#include "core/engineMemory.h"
#include "selftest/zelSelfTest.h"

namespace {

struct SapFixture {
    TestSap* test = static_cast<TestSap*>(_TestSapCreate());
    ~SapFixture() { _TestSapDestroy(test); }
};

std::set<uint32_t> keysOf(const IntHashSet& set) {
    std::set<uint32_t> keys;
    for (uint32_t i = 0; i < set.capacity(); ++i)
        if (set.slot(i) != 0) keys.insert(set.slot(i));
    return keys;
}

// Walks the free list; every handle on it is free, none twice, and it holds every free record.
void expectFreeListConsistent(const Sap& sap) {
    std::set<uint16_t> walked;
    for (uint16_t h = sap.freeHead(); h != 0; h = sap.nextFreeBox(h)) {
        ASSERT_LT(h, sap.boxCapacity());
        ASSERT_TRUE(walked.insert(h).second) << "handle " << h << " twice: a cycle";
        EXPECT_EQ(sap.state(h), SAP_BOX_FREE) << h;
    }
    size_t freeRecords = 0;
    for (uint32_t h = 1; h < sap.boxCapacity(); ++h) freeRecords += sap.state(uint16_t(h)) == SAP_BOX_FREE;
    EXPECT_EQ(walked.size(), freeRecords);
}

constexpr void (TestSap::*kSapSlots[])() = {&TestSap::WalkFreeBoxes,    &TestSap::AddTwoTets,
                                            &TestSap::MakeAndFreeBatch, &TestSap::TestRemovals,
                                            &TestSap::TestRestarts,     &TestSap::TestMovingBatches};

bool gRefuseSap = false;
void* refuseSapMalloc(uint64_t size, uint64_t alignment, const char* category) {
    if (gRefuseSap && category && std::string(category) == "Sap") return nullptr;
    return defaultMalloc(size, alignment, category);
}

} // namespace

TEST(TestSap, EverySlotRunsWithoutAnAssertion) {
    SapFixture f;
    ASSERT_NE(f.test, nullptr);
    AssertCollector collector;
    for (auto slot : kSapSlots) (f.test->*slot)();
    EXPECT_EQ(collector.count(), 0u) << collector.describe();
}

TEST(TestSap, MirroredPairChangesEqualTheCurrentPairs) {
    SapFixture f;
    ASSERT_NE(f.test, nullptr);
    IntHashSet mirror;
    f.test->runMovingBatches(mirror);
    const auto mirrored = keysOf(mirror);
    EXPECT_FALSE(mirrored.empty()); // some of the 200 boxes do overlap at the end
    EXPECT_EQ(mirrored, keysOf(f.test->sap()->currentPairs()));
    EXPECT_EQ(f.test->sap()->boxesInLists(), 200u); // released sets leave their boxes
}

TEST(TestSap, FreeListStaysConsistent) {
    SapFixture f;
    ASSERT_NE(f.test, nullptr);
    f.test->AddTwoTets();
    f.test->MakeAndFreeBatch();  // 100 taken boxes never updated
    f.test->TestMovingBatches(); // 200 more: the pool has grown twice
    expectFreeListConsistent(*f.test->sap());
    f.test->TestRemovals();
    expectFreeListConsistent(*f.test->sap());
    f.test->TestRestarts();
    expectFreeListConsistent(*f.test->sap());
}

TEST(TestSap, SameSeedGivesTheSameRandomSet) {
    SapFixture f;
    ASSERT_NE(f.test, nullptr);
    f.test->rng().seed(5);
    TestSap::BoxSet a = f.test->makeRandomBatch(20);
    f.test->rng().seed(5);
    TestSap::BoxSet b = f.test->makeRandomBatch(20);
    ASSERT_NE(a.batch, nullptr);
    ASSERT_NE(b.batch, nullptr);
    for (int i = 0; i < 80; ++i) {
        EXPECT_EQ(a.points[i].x, b.points[i].x);
        EXPECT_EQ(a.points[i].z, b.points[i].z);
    }
    for (int i = 0; i < 20; ++i) {
        // Corners lie within the radius (at most 1) of a centre inside [-9, 9].
        const Vec3& p = a.points[4 * i];
        EXPECT_LE(std::fabs(p.x), 10.0);
        const Vec3& v = a.velocities[i];
        EXPECT_LE(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.05 + 1e-7);
    }
    TestSap::releaseBatch(a);
    TestSap::releaseBatch(b);
}

TEST(TestSap, MovingPastTheWallTurnsOnlyThatVelocityComponent) {
    SapFixture f;
    ASSERT_NE(f.test, nullptr);
    TestSap::BoxSet set = f.test->makeRandomBatch(1);
    ASSERT_NE(set.batch, nullptr);
    for (int c = 0; c < 4; ++c) set.points[c] = Vec3(9.5 + 0.1 * c, 0, 0);
    set.velocities[0] = Vec3(0.25, 0.5, -0.5);
    TestSap::moveBatch(set); // corner 3 reaches x = 10.05
    EXPECT_EQ(set.velocities[0].x, -0.25);
    EXPECT_EQ(set.velocities[0].y, 0.5);
    EXPECT_EQ(set.velocities[0].z, -0.5);
    EXPECT_DOUBLE_EQ(set.points[0].x, 9.75);
    TestSap::releaseBatch(set);
}

TEST(TestSap, WithoutASapEveryLaterOperationReportsOnce) {
    SapFixture f;
    ASSERT_NE(f.test, nullptr);
    CZEL& root = CZEL::instance();
    root.SetMallocCallback(refuseSapMalloc);
    AssertCollector collector;
    gRefuseSap = true;
    f.test->TestRestarts(); // the first rebuild fails
    EXPECT_EQ(collector.count(), 1u) << collector.describe();
    EXPECT_EQ(f.test->sap(), nullptr);
    for (auto slot : kSapSlots) {
        collector.clear();
        (f.test->*slot)();
        EXPECT_EQ(collector.count(), 1u) << collector.describe();
    }
    EXPECT_EQ(_TestSapCreate(), nullptr); // no Sap, no test object
    gRefuseSap = false;
    root.SetMallocCallback(defaultMalloc);
    _TestSapDestroy(nullptr);
}
