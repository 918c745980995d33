// A growable little-endian byte array: the writer of an object's compressed state.
//
// Ownership: owns its storage (engine allocator, 1-byte alignment, no label) until release()
// or destruction. Threads: one thread at a time.
// Growth doubles the capacity; a failed growth marks the stream failed, drops that value and
// every later one, and keeps what was written (the caller discards a failed stream).
#pragma once

#include <cstdint>

#include "zel.h"

class ByteStream {
public:
    // Storage of firstCapacity bytes up front (at least 1); failed() tells whether it was had.
    explicit ByteStream(uint32_t firstCapacity);
    ~ByteStream() { release(); }
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    // Low 32-bit half first, then the high half (little-endian as a whole on this host).
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void f64(double v);
    void vec(const Vec3& v) {
        f64(v.x);
        f64(v.y);
        f64(v.z);
    }

    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    bool failed() const { return failed_; }
    void release();

private:
    void put(const void* p, uint32_t n);

    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    bool failed_ = false;
};
