/*
 * Checks how scene paths become file-ready object names, and the helpers that split and join file
 * paths.
 */
#include "exportNames.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* path;
    const char* name;
};
// Each path is named with the names of the rows before it as the earlier objects.
constexpr NameCase kSceneNames[] = {
    {"|a|b", "a_b"},         {"|a_b", "a_b0"},   {"|A_B", "A_B1"},    {"|CON", "CON_"},      {"|con", "con"},
    {"|grp|CON", "grp_CON"}, {"|LPT9", "LPT9_"}, {"|COM10", "COM10"}, {"|r\xc3\xa9", "r__"}, {"|", "_"},
    {"||x", "_x"},           {"../up", "___up"},
};

// "|A_B" shows the search: A_B clashes with a_b and A_B0 with a_b0 when case is ignored, so it
// becomes A_B1. The accented letter is two UTF-8 bytes and gives two underscores.
TEST(ExportNames, ObjectNamesAreAlphanumericReservedSafeAndUniqueIgnoringCase) {
    std::vector<std::string> earlier;
    for (const auto& c : kSceneNames) {
        const std::string name = exportObjectName(objectPathText(c.path), earlier);
        EXPECT_EQ(name, c.name) << c.path;
        earlier.push_back(name);
    }
}

TEST(ExportNames, NumberReplacesTheLastOneAndSkipsEmptyEntries) {
    const std::vector<std::string> earlier = {"", "box", "BOX0", "", "box1"};
    // BOX0 and box1 are taken, so the number goes on to 2.
    EXPECT_EQ(exportObjectName("box", earlier), "box2");
    EXPECT_EQ(exportObjectName("", {""}), "");
}

TEST(ExportNames, PathTextIsCutAt1023) {
    const std::string longPath = "|" + std::string(2000, 'x');
    EXPECT_EQ(objectPathText(longPath).size(), 1023u);
    EXPECT_EQ(objectPathText("|"), "|");
}

TEST(ExportNames, SeparatorStemAndBaseName) {
    EXPECT_EQ(folderSeparator(""), "");
    EXPECT_EQ(folderSeparator("out"), "/");
    EXPECT_EQ(folderSeparator("out/"), "");
    EXPECT_EQ(folderSeparator("C:\\out\\"), "");
    EXPECT_EQ(fileStem("a/../b\\c"), "a_.._b_c");
    EXPECT_EQ(fileBaseName("C:/maps/stone.bmp"), "stone.bmp");
    EXPECT_EQ(fileBaseName("C:\\maps\\stone.bmp"), "stone.bmp");
    // A backslash separates only when the path has no forward slash.
    EXPECT_EQ(fileBaseName("a\\b/c\\d.bmp"), "c\\d.bmp");
    EXPECT_EQ(fileBaseName("stone.bmp"), "stone.bmp");
}

} // namespace
