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

struct BitmapSpec {
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t offset = 54;
    uint32_t compression = 0;
    size_t dataBytes = SIZE_MAX; // SIZE_MAX: exactly the rows the header asks for
};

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
    const int64_t row = (3 * int64_t(s.width) + 3) & ~int64_t(3);
    const size_t rows = s.dataBytes != SIZE_MAX ? s.dataBytes
                        : s.width > 0 && s.height > 0 ? static_cast<size_t>(row * s.height) : 0;
    for (size_t i = 0; i < rows; ++i) {
        const int64_t r = static_cast<int64_t>(i) / (row > 0 ? row : 1), inRow = static_cast<int64_t>(i) % (row > 0 ? row : 1);
        const int64_t c = inRow / 3, channel = inRow % 3;
        b.push_back(c < s.width ? static_cast<uint8_t>(channel == 0 ? c : channel == 1 ? r : 200) : 0xEE);
    }
    return b;
}

struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/patternXXXXXX";
        close(mkstemp(name));
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    void write(const std::vector<uint8_t>& bytes) const {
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

TEST(PatternBitmap, RefusesBadFilesWithExactTexts) {
    TempFile f;
    const std::string p = f.path;
    BitmapSpec big;
    big.width = big.height = 10;
    BitmapSpec eight, thirtyTwo, offset138, zeroWidth, negativeHeight, bothNegative, huge, rle, compressedShort;
    eight.bits = 8;
    eight.offset = 1078;
    thirtyTwo.bits = 32;
    offset138.offset = 138;
    zeroWidth.width = 0;
    negativeHeight.height = -2;
    bothNegative.width = -3;
    bothNegative.height = -2;
    huge.width = huge.height = 100000;
    huge.dataBytes = 0;
    rle.bits = 8;
    rle.compression = 1;
    compressedShort.compression = 4;
    compressedShort.dataBytes = 10;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes; // empty with missing: no file
        bool missing;
        std::string text;
    };
    const Case cases[] = {
        {"missing file", {}, true, "Error: cannot open " + p + "x for reading\n"},
        {"empty file", {}, false, "Error: unable to read magic number from " + p},
        {"MB", [] { auto b = bitmap({}); b[0] = 'M'; b[1] = 'B'; return b; }(), false, "Error: " + p + " has magic 'MB' != 'BM'"},
        {"cut after 2", cut(bitmap({}), 2), false, "Error: unable to read file size from header in " + p},
        {"cut after 8", cut(bitmap({}), 8), false, "Error: unable to read header's reserved fields in " + p},
        {"cut after 10", cut(bitmap({}), 10), false, "Error: unable to read image data offset from header in " + p},
        {"cut after 20", cut(bitmap({}), 20), false, "Error: unable to read info header in " + p},
        {"cut after 100", cut(bitmap(big), 100), false, "Error: unable to read image data in " + p},
        {"8-bit", bitmap(eight), false, "Error: number of bits per pixel is not 24"},
        {"32-bit", bitmap(thirtyTwo), false, "Error: number of bits per pixel is not 24"},
        {"offset 138", bitmap(offset138), false, "Error: image data offset is not 54"},
        {"width 0", bitmap(zeroWidth), false, "Error: unable to read image data in " + p},
        {"negative height", bitmap(negativeHeight), false, "Error: malloc(18446744073709551592) failed"},
        {"both negative", bitmap(bothNegative), false, "Error: malloc(16) failed"},
        {"100000 x 100000 in 54 bytes", bitmap(huge), false, "Error: malloc(30000000000) failed"},
        {"BI_RLE8", bitmap(rle), false, "Error: number of bits per pixel is not 24"},
        {"compression 4, short data", bitmap(compressedShort), false, "Error: unable to read image data in " + p},
    };
    for (const auto& c : cases) {
        f.write(c.bytes);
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

// Whatever a mutated file yields also goes through the vectoriser, as the command would pass it.
TEST(PatternBitmap, SeededMutationsNeverCrash) {
    TempFile f;
    BitmapSpec spec;
    spec.width = 7;
    spec.height = 5;
    const auto valid = bitmap(spec);
    std::mt19937 rng(17);
    for (int round = 0; round < 500; ++round) {
        auto bytes = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % bytes.size();
            if (rng() % 4 == 0) bytes.resize(at);
            else bytes[at] = static_cast<uint8_t>(rng());
            if (bytes.empty()) break;
        }
        f.write(bytes);
        int w = 0, h = 0;
        std::vector<int> pixels;
        std::string message;
        if (readPatternBitmap(f.path.c_str(), w, h, pixels, message) == 0) {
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
