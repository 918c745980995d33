// Byte-level helpers of the object byte forms: a bounded writer into a caller's buffer (plain
// little-endian or the swapped form) and a bounds-checked little-endian reader.
//
// Ownership: both work on memory their caller owns and keep no pointer past its lifetime.
// Threads: one thread per instance.
// 64-bit values travel as their low 32-bit half followed by the high half; in the swapped form
// every 16- and 32-bit unit is byte-reversed in place. Doubles travel as their bit pattern.
// Everything assumes a little-endian host: hostIsLittleEndian() lets callers assert it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "zel.h"

inline bool hostIsLittleEndian() {
    const uint32_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Writes whole fields only: a field that does not fit into what is left is skipped and marks
// the writer overflowed (later, smaller fields may still fit; the caller discards the result).
class SerialWriter {
public:
    SerialWriter(void* buffer, int32_t size, bool swap)
        : out_(static_cast<uint8_t*>(buffer)), size_(size > 0 && buffer ? uint32_t(size) : 0u), swap_(swap) {}

    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) {
        if (swap_) v = static_cast<uint16_t>((v >> 8) | (v << 8));
        put(&v, 2);
    }
    void u32(uint32_t v) {
        if (swap_) v = __builtin_bswap32(v);
        put(&v, 4);
    }
    void u64(uint64_t v) {
        if (!fits(8)) return;
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void vec(const Vec3& v) {
        f64(v.x);
        f64(v.y);
        f64(v.z);
    }

    uint32_t written() const { return pos_; }
    bool overflowed() const { return overflowed_; }

private:
    bool fits(uint32_t n) {
        if (size_ - pos_ >= n) return true;
        overflowed_ = true;
        return false;
    }
    void put(const void* p, uint32_t n) {
        if (!fits(n)) return;
        std::memcpy(out_ + pos_, p, n);
        pos_ += n;
    }

    uint8_t* out_;
    uint32_t size_; // bytes available
    uint32_t pos_ = 0;
    bool swap_;
    bool overflowed_ = false;
};

// Little-endian reads that never pass the end: a read past it yields 0 and clears ok().
class SerialReader {
public:
    SerialReader(const void* data, uint64_t size) : in_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    uint8_t u8() { return get<uint8_t>(); }
    uint16_t u16() { return get<uint16_t>(); }
    uint32_t u32() { return get<uint32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }
    double f64() { return std::bit_cast<double>(u64()); }
    Vec3 vec() {
        const double x = f64(), y = f64(), z = f64();
        return Vec3(x, y, z);
    }
    void skip(uint64_t n) {
        if (size_ - pos_ < n) {
            ok_ = false;
            pos_ = size_;
            return;
        }
        pos_ += n;
    }

    uint64_t position() const { return pos_; }
    uint64_t remaining() const { return size_ - pos_; }
    bool ok() const { return ok_; }

private:
    template <class T>
    T get() {
        T v = 0;
        if (size_ - pos_ < sizeof(T)) {
            ok_ = false;
            pos_ = size_;
            return v;
        }
        std::memcpy(&v, in_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }

    const uint8_t* in_;
    uint64_t size_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};
