/*
 * Appends values to one contiguous block. Everything written goes through put, which replaces a
 * full block with a larger copy and frees the old one only once the new one is filled.
 */
#include "core/ByteStream.h"

#include <bit>
#include <cstring>

#include "core/engineMemory.h"

ByteStream::ByteStream(uint32_t firstCapacity) {
    const uint32_t c = firstCapacity ? firstCapacity : 1;
    data_ = static_cast<uint8_t*>(engineAlloc(c, 1, nullptr));
    if (data_)
        capacity_ = c;
    else
        failed_ = true;
}

void ByteStream::release() {
    engineFree(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void ByteStream::f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

void ByteStream::put(const void* p, uint32_t n) {
    if (failed_) return;
    if (capacity_ - size_ < n) {
        // Computed in 64 bits so that doubling cannot wrap. With capacity 4, size 3 and n 10, 8
        // leaves 5 bytes and 16 leaves 13, so 16 is taken.
        uint64_t grown = capacity_ ? uint64_t(capacity_) * 2 : 1;
        while (grown - size_ < n) grown *= 2;
        if (grown > UINT32_MAX) {
            failed_ = true;
            return;
        }
        auto* fresh = static_cast<uint8_t*>(engineAlloc(grown, 1, nullptr));
        if (!fresh) {
            failed_ = true;
            return;
        }
        if (size_) std::memcpy(fresh, data_, size_);
        engineFree(data_);
        data_ = fresh;
        capacity_ = static_cast<uint32_t>(grown);
    }
    std::memcpy(data_ + size_, p, n);
    size_ += n;
}
