/*
 * Checks file mappings against temporary files whose bytes are computed from their offsets, so a
 * view can be verified without a stored copy. The tests go from file to mapping to view, then tear
 * down in reverse before deleting the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "FileMapping.h"
#include "PlatformFile.h"
#include "fileSystem.h"

namespace {

std::string makeFile(const char* name, uint32_t bytes) {
    // The process id keeps concurrent test runs off each other's files.
    std::string path = tempFolder() + "zel-map-" + std::to_string(::getpid()) + name;
    PlatformFile f;
    EXPECT_TRUE(f.open(path, FileOpenMode::CreateReadWrite));
    std::vector<uint8_t> data(bytes);
    // With i * 7 alone the bytes would repeat every 256 and hide a view misplaced by 65536; i /
    // 251 makes byte 65536 a 5 where byte 0 is 0.
    for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (bytes) {
        EXPECT_TRUE(f.writeExact(data.data(), bytes));
    }
    return path;
}

} // namespace

TEST(FileMapping, ViewsStartAtGranularityAndReachTheExactByte) {
    const uint32_t bytes = 3 * 65536 + 100;
    std::string path = makeFile("-a.bin", bytes);
    PlatformFile f;
    ASSERT_TRUE(f.open(path, FileOpenMode::ExistingReadWrite));
    FileMapping m;
    ASSERT_TRUE(m.create(f));
    EXPECT_FALSE(m.create(f)); // already mapped
    EXPECT_EQ(allocationGranularity(), 65536u);

    struct Case {
        uint64_t offset, length;
    };
    // The third range straddles a 65536 boundary; the last ends on the file's final byte.
    const Case cases[] = {{0, 1}, {65536 + 5, 10}, {2 * 65536 - 1, 3}, {bytes - 100, 100}};
    for (const auto& c : cases) {
        FileMappedView v;
        ASSERT_TRUE(m.mapView(c.offset, c.length, true, v)) << c.offset;
        EXPECT_EQ(v.offset() % 65536, 0u);
        EXPECT_LE(v.offset(), c.offset);
        EXPECT_GE(v.offset() + v.length(), c.offset + c.length);
        const uint8_t* p = v.base() + (c.offset - v.offset());
        EXPECT_EQ(p[0], static_cast<uint8_t>(c.offset * 7 + c.offset / 251)) << c.offset;
    }
    FileMappedView v;
    EXPECT_FALSE(m.mapView(bytes - 100, 101, true, v)); // one byte past the end
    EXPECT_FALSE(m.mapView(bytes, 1, true, v));

    ASSERT_TRUE(m.mapView(10, 4, false, v));
    // Offset 10 rounds down to 0, so base() is the file's start and index 10 its byte 10.
    v.base()[10] = 0xAB;
    v.unmap();
    m.close();
    ASSERT_TRUE(f.seek(10));
    uint8_t b = 0;
    ASSERT_TRUE(f.readExact(&b, 1));
    EXPECT_EQ(b, 0xAB);
    f.close();
    deleteFile(path);
}

TEST(FileMapping, RefusesEmptyFilesAndWritableViewsOfReadOnlyFiles) {
    std::string empty = makeFile("-empty.bin", 0);
    PlatformFile f;
    ASSERT_TRUE(f.open(empty, FileOpenMode::ExistingReadWrite));
    FileMapping m;
    EXPECT_FALSE(m.create(f));
    f.close();
    deleteFile(empty);

    std::string path = makeFile("-ro.bin", 1000);
    ASSERT_TRUE(f.open(path, FileOpenMode::ExistingReadOnly));
    // Reuses m, so a refused create must leave it able to map another file.
    ASSERT_TRUE(m.create(f));
    FileMappedView v;
    EXPECT_FALSE(m.mapView(0, 10, false, v));
    EXPECT_TRUE(m.mapView(0, 10, true, v));
    v.unmap();
    m.close();
    f.close();
    deleteFile(path);
}
