// The read-only statistics query, seen from a host that has nothing but the public headers: it
// reports what the scene holds, and reading it changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "demoScene.h"
#include "zel.h"
#include "zelStats.h"

namespace {

bool sameStats(const ZelSceneStats& a, const ZelSceneStats& b) {
    return a.fixedIslands == b.fixedIslands && a.restingIslands == b.restingIslands &&
           a.activeIslands == b.activeIslands && a.activeTets == b.activeTets && a.contacts == b.contacts &&
           a.deepestPenetration == b.deepestPenetration && a.worstResidual == b.worstResidual &&
           a.nodesSplit == b.nodesSplit && a.mostSplitsCharged == b.mostSplitsCharged &&
           a.splitLimitOfMost == b.splitLimitOfMost && a.tempHighWater == b.tempHighWater;
}

TEST(SceneStats, RefusesANullSceneOrRecordAndLeavesTheRecordAlone) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Scene* scene = zel->CreateScene();
    ASSERT_NE(scene, nullptr);
    ZelSceneStats s;
    s.contacts = 77;
    EXPECT_FALSE(zelGetSceneStats(nullptr, &s));
    EXPECT_EQ(s.contacts, 77);
    EXPECT_FALSE(zelGetSceneStats(scene, nullptr));
    EXPECT_TRUE(zelGetSceneStats(scene, &s));
    EXPECT_TRUE(sameStats(s, ZelSceneStats())); // an empty scene holds nothing to count
    zel->DestroyScene(scene);
}

TEST(SceneStats, CountsABodyOnTheSlabAndReadingChangesNothing) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    zel->SetNumThreads(1);
    Scene* scene = zel->CreateScene();
    ASSERT_NE(scene, nullptr);
    scene->SetGravity(Vec3(0, -9.81, 0));
    Material* material = scene->CreateMaterial();
    ASSERT_NE(buildSlab(scene, material, 4.0), nullptr);
    Object* body = buildRestingBody(scene, material, 48, 0.5);
    ASSERT_NE(body, nullptr);
    const ZelSolveTotals before = zelGetSolveTotals();
    for (int i = 0; i < 4; ++i) scene->Step(1.0 / 192, nullptr, 0);
    const ZelSolveTotals after = zelGetSolveTotals();
    EXPECT_GT(after.solves, before.solves);
    EXPECT_GE(after.iterations, before.iterations);
    // The body is the only thing solved: every solve counts its nodes as rows, and as rows passed
    // over by each of its iterations.
    EXPECT_EQ(after.rows - before.rows, (after.solves - before.solves) * uint64_t(body->GetNumNodes()));
    EXPECT_EQ(after.rowIterations - before.rowIterations,
              (after.iterations - before.iterations) * uint64_t(body->GetNumNodes()));

    ZelSceneStats first, second;
    ASSERT_TRUE(zelGetSceneStats(scene, &first));
    ASSERT_TRUE(zelGetSceneStats(scene, &second));
    EXPECT_TRUE(sameStats(first, second));
    EXPECT_GE(first.fixedIslands, 1);                         // the slab
    EXPECT_GE(first.restingIslands + first.activeIslands, 1); // the body
    EXPECT_LE(first.activeTets, int64_t(body->GetNumTets()));
    EXPECT_GT(first.contacts, 0); // the body lies on the slab
    EXPECT_GE(first.deepestPenetration, 0.0);
    EXPECT_GE(first.worstResidual, 0.0);
    EXPECT_EQ(first.nodesSplit, 0);
    EXPECT_GT(first.tempHighWater, 0);
    EXPECT_GE(first.phases.solve, 0.0);
    // Nor does the query count as a solve.
    const ZelSolveTotals later = zelGetSolveTotals();
    EXPECT_EQ(later.solves, after.solves);
    EXPECT_EQ(zel->GetError(), 0);
    zel->DestroyScene(scene);
}

} // namespace
