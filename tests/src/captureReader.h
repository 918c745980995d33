// Test helper: reads a capture log back into records, following the oversized escape.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct CaptureRecordRead {
    uint16_t type;
    std::vector<uint8_t> payload;
    // Offsets count from the end of the header and are not checked, so the payload must reach at +
    // 4. Copying the bytes allows offsets that are not aligned.
    uint32_t u32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, payload.data() + at, 4);
        return v;
    }
    double f64(size_t at) const {
        double v;
        std::memcpy(&v, payload.data() + at, 8);
        return v;
    }
    // Stops at the first NUL, which the payload must contain.
    std::string text() const { return std::string(reinterpret_cast<const char*>(payload.data())); }
};

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// False when the framing is broken (a record runs past the end).
inline bool parseCapture(const std::vector<uint8_t>& bytes, std::vector<CaptureRecordRead>& out) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return false;
        uint16_t size, type;
        std::memcpy(&size, &bytes[at], 2);
        std::memcpy(&type, &bytes[at + 2], 2);
        at += 4;
        uint32_t payload;
        if (size == 0) {
            if (bytes.size() - at < 4) return false;
            std::memcpy(&payload, &bytes[at], 4);
            at += 4;
        } else {
            if (size < 4) return false;
            payload = size - 4u;
        }
        // Comparing with the remainder cannot wrap, because at never exceeds the size here.
        if (bytes.size() - at < payload) return false;
        out.push_back({type, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + payload)});
        at += payload;
    }
    return true;
}
