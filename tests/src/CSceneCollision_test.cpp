#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "scene/CMaterial.h"
#include "solve/CSolver.h"
#include "core/CZEL.h"
#include "collision/fastSweep.h"
#include "collision/OpcodeThreadData.h"
#include "collisionFixture.h"

namespace {

struct SceneCollision : CollisionFixture {};

TEST_F(SceneCollision, SetBoundsOnlyWhileNoBoxIsInTheWorld) {
    EXPECT_TRUE(scene->SetBounds(Vec3(-50, -50, -50), Vec3(50, 50, 50)));
    EXPECT_EQ(scene->worldSap().worldMax().x, 50.0);
    EXPECT_FALSE(scene->SetBounds(Vec3(0, 0, 0), Vec3(0, 1, 1))) << "an empty axis is refused";
    EXPECT_EQ(scene->worldSap().worldMin().x, -50.0);

    body(Vec3(0, 0, 0));
    Array<CCollider*>& fresh = scene->collisionBlock().newColliders;
    scene->updateBroadPhase(fresh, nullptr);
    ASSERT_EQ(scene->worldSap().boxesInLists(), 1u);
    EXPECT_FALSE(scene->SetBounds(Vec3(-10, -10, -10), Vec3(10, 10, 10)));
    EXPECT_EQ(scene->worldSap().worldMin().x, -50.0);
}

TEST_F(SceneCollision, SetLimitsGivesThePairLimitToTheWorldBroadPhase) {
    EXPECT_EQ(scene->worldSap().pairLimit(), 0xFFFFFFFFu);
    scene->SetLimits(5, -1, -1);
    EXPECT_EQ(scene->worldSap().pairLimit(), 5u);
}

TEST_F(SceneCollision, ThreadDataFollowsTheRootsThreadCount) {
    CollisionBlock& cb = scene->collisionBlock();
    for (int32_t n : {3, 1, 8}) {
        zel->SetNumThreads(n);
        ASSERT_EQ(cb.threadCount, n);
        ASSERT_EQ(OpcodeThreadData::countOf(cb.threadData), n);
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(cb.threadData[i].threadIndex, i);
        EXPECT_EQ(cb.nextThreadData, 0);
    }
    // A count beyond the bound is refused: the scene keeps its records (no allocation for
    // billions of threads that would fail and leave it without any).
    zel->GetError();
    for (int32_t refused : {ZEL_MAX_THREADS + 1, std::numeric_limits<int32_t>::max()}) {
        zel->SetNumThreads(refused);
        EXPECT_EQ(zel->GetError(), ZEL_ERROR_INVALID_ARGUMENT) << refused;
        ASSERT_EQ(cb.threadCount, 8) << refused;
        ASSERT_EQ(OpcodeThreadData::countOf(cb.threadData), 8) << refused;
    }
    zel->SetNumThreads(1);
}

TEST_F(SceneCollision, OverlappingBoxesBecomeColliderPairsOnlyWhenOneCanMove) {
    CollisionBlock& cb = scene->collisionBlock();
    Body a = body(Vec3(0, 0, 0));
    Body b = body(Vec3(0.9, 0, 0));
    Body fixedA = body(Vec3(0, 5, 0), Vec3(0, 0, 0), false);
    Body fixedB = body(Vec3(0.5, 5, 0), Vec3(0, 0, 0), false);
    Body far = body(Vec3(10, 0, 0));
    scene->updateBroadPhase(cb.newColliders, nullptr);
    EXPECT_EQ(scene->worldSap().currentPairs().size(), 2);
    ASSERT_EQ(cb.colliderPairs.size(), 1) << "two colliders that cannot move never pair";
    EXPECT_TRUE(cb.colliderPairs.contains(Sap::pairKey(a.collider->worldHandle, b.collider->worldHandle)));
    EXPECT_EQ(cb.fastPairs.size(), 0);

    // Moving b away removes the key.
    b.collider->boxMin.x += 5;
    b.collider->boxMax.x += 5;
    Array<CCollider*> moved;
    moved.pushBack(b.collider);
    scene->updateBroadPhase(moved, nullptr);
    EXPECT_EQ(cb.colliderPairs.size(), 0);
    (void)fixedA, (void)fixedB, (void)far;
}

TEST_F(SceneCollision, AFastColliderIsMarkedAndNotBoxed) {
    CollisionBlock& cb = scene->collisionBlock();
    scene->setCollisionHorizon(0.1);
    Body slow = body(Vec3(0, 0, 0), Vec3(0.1, 0, 0));
    Body fast = body(Vec3(3, 0, 0), Vec3(100, 0, 0));
    Array<CCollider*> fastList;
    EXPECT_TRUE(scene->updateBroadPhase(cb.newColliders, &fastList));
    ASSERT_EQ(fastList.size(), 1u);
    EXPECT_EQ(fastList[0], fast.collider);
    EXPECT_TRUE(fast.collider->flags & COLLIDER_FAST);
    EXPECT_FALSE(slow.collider->flags & COLLIDER_FAST);
    EXPECT_EQ(scene->worldSap().boxesInLists(), 1u);
    // Slow again: the mark goes, the box comes, and the update reports the change.
    fast.collider->velocity = Vec3(0, 0, 0);
    fastList.clear();
    EXPECT_TRUE(scene->updateBroadPhase(cb.newColliders, &fastList));
    EXPECT_FALSE(fast.collider->flags & COLLIDER_FAST);
    EXPECT_EQ(scene->worldSap().boxesInLists(), 2u);
    EXPECT_FALSE(scene->updateBroadPhase(cb.newColliders, &fastList));
}

TEST_F(SceneCollision, DeadCollidersArePurgedAndTheirPairsLeave) {
    CollisionBlock& cb = scene->collisionBlock();
    Body a = body(Vec3(0, 0, 0));
    Body b = body(Vec3(0.9, 0, 0));
    scene->updateBroadPhase(cb.newColliders, nullptr);
    for (CCollider* c : cb.newColliders) cb.dynamicColliders.pushBack(c);
    cb.newColliders.clear();
    ASSERT_EQ(cb.colliderPairs.size(), 1);
    scene->markColliderDead(b.collider);
    scene->markColliderDead(b.collider);
    EXPECT_EQ(cb.deadColliderCount, 1);
    scene->purgeDeadColliders();
    EXPECT_EQ(cb.deadColliderCount, 0);
    ASSERT_EQ(cb.dynamicColliders.size(), 1u);
    EXPECT_EQ(cb.dynamicColliders[0], a.collider);
    scene->updateBroadPhase(cb.dynamicColliders, nullptr);
    EXPECT_EQ(cb.colliderPairs.size(), 0);
    EXPECT_EQ(scene->worldSap().boxesInLists(), 1u);
}

} // namespace

namespace {

// Host worker pools of the kinds the engine must cope with: real threads started at once, tasks
// run inline inside RunTask (the engine's default), and tasks held until WaitGroup.
struct TestPool {
    enum Kind { Threads, Inline, Late };
    static Kind kind;
    static std::vector<std::thread>& threads() {
        static std::vector<std::thread> t;
        return t;
    }
    static std::vector<std::pair<TaskFunction, void*>>& held() {
        static std::vector<std::pair<TaskFunction, void*>> h;
        return h;
    }
    static int32_t& started() {
        static int32_t n = 0;
        return n;
    }
    static int32_t runTask(TaskFunction fn, void* data, int32_t arg) {
        ++started();
        if (kind == Inline)
            fn(data, arg);
        else if (kind == Late)
            held().emplace_back(fn, data);
        else
            threads().emplace_back([fn, data, arg] { fn(data, arg); });
        return 1;
    }
    static int32_t newGroup() { return 1; }
    static void waitGroup(int32_t) {
        for (auto& [fn, data] : held()) fn(data, 0);
        held().clear();
        for (auto& t : threads()) t.join();
        threads().clear();
    }
    static void install(ZEL* zel, Kind k, int32_t count) {
        kind = k;
        zel->SetRunTaskCallback(runTask);
        zel->SetNewGroupCallback(newGroup);
        zel->SetWaitGroupCallback(waitGroup);
        zel->SetNumThreads(count);
    }
    static void uninstall(ZEL* zel) {
        zel->SetRunTaskCallback(nullptr);
        zel->SetNewGroupCallback(nullptr);
        zel->SetWaitGroupCallback(nullptr);
        zel->SetNumThreads(1);
    }
};
TestPool::Kind TestPool::kind = TestPool::Inline;

using ContactKeys = std::set<std::pair<int32_t, int32_t>>;

ContactKeys tableKeys(CScene* scene) {
    ContactKeys keys;
    ContactTable<CContact>& table = scene->contactTable();
    for (uint32_t i = 0; i < table.capacity(); ++i)
        if (CContact* c = table.slot(i)) keys.emplace(c->smallerId(), c->largerId());
    return keys;
}

std::vector<CStaticTet*> tetsOf(const BodiesFixture::Cube& c) {
    std::vector<CStaticTet*> t{static_cast<CStaticTet*>(c.centre)};
    for (Tet* corner : c.corner) t.push_back(static_cast<CStaticTet*>(corner));
    return t;
}

// One collision event as comparable values: counts, bit-exact sums and the fastest pair.
using EventRow = std::tuple<int32_t, int32_t, int32_t, double, double, int32_t, int32_t>;
std::vector<EventRow> eventRows(CScene* scene) {
    std::vector<EventRow> rows;
    for (const auto& [key, acc] : scene->collisionEvents())
        rows.emplace_back(key.id0, key.id1, acc.count, acc.speedSum, acc.largest, acc.tet0 ? acc.tet0->id : -1,
                          acc.tet1 ? acc.tet1->id : -1);
    return rows;
}

struct CollisionPass : CollisionFixture {
    ~CollisionPass() override { TestPool::uninstall(zel); }

    // Every tetrahedron pair of the two bodies whose contact update reports an overlap.
    ContactKeys oracle(const Body& a, const Body& b) {
        ContactKeys keys;
        for (CStaticTet* s : tetsOf(a.cube))
            for (CStaticTet* t : tetsOf(b.cube)) {
                CContact probe(s, t);
                if (probe.update(scene->frameNumber(), true)) keys.emplace(probe.smallerId(), probe.largerId());
            }
        return keys;
    }
};

struct PoolCase {
    const char* what;
    TestPool::Kind kind;
    int32_t threads;
};
const PoolCase kPools[] = {
    {"one thread", TestPool::Inline, 1},     {"two threads", TestPool::Threads, 2},
    {"eight threads", TestPool::Threads, 8}, {"tasks run inside RunTask", TestPool::Inline, 4},
    {"tasks run late", TestPool::Late, 4},
};

TEST_F(CollisionPass, ContactTableEqualsTheBruteForceOracleForEveryPool) {
    std::vector<EventRow> firstEvents;
    for (const PoolCase& pool : kPools) {
        zel->DestroyScene(scene);
        TestPool::install(zel, pool.kind, pool.threads);
        scene = static_cast<CScene*>(zel->CreateScene());
        Body a = body(Vec3(0, 0, 0));
        Body b = body(Vec3(0.9, 0, 0), Vec3(-0.5, 0.25, 0));
        scene->collisionDetection();
        const ContactKeys expected = oracle(a, b);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(tableKeys(scene), expected) << pool.what;
        const std::vector<EventRow> events = eventRows(scene);
        EXPECT_FALSE(events.empty());
        if (&pool == kPools) firstEvents = events;
        EXPECT_EQ(events, firstEvents) << pool.what << ": events must not depend on the workers";
        // A second pass finds the same pairs again and makes no new contact.
        scene->collisionDetection();
        EXPECT_EQ(tableKeys(scene), expected) << pool.what;
        EXPECT_EQ(zel->GetError(), 0) << pool.what;
    }
}

TEST_F(CollisionPass, ContactLimitZeroGivesErrorElevenAndNoContact) {
    scene->SetLimits(-1, 0, -1);
    zel->GetError();
    body(Vec3(0, 0, 0));
    body(Vec3(0.9, 0, 0));
    scene->collisionDetection();
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_CONTACT_LIMIT);
    EXPECT_EQ(scene->contactTable().size(), 0);
}

TEST_F(CollisionPass, AQuietSceneStartsNoTask) {
    TestPool::install(zel, TestPool::Late, 4);
    body(Vec3(0, 0, 0));
    body(Vec3(5, 0, 0));
    TestPool::started() = 0;
    scene->collisionDetection();
    EXPECT_EQ(TestPool::started(), 0);
    EXPECT_EQ(scene->collisionBlock().impactTable.size(), 0);
    EXPECT_EQ(scene->collisionBlock().dynamicColliders.size(), 2u);
    EXPECT_EQ(scene->collisionBlock().newColliders.size(), 0u);
}

} // namespace

namespace {

TEST_F(CollisionPass, FoundContactsAreUpdatedAsFoundAndTheirMarkCleared) {
    Body a = body(Vec3(0, 0, 0));
    Body b = body(Vec3(0.9, 0, 0));
    Body far = body(Vec3(0, 6, 0));
    scene->collisionDetection();
    ASSERT_GT(scene->contactTable().size(), 0);
    // A contact whose tetrahedra are apart and whose colliders do not overlap: its update runs
    // with found = false, so its step stamp stays.
    CContact* apart =
        scene->newContact(static_cast<CStaticTet*>(a.cube.centre), static_cast<CStaticTet*>(far.cube.centre));
    ASSERT_NE(apart, nullptr);
    apart->stepStamp = -5;
    ASSERT_TRUE(scene->contactTable().insert(apart).inserted);
    scene->collisionDetection();
    ContactTable<CContact>& table = scene->contactTable();
    for (uint32_t i = 0; i < table.capacity(); ++i)
        if (CContact* c = table.slot(i)) {
            EXPECT_EQ(c->isNew, 0) << c->smallerId() << " " << c->largerId();
            EXPECT_EQ(c->stepStamp, c == apart ? -5 : scene->frameNumber());
        }
}

struct EventCase {
    const char* what;
    double approachSpeed;
    uint32_t flags;
    double threshold;
    bool event, impact;
};
const EventCase kEvents[] = {
    {"speed 1.0 between dynamic islands is an impact", 1.0, 0, 0.0, true, true},
    {"speed 0.99 is not", 0.99, 0, 0.0, true, false},
    {"a glued contact records nothing", 5.0, CONTACT_GLUED, 0.0, false, false},
    {"a speed equal to the threshold is an event", 2.0, 0, 2.0, true, true},
    {"below the threshold: no event, still an impact", 1.5, 0, 2.0, false, true},
    {"a separating contact below a zero threshold", -0.5, 0, 0.0, false, false},
};

TEST_F(CollisionPass, ContactEventsAndImpacts) {
    Cube a = buildCube(), b = buildCube();
    OpcodeThreadData& record = scene->collisionBlock().threadData[0];
    for (const EventCase& c : kEvents) {
        scene->SetCollisionEventThreshold(c.threshold);
        CContact contact(static_cast<CStaticTet*>(a.centre), static_cast<CStaticTet*>(b.centre));
        contact.normalSpeed = -c.approachSpeed;
        contact.flags = c.flags;
        contact.point = Vec3(1, 2, 3);
        scene->recordContactEvent(record, &contact);
        EXPECT_EQ(record.events.size(), c.event ? 1u : 0u) << c.what;
        EXPECT_EQ(record.impacts.size(), c.impact ? 1u : 0u) << c.what;
        if (c.event && record.events.size() == 1) {
            EXPECT_EQ(record.events[0].speed, std::fabs(c.approachSpeed)) << c.what;
            EXPECT_EQ(record.events[0].contact, &contact) << c.what;
        }
        record.events.clear();
        record.impacts.clear();
    }
}

TEST_F(CollisionPass, TwoContactsOfOneMaterialPairMakeOneEvent) {
    // Speeds 1 and 3 between the same materials: count 2, mean 2, largest 3 with the faster
    // contact's point and tetrahedra; samples from two workers give the same.
    Cube a = buildCube(), b = buildCube();
    CContact slow(static_cast<CStaticTet*>(a.centre), static_cast<CStaticTet*>(b.centre));
    CContact fast(static_cast<CStaticTet*>(a.corner[0]), static_cast<CStaticTet*>(b.corner[1]));
    slow.normalSpeed = -1;
    fast.normalSpeed = -3;
    fast.point = Vec3(7, 0, 0);
    zel->SetNumThreads(2);
    CollisionBlock& cb = scene->collisionBlock();
    scene->recordContactEvent(cb.threadData[1], &slow);
    scene->recordContactEvent(cb.threadData[0], &fast);
    cb.threadData[0].impacts.clear();
    cb.threadData[1].impacts.clear();
    scene->collisionEvents().clear();
    scene->mergeWorkerFindings();
    const std::vector<EventRow> rows = eventRows(scene);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<2>(rows[0]), 2);
    EXPECT_EQ(std::get<3>(rows[0]), 4.0);
    EXPECT_EQ(std::get<4>(rows[0]), 3.0);
    EXPECT_EQ(std::get<5>(rows[0]), fast.tet0->id);
    EXPECT_EQ(scene->collisionEvents().begin()->second.point[0], 7.0);
    zel->SetNumThreads(1);
}

// Samples of two material pairs that alternate in tetrahedron order, each worker's in that order
// (as the contact updates hand them out), split over the workers in several ways: each pair's
// count, speed sum and fastest contact are those of its own samples taken in tetrahedron order.
// The speeds make the sum depend on its order (1e16 + 1 + 1 is 1e16 taken in that order).
TEST_F(CollisionPass, EventsOfAlternatingMaterialPairsSumInTetrahedronOrder) {
    Cube a = buildCube(), b = buildCube();
    auto* other = static_cast<CMaterial*>(scene->CreateMaterial());
    auto* base = static_cast<CMaterial*>(scene->CreateMaterial());
    for (Tet* t : a.corner) t->SetMaterial(base);
    a.centre->SetMaterial(base);
    for (int i = 0; i < 4; ++i) b.corner[i]->SetMaterial(i % 2 ? other : base);
    b.centre->SetMaterial(other);
    std::vector<std::unique_ptr<CContact>> contacts;
    for (Tet* s : a.corner)
        for (Tet* t : {b.corner[0], b.corner[1], b.corner[2], b.corner[3], b.centre})
            contacts.push_back(std::make_unique<CContact>(static_cast<CStaticTet*>(s), static_cast<CStaticTet*>(t)));
    std::sort(contacts.begin(), contacts.end(),
              [](const auto& x, const auto& y) { return ContactTable<CContact>::keyLess(x.get(), y.get()); });
    // Expected sums, each pair's samples in tetrahedron order.
    std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, double>> expected; // by material ids, smaller first
    for (size_t i = 0; i < contacts.size(); ++i) {
        contacts[i]->normalSpeed = -(i < 2 ? 1e16 : 1.0 + double(i) * 0.5);
        contacts[i]->point = Vec3(double(i), 0, 0);
        const int32_t m0 = contacts[i]->tet0->material->id, m1 = contacts[i]->tet1->material->id;
        auto& e = expected[{std::min(m0, m1), std::max(m0, m1)}];
        e.first += 1;
        e.second += -contacts[i]->normalSpeed;
    }
    zel->SetNumThreads(2);
    CollisionBlock& cb = scene->collisionBlock();
    for (int split = 0; split < 3; ++split) {
        for (size_t i = 0; i < contacts.size(); ++i) {
            const int worker = split == 0 ? 0 : split == 1 ? int(i % 2) : int(i * 7 / contacts.size() % 2);
            scene->recordContactEvent(cb.threadData[worker], contacts[i].get());
        }
        for (int w = 0; w < 2; ++w) cb.threadData[w].impacts.clear();
        scene->collisionEvents().clear();
        scene->mergeWorkerFindings();
        const std::vector<EventRow> rows = eventRows(scene);
        ASSERT_EQ(rows.size(), 2u) << split;
        for (const EventRow& row : rows) {
            const auto& e = expected[{std::get<0>(row), std::get<1>(row)}];
            EXPECT_EQ(std::get<2>(row), e.first) << split;
            EXPECT_EQ(std::get<3>(row), e.second) << split;
        }
    }
    zel->SetNumThreads(1);
}

} // namespace

namespace {

float timeOfImpact(const CCollider* c) {
    const uint32_t bits = uint32_t(c->sweepSlot);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST_F(CollisionPass, AFastColliderStopsWhereItFirstTouches) {
    const double h = 0.05;
    scene->setCollisionHorizon(h);
    Body fast = body(Vec3(-3, 0, 0), Vec3(100, 0, 0));
    Body still = body(Vec3(0, 0, 0));
    CollisionBlock& cb = scene->collisionBlock();
    scene->collisionDetection();
    // New and already fast: listed as dynamic, boxed only by the sweep.
    EXPECT_EQ(cb.dynamicColliders.size(), 2u);
    EXPECT_EQ(cb.newColliders.size(), 0u);
    EXPECT_EQ(scene->worldSap().boxesInLists(), 2u);
    // Rate h |v| 6 / sqrt(3) = 17.3: 18 intervals. The box reaches x = 0 at t = 0.02, inside the
    // ninth interval (8 h / 18 = 0.0222 finds the faces crossing); the time of impact is the
    // touch, at most kSweepTouchDepth deep.
    EXPECT_GE(timeOfImpact(fast.collider), 0.02f);
    EXPECT_LE(timeOfImpact(fast.collider), float(0.02 + kSweepTouchDepth / 100));
    EXPECT_EQ(fast.collider->flags & (COLLIDER_HIT | COLLIDER_BOXED), 0u);
    EXPECT_TRUE(fast.collider->flags & COLLIDER_FAST);
    const uint32_t key = Sap::pairKey(fast.collider->worldHandle, still.collider->worldHandle);
    EXPECT_TRUE(cb.fastPairs.contains(key));
    EXPECT_TRUE(cb.colliderPairs.contains(key));
    EXPECT_EQ(scene->contactTable().size(), 0) << "the hit collider has no island to move here";
}

TEST_F(CollisionPass, FastCollidersOverlappingAtTheStartHitAtTimeZero) {
    scene->setCollisionHorizon(0.05);
    Body left = body(Vec3(0, 0, 0), Vec3(100, 0, 0));
    Body right = body(Vec3(0.9, 0, 0), Vec3(-100, 0, 0));
    // Set apart from the others: collapsed to a point and very fast, it is swept in the capped
    // number of intervals and hits nothing.
    Body point = body(Vec3(0, 50, 0), Vec3(0, 0, 0), true, false);
    for (int i = 0; i < point.collider->vertexCount; ++i)
        for (int k = 0; k < 3; ++k) point.collider->vertices[4 * i + k] = k == 1 ? 50.0f : 0.0f;
    point.collider->boxMin = point.collider->boxMax = Vec3(0, 50, 0);
    point.collider->model.refit();
    point.collider->velocity = Vec3(0, 0, 1e9);
    scene->addNewCollider(point.collider);
    scene->collisionDetection();
    EXPECT_EQ(timeOfImpact(left.collider), 0.0f);
    EXPECT_EQ(timeOfImpact(right.collider), 0.0f);
    EXPECT_EQ(int32_t(point.collider->sweepSlot >> 32), 1) << "the capped collider is the fastest";
    EXPECT_EQ(timeOfImpact(point.collider), kMaxSweepRate) << "without a hit the slot keeps its rate";
    // Not moved, so the pair processing after the sweep finds their overlap.
    EXPECT_GT(scene->contactTable().size(), 0);
}

} // namespace

namespace {

// A pile of overlapping cubes with two fast ones flying through it, run for a few passes: the
// contacts and events must not depend on the pool, and the workers must not race (this test is
// the one to run under ThreadSanitizer).
#if ZEL_SANITIZED
constexpr int kPileSide = 2;
#else
constexpr int kPileSide = 3;
#endif

struct PileResult {
    ContactKeys contacts;
    std::vector<EventRow> events;
    bool largestFirst = true; // the last pass's candidates by triangle total, largest first
};

PileResult runPile(CollisionPass& t, TestPool::Kind kind, int32_t threads) {
    t.zel->DestroyScene(t.scene);
    TestPool::install(t.zel, kind, threads);
    t.scene = static_cast<CScene*>(t.zel->CreateScene());
    t.scene->setCollisionHorizon(0.02);
    const int n = kPileSide;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < 2; ++k)
                t.body(Vec3(0.9 * i, 0.95 * k, 0.9 * j), Vec3(0.1 * (i - j), -1.0 * k, 0.05 * k));
    t.body(Vec3(-2, 0.2, 0.3), Vec3(150, 0, 0));
    t.body(Vec3(0.4, 4, 0.4), Vec3(0, -200, 0));
    PileResult r;
    for (int pass = 0; pass < 3; ++pass) {
        t.scene->collisionEvents().clear();
        t.scene->collisionDetection();
    }
    r.contacts = tableKeys(t.scene);
    r.events = eventRows(t.scene);
    const Array<ColliderPair>& pairs = t.scene->collisionBlock().candidatePairs;
    for (uint32_t i = 1; i < pairs.size(); ++i)
        r.largestFirst = r.largestFirst && pairs[i - 1].a->triangleCount + pairs[i - 1].b->triangleCount >=
                                               pairs[i].a->triangleCount + pairs[i].b->triangleCount;
    return r;
}

TEST_F(CollisionPass, APileGivesTheSameContactsAndEventsForEveryPool) {
    const PileResult one = runPile(*this, TestPool::Inline, 1);
    EXPECT_GT(one.contacts.size(), 20u);
    // One worker runs the fast pass before taking any pair, so the merged list is sorted whole.
    EXPECT_TRUE(one.largestFirst);
    for (const PoolCase& pool : kPools) {
        const PileResult r = runPile(*this, pool.kind, pool.threads);
        EXPECT_EQ(r.contacts, one.contacts) << pool.what;
        EXPECT_EQ(r.events, one.events) << pool.what;
    }
}

} // namespace

namespace {

TEST_F(CollisionPass, SelfCollisionFindsThePairsOfOneColliderThatOverlap) {
    // One object of two overlapping cubes, with self-collision: its only candidate is itself.
    Object* o = scene->CreateObject(16, 10);
    o->SetFlags(OBJECT_SELF_COLLISION);
    std::vector<Node*> n;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i) n.push_back(o->AddNode(Vec3((i & 1) + 0.9 * c, (i >> 1) & 1, (i >> 2) & 1)));
    std::vector<CStaticTet*> cubes[2];
    for (int c = 0; c < 2; ++c) {
        const int b = 8 * c;
        for (const auto& q : {std::array<int, 4>{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}})
            cubes[c].push_back(static_cast<CStaticTet*>(addPositive(o, n, b + q[0], b + q[1], b + q[2], b + q[3])));
    }
    auto* object = static_cast<CObject*>(o);
    void* block = engineAlloc(sizeof(CCollider), 16, "CCollider");
    auto* c = new (block)
        CCollider(scene, object, object->flags, scene->takeColliderId(), scene->frameNumber(), &scene->worldSap());
    c->flags |= COLLIDER_REFITTABLE;
    ASSERT_TRUE(c->flags & COLLIDER_SELF_COLLISION);
    std::vector<CStaticTet*> all(cubes[0]);
    all.insert(all.end(), cubes[1].begin(), cubes[1].end());
    Array<CStaticNode*> surface;
    float inverse = 0;
    ASSERT_TRUE(buildColliderSurface(*c, all.data(), uint32_t(all.size()), false, surface, inverse));
    scene->addNewCollider(c);
    scene->collisionDetection();

    // Self-collision sweeps the boundary faces only, so the centre tetrahedra (whose faces are
    // all inner) take no part: the contacts are the overlapping pairs of corner tetrahedra.
    ContactKeys expected;
    for (CStaticTet* s : cubes[0])
        for (CStaticTet* t : cubes[1]) {
            if (s == cubes[0][0] || t == cubes[1][0]) continue;
            CContact probe(s, t);
            if (probe.update(scene->frameNumber(), true)) expected.emplace(probe.smallerId(), probe.largerId());
        }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(tableKeys(scene), expected);
}

TEST_F(CollisionPass, HardImpactsWakeTheRegionAroundThem) {
    Body a = body(Vec3(0, 0, 0));
    Body b = body(Vec3(0.9, 0, 0), Vec3(-3, 0, 0));
    for (const Body* x : {&a, &b})
        for (Node* n : x->cube.nodes) static_cast<CStaticNode*>(n)->flags |= kNodeFrozen;
    scene->collisionDetection();
    int thawed = 0;
    for (const Body* x : {&a, &b}) {
        for (Node* n : x->cube.nodes) thawed += (static_cast<CStaticNode*>(n)->flags & kNodeFrozen) ? 0 : 1;
        for (CStaticTet* t : tetsOf(x->cube)) EXPECT_EQ(t->flags & kTetVisited, 0u);
    }
    EXPECT_GT(thawed, 0);
    EXPECT_EQ(scene->collisionBlock().impactTable.size(), 0);
}

} // namespace

namespace {

// With the island unit: the solver's pre-step finds the islands, builds their colliders and
// hands them to the scene; the pass then works on real islands.
struct IslandCollision : BodiesFixture {
    void findIslands() {
        scene->fixNeighbors();
        scene->solver()->preStep();
        scene->solver()->computeMeshNumbers();
    }
    static void moveCube(const Cube& c, const Vec3& shift, const Vec3& velocity) {
        for (Node* n : c.nodes) {
            auto* sn = static_cast<CStaticNode*>(n);
            sn->position = Vec3(sn->position.x + shift.x, sn->position.y + shift.y, sn->position.z + shift.z);
            sn->velocity = velocity;
        }
    }
};

TEST_F(IslandCollision, CollidersOfRealIslandsMeetTheOracle) {
    Cube a = buildCube(), b = buildCube();
    moveCube(b, Vec3(0.9, 0, 0), Vec3(0, 0, 0));
    findIslands();
    CollisionBlock& cb = scene->collisionBlock();
    ASSERT_EQ(cb.newColliders.size(), 2u);
    scene->collisionDetection();
    EXPECT_EQ(cb.dynamicColliders.size(), 2u);
    ContactKeys expected;
    for (CStaticTet* s : tetsOf(a))
        for (CStaticTet* t : tetsOf(b)) {
            CContact probe(s, t);
            if (probe.update(scene->frameNumber(), true)) expected.emplace(probe.smallerId(), probe.largerId());
        }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(tableKeys(scene), expected);
}

TEST_F(IslandCollision, AFastIslandIsMovedToItsTimeOfImpact) {
    Cube still = buildCube(), fast = buildCube();
    moveCube(fast, Vec3(-3, 0, 0), Vec3(100, 0, 0));
    findIslands();
    scene->setCollisionHorizon(0.05);
    scene->collisionDetection();
    // Eighteen intervals of 0.05 / 18; the first contact is found at the start of the ninth,
    // after the faces met at x = 0 (a move of 2): the island is moved to the touch, at most
    // kSweepTouchDepth into the other, every node alike.
    const double offset =
        static_cast<CStaticNode*>(fast.nodes[0])->position.x - (fast.nodes[0]->GetRestPosition().x - 3.0);
    EXPECT_GE(offset, 2.0);
    EXPECT_LE(offset, 2.0 + kSweepTouchDepth);
    for (Node* n : fast.nodes)
        EXPECT_NEAR(static_cast<CStaticNode*>(n)->position.x, (n->GetRestPosition().x - 3.0) + offset, 1e-9);
    EXPECT_EQ(static_cast<CStaticNode*>(still.nodes[0])->position.x, 0.0);
    EXPECT_GT(scene->contactTable().size(), 0) << "moved into contact, the pair processing finds it";
}

} // namespace
