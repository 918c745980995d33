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
    if (!file) return failWith(format("Error: cannot open %s for reading\n", path));
    const auto readField = [&](void* to, size_t bytes) { return std::fread(to, 1, bytes, file.get()) == bytes; };

    unsigned char magic[2], size[4], reserved[4], offset[4], info[40];
    if (!readField(magic, 2)) return failWith(format("Error: unable to read magic number from %s", path));
    if (magic[0] != 'B' || magic[1] != 'M')
        return failWith(format("Error: %s has magic '%c%c' != 'BM'", path, magic[0], magic[1]));
    if (!readField(size, 4)) return failWith(format("Error: unable to read file size from header in %s", path));
    if (!readField(reserved, 4)) return failWith(format("Error: unable to read header's reserved fields in %s", path));
    if (!readField(offset, 4)) return failWith(format("Error: unable to read image data offset from header in %s", path));
    if (!readField(info, 40)) return failWith(format("Error: unable to read info header in %s", path));
    if (le16(info + 14) != 24) return failWith("Error: number of bits per pixel is not 24");
    if (le32(offset) != 54) return failWith("Error: image data offset is not 54");

    const int64_t w = static_cast<int32_t>(le32(info + 4));
    const int64_t h = static_cast<int32_t>(le32(info + 8));
    const int64_t rowSize = (3 * w + 3) & ~int64_t(3);
    const int64_t dataSize = rowSize * h;
    if (w < 0 || h < 0 || (w + 2) * (h + 2) >= (int64_t(1) << 31))
        return failWith(format("Error: malloc(%lu) failed", static_cast<unsigned long>(dataSize)));

    // Rows the file does not hold would fail the read anyway; refuse them before allocating.
    const long here = std::ftell(file.get());
    if (here < 0 || std::fseek(file.get(), 0, SEEK_END) != 0) return failWith(format("Error: unable to read image data in %s", path));
    const long end = std::ftell(file.get());
    if (end < here || std::fseek(file.get(), here, SEEK_SET) != 0 || dataSize == 0 || end - here < dataSize)
        return failWith(format("Error: unable to read image data in %s", path));

    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<size_t>(dataSize));
    } catch (const std::bad_alloc&) {
        return failWith(format("Error: malloc(%lu) failed", static_cast<unsigned long>(dataSize)));
    }
    if (!readField(data.data(), data.size())) return failWith(format("Error: unable to read image data in %s", path));

    const size_t count = static_cast<size_t>(w * h);
    try {
        pixels.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return failWith(format("Error: malloc(%lu) failed", static_cast<unsigned long>(count * 4)));
    }
    for (int64_t r = 0; r < h; ++r) {
        const unsigned char* row = data.data() + r * rowSize;
        for (int64_t c = 0; c < w; ++c) {
            const unsigned char* px = row + 3 * c;
            const uint32_t packed = uint32_t(px[0]) << 8 | uint32_t(px[1]) << 16 | uint32_t(px[2]) << 24;
            pixels[static_cast<size_t>(r * w + c)] = static_cast<int>(packed);
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    message.clear();
    return 0;
}
