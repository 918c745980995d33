// Kept pass memory. See scratchMemory.h.
#include "scratchMemory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

// Every block starts with this header; the caller's memory follows it.
struct BlockHeader {
    std::size_t sizeClass; // log2 of the block's size with header; 0: a small block, never kept
    BlockHeader* next;     // next kept block of the same size (while kept)
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps malloc's 16-byte alignment");

// Blocks below this size (header included) go straight to malloc: its own bins serve them well,
// and the mutex would cost more than they do.
constexpr std::size_t kSmallestClass = 12; // 4 KiB
constexpr std::size_t kClasses = 64;

std::mutex gMutex;                 // guards gKept and gKeptBytes
BlockHeader* gKept[kClasses] = {}; // kept blocks by size class
std::size_t gKeptBytes = 0;

std::size_t classOf(std::size_t bytes) {
    std::size_t c = kSmallestClass;
    while (c + 1 < kClasses && (std::size_t{1} << c) < bytes) ++c;
    return c;
}

} // namespace

void* takeScratch(std::size_t bytes) {
    if (bytes > (std::size_t{1} << (kClasses - 2)) - sizeof(BlockHeader)) return nullptr;
    const std::size_t total = bytes + sizeof(BlockHeader);
    BlockHeader* h = nullptr;
    if (total < (std::size_t{1} << kSmallestClass)) {
        h = static_cast<BlockHeader*>(std::malloc(total));
        if (h == nullptr) return nullptr;
        h->sizeClass = 0;
        return h + 1;
    }
    const std::size_t c = classOf(total);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        h = gKept[c];
        if (h != nullptr) {
            gKept[c] = h->next;
            gKeptBytes -= std::size_t{1} << c;
        }
    }
    if (h == nullptr) {
        h = static_cast<BlockHeader*>(std::malloc(std::size_t{1} << c));
        if (h == nullptr) return nullptr;
        h->sizeClass = c;
    }
    return h + 1;
}

void giveScratch(void* block) {
    if (block == nullptr) return;
    BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
    if (h->sizeClass != 0) {
        const std::size_t size = std::size_t{1} << h->sizeClass;
        std::lock_guard<std::mutex> lock(gMutex);
        if (gKeptBytes + size <= kScratchKeptBytes) {
            h->next = gKept[h->sizeClass];
            gKept[h->sizeClass] = h;
            gKeptBytes += size;
            return;
        }
    }
    std::free(h);
}

std::size_t scratchBytesKept() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gKeptBytes;
}

namespace {

// A block and its header take a whole power-of-two size class.
constexpr std::size_t kArenaBlockBytes = (std::size_t{1} << 18) - sizeof(BlockHeader);

} // namespace

void* ScratchArena::takeFromNextBlock(std::size_t bytes) {
    // Blocks kept from before come first; one too small for this array stays unused until clear().
    std::size_t next = at_ == nullptr ? 0 : current_ + 1;
    while (next < blocks_.size() && blocks_[next].bytes < bytes) ++next;
    if (next == blocks_.size()) {
        blocks_.reserve(blocks_.size() + 1); // before the take: a failing push_back would lose the block
        const std::size_t size = bytes > kArenaBlockBytes ? bytes : kArenaBlockBytes;
        void* block = takeScratch(size);
        if (block == nullptr) return nullptr;
        blocks_.push_back(Block{static_cast<char*>(block), size});
    }
    current_ = next;
    at_ = blocks_[next].data + bytes;
    left_ = blocks_[next].bytes - bytes;
    return blocks_[next].data;
}

void ScratchArena::clear() {
    current_ = 0;
    at_ = blocks_.empty() ? nullptr : blocks_[0].data;
    left_ = blocks_.empty() ? 0 : blocks_[0].bytes;
}

void ScratchArena::release() {
    for (const Block& b : blocks_) giveScratch(b.data);
    blocks_.clear();
    current_ = 0;
    at_ = nullptr;
    left_ = 0;
}
