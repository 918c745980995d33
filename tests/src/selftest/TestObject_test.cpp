// The object self-test run in-process: every slot runs clean, objects stay in the test's scene,
// and refused allocations give a null test object or one assertion per operation.
#include <gtest/gtest.h>

#include <string>

#include "core/CZEL.h"
#include "scene/TestObject.h"
#include "scene/TestTet.h"
#include "assertCollector.h"
#include "core/engineMemory.h"
#include "refuseAllocation.h"
#include "selftest/zelSelfTest.h"

namespace {

// Shared by the clean run and the refused-allocation run, so a slot added here is covered by both.
constexpr void (TestObject::*kSlots[])() = {
    &TestObject::TestStep,          &TestObject::TestClear,         &TestObject::TestBounds,
    &TestObject::TestPositionArray, &TestObject::TestVelocityArray, &TestObject::TestTaggedTets,
    &TestObject::TestIslandBounds,  &TestObject::TestNodeRange,     &TestObject::TestMaterial,
    &TestObject::TestDisable,       &TestObject::TestSliding};

} // namespace

TEST(TestObject, EverySlotRunsWithoutAnAssertion) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    AssertCollector collector;
    for (auto slot : kSlots) {
        // The sliding slot has its own test below, which also looks at where the bodies end up.
        if (slot != &TestObject::TestSliding) (test->*slot)();
    }
    EXPECT_EQ(collector.count(), 0u) << collector.describe();
    _TestObjectDestroy(test);
}

TEST(TestObject, FrictionStopsBothSlidingTetrahedra) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    AssertCollector collector;
    test->TestSliding();
    EXPECT_EQ(collector.count(), 0u) << collector.describe();
    // Both stopped on the ground: neither fell through it nor left it.
    Scene* scene = test->scene;
    // Stops the test before the indexing below if objects are missing. The first two objects are
    // the sliding bodies; the third is not looked at.
    ASSERT_EQ(scene->GetNumObjects(), 3);
    for (int i = 0; i < 2; ++i) {
        Object* body = scene->ObjectsBegin()[i];
        for (Node** n = body->NodesBegin(); n != body->NodesEnd(); ++n) {
            // The bounds apply to each node, not to a body's centre, so one corner below -0.2 or
            // above 1.2 is enough to fail.
            EXPECT_GT((*n)->GetPosition().y, -0.2) << i;
            EXPECT_LT((*n)->GetPosition().y, 1.2) << i;
        }
    }
    _TestObjectDestroy(test);
}

TEST(TestObject, ObjectsStayInTheSceneUntilDestroy) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    test->TestStep();
    Object* first = test->object;
    test->TestStep();
    EXPECT_EQ(test->scene->GetNumObjects(), 2);
    // The first object is still in the scene, so its address cannot have been reused and the
    // pointers must differ.
    EXPECT_NE(test->object, first);
    EXPECT_EQ(test->tet, test->object->TetsBegin()[0]);
    _TestObjectDestroy(test);
    // Destroying null has to be accepted, since creation can return null.
    _TestObjectDestroy(nullptr);
}

TEST(TestObject, ClearLeavesTheEmptiedObjectBesideTheStepOne) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    test->TestClear();
    // The emptied object comes first in the scene, while test->object refers to the other one,
    // which still has its four nodes.
    ASSERT_EQ(test->scene->GetNumObjects(), 2);
    Object* cleared = test->scene->ObjectsBegin()[0];
    EXPECT_EQ(cleared->GetNumNodes(), 0);
    EXPECT_EQ(cleared->GetNumTets(), 0);
    EXPECT_EQ(test->object->GetNumNodes(), 4);
    _TestObjectDestroy(test);
}

TEST(TestObject, DisabledStaticObjectComesBackWhole) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    test->TestDisable();
    // Two tetrahedra sharing a face have 4 + 4 - 3 = 5 nodes, so both counts together show that
    // nothing was lost or doubled.
    EXPECT_EQ(test->object->GetNumNodes(), 5);
    EXPECT_EQ(test->object->GetNumTets(), 2);
    for (Node** n = test->object->NodesBegin(); n != test->object->NodesEnd(); ++n)
        EXPECT_NE((*n)->GetFlags() & NODE_FIXED, 0u);
    EXPECT_EQ(test->object->GetFlags() & OBJECT_DISABLED, 0u);
    _TestObjectDestroy(test);
}

TEST(TestObject, CreateGivesNullWithoutAScene) {
    Refuse refuse("CScene");
    EXPECT_EQ(_TestObjectCreate(), nullptr);
    EXPECT_EQ(_TestTetCreate(), nullptr);
}

TEST(TestObject, AnObjectThatCannotBeMadeIsOneAssertionPerOperation) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    {
        // The inner block ends the refusal and the collecting before the scene is examined and the
        // test object destroyed.
        Refuse refuse("CObject");
        AssertCollector collector;
        for (auto slot : kSlots) {
            // Cleared before each slot, so the count belongs to that operation alone and not to
            // the sum so far.
            collector.clear();
            (test->*slot)();
            EXPECT_EQ(collector.count(), 1u) << collector.describe();
            // Guards reports()[0], which does not exist when nothing was reported.
            if (collector.count() == 1) {
                // The single report must come from the engine's object code; a follow-up complaint
                // from the self-test would name another file or raise the count.
                EXPECT_EQ(collector.reports()[0].file, "CObject.cpp");
            }
        }
    }
    // A refused creation must not leave a half-made object listed in the scene.
    EXPECT_EQ(test->scene->GetNumObjects(), 0);
    _TestObjectDestroy(test);
}
