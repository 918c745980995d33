/*
 * Exercises a file wrapper that moves between closed, open and mapped states, checking the bytes
 * it delivers and the calls each state refuses. Tests write a known file into a temporary folder,
 * open it by wide path with a numeric mode, map it, and compare views with the source bytes.
 * Reading, writing, seeking and truncating need an open file without a mapping, while views need
 * one, so the order of open, map, unmap and close matters throughout.
 */
#include "MappedFile.h"

#include "tempFolder.h"

#include <gtest/gtest.h>

#include <exception>
#include <unistd.h>

namespace {

constexpr uint64_t kGranule = 65536;

// The xor with i >> 8 keeps neighbouring 256-byte blocks from being identical: byte 0 is 0, byte
// 256 is 1.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    return bytes;
}

} // namespace

TEST(MappedFile, ViewsReachExactBytesUpToTheEnd) {
    TempFolder dir;
    const std::string path = dir.file("f.bin");
    const auto bytes = pattern(3 * kGranule + 100);
    writeBytes(path, bytes);
    MappedFile f(0x100000, 0);
    f.open(widePath(path), 1);
    f.map();
    const uint64_t size = bytes.size();
    EXPECT_EQ(f.fileSize(), size);
    EXPECT_EQ(*static_cast<const uint8_t*>(f.viewReadOnly(kGranule + 1, 1)), bytes[kGranule + 1]);
    EXPECT_EQ(*static_cast<const uint8_t*>(f.viewReadOnly(size - 10, 10)), bytes[size - 10]);
    // Ten bytes from size - 10 end exactly at the end of the file; eleven go one byte past it.
    EXPECT_THROW(f.viewReadOnly(size - 10, 11), std::exception);
    EXPECT_THROW(f.viewReadWrite(size + 1, 0), std::exception);
    // The sum wraps to 4, which a plain offset + length <= size test would accept.
    EXPECT_THROW(f.viewReadWrite(UINT64_MAX - 5, 10), std::exception); // would wrap

    // A read-write view maps at least its default length, so a neighbour comes from it.
    auto* first = static_cast<uint8_t*>(f.viewReadWrite(100, 10));
    // The file has 196708 bytes, less than the 0x100000 default, so both requests fall in one
    // mapping and their pointers lie 131079 - 100 = 130979 bytes apart.
    auto* second = static_cast<uint8_t*>(f.viewReadWrite(2 * kGranule + 7, 10));
    EXPECT_EQ(second - first, static_cast<std::ptrdiff_t>(2 * kGranule + 7 - 100));
    EXPECT_EQ(*second, bytes[2 * kGranule + 7]);
    *second = 0xAB;
    // Closing with the mapping still in place must bring the stored byte to disk; the pattern
    // holds 0x95 there, so 0xAB can only come from the view.
    f.close();
    EXPECT_EQ(readBytes(path)[2 * kGranule + 7], 0xAB);
}

TEST(MappedFile, ReadOnlyFileMapsTheReadWriteViewForReading) {
    TempFolder dir;
    const std::string path = dir.file("f.bin");
    const auto bytes = pattern(kGranule + 5);
    writeBytes(path, bytes);
    MappedFile f(0x100000, 0);
    f.open(widePath(path), 2);
    EXPECT_TRUE(f.isReadOnly());
    f.map();
    EXPECT_EQ(*static_cast<const uint8_t*>(f.viewReadWrite(kGranule + 3, 1)), bytes[kGranule + 3]);
    // Writing is also refused while mapped, so unmapping first leaves the read-only mode as the
    // reason for the throw.
    f.unmap();
    EXPECT_THROW(f.write(bytes.data(), 1), std::exception);
}

TEST(MappedFile, FilePointerOperationsNeedAnUnmappedOpenFile) {
    TempFolder dir;
    const std::string path = dir.file("f.bin");
    MappedFile f(0, 0);
    EXPECT_THROW(f.write("x", 1), std::exception);
    EXPECT_THROW(f.fileSize(), std::exception);
    EXPECT_THROW(f.map(), std::exception);
    EXPECT_THROW(f.open(widePath(path), 1), std::exception); // does not exist
    EXPECT_THROW(f.open(widePath(path), 3), std::exception);
    // Mode 0 creates the missing file that mode 1 refused, and succeeds only if the failed opens
    // left the object closed.
    f.open(widePath(path), 0);
    EXPECT_THROW(f.open(widePath(path), 0), std::exception);
    EXPECT_THROW(f.map(), std::exception); // size 0
    const char text[] = "0123456789";
    f.write(text, 10);
    f.seek(4);
    // Truncation cuts at the file pointer, so seeking to 4 leaves "0123" of the ten bytes.
    f.truncate();
    EXPECT_EQ(f.fileSize(), 4u);
    // The pointer stands at the new end, so without this the next read would come up short.
    f.rewind();
    char back[4];
    f.read(back, 4);
    EXPECT_EQ(std::string(back, 4), "0123");
    EXPECT_THROW(f.read(back, 1), std::exception); // short read
    f.map();
    EXPECT_THROW(f.map(), std::exception);
    char one;
    EXPECT_THROW(f.write(text, 1), std::exception);
    EXPECT_THROW(f.read(&one, 1), std::exception);
    EXPECT_THROW(f.truncate(), std::exception);
    EXPECT_THROW(f.seek(0), std::exception);
    EXPECT_THROW(f.rewind(), std::exception);
    f.unmap();
    // Repeating unmap or close is harmless, so cleanup code needn't track the state.
    f.unmap();
    f.rewind();
    f.close();
    f.close();
    EXPECT_FALSE(f.isOpen());
}

TEST(MappedFile, ViewsLongerThanOneGibibyteAreRefused) {
    TempFolder dir;
    const std::string path = dir.file("sparse.bin");
    writeBytes(path, {1});
    // Growing the file this way leaves a hole that reads as zeros, so a file above the view limit
    // costs almost no disk space.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(MappedFile::kMaxViewLength + 2 * kGranule)), 0);
    MappedFile f(0, 0);
    f.open(widePath(path), 2);
    f.map();
    EXPECT_THROW(f.viewReadOnly(0, MappedFile::kMaxViewLength + 1), std::exception);
    EXPECT_EQ(*static_cast<const uint8_t*>(f.viewReadOnly(0, 16)), 1);
    // The default length never pushes a view past the limit or the end of the file.
    MappedFile g(4 * MappedFile::kMaxViewLength, 0);
    g.open(widePath(path), 2);
    g.map();
    // From offset 0 the file still holds two granules more than the limit, so even a 16-byte
    // request is refused under this large default; from kMaxViewLength only those two granules
    // remain and the view fits.
    EXPECT_THROW(g.viewReadWrite(0, 16), std::exception);
    EXPECT_NO_THROW(g.viewReadWrite(MappedFile::kMaxViewLength, 16));
}

TEST(MappedFile, WidePathsWithNonAsciiCharacters) {
    TempFolder dir;
    const std::wstring path = widePath(dir.path) + L"/cach\u00e9_\u4e2d.zel_cache";
    MappedFile f(0, 0);
    f.open(path, 0);
    f.write("abc", 3);
    f.close();
    // The name must reach the file system as UTF-8. A missing file would read back as empty, so
    // the size of 3 also proves the name matched.
    EXPECT_EQ(readBytes(dir.path + "/cach\xc3\xa9_\xe4\xb8\xad.zel_cache").size(), 3u);
}
