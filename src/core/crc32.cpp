/*
 * Folds bytes into a caller-held CRC register, so crc32Init followed by crc32Update over
 * consecutive chunks equals one pass over the joined data.
 */
#include "core/crc32.h"

namespace {

struct Crc32Table {
    uint32_t entry[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // 0xEDB88320 is the polynomial bit-reversed, hence right shifts: 128 shifts down to 1,
            // then the eighth step yields 0xEDB88320.
            for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entry[i] = c;
        }
    }
};

const Crc32Table& table() {
    static const Crc32Table t;
    return t;
}

} // namespace

void crc32Init(uint32_t* crc) {
    table();
    *crc = 0xFFFFFFFFu;
}

void crc32Update(uint32_t* crc, const void* bytes, size_t length) {
    const Crc32Table& t = table();
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t c = *crc;
    for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ t.entry[(c ^ p[i]) & 0xFF];
    *crc = c;
}
