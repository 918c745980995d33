// An owning array of plain records for the tools, grown through the tool's own allocation hooks
// (so that tests can make the n-th allocation fail and check that nothing leaks), which reports a
// failed growth with the tools' text "ERROR: <function>(): realloc(<old block>, <bytes>) failed".
//
// Hooks is a type with static void* reallocate(void* block, size_t bytes), which behaves like
// realloc (the old block stays valid when it fails), and static void release(void* block).
// Ownership: the array owns its block; release() or the destructor frees it. Pointers into it
// stay valid until the next reserve() that grows it or release().
// Threads: one thread at a time.
#pragma once

#include "ToolMessage.h"

#include <cstddef>
#include <type_traits>

template <class T, class Hooks>
class ToolArray {
    static_assert(std::is_trivially_copyable_v<T>, "records move with their bytes when the block grows");

public:
    ToolArray() = default;
    ~ToolArray() { release(); }
    ToolArray(const ToolArray&) = delete;
    ToolArray& operator=(const ToolArray&) = delete;

    // Makes room for n records: a block holding fewer grows to exactly n, keeping the records.
    // On failure the text goes to message (and its log) under the function's name and the array
    // stays as it was.
    bool reserve(size_t n, const char* function, ToolMessage& message) {
        if (n <= capacity_) return true;
        const size_t bytes = sizeof(T) * n;
        void* grown = Hooks::reallocate(data_, bytes);
        if (!grown) {
            message.say("ERROR: %s(): realloc(%p, %lu) failed", function, static_cast<void*>(data_),
                        static_cast<unsigned long>(bytes));
            return false;
        }
        data_ = static_cast<T*>(grown);
        capacity_ = n;
        return true;
    }
    // Appends a record; reserve() must have made room for it.
    void push(const T& value) { data_[size_++] = value; }
    // Frees the block; size and capacity become 0.
    void release() {
        Hooks::release(data_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
