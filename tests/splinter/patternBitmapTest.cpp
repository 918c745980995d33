/*
 * Tests a reader for uncompressed 24-bit bitmaps by writing files byte by byte and reading them
 * back. A BitmapSpec describes the header, bitmap() turns it into bytes whose pixel values encode
 * their own position, and TempFile puts them on disk for readPatternBitmap. The tests cover pixel
 * packing and row order, the exact message for each refusal, a grid too large to hold, and random
 * damage, where whatever still reads is passed on to the vectoriser.
 */
#include "patternBitmap.h"
#include "splintVectorizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The defaults describe a valid 3 x 2 image, so a test sets just the fields it wants to be wrong.
struct BitmapSpec {
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t offset = 54;
    uint32_t compression = 0;
    size_t dataBytes = SIZE_MAX; // SIZE_MAX: exactly the rows the header asks for
};

// Writes the value low byte first, as the bitmap header stores it: 54 in four bytes becomes 36 00
// 00 00 in hex. The vector must already reach at + bytes.
void put(std::vector<uint8_t>& b, size_t at, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Header fields as given; pixel (c, r) has blue = c, green = r, red = 200.
std::vector<uint8_t> bitmap(const BitmapSpec& s) {
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    put(b, 10, s.offset, 4);
    put(b, 14, 40, 4);
    put(b, 18, static_cast<uint32_t>(s.width), 4);
    put(b, 22, static_cast<uint32_t>(s.height), 4);
    put(b, 26, 1, 2);
    put(b, 28, s.bits, 2);
    put(b, 30, s.compression, 4);
    // Rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and fill 12, 7 pixels
    // take 21 and fill 24. The 64-bit type keeps the product from overflowing for the huge widths
    // used below.
    const int64_t row = (3 * int64_t(s.width) + 3) & ~int64_t(3);
    // Zero or negative sizes get no pixel bytes by default, so a top-down file needs dataBytes set
    // or its rows appended by the test.
    const size_t rows = s.dataBytes != SIZE_MAX       ? s.dataBytes
                        : s.width > 0 && s.height > 0 ? static_cast<size_t>(row * s.height)
                                                      : 0;
    for (size_t i = 0; i < rows; ++i) {
        const int64_t r = static_cast<int64_t>(i) / (row > 0 ? row : 1),
                      inRow = static_cast<int64_t>(i) % (row > 0 ? row : 1);
        const int64_t c = inRow / 3, channel = inRow % 3;
        // Padding bytes are 0xEE, a value the pixels here do not use, so a reader that loses track
        // of the row padding shows up as a wrong colour.
        b.push_back(c < s.width ? static_cast<uint8_t>(channel == 0 ? c : channel == 1 ? r : 200) : 0xEE);
    }
    return b;
}

// Owns a file in /tmp for the length of a test. mkstemp creates the file and fills in the X
// characters, so it exists, empty, from construction on. The destructor deletes it, so a copy of
// this object would remove the file while the original still uses it.
struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/patternXXXXXX";
        close(mkstemp(name));
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    void write(const std::vector<uint8_t>& bytes) const {
        // Truncation matters because one file is reused for many cases: leftover bytes from a
        // longer one would hide a short read.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

} // namespace

TEST(PatternBitmap, ReadsAndPacksPixelsRowByRow) {
    TempFile f;
    f.write(bitmap({}));
    int w = 0, h = 0;
    std::vector<int> pixels;
    // Starts non-empty to show that a successful read clears the message.
    std::string message = "x";
    ASSERT_EQ(readPatternBitmap(f.path.c_str(), w, h, pixels, message), 0) << message;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(message, "");
    ASSERT_EQ(pixels.size(), 6u);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(static_cast<uint32_t>(pixels[r * 3 + c]), uint32_t(c) << 8 | uint32_t(r) << 16 | 200u << 24);
}

// A bitmap stored top-down (negative height) reads as the same image as its bottom-up twin.
TEST(PatternBitmap, TopDownRowsReadTheRightWayUp) {
    TempFile f;
    for (const int32_t height : {1, 2, 5}) {
        BitmapSpec up;
        up.width = 3;
        up.height = height;
        const std::vector<uint8_t> bottomUp = bitmap(up);
        std::vector<uint8_t> topDown(bottomUp.begin(), bottomUp.begin() + 54);
        put(topDown, 22, static_cast<uint32_t>(-height), 4);
        const size_t row = 12;
        // Appends the stored rows last to first, which together with the negated height describes
        // the same picture.
        for (int32_t r = height - 1; r >= 0; --r)
            topDown.insert(topDown.end(), bottomUp.begin() + 54 + std::ptrdiff_t(r * row),
                           bottomUp.begin() + 54 + std::ptrdiff_t((r + 1) * row));
        int w[2] = {0, 0}, h[2] = {0, 0};
        std::vector<int> pixels[2];
        std::string message;
        f.write(bottomUp);
        ASSERT_EQ(readPatternBitmap(f.path.c_str(), w[0], h[0], pixels[0], message), 0) << message;
        f.write(topDown);
        ASSERT_EQ(readPatternBitmap(f.path.c_str(), w[1], h[1], pixels[1], message), 0) << message;
        EXPECT_EQ(w[1], 3);
        EXPECT_EQ(h[1], height);
        EXPECT_EQ(pixels[1], pixels[0]) << height;
    }
}

TEST(PatternBitmap, RefusesBadFilesWithExactTexts) {
    TempFile f;
    const std::string p = f.path;
    BitmapSpec big;
    big.width = big.height = 10;
    BitmapSpec eight, thirtyTwo, offset138, zeroWidth, negativeWidth, bothNegative, huge, largest, rle, compressedShort,
        headerOnly, topDownShort, bitfields;
    eight.bits = 8;
    eight.offset = 1078;
    thirtyTwo.bits = 32;
    offset138.offset = 138;
    zeroWidth.width = 0;
    negativeWidth.width = -3;
    bothNegative.width = -3;
    bothNegative.height = -2;
    huge.width = huge.height = 100000;
    // Without this, bitmap() would try to build all the rows, about 30 GB here. For the largest
    // case below, even computing the row total would overflow int64_t.
    huge.dataBytes = 0;
    largest.width = largest.height = 0x7fffffff;
    largest.dataBytes = 0;
    rle.bits = 8;
    rle.compression = 1;
    compressedShort.compression = 4;
    compressedShort.dataBytes = 10;
    bitfields.compression = 3;
    headerOnly.dataBytes = 0;
    topDownShort.height = -2;
    // Two rows of 12 bytes need 24, so this is one byte short.
    topDownShort.dataBytes = 23;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes; // empty with missing: no file
        bool missing;
        std::string text;
    };
    // Several rows also fix the order of the checks. The 8-bit file has offset 1078 too, yet the
    // bit depth is reported; the RLE file is likewise refused for its depth; and compression 4 is
    // reported ahead of the missing data. The cuts fall in successive header fields, so each one
    // names the first field that could not be read.
    const Case cases[] = {
        {"missing file", {}, true, "cannot open " + p + "x for reading"},
        {"empty file", {}, false, "unable to read magic number from " + p},
        {"MB",
         [] {
             auto b = bitmap({});
             b[0] = 'M';
             b[1] = 'B';
             return b;
         }(),
         false, p + " has magic 'MB' != 'BM'"},
        {"cut after 2", cut(bitmap({}), 2), false, "unable to read file size from header in " + p},
        {"cut after 8", cut(bitmap({}), 8), false, "unable to read header's reserved fields in " + p},
        {"cut after 10", cut(bitmap({}), 10), false, "unable to read image data offset from header in " + p},
        {"cut after 20", cut(bitmap({}), 20), false, "unable to read info header in " + p},
        {"cut after 100", cut(bitmap(big), 100), false, "unable to read image data in " + p},
        {"8-bit", bitmap(eight), false, "number of bits per pixel is not 24 in " + p},
        {"32-bit", bitmap(thirtyTwo), false, "number of bits per pixel is not 24 in " + p},
        {"offset 138", bitmap(offset138), false, "image data offset is not 54 in " + p},
        {"width 0", bitmap(zeroWidth), false, "unable to read image data in " + p},
        {"negative width", bitmap(negativeWidth), false, p + " has a negative width (-3)"},
        {"both negative", bitmap(bothNegative), false, p + " has a negative width (-3)"},
        {"header only, 54 bytes", bitmap(headerOnly), false, "unable to read image data in " + p},
        {"top-down, one byte short", bitmap(topDownShort), false, "unable to read image data in " + p},
        {"100000 x 100000 in 54 bytes", bitmap(huge), false, "unable to read image data in " + p},
        {"2^31-1 x 2^31-1 in 54 bytes", bitmap(largest), false, "unable to read image data in " + p},
        {"BI_RLE8", bitmap(rle), false, "number of bits per pixel is not 24 in " + p},
        {"compression 4, short data", bitmap(compressedShort), false,
         p + " is compressed (compression 4); save it as an uncompressed 24-bit bitmap"},
        {"compression 3, full data", bitmap(bitfields), false,
         p + " is compressed (compression 3); save it as an uncompressed 24-bit bitmap"},
    };
    for (const auto& c : cases) {
        f.write(c.bytes);
        // The -7 values are markers: after a refusal w must still hold its own, and pixels must be
        // empty.
        int w = -7, h = -7;
        std::vector<int> pixels;
        std::string message;
        const std::string path = c.missing ? p + "x" : p;
        EXPECT_EQ(readPatternBitmap(path.c_str(), w, h, pixels, message), 1) << c.what;
        EXPECT_EQ(message, c.text) << c.what;
        EXPECT_EQ(w, -7) << c.what;
        EXPECT_TRUE(pixels.empty()) << c.what;
    }
}

// A grid the vectoriser cannot hold is refused before any allocation, even when the file holds
// every row (a sparse file: nothing is written or read).
TEST(PatternBitmap, GridBeyondTheVectoriserIsAnAllocationFailure) {
    TempFile f;
    BitmapSpec spec;
    spec.width = spec.height = 46400; // (46400 + 2)^2 > 2^31
    // Only the header is written here; the rows are added by truncate, which extends the file with
    // zeros without storing them. A row is 3 * 46400 = 139200 bytes, already a multiple of four,
    // so dataSize needs no padding.
    spec.dataBytes = 0;
    f.write(bitmap(spec));
    const uint64_t dataSize = uint64_t(139200) * 46400;
    ASSERT_EQ(truncate(f.path.c_str(), static_cast<off_t>(54 + dataSize)), 0);
    int w = -7, h = -7;
    std::vector<int> pixels;
    std::string message;
    EXPECT_EQ(readPatternBitmap(f.path.c_str(), w, h, pixels, message), 1);
    EXPECT_EQ(message, "malloc(" + std::to_string(dataSize) + ") failed");
    EXPECT_TRUE(pixels.empty());
}

// Whatever a mutated file yields also goes through the vectoriser, as the command would pass it.
TEST(PatternBitmap, SeededMutationsNeverCrash) {
    TempFile f;
    BitmapSpec spec;
    spec.width = 7;
    spec.height = 5;
    const auto valid = bitmap(spec);
    // The fixed seed makes each of the 500 rounds repeatable.
    std::mt19937 rng(17);
    for (int round = 0; round < 500; ++round) {
        auto bytes = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Needs a non-empty vector, since the size is the divisor. A cut to length 0 therefore
            // ends the edits for this round.
            const size_t at = rng() % bytes.size();
            if (rng() % 4 == 0)
                bytes.resize(at);
            else
                bytes[at] = static_cast<uint8_t>(rng());
            if (bytes.empty()) break;
        }
        f.write(bytes);
        int w = 0, h = 0;
        std::vector<int> pixels;
        std::string message;
        if (readPatternBitmap(f.path.c_str(), w, h, pixels, message) == 0) {
            // A damaged header may still be valid with other dimensions, so the pixel count is
            // checked against the size reported, not against 7 x 5.
            EXPECT_EQ(pixels.size(), static_cast<size_t>(w) * static_cast<size_t>(h));
            splintVectorizer v;
            if (v.addLayer(w, h, pixels.data(), 1, 1, 0.1, 0, 0) == 0) {
                const int result = v.generate(0, 0, 0, 1, static_cast<int>(rng() % 2));
                EXPECT_TRUE(result == 0 || result == -1);
            }
        } else
            EXPECT_FALSE(message.empty());
    }
}
