#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PlatformFile.h"
#include "fileSystem.h"

namespace {
std::string tempPath(const char* name) { return tempFolder() + "zel-test-" + std::to_string(::getpid()) + name; }
} // namespace

TEST(PlatformFile, ThreeModesExactTransfersSeekAndTruncate) {
    const std::string path = tempPath("-file.bin");
    PlatformFile f;
    EXPECT_FALSE(f.open(path, FileOpenMode::ExistingReadWrite)); // must exist
    ASSERT_TRUE(f.open(path, FileOpenMode::CreateReadWrite));
    EXPECT_FALSE(f.open(path, FileOpenMode::CreateReadWrite)); // already open
    const char text[] = "0123456789";
    ASSERT_TRUE(f.writeExact(text, 10));
    uint64_t size = 0;
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(f.seek(4));
    ASSERT_TRUE(f.truncateAtPointer());
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(f.seek(0));
    char back[8] = {};
    EXPECT_TRUE(f.readExact(back, 4));
    EXPECT_EQ(std::string(back, 4), "0123");
    EXPECT_FALSE(f.readExact(back, 1)); // short read at the end is a failure
    f.close();

    ASSERT_TRUE(f.open(path, FileOpenMode::ExistingReadOnly));
    EXPECT_TRUE(f.isReadOnly());
    EXPECT_FALSE(f.writeExact(text, 1));
    EXPECT_FALSE(f.truncateAtPointer());
    f.close();

    ASSERT_TRUE(f.open(path, FileOpenMode::CreateReadWrite)); // replaces the old file
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 0u);
    f.close();
    EXPECT_TRUE(deleteFile(path));
    EXPECT_FALSE(f.open(path, static_cast<FileOpenMode>(3)));
}
