/*
 * Serves a step's short-lived blocks by first fit from a list of free stretches. A hand-out moves
 * bytes from the free list to the used list, release and shrink move them back, and the two byte
 * counters follow each move under the lock. When no stretch fits, get adds an engine block to the
 * overflow and free lists and searches again, so overflow memory is cut and merged by the same
 * code as the buffer. reset drops all three lists, which ends the life of the blocks handed out
 * before it.
 */
#include "core/TempMemoryPool.h"

#include <algorithm>

#include "core/CZEL.h"
#include "core/assertion.h"

TempMemoryPool::~TempMemoryPool() {
    // Overflow blocks still listed belong to a step that never reached its end-of-step reset
    // (a scene destroyed mid-step); returning them here loses nothing and leaks nothing.
    for (const Entry& e : overflowList_) engineFree(e.ptr);
}

void TempMemoryPool::reset(void* buffer, int64_t size) {
    for (const Entry& e : overflowList_) engineFree(e.ptr);
    overflowList_.clear();
    usedList_.clear();
    freeList_.clear();
    base_ = static_cast<uint8_t*>(buffer);
    bufferEnd_ = buffer ? base_ + size : nullptr;
    if (buffer) freeList_.pushBack(Entry{base_, size});
    freeSpace_ = size;
    // highWater_ is left alone, so it spans all the steps of the pool's life while bytesOut_
    // starts again from zero.
    bytesOut_ = 0;
}

void TempMemoryPool::countOut(int64_t bytes) {
    bytesOut_ += bytes;
    if (bytesOut_ > highWater_) highWater_ = bytesOut_;
}

void* TempMemoryPool::get(uint64_t size) {
    // Tested before the rounding below, which would wrap for a huge size: 2^64 - 1 plus 15 gives
    // 14, and masking makes that a request of 0.
    if (size > uint64_t(kMaxBlock)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Rounds up to the granule: 1 becomes 16, 17 becomes 32.
    const int64_t request = int64_t((size + 15) & ~uint64_t(15));
    CriticalSectionLock guard(lock_);
    // Runs at most twice: a failed first search appends a stretch of at least request bytes, which
    // the second one finds.
    for (;;) {
        Entry* entries = freeList_.begin();
        for (uint32_t i = 0; i < freeList_.size(); ++i) {
            Entry& e = entries[i];
            if (e.size < request) continue;
            if (e.size < 4) {
                // Only a zero request reaches an entry this small.
                const Entry taken = e;
                freeList_.eraseAt(i);
                freeSpace_ -= taken.size;
                if (!usedList_.pushBack(taken)) {
                    freeList_.pushBack(taken);
                    freeSpace_ += taken.size;
                    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                    return nullptr;
                }
                countOut(taken.size);
                return taken.ptr;
            }
            uint8_t* block = e.ptr;
            // Recorded as used before the free entry is touched, so a failed push needs no
            // undoing.
            if (!usedList_.pushBack(Entry{block, request})) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                return nullptr;
            }
            // An exact fit leaves an entry of size 0 just past the block. When the block is
            // released, that entry is its following neighbour and grows back over it.
            e.ptr += request;
            e.size -= request;
            // Blocks cut from overflow memory are subtracted too, though that memory was never
            // added, so the figure can go negative: a full buffer followed by a 112-byte block
            // gives -112.
            freeSpace_ -= request;
            countOut(request);
            return block;
        }
        // Zero stays put until someone outside the pool raises the figure again, because release
        // only ever lowers it.
        if (appliedLimit_) *appliedLimit_ = 0;
        // Small requests share an overflow block: one of 48 bytes leaves a 976-byte stretch for
        // the next.
        const int64_t overflowSize = request > 1024 ? request : 1024;
        void* ptr = engineAlloc(uint64_t(overflowSize), 16, nullptr);
        // Room in both lists is reserved first, so that the block cannot end up in one list and
        // not in the other.
        if (!ptr || !overflowList_.reserve(overflowList_.size() + 1) || !freeList_.reserve(freeList_.size() + 1)) {
            ZEL_ASSERT(ptr, "Failed to get more temp memory");
            engineFree(ptr);
            if (appliedLimit_) *appliedLimit_ = 0;
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return nullptr;
        }
        overflowList_.pushBack(Entry{static_cast<uint8_t*>(ptr), overflowSize});
        freeList_.pushBack(Entry{static_cast<uint8_t*>(ptr), overflowSize});
    }
}

bool TempMemoryPool::inBuffer(const uint8_t* p) const { return base_ && p >= base_ && p <= bufferEnd_; }

uint32_t TempMemoryPool::usedIndexOf(const uint8_t* p) const {
    uint32_t i = 0;
    while (i < usedList_.size() && usedList_[i].ptr != p) ++i;
    return i;
}

uint32_t TempMemoryPool::freeListPosition(const uint8_t* p) const {
    if (!inBuffer(p)) return freeList_.size(); // overflow stretches go last, in release order
    uint32_t i = 0;
    while (i < freeList_.size() && inBuffer(freeList_[i].ptr) && freeList_[i].ptr < p) ++i;
    // With buffer stretches at offsets 0 and 256 and an overflow one behind them, a stretch at
    // offset 128 gets index 1.
    return i;
}

void TempMemoryPool::release(void* block) {
    if (!block) return;
    CriticalSectionLock guard(lock_);
    uint8_t* p = static_cast<uint8_t*>(block);
    const uint32_t usedIndex = usedIndexOf(p);
    if (usedIndex == usedList_.size()) return;
    const int64_t size = usedList_[usedIndex].size;
    usedList_.eraseAt(usedIndex);
    freeSpace_ += size;
    bytesOut_ -= size;

    int32_t before = -1, after = -1;
    uint64_t largest = 0;
    for (uint32_t i = 0; i < freeList_.size(); ++i) {
        const Entry& e = freeList_[i];
        if (uint64_t(e.size) > largest) largest = uint64_t(e.size);
        if (e.ptr + e.size == p)
            before = int32_t(i);
        else if (e.ptr == p + size)
            after = int32_t(i);
    }
    // The largest free stretch before this merge: the host reads it as the headroom it had.
    if (appliedLimit_ && uint64_t(uint32_t(*appliedLimit_)) > largest) *appliedLimit_ = int32_t(largest);

    if (before >= 0 && after >= 0) {
        // With offsets 0-63 and 128-255 free, releasing 64-127 leaves the single stretch 0-255.
        // The sizes are added before the erase, which may change the indices.
        freeList_[uint32_t(before)].size += size + freeList_[uint32_t(after)].size;
        freeList_.eraseAt(uint32_t(after));
    } else if (before >= 0) {
        freeList_[uint32_t(before)].size += size;
    } else if (after >= 0) {
        // Only the start moves down, and no free stretch lies between p and the old start, so the
        // address order holds.
        freeList_[uint32_t(after)].ptr = p;
        freeList_[uint32_t(after)].size += size;
    } else if (!freeList_.insertAt(freeListPosition(p), Entry{p, size})) {
        // The stretch is lost for this step only; the next reset forgets it anyway.
        freeSpace_ -= size;
    }
}

void TempMemoryPool::shrink(void* block, uint64_t size) {
    if (!block) return;
    // Clamped before rounding so that the addition cannot wrap. Shrinking a 256-byte block to 100
    // keeps 112 and frees 144.
    const int64_t kept = int64_t((std::min<uint64_t>(size, uint64_t(kMaxBlock)) + 15) & ~uint64_t(15));
    CriticalSectionLock guard(lock_);
    uint8_t* p = static_cast<uint8_t*>(block);
    const uint32_t usedIndex = usedIndexOf(p);
    if (usedIndex == usedList_.size() || kept >= usedList_[usedIndex].size) return;
    uint8_t* tail = p + kept;
    const int64_t tailSize = usedList_[usedIndex].size - kept;
    // The free stretch that follows the block, if any, takes the tail in; nothing free can end
    // at the tail, the kept bytes lie there.
    uint32_t after = 0;
    while (after < freeList_.size() && freeList_[after].ptr != tail + tailSize) ++after;
    if (after < freeList_.size()) {
        freeList_[after].ptr = tail;
        freeList_[after].size += tailSize;
    } else if (!freeList_.insertAt(freeListPosition(tail), Entry{tail, tailSize})) {
        // The used entry and the counters change only after this point, so they still describe the
        // whole block.
        return; // the block keeps its size
    }
    usedList_[usedIndex].size = kept;
    freeSpace_ += tailSize;
    bytesOut_ -= tailSize;
}

void TempMemoryPool::check(int64_t expectedTotal) {
    CriticalSectionLock guard(lock_);
    int64_t freeBytes = 0;
    const Entry* it = freeList_.begin();
    for (uint32_t i = 0; i < freeList_.size(); ++i, ++it) {
        if (i > 0) ZEL_ASSERT(it->ptr != (it - 1)->ptr + (it - 1)->size, "free allocs shouldn't be adjacent");
        freeBytes += it->size;
    }
    ZEL_ASSERT(freeBytes == freeSpace_);
    int64_t usedBytes = 0;
    for (const Entry& e : usedList_) usedBytes += e.size;
    ZEL_ASSERT(usedBytes + freeBytes == expectedTotal);
}
