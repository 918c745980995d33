/*
 * Takes one fixture from creation to destruction, checking its members, the 16-byte alignment of
 * its work area and that the root loses one scene.
 */
#include "scene/TestScene.h"

#include <gtest/gtest.h>

namespace {

TEST(TestSceneFixture, CreateGivesARootASceneAndZeroedSpares) {
    auto* fixture = static_cast<TestScene*>(_TestSceneCreate());
    ASSERT_NE(fixture, nullptr);
    EXPECT_EQ(fixture->root, GetZEL(ZEL_VERSION, 0, nullptr));
    ASSERT_NE(fixture->scene, nullptr);
    EXPECT_EQ(fixture->spare[0], nullptr);
    EXPECT_EQ(fixture->spare[1], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fixture->workArea) % 16, 0u);
    // Counted while the fixture lives, because its pointers are not read after the destroy.
    const int32_t scenes = fixture->root->GetNumScenes();
    _TestSceneDestroy(fixture);
    EXPECT_EQ(GetZEL(ZEL_VERSION, 0, nullptr)->GetNumScenes(), scenes - 1);
    _TestSceneDestroy(nullptr);
}

} // namespace
