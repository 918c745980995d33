// The scene self-test operations run in-process: glue checks hold, the material slot makes a
// material, the freeze checks on a fresh object, and refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "core/CZEL.h"
#include "scene/TestScene.h"
#include "assertCollector.h"
#include "core/engineMemory.h"
#include "refuseAllocation.h"
#include "selftest/selfTestFixtures.h"
#include "selftest/zelSelfTest.h"

namespace {

// Ties the test object to the scope, so an ASSERT that returns early still destroys it. If
// creation gave null, the destructor passes that null on.
struct SceneTest {
    TestScene* test = static_cast<TestScene*>(_TestSceneCreate());
    ~SceneTest() { _TestSceneDestroy(test); }
};

} // namespace

TEST(TestSceneChecks, GlueChecksAllHoldAndGlueIsSymmetric) {
    SceneTest s;
    ASSERT_NE(s.test, nullptr);
    AssertCollector collector;
    s.test->TestGlue();
    EXPECT_EQ(collector.count(), 0u) << collector.describe();
    ASSERT_EQ(s.test->scene->GetNumObjects(), 3);
    Object** objects = s.test->scene->ObjectsBegin();
    Tet* tet1 = objects[0]->TetsBegin()[0];
    Tet* tet2 = objects[1]->TetsBegin()[0];
    Tet* tet3 = objects[2]->TetsBegin()[0];
    // Room for three while two are expected, so a surplus partner is not hidden by a full array.
    // The array is reused; only the returned counts matter.
    Tet* glued[3] = {};
    EXPECT_EQ(tet1->GetGluedTets(glued, 3), 2);
    EXPECT_EQ(tet2->GetGluedTets(glued, 3), 2);
    EXPECT_EQ(tet3->GetGluedTets(glued, 3), 2);
    // The comparison is exact, so the expected value repeats the moves in order. Adding 10.0 and
    // taking it off again can round away low bits of x, so shortening this to x + 0.1 could fail.
    EXPECT_EQ(objects[1]->NodesBegin()[0]->GetPosition().x, (double(kRegularTet[0][0]) + 10.0 - 10.0) + 0.1);
    EXPECT_EQ(objects[2]->NodesBegin()[0]->GetPosition().x, double(kRegularTet[0][0]) - 0.1);
}

TEST(TestSceneChecks, CreateMaterialAddsOneMaterialToTheScene) {
    SceneTest s;
    ASSERT_NE(s.test, nullptr);
    const int32_t before = s.test->scene->GetNumMaterials();
    Material* m = s.test->CreateMaterial();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(s.test->scene->GetNumMaterials(), before + 1);
    // A new material starts with the default material's density.
    EXPECT_EQ(m->GetReal(MATERIAL_DENSITY), s.test->scene->GetDefaultMaterial()->GetReal(MATERIAL_DENSITY));
}

TEST(TestSceneChecks, FreezeOnAFreshObjectKeepsTheFlagThroughTwoUpdates) {
    SceneTest s;
    ASSERT_NE(s.test, nullptr);
    AssertCollector collector;
    s.test->TestFreeze();
    EXPECT_EQ(s.test->spare[0], s.test->scene->ObjectsBegin()[0]);
    EXPECT_EQ(s.test->spare[1], s.test->scene->ObjectsBegin()[0]->TetsBegin()[0]);
    EXPECT_EQ(collector.count(), 0u) << collector.describe();
    // The scene lists the solver's islands: the thawed tetrahedron is one island of four nodes.
    Scene* scene = s.test->scene;
    // The pointer range and the reported count must agree before the range is walked.
    ASSERT_EQ(scene->IslandsEnd() - scene->IslandsBegin(), scene->GetNumIslands());
    int32_t nodes = 0;
    for (Island** i = scene->IslandsBegin(); i != scene->IslandsEnd(); ++i) {
        EXPECT_EQ((*i)->GetObject(), s.test->spare[0]);
        nodes += (*i)->GetNumNodes();
    }
    // The sum runs over all islands, so a tetrahedron listed twice would give 8 and a missing one
    // 0.
    EXPECT_EQ(nodes, 4);
}

TEST(TestSceneChecks, CreateGivesNullWithoutAScene) {
    Refuse refuse("CScene");
    EXPECT_EQ(_TestSceneCreate(), nullptr);
}

TEST(TestSceneChecks, AnObjectThatCannotBeMadeIsOneAssertionPerOperation) {
    SceneTest s;
    ASSERT_NE(s.test, nullptr);
    // Declared after s, so it is destroyed first: the test object is both made and destroyed
    // without the refusal.
    Refuse refuse("CObject");
    AssertCollector collector;
    s.test->TestGlue();
    // One report means the operation stopped at the failed object instead of going on to its other
    // checks.
    EXPECT_EQ(collector.count(), 1u) << collector.describe();
    collector.clear();
    s.test->TestFreeze();
    EXPECT_EQ(collector.count(), 1u) << collector.describe();
    // The failed run must leave null here, not a pointer to an object that was never made.
    EXPECT_EQ(s.test->spare[0], nullptr);
}
