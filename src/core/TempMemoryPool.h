// First-fit pool of short-lived workspaces for one scene's step: blocks are cut from the buffer
// the step hands to reset(), and once it is exhausted from overflow blocks of the engine
// allocator that live until the next reset.
// The buffer's free stretches are kept in address order ahead of the overflow blocks' ones, so
// first fit is lowest-address fit: with several solver threads taking and returning blocks out
// of order, a stretch released low in the buffer is reused before the untouched tail. Appending
// released stretches instead let the blocks creep up through the buffer step after step, until
// the whole buffer was resident (docs/step.md).
//
// Ownership: the pool never owns the step's buffer; it owns the overflow blocks and frees them at
// the next reset (not in the destructor: the scene's end-of-step reset has returned them). A block
// handed out stays valid until the next reset.
// Threads: get, release and check may run on every solver thread at once (one lock guards the
// lists); reset runs on the stepping thread only, between parallel phases.
// Sizes are 64-bit: a request that cannot be a block (above 2^31 - 16 bytes) is refused with
// error 2 instead of wrapping into a small block.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "CriticalSection.h"

class TempMemoryPool {
public:
    struct Entry {
        uint8_t* ptr; // first byte
        int64_t size; // bytes; free entries may be 0 until a neighbouring release absorbs them
    };
    // Largest block: 2^31 - 1 rounded down to the 16-byte granule.
    static constexpr int64_t kMaxBlock = 0x7FFFFFF0;

    TempMemoryPool() = default;
    ~TempMemoryPool();
    TempMemoryPool(const TempMemoryPool&) = delete;
    TempMemoryPool& operator=(const TempMemoryPool&) = delete;

    // The figure the pool lowers when the buffer runs short (the scene's applied limit); may be
    // null (tests).
    void setAppliedLimit(int32_t* appliedLimit) { appliedLimit_ = appliedLimit; }

    // Forgets every block, frees the overflow blocks; buffer (may be null) becomes the single free
    // entry. Takes no lock.
    void reset(void* buffer, int64_t size);
    // A 16-byte aligned block of at least size bytes (rounded up to 16), or null (error 2) when
    // even an overflow block cannot be had.
    void* get(uint64_t size);
    // Null and pointers not handed out are ignored.
    void release(void* block);
    // Keeps the first size bytes (rounded up to 16) of a block handed out and frees the rest, so
    // that the next block may start right after them. A size not below the block's, null and
    // pointers not handed out are ignored.
    void shrink(void* block, uint64_t size);
    // Diagnostic: adjacency of free-list neighbours, free-space and total accounting against
    // expectedTotal, raised as engine assertions. Changes nothing.
    void check(int64_t expectedTotal);

    void* base() const { return base_; }
    int64_t freeSpace() const { return freeSpace_; }
    // Snapshot sizes for tests and the check (not synchronised with get/release).
    uint32_t freeEntryCount() const { return freeList_.size(); }
    uint32_t usedEntryCount() const { return usedList_.size(); }
    uint32_t overflowCount() const { return overflowList_.size(); }
    const Array<Entry>& freeList() const { return freeList_; }
    // Most bytes ever out at once (buffer and overflow blocks), for benchmarks and diagnostics.
    int64_t highWater() const { return highWater_; }

private:
    void countOut(int64_t bytes); // under lock_
    // Whether p lies in the buffer (its end included: an exact fit leaves an empty entry there).
    bool inBuffer(const uint8_t* p) const;
    // Where a free stretch starting at p goes in the free list to keep its order. Under lock_.
    uint32_t freeListPosition(const uint8_t* p) const;
    // Index of the block handed out at p in usedList_, or usedList_.size() when none. Under lock_.
    uint32_t usedIndexOf(const uint8_t* p) const;

    CriticalSection lock_;         // guards the three lists and freeSpace_ in get/release/check
    uint8_t* base_ = nullptr;      // buffer of the last reset; null after the end-of-step reset
    uint8_t* bufferEnd_ = nullptr; // one past the buffer's last byte
    Array<Entry> freeList_;        // free stretches: the buffer's in address order, then overflow ones
    Array<Entry> usedList_;        // blocks out, in hand-out order
    Array<Entry> overflowList_;    // engine blocks taken since the last reset
    int64_t freeSpace_ = 0;        // reset size minus bytes out (overflow never added)
    int64_t bytesOut_ = 0;         // blocks handed out and not released, bytes
    int64_t highWater_ = 0;        // largest bytesOut_ seen
    int32_t* appliedLimit_ = nullptr;
};
