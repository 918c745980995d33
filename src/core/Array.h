// The engine's growable array of plain elements and its inline-buffer variant.
//
// Ownership: the array owns its storage (engine allocator, no category label, alignment 8, or 4
// for 4-byte elements) and frees it in clearAndFree()/release() or its destructor.
// Threads: one thread at a time.
// Growth doubles from a first capacity of 1; a failed growth leaves the array unchanged and
// reports false, so callers can turn it into error 2. T must be trivially copyable: elements
// move with memcpy.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/engineMemory.h"

template <class T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>, "Array holds plain elements");

public:
    Array() = default;
    ~Array() { clearAndFree(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    T* begin() { return end_ - count_; }
    T* end() { return end_; }
    const T* begin() const { return end_ - count_; }
    const T* end() const { return end_; }
    uint32_t size() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    T& operator[](uint32_t i) { return begin()[i]; }
    const T& operator[](uint32_t i) const { return begin()[i]; }
    T& back() { return end_[-1]; }

    bool pushBack(const T& value) {
        if (count_ == capacity_ && !moveTo(capacity_ ? capacity_ * 2 : 1)) return false;
        *end_ = value;
        ++end_;
        ++count_;
        return true;
    }
    void popBack() {
        if (count_ > 0) {
            --end_;
            --count_;
        }
    }
    void clear() {
        end_ = begin();
        count_ = 0;
    }
    void clearAndFree() {
        if (end_) engineFree(begin());
        end_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }
    // Exactly n elements of storage when n >= size() and n != capacity(); n == 0 frees it.
    bool reserveExact(uint32_t n) {
        if (n < count_ || n == capacity_) return n >= count_;
        if (n == 0) {
            clearAndFree();
            return true;
        }
        return moveTo(n);
    }
    // Grows (by doubling) until at least n elements fit.
    bool reserve(uint32_t n) {
        uint32_t c = capacity_ ? capacity_ : 1;
        while (c < n) c *= 2;
        return c == capacity_ || moveTo(c);
    }
    // Exactly n elements, for a caller that writes each element before it reads it (elements
    // added hold whatever the storage held). Storage grows to n when it is smaller; false, the
    // array unchanged, when that growth is refused.
    bool resizeUninitialized(uint32_t n) {
        if (n > capacity_ && !moveTo(n)) return false;
        end_ = begin() + n;
        count_ = n;
        return true;
    }
    // Stable compaction dropping the elements for which pred holds; storage stays.
    template <class Pred>
    void removeIf(Pred pred) {
        T* out = begin();
        for (T* p = begin(); p != end_; ++p)
            if (!pred(*p)) *out++ = *p;
        count_ = static_cast<uint32_t>(out - begin());
        end_ = out;
    }
    // Inserts value before element i (i == size() appends), keeping the order of the rest.
    bool insertAt(uint32_t i, const T& value) {
        if (count_ == capacity_ && !moveTo(capacity_ ? capacity_ * 2 : 1)) return false;
        T* p = begin() + i;
        std::memmove(p + 1, p, (count_ - i) * sizeof(T));
        *p = value;
        ++end_;
        ++count_;
        return true;
    }
    // Removes element i keeping the order of the rest.
    void eraseAt(uint32_t i) {
        T* p = begin() + i;
        std::memmove(p, p + 1, (count_ - i - 1) * sizeof(T));
        --end_;
        --count_;
    }

private:
    bool moveTo(uint32_t newCapacity) {
        T* storage = static_cast<T*>(engineAlloc(uint64_t(newCapacity) * sizeof(T), sizeof(T) == 4 ? 4 : 8, nullptr));
        if (!storage) return false;
        if (count_) std::memcpy(storage, begin(), count_ * sizeof(T));
        if (end_) engineFree(begin());
        end_ = storage + count_;
        capacity_ = newCapacity;
        return true;
    }

    T* end_ = nullptr;      // just past the last element; null while no storage exists
    uint32_t count_ = 0;    // elements; the first is at end_ - count_
    uint32_t capacity_ = 0; // elements the storage holds
};

// Scratch list of one operation: starts in NBytes of inline storage and moves to the engine
// allocator only when it outgrows it.
template <class T, uint32_t NBytes>
class InlineArray {
    static_assert(std::is_trivially_copyable_v<T>, "InlineArray holds plain elements");
    static_assert(NBytes >= sizeof(T));

public:
    InlineArray() : end_(inlineStorage()), count_(0), capacity_(NBytes / sizeof(T)) {}
    ~InlineArray() { release(); }
    InlineArray(const InlineArray&) = delete;
    InlineArray& operator=(const InlineArray&) = delete;

    T* begin() { return end_ - count_; }
    T* end() { return end_; }
    const T* begin() const { return end_ - count_; }
    const T* end() const { return end_; }
    uint32_t size() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    T& operator[](uint32_t i) { return begin()[i]; }
    bool usesInlineStorage() { return begin() == inlineStorage(); }

    bool pushBack(const T& value) {
        if (count_ == capacity_) {
            T* storage = static_cast<T*>(engineAlloc(uint64_t(capacity_) * 2 * sizeof(T), 8, nullptr));
            if (!storage) return false;
            std::memcpy(storage, begin(), count_ * sizeof(T));
            if (begin() != inlineStorage()) engineFree(begin());
            end_ = storage + count_;
            capacity_ *= 2;
        }
        *end_++ = value;
        ++count_;
        return true;
    }
    void popBack() {
        --end_;
        --count_;
    }
    void clear() {
        end_ = begin();
        count_ = 0;
    }
    void release() {
        if (begin() != inlineStorage()) engineFree(begin());
        end_ = inlineStorage();
        count_ = 0;
        capacity_ = NBytes / sizeof(T);
    }

private:
    T* inlineStorage() { return reinterpret_cast<T*>(buffer_); }

    alignas(16) unsigned char buffer_[NBytes];
    T* end_;
    uint32_t count_;
    uint32_t capacity_;
};
