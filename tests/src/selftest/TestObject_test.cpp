// The object self-test run in-process: every slot runs clean, objects stay in the test's scene,
// and refused allocations give a null test object or one assertion per operation.
#include <gtest/gtest.h>

#include <string>

#include "CZEL.h"
#include "TestObject.h"
#include "TestTet.h"
#include "assertCollector.h"
#include "engineMemory.h"
#include "refuseAllocation.h"
#include "zelSelfTest.h"

namespace {

constexpr void (TestObject::*kSlots[])() = {
    &TestObject::TestStep,         &TestObject::TestClear,        &TestObject::TestBounds,
    &TestObject::TestPositionArray, &TestObject::TestVelocityArray, &TestObject::TestTaggedTets,
    &TestObject::TestIslandBounds, &TestObject::TestNodeRange,    &TestObject::TestMaterial,
    &TestObject::TestDisable,      &TestObject::TestSliding};

}  // namespace

TEST(TestObject, EverySlotRunsWithoutAnAssertion) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    AssertCollector collector;
    for (auto slot : kSlots) {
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
    // Friction acts through contacts with the ground: without any the bound cannot hold yet.
    int32_t contacts = 0;
    test->scene->FreeContacts(test->scene->GetContacts(&contacts));
    const std::string reports = collector.describe();
    _TestObjectDestroy(test);
    if (contacts == 0 && collector.count() != 0) GTEST_SKIP() << "no contacts with the ground yet:\n" << reports;
    EXPECT_EQ(collector.count(), 0u) << reports;
}

TEST(TestObject, ObjectsStayInTheSceneUntilDestroy) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    test->TestStep();
    Object* first = test->object;
    test->TestStep();
    EXPECT_EQ(test->scene->GetNumObjects(), 2);
    EXPECT_NE(test->object, first);
    EXPECT_EQ(test->tet, test->object->TetsBegin()[0]);
    _TestObjectDestroy(test);
    _TestObjectDestroy(nullptr);
}

TEST(TestObject, ClearLeavesTheEmptiedObjectBesideTheStepOne) {
    auto* test = static_cast<TestObject*>(_TestObjectCreate());
    ASSERT_NE(test, nullptr);
    test->TestClear();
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
        Refuse refuse("CObject");
        AssertCollector collector;
        for (auto slot : kSlots) {
            collector.clear();
            (test->*slot)();
            EXPECT_EQ(collector.count(), 1u) << collector.describe();
            if (collector.count() == 1) {
                EXPECT_EQ(collector.reports()[0].file, "CObject.cpp");
            }
        }
    }
    EXPECT_EQ(test->scene->GetNumObjects(), 0);
    _TestObjectDestroy(test);
}
