/*
 * Reads a bitmap file front to back in one function, which checks the headers and that the pixel
 * rows fit the file and the size limits, and only then allocates and unpacks them. A failing step
 * leaves through one lambda that stores the message and returns 1, while the owning pointer closes
 * the file. The width and height are written only after the last step that can fail.
 */
#include "patternBitmap.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace {

// Messages may quote a path of any length: the text is sized to fit.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // The text is formatted twice: the first pass only measures it, the second writes it. The
    // first pass uses up `args`, which is why a copy is taken beforehand. A formatting error gives
    // an empty string.
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// The top byte is made unsigned before its shift, since a value of 128 or more shifted by 24 does
// not fit a signed int.
uint32_t le32(const unsigned char* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }
uint16_t le16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

int readPatternBitmap(const char* path, int& width, int& height, std::vector<int>& pixels, std::string& message) {
    const auto failWith = [&](std::string text) {
        message = std::move(text);
        return 1;
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return failWith(format("cannot open %s for reading", path));
    const auto readField = [&](void* to, size_t bytes) { return std::fread(to, 1, bytes, file.get()) == bytes; };

    // The fields are read in file order and add up to 2 + 4 + 4 + 4 + 40 = 54 bytes, so once the
    // offset is known to be 54 the file position already stands on the first pixel row.
    unsigned char magic[2], size[4], reserved[4], offset[4], info[40];
    if (!readField(magic, 2)) return failWith(format("unable to read magic number from %s", path));
    if (magic[0] != 'B' || magic[1] != 'M')
        return failWith(format("%s has magic '%c%c' != 'BM'", path, magic[0], magic[1]));
    if (!readField(size, 4)) return failWith(format("unable to read file size from header in %s", path));
    if (!readField(reserved, 4)) return failWith(format("unable to read header's reserved fields in %s", path));
    if (!readField(offset, 4)) return failWith(format("unable to read image data offset from header in %s", path));
    if (!readField(info, 40)) return failWith(format("unable to read info header in %s", path));
    if (le16(info + 14) != 24) return failWith(format("number of bits per pixel is not 24 in %s", path));
    if (le32(offset) != 54) return failWith(format("image data offset is not 54 in %s", path));
    // Compressed rows (run lengths, embedded JPEG or PNG) would be taken for raw pixels.
    if (const uint32_t compression = le32(info + 16); compression != 0)
        return failWith(
            format("%s is compressed (compression %u); save it as an uncompressed 24-bit bitmap", path, compression));

    const int32_t signedWidth = static_cast<int32_t>(le32(info + 4));
    const int32_t signedHeight = static_cast<int32_t>(le32(info + 8));
    if (signedWidth < 0) return failWith(format("%s has a negative width (%d)", path, signedWidth));
    // A negative height is a legal bitmap whose rows are stored top-down.
    const bool topDown = signedHeight < 0;
    const uint64_t w = static_cast<uint64_t>(signedWidth);
    // Negating in unsigned 64-bit arithmetic turns a stored height of -2^31 into 2^31 without
    // overflow.
    const uint64_t h = topDown ? uint64_t(0) - uint64_t(int64_t(signedHeight)) : uint64_t(signedHeight);
    // Widths and heights up to 2^31 keep every product below 2^64; the checks say so anyway.
    uint64_t rowSize = 0, dataSize = 0, grid = 0;
    // Stored rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, 15 + 3 = 18, and
    // clearing the low two bits gives 16.
    const bool sizesFit =
        !__builtin_mul_overflow(w, uint64_t(3), &rowSize) && !__builtin_add_overflow(rowSize, uint64_t(3), &rowSize) &&
        !__builtin_mul_overflow(rowSize & ~uint64_t(3), h, &dataSize) && !__builtin_mul_overflow(w + 2, h + 2, &grid);
    rowSize &= ~uint64_t(3);

    // Rows the file does not hold would fail the read anyway; refuse them before allocating.
    const long here = std::ftell(file.get());
    if (here < 0 || std::fseek(file.get(), 0, SEEK_END) != 0)
        return failWith(format("unable to read image data in %s", path));
    const long end = std::ftell(file.get());
    // The position must return to the first row before the read below. A zero width or height
    // shows up as dataSize 0 and is refused here too.
    if (end < here || std::fseek(file.get(), here, SEEK_SET) != 0 || !sizesFit || dataSize == 0 ||
        uint64_t(end - here) < dataSize)
        return failWith(format("unable to read image data in %s", path));
    // This bound also keeps w, h and w * h below 2^31, so the int casts and the product further
    // down cannot overflow.
    if (grid >= (uint64_t(1) << 31))
        return failWith(format("malloc(%llu) failed", static_cast<unsigned long long>(dataSize)));

    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<size_t>(dataSize));
    } catch (const std::bad_alloc&) {
        return failWith(format("malloc(%llu) failed", static_cast<unsigned long long>(dataSize)));
    }
    if (!readField(data.data(), data.size())) return failWith(format("unable to read image data in %s", path));

    const size_t count = static_cast<size_t>(w * h);
    try {
        pixels.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return failWith(format("malloc(%llu) failed", static_cast<unsigned long long>(count) * 4));
    }
    for (uint64_t r = 0; r < h; ++r) {
        // Image row 0 is the bottom row: stored first bottom-up, last top-down.
        const unsigned char* row = data.data() + (topDown ? h - 1 - r : r) * rowSize;
        for (uint64_t c = 0; c < w; ++c) {
            const unsigned char* px = row + 3 * c;
            // Red lands in the top byte, so a red of 128 or more makes the stored int negative.
            const uint32_t packed = uint32_t(px[0]) << 8 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 24;
            pixels[static_cast<size_t>(r * w + c)] = static_cast<int>(packed);
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    message.clear();
    return 0;
}
