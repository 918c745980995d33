/*
 * Runs makeSafeFileName and makeSafeFileNameW over one shared table of inputs and expected names.
 * Each unsafe character becomes a single '_', so a result is as long as its input. The wide test
 * widens the same rows byte by byte, skips the one that this would distort, and adds wide inputs
 * of its own.
 */
#include "safeFileName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rows pin the colon rule: it stays only after a single letter that starts the name, so "a:b"
// is kept while "ab:c", "1:" and "dir/a:b" lose theirs.
struct SafeNameCase {
    const char* in;
    const char* out;
};

// Rows for this platform: the foreign separator '\' becomes '/', which stays.
constexpr SafeNameCase kSafeNames[] = {
    {"C:/scenes/shot?1.zel_cache", "C:/scenes/shot_1.zel_cache"},
    {"C:\\scenes\\shot?1.zel_cache", "C:/scenes/shot_1.zel_cache"},
    {"/home/artist/scenes/shot.zel_cache", "/home/artist/scenes/shot.zel_cache"},
    {"ab:c", "ab_c"},
    {":", "_"},
    {"1:", "1_"},
    {"C:", "C:"},
    {"a:b", "a:b"},
    {"dir/a:b", "dir/a_b"},
    {"\"quoted\"|name*", "_quoted__name_"},
    {"<in>", "_in_"},
    {"a\tb\nc\rd", "a_b_c_d"},
    {"del\x7f", "del\x7f"},
    {"sc\xc3\xa8ne/\xe2\x9c\x93.zel_cache", "sc\xc3\xa8ne/\xe2\x9c\x93.zel_cache"},
    {"", ""},
};

// Maps each byte to one wide unit without decoding, which is correct only for ASCII.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

} // namespace

TEST(SafeFileName, ReplacesUnsafeCharactersAndKeepsLength) {
    for (const auto& c : kSafeNames) {
        const std::string out = makeSafeFileName(c.in);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(out.size(), std::string(c.in).size()) << c.in;
    }
}

TEST(SafeFileName, WideTwinAgreesOnAsciiAndKeepsOtherUnits) {
    for (const auto& c : kSafeNames) {
        const std::string in = c.in;
        if (in.find('\xc3') != std::string::npos) continue; // bytes, not code units
        EXPECT_EQ(makeSafeFileNameW(widen(in)), widen(c.out)) << c.in;
    }
    EXPECT_EQ(makeSafeFileNameW(L"sc\u00e8ne\u4e2d?\x01:"), L"sc\u00e8ne\u4e2d___");
    // The explicit length 3 keeps the embedded null in the input; without it the string would end
    // after 'a'.
    EXPECT_EQ(makeSafeFileNameW(std::wstring(L"a\0b", 3)), L"a_b");
}

TEST(SafeFileName, LeavesItsInputAlone) {
    const std::string in = "x?y";
    const std::string out = makeSafeFileName(in);
    EXPECT_EQ(in, "x?y");
    EXPECT_EQ(out, "x_y");
}
