// Engine materials from material records: clamping, messages, reuse by name.
#include "SceneEvaluation.h"

#include "pluginFixture.h"
#include "testMaterials.h"

#include <cfloat>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>
#include <string>

namespace {

MaterialRecord defaults(const char* name) { return defaultMaterialRecord(name); }

// One row sets a single field of a default record, pushes it and reads the parameter back. Adding
// a row needs no change to the loop that walks the table.
struct ClampCase {
    // A pointer to member, so one loop can set whichever field a row names through
    // record.*c.field.
    double MaterialRecord::*field;
    double given;
    int32_t param; // engine parameter number
    bool isInt;
    // Compared exactly, with no tolerance, so a row has to hold the very limit the push writes.
    double written;      // real value, or the int as a double
    const char* message; // "" when none
};
// The rows pin edges as well as ranges. A relError of 0.002 becomes 0.001000001, a hair above
// 0.001, so 0.001 itself passes in silence, although the message prints the limit as 0.001. A
// toughness of 0 turns into DBL_MAX without a message. The minIter rows show rounding rather than
// truncation: 4.4 gives 4 and 4.5 gives 5, both silent. A NaN friction is written as 0 and
// reported.
const ClampCase kClampCases[] = {
    {&MaterialRecord::density, 20000, MATERIAL_DENSITY, false, 10000, "ZEL Material 'm' density changed to 10000"},
    {&MaterialRecord::density, -1, MATERIAL_DENSITY, false, 0, "ZEL Material 'm' density changed to 0"},
    {&MaterialRecord::poissons, 0.5, MATERIAL_POISSONS, false, 0.490001,
     "ZEL Material 'm' poissons changed to 0.490001"},
    {&MaterialRecord::poissons, -1, MATERIAL_POISSONS, false, -0.90001,
     "ZEL Material 'm' poissons changed to -0.90001"},
    {&MaterialRecord::toughness, 0, MATERIAL_TOUGHNESS, false, DBL_MAX, ""},
    {&MaterialRecord::toughness, 2e8, MATERIAL_TOUGHNESS, false, 1e8, "ZEL Material 'm' toughness changed to 1e+08"},
    {&MaterialRecord::relError, 0.002, MATERIAL_REL_ERROR, false, 0.001000001,
     "ZEL Material 'm' relError changed to 0.001"},
    {&MaterialRecord::relError, 0.001, MATERIAL_REL_ERROR, false, 0.001, ""},
    {&MaterialRecord::friction, NAN, MATERIAL_FRICTION, false, 0, "ZEL Material 'm' friction changed to 0"},
    {&MaterialRecord::minIter, 4.4, MATERIAL_MIN_ITER, true, 4, ""},
    {&MaterialRecord::minIter, 4.5, MATERIAL_MIN_ITER, true, 5, ""},
    {&MaterialRecord::maxIter, 7, MATERIAL_MAX_ITER, true, 10, "ZEL Material 'm' maxIter changed to 10"},
    {&MaterialRecord::youngs, 1, MATERIAL_YOUNGS, false, 1000, "ZEL Material 'm' youngs changed to 1000"},
    {&MaterialRecord::wakeUpRadius, 5000, MATERIAL_WAKE_UP_RADIUS, false, 1000,
     "ZEL Material 'm' wakeUpRadius changed to 1000"},
};

} // namespace

// Gives each test a fresh engine scene and calls pushMaterial on it directly, without the scene
// node. Values are read back from the engine material, and messages through the host `h` of the
// base class.
class PushMaterial : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        root = GetZEL(ZEL_VERSION, 0, nullptr);
        ASSERT_NE(root, nullptr);
        scene = root->CreateScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override {
        // The scene goes before the base class takes down the host it was created under.
        root->DestroyScene(scene);
        PluginHost::TearDown();
    }
    ZEL* root = nullptr;
    Scene* scene = nullptr;
};

// Rows share the scene and the name 'm', so from the second row on the push finds an existing
// material. The update argument must be true here: without it that material would keep the values
// of the row before.
TEST_F(PushMaterial, ValuesAreClampedIntoTheirRangesWithOneMessagePerChange) {
    for (const ClampCase& c : kClampCases) {
        // Without this, the messages of earlier rows would be counted against this row.
        h.clearMessages();
        // A new record for each row, so the field spoiled by the row before is back at its
        // default.
        MaterialRecord record = defaults("m");
        record.*c.field = c.given;
        Material* m = pushMaterial(root, scene, record, true);
        ASSERT_NE(m, nullptr);
        if (c.isInt)
            EXPECT_EQ(m->GetInt(c.param), int32_t(c.written)) << c.param << " " << c.given;
        else
            EXPECT_EQ(m->GetReal(c.param), c.written) << c.param << " " << c.given;
        const auto info = h.messageTexts("info");
        if (*c.message) {
            // A fatal check, because info[0] on the next line needs an element to exist.
            ASSERT_EQ(info.size(), 1u) << c.message;
            EXPECT_EQ(info[0], c.message);
        } else {
            EXPECT_TRUE(info.empty()) << c.param << " " << c.given;
        }
    }
}

TEST_F(PushMaterial, DefaultsWriteEveryParameterWithoutMessages) {
    Material* m = pushMaterial(root, scene, defaults("steel"), false);
    ASSERT_NE(m, nullptr);
    // No message means that the default values already lie inside the ranges the push clamps to.
    EXPECT_TRUE(h.messageTexts("info").empty());
    EXPECT_EQ(std::string(m->GetName()), "steel");
    // Pushing also makes the material the scene's default.
    EXPECT_EQ(scene->GetDefaultMaterial(), m);
    EXPECT_EQ(m->GetReal(MATERIAL_DENSITY), 1000);
    EXPECT_EQ(m->GetReal(MATERIAL_YOUNGS), 1e6);
    EXPECT_EQ(m->GetReal(MATERIAL_POISSONS), 0.3);
    EXPECT_EQ(m->GetReal(MATERIAL_FRICTION), 0.5);
    EXPECT_EQ(m->GetInt(MATERIAL_MAX_ITER), 20);
    // The engine reports the accuracy build, where fractures per frame are not limited.
    ASSERT_TRUE(root->GetBuildFlags() & ZEL_BUILD_ACCURACY);
    EXPECT_EQ(m->GetInt(MATERIAL_SPLIT_LIMIT), INT32_MAX);
}

TEST_F(PushMaterial, ARecordWithoutANameSharesTheNoMaterialMaterial) {
    Material* a = pushMaterial(root, scene, defaults(""), false);
    Material* b = pushMaterial(root, scene, defaults(""), false);
    // Two null results would compare equal below, so null is ruled out first.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::string(a->GetName()), "[no material]");
}

// The material is found by name. With update false the engine values stay as they are, but the
// material still becomes the scene default; with update true the same material is rewritten in
// place.
TEST_F(PushMaterial, AnExistingNameIsReusedAndRewrittenOnlyOnUpdate) {
    Material* other = pushMaterial(root, scene, defaults("other"), false);
    Material* first = pushMaterial(root, scene, defaults("steel"), false);
    MaterialRecord changed = defaults("steel");
    changed.density = 2000;
    // "steel" was pushed last and is the default by now, so the check that follows shows that a
    // push which only finds its material moves the default too.
    EXPECT_EQ(pushMaterial(root, scene, defaults("other"), false), other);
    EXPECT_EQ(scene->GetDefaultMaterial(), other);
    EXPECT_EQ(pushMaterial(root, scene, changed, false), first);
    EXPECT_EQ(scene->GetDefaultMaterial(), first);
    // The record pushed just before says 2000, but update was false, so the density from the first
    // push remains.
    EXPECT_EQ(first->GetReal(MATERIAL_DENSITY), 1000);
    EXPECT_EQ(pushMaterial(root, scene, changed, true), first);
    EXPECT_EQ(first->GetReal(MATERIAL_DENSITY), 2000);
    const int before = scene->GetNumMaterials();
    pushMaterial(root, scene, changed, true);
    EXPECT_EQ(scene->GetNumMaterials(), before);
}

// Values that leave an object frozen or unphysical are warned about, naming the material and
// the field, once per run however often the material is pushed; sound materials say nothing.
TEST_F(PushMaterial, UnphysicalValuesAreWarnedOncePerMaterialAndField) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(MaterialRecord&);
        const char* warning; // "" when none
    };
    // `missing` is a bit mask with one bit for each parameter: the expected texts show bit 13 to
    // be friction and bit 2 density. In the last case density is both missing and 0, and the
    // warning about the missing field is the one required.
    const Case cases[] = {
        {"sound", [](MaterialRecord&) {}, ""},
        {"noMass", [](MaterialRecord& r) { r.density = 0; },
         "ZEL: material 'noMass': density 0 gives its objects no mass, so they never move; give it a positive density"},
        {"nanDensity", [](MaterialRecord& r) { r.density = NAN; },
         "ZEL: material 'nanDensity': density is not a number; 0 is used"},
        {"nanYoungs", [](MaterialRecord& r) { r.youngs = NAN; },
         "ZEL: material 'nanYoungs': youngs is not a number; 1000 is used"},
        {"negative", [](MaterialRecord& r) { r.youngs = -5e6; },
         "ZEL: material 'negative': youngs -5e+06 is negative, which no material is; 1000 is used"},
        {"noFriction", [](MaterialRecord& r) { r.missing = 1u << 13; },
         "ZEL: material 'noFriction': friction is missing; 0.5 is used"},
        {"noDensity",
         [](MaterialRecord& r) {
             r.missing = 1u << 2;
             r.density = 0;
         },
         "ZEL: material 'noDensity': density is missing; 0 is used"},
    };
    for (const Case& c : cases) {
        // Made anew for each case but shared by its three pushes. It carries the memory of what
        // was already said, so a count of one below proves that the second and third push stayed
        // quiet.
        OnceMessages once;
        MaterialRecord record = defaults(c.name);
        c.spoil(record);
        h.clearMessages();
        for (int frame = 0; frame < 3; ++frame) ASSERT_NE(pushMaterial(root, scene, record, true, &once), nullptr);
        const auto warnings = h.messageTexts("warning");
        if (!*c.warning) {
            // gtest evaluates the streamed text only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings.front();
            continue;
        }
        // Counts the exact text instead of the list's size, so a spoiled record may draw further
        // warnings as long as they name the material.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), std::string(c.warning)), 1) << c.name;
        // Every warning names the material.
        for (const auto& w : warnings) EXPECT_NE(w.find(std::string("'") + c.name + "'"), std::string::npos) << w;
    }
}

// A record read from XML knows which fields its element lacked.
TEST(MaterialXml, MissingFieldsAreMarked) {
    std::vector<MaterialRecord> list;
    ASSERT_TRUE(readMaterialList(list,
                                 "<materialList><material name=\"half\"><youngs value=\"1e6\"/>"
                                 "<density value=\"nan\"/></material></materialList>"));
    ASSERT_EQ(list.size(), 1u);
    const auto& names = materialParamNames();
    for (int k = 0; k < kMaterialParamCount; ++k) {
        // Presence decides, not the value: density is given as "nan" and still counts as given, so
        // its bit is 0. Bit k belongs to names[k].
        const bool given = std::string(names[k]) == "youngs" || std::string(names[k]) == "density";
        EXPECT_EQ((list[0].missing >> k) & 1u, given ? 0u : 1u) << names[k];
    }
}
