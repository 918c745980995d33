// Memory of the re-triangulator's passes, kept warm from one pass to the next.
//
// A pass builds some hundred bytes of records and arrays per output point and frees them all at
// its end; taking fresh pages from the kernel for every pass (a fault per 4 KiB) cost more than
// the pass's own work, often more than Triangle's. Blocks given back are kept, in power-of-two
// sizes and at most kScratchKeptBytes in all, for the next pass of any object on any thread.
// Ownership: a block belongs to its taker until it is given back; kept blocks stay resident.
// Threads: any thread may call; one process-wide mutex guards the kept blocks.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

inline constexpr std::size_t kScratchKeptBytes = std::size_t{64} << 20;

// A block of at least `bytes` bytes, 16-byte aligned; null when the heap is exhausted.
void* takeScratch(std::size_t bytes);
// Gives back a block from takeScratch (null is ignored).
void giveScratch(void* block);
// Bytes kept for later takes now.
std::size_t scratchBytesKept();

// Standard-container allocator over takeScratch/giveScratch.
template <class T>
struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / 2 / sizeof(T)) throw std::bad_alloc();
        void* p = takeScratch(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { giveScratch(p); }
    template <class U>
    bool operator==(const ScratchAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// ScratchAllocator whose value-less construct leaves a trivial element uninitialised, so that
// resize(n) before a block copy does not first fill the new tail. Use it only where every
// element added without a value is written before it is read.
template <class T>
struct ScratchNoFillAllocator : ScratchAllocator<T> {
    ScratchNoFillAllocator() = default;
    template <class U>
    ScratchNoFillAllocator(const ScratchNoFillAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        static_assert(std::is_trivially_default_constructible_v<U>, "only for trivial elements");
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using ScratchBuffer = std::vector<T, ScratchNoFillAllocator<T>>;

// Bump allocation from kept scratch blocks, for many arrays that live until the arena is
// cleared: no bookkeeping per array and no copying as they accumulate (a growing array copies
// everything it holds at every regrowth).
// Ownership: the arena owns its blocks; what take() hands out stays valid until clear() or
// release(). Threads: one thread at a time.
class ScratchArena {
public:
    ScratchArena() = default;
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;
    ~ScratchArena() { release(); }
    // `bytes` bytes, 16-byte aligned; null when the heap is exhausted.
    void* take(std::size_t bytes) {
        bytes = (bytes + 15) & ~std::size_t{15};
        if (bytes <= left_) [[likely]] {
            void* p = at_;
            at_ += bytes;
            left_ -= bytes;
            return p;
        }
        return takeFromNextBlock(bytes);
    }
    // Forgets every array handed out; the blocks are kept for the next takes.
    void clear();
    // Gives every block back.
    void release();

private:
    struct Block {
        char* data;
        std::size_t bytes;
    };
    void* takeFromNextBlock(std::size_t bytes);
    std::vector<Block> blocks_;
    std::size_t current_ = 0; // the block `at_` points into, when there is one
    char* at_ = nullptr;
    std::size_t left_ = 0;
};
