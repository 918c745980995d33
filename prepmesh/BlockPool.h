// Block pool of plain records: records are handed out zero-filled from blocks of 1024, given
// back to a free list (when the pool keeps one) and freed only when the whole pool is released.
//
// Ownership: the pool owns its blocks; a record stays valid until release(). The caller turns a
// null result into its own failure text (blockBytes() is the size of the block that failed).
// Threads: one owner at a time.
#pragma once

#include "clipAlloc.h"

#include <cstring>
#include <type_traits>

template <class T, bool kFreeList>
class BlockPool {
    static_assert(std::is_trivially_copyable_v<T>, "pool records are plain structures");
    static_assert(sizeof(T) >= sizeof(void*), "a free record holds the free-list link");

public:
    static constexpr int kBlockRecords = 1024;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;
    ~BlockPool() { release(); }

    // A zero-filled record, or null when a new block cannot be allocated.
    T* get() {
        if (kFreeList && freeList_) {
            T* r = freeList_;
            std::memcpy(&freeList_, r, sizeof(T*));
            std::memset(static_cast<void*>(r), 0, sizeof(T));
            return r;
        }
        if (!last_ || used_ == kBlockRecords) {
            Block* b = static_cast<Block*>(clipCalloc(sizeof(Block)));
            if (!b) return nullptr;
            if (last_)
                last_->next = b;
            else
                first_ = b;
            last_ = b;
            used_ = 0;
        }
        return &last_->records[used_++]; // blocks come zero-filled
    }

    // Gives a record back; it is handed out again before any new block space.
    void put(T* r) {
        static_assert(kFreeList, "this pool has no free list");
        std::memcpy(r, &freeList_, sizeof(T*));
        freeList_ = r;
    }

    void release() {
        Block* b = first_;
        while (b) {
            Block* n = b->next;
            clipFree(b);
            b = n;
        }
        first_ = last_ = nullptr;
        freeList_ = nullptr;
        used_ = 0;
    }

    int blockCount() const {
        int n = 0;
        for (Block* b = first_; b; b = b->next) ++n;
        return n;
    }

    static constexpr unsigned long blockBytes() { return sizeof(Block); }

private:
    struct Block {
        Block* next;
        T records[kBlockRecords];
    };
    Block* first_ = nullptr;
    Block* last_ = nullptr;
    T* freeList_ = nullptr;
    int used_ = 0; // records handed out of the last block, 0..1024
};
