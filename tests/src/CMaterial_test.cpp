/*
 * Checks a material's numbered properties through the public setters and getters: the defaults,
 * the values derived from others, and the ownership of its name.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "scene/CMaterial.h"
#include "scene/CScene.h"
#include "core/CZEL.h"

namespace {

struct SceneFixture : testing::Test {
    // Must come before scene, whose initialiser uses it.
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Scene* scene = zel->CreateScene();
    ~SceneFixture() override { zel->DestroyScene(scene); }
};

struct RealCase {
    int32_t number;
    double value;
};
// Includes numbers without a property behind them, such as 0 and 22, which read as zero.
constexpr RealCase kDefaults[] = {
    {1, 1.0},      {2, 0.6},  {3, 1.0},  {4, 0.0},    {5, 0.0},  {13, 0.0}, {7, DBL_MAX}, {10, DBL_MAX},
    {18, DBL_MAX}, {8, 0.0},  {9, 0.0},  {11, 0.001}, {12, 1.0}, {14, 1.0}, {15, 0.0},    {16, 0.0},
    {17, 0.0},     {19, 0.0}, {20, 0.0}, {21, 0.0},   {6, 0.0},  {0, 0.0},  {22, 0.0},
};

} // namespace

using MaterialTest = SceneFixture;

TEST_F(MaterialTest, DefaultsAndUnknownNumbers) {
    Material* m = scene->CreateMaterial();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetId(), 2); // the default material is 1
    for (const auto& c : kDefaults) EXPECT_EQ(m->GetReal(c.number), c.value) << c.number;
    const int32_t ints[][2] = {{100, 4}, {101, 15}, {102, 12}, {103, 4}, {99, 0}, {104, 0}};
    for (const auto& c : ints) EXPECT_EQ(m->GetInt(c[0]), c[1]) << c[0];
    EXPECT_STREQ(m->GetName(), "");
}

// Property 13 follows 5 divided by 3: 2 / 1 = 2, then 2 / 4 = 0.5. A zero divisor leaves the last
// quotient in place, and setting 13 directly overrides it.
TEST_F(MaterialTest, DerivedFieldsFollowTheSetters) {
    auto* m = static_cast<CMaterial*>(scene->CreateMaterial());
    m->SetReal(5, 2.0);
    EXPECT_EQ(m->GetReal(13), 2.0);
    m->SetReal(3, 4.0);
    EXPECT_EQ(m->GetReal(13), 0.5);
    m->SetReal(3, 0.0);
    EXPECT_EQ(m->GetReal(13), 0.5);
    m->SetReal(13, 7.0);
    EXPECT_EQ(m->GetReal(13), 7.0);
    m->SetReal(7, 3.0);
    EXPECT_EQ(m->yieldSquared, 9.0);
    // Squaring DBL_MAX would overflow to infinity, so the "no limit" value is carried over
    // unchanged.
    m->SetReal(7, DBL_MAX);
    EXPECT_EQ(m->yieldSquared, DBL_MAX);
    m->SetReal(8, 2.0);
    EXPECT_EQ(m->maxYieldSquared, 4.0);
    uint32_t before = 0, after = 0;
    m->checksum(&before);
    // Writes to 6 and 104 must leave the checksum as it was.
    m->SetReal(6, 5.0);
    m->SetInt(104, 5);
    m->checksum(&after);
    EXPECT_EQ(before, after);
    m->SetInt(102, 20);
    EXPECT_EQ(m->GetInt(102), 20);
}

TEST_F(MaterialTest, NamesAreCopied) {
    Material* m = scene->CreateMaterial();
    // The embedded terminator ends the name at "steel", and changing the buffer afterwards must
    // not reach the stored copy.
    char text[] = "steel\0hidden";
    m->SetName(text);
    text[0] = 'S';
    EXPECT_STREQ(m->GetName(), "steel");
    m->SetName("glass");
    EXPECT_STREQ(m->GetName(), "glass");
    m->SetName(nullptr);
    EXPECT_STREQ(m->GetName(), "");
}
