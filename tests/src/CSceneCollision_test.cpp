#include <gtest/gtest.h>

#include "CZEL.h"
#include "OpcodeThreadData.h"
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

}  // namespace
