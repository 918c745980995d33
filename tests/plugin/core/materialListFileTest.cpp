/*
 * Checks the text of the material list and the table that gives each distinct material name one
 * index across objects.
 */
#include "materialListFile.h"

#include "writtenText.h"

#include <gtest/gtest.h>

namespace {

MaterialRecord material(const std::string& name, double youngs) {
    MaterialRecord r(name);
    std::array<double, kMaterialParamCount> v{};
    // Parameter k holds k + 1, so the written line shows which parameter fills which column; 0,
    // 2.0 and dummy come from none of them.
    for (int k = 0; k < kMaterialParamCount; ++k) v[size_t(k)] = k + 1;
    v[0] = youngs;
    setMaterialParamValues(r, v);
    return r;
}

TEST(MaterialListFile, HeaderAndColumns) {
    MaterialRecord r = material("steel", 800000);
    r.poissons = 1e-07;
    const std::string text = writtenText([&](std::FILE* f) {
        writeMaterialListHeader(f, "scene1");
        writeMaterialLine(f, r.name, r);
    });
    EXPECT_EQ(text,
              "#\n# ZEL Materials file exported from Maya node \"scene1\"\n#\n"
              "steel, 800000, 1e-07, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11, 12, 2.0, 13, 14, dummy\n");
}

TEST(MaterialListFile, NamesAreWrittenOncePerSceneNodeWithTheirFirstParameters) {
    MaterialNameTable table;
    // Both names are 256 characters and differ only in the last. Cut to 255 they are equal, so the
    // second finds index 3 and writes no line.
    const std::string longA = std::string(255, 'a') + "1", longB = std::string(255, 'a') + "2";
    long first[3] = {};
    const std::string text = writtenText([&](std::FILE* f) {
        first[0] = registerObjectMaterials(f, table, {material("Steel", 1), material("wood", 2)});
        // Names are case-sensitive: "steel" is new and gets index 2, while "Steel" keeps its first
        // line. The call returns the index of the object's first material.
        first[1] = registerObjectMaterials(f, table, {material("steel", 3), material("Steel", 4), material(longA, 5)});
        first[2] = registerObjectMaterials(f, table, {material(longB, 6)});
    });
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 2);
    EXPECT_EQ(first[2], 3);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.name(3), std::string(255, 'a'));
    EXPECT_EQ(text,
              "Steel, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11, 12, 2.0, 13, 14, dummy\n"
              "wood, 2, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11, 12, 2.0, 13, 14, dummy\n"
              "steel, 3, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11, 12, 2.0, 13, 14, dummy\n" +
                  std::string(255, 'a') + ", 5, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11, 12, 2.0, 13, 14, dummy\n");
    // An object without materials yields -1.
    EXPECT_EQ(registerObjectMaterials(nullptr, table, {}), -1);
}

} // namespace
