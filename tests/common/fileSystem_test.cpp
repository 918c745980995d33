/*
 * Exercises the file helpers on real files in the temporary folder, and the conversion of wide
 * strings to UTF-8. The file test runs as one chain: two names are made, one file is filled and
 * copied over the other, then both are deleted.
 */
#include <gtest/gtest.h>

#include <string>

#include "PlatformFile.h"
#include "fileSystem.h"

TEST(FileSystem, TempNamesAreFreshAndCopyDeleteWork) {
    std::string folder = tempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    std::string a = makeTempFileName(folder, "zelcache");
    std::string b = makeTempFileName(folder, "zelcache");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_NE(a.find("zel"), std::string::npos);
    EXPECT_EQ(a.substr(a.size() - 4), ".tmp");

    PlatformFile f;
    // This mode needs an existing file, so the name maker must have created it.
    ASSERT_TRUE(f.open(a, FileOpenMode::ExistingReadWrite));
    ASSERT_TRUE(f.writeExact("abc", 3));
    f.close();
    // With true as the last argument an existing target is refused; with false it is overwritten.
    EXPECT_FALSE(copyFile(a, b, true)); // b exists
    EXPECT_TRUE(copyFile(a, b, false));
    ASSERT_TRUE(f.open(b, FileOpenMode::ExistingReadOnly));
    char back[3];
    EXPECT_TRUE(f.readExact(back, 3));
    EXPECT_EQ(std::string(back, 3), "abc");
    f.close();
    EXPECT_TRUE(deleteFile(a));
    EXPECT_TRUE(deleteFile(b));
    EXPECT_FALSE(deleteFile(b));
    EXPECT_FALSE(fileExists(a));
    EXPECT_FALSE(copyFile(a, b, false)); // missing source
}

struct WideCase {
    const wchar_t* in;
    const char* out;
};
// The non-empty rows cover characters of one, two, three and four UTF-8 bytes.
constexpr WideCase kWide[] = {
    {L"C:/scenes/shot.zel_cache", "C:/scenes/shot.zel_cache"},
    {L"caf\u00e9", "caf\xc3\xa9"},
    {L"\u20ac", "\xe2\x82\xac"},
    {L"\U0001F600", "\xf0\x9f\x98\x80"},
    {L"", ""},
};

TEST(FileSystem, WidePathsBecomeUtf8) {
    for (const auto& c : kWide) EXPECT_EQ(wideToUtf8(c.in), c.out);
    EXPECT_EQ(wideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    // A lone surrogate is no character, so it becomes U+FFFD.
    std::wstring bad(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(wideToUtf8(bad), "\xef\xbf\xbd");
}
