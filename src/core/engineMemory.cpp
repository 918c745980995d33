/*
 * Routes engine allocations through the callbacks installed on the root and counts the blocks that
 * are out. engineAlloc, engineRealloc and engineFree keep that count in step, and the two
 * allocating calls log a refusal and set an error before returning null. The default callbacks
 * wrap the C runtime, while the aligned family stores an offset in front of each block, so its
 * blocks must be resized or released by the same family.
 */
#include "core/engineMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "core/CZEL.h"
#include "core/captureLog.h"

namespace {
std::atomic<int64_t> gLiveBlocks{0};
}

int64_t engineLiveBlocks() { return gLiveBlocks.load(); }

void* engineAlloc(uint64_t size, uint64_t alignment, const char* category) {
    CZEL& root = CZEL::instance();
    void* p = root.mallocCallback()(size, alignment, category);
    if (!p) {
        captureTextFlush("malloc returned NULL, size=%d, alignment=%d, category=%s", static_cast<int32_t>(size),
                         static_cast<int32_t>(alignment), category ? category : "(null)");
        // Every refusal is reported, also one the caller gets over (a table that grows later, a
        // step that retries): the host learns that its allocator refused the engine.
        root.setErrorUnjournalled(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    gLiveBlocks.fetch_add(1);
    return p;
}

void engineReleaseFreePages() {
    if (CZEL::instance().freeCallback() == defaultFree) malloc_trim(0);
}

void engineFree(void* p) {
    CZEL& root = CZEL::instance();
    // Null is not counted, matching engineAlloc, which counts successes only, but it still reaches
    // the callback.
    if (p) gLiveBlocks.fetch_sub(1);
    root.freeCallback()(p);
}

void* engineRealloc(void* p, uint64_t size) {
    CZEL& root = CZEL::instance();
    void* q = root.reallocCallback()(p, size);
    if (!q) {
        captureTextFlush("realloc returned NULL\n");
        root.setErrorUnjournalled(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Only a null p makes a new block; a resize swaps one block for another, so the count stays.
    if (!p) gLiveBlocks.fetch_add(1);
    return q;
}

bool engineMallocTest(uint64_t size, uint64_t alignment, const char* label) {
    return CZEL::instance().mallocTestCallback()(size, alignment, label);
}

int64_t scaledMallocTestSize(uint64_t n) {
    const CZEL& root = CZEL::instance();
    // With n = 1000, a factor of 1.5 and 64 extra bytes this gives 1564.
    return static_cast<int64_t>(static_cast<float>(n) * root.mallocTestFactor()) + root.mallocTestExtra();
}

void* defaultMalloc(uint64_t size, uint64_t, const char*) {
    // glibc's blocks are 16-byte aligned, the largest alignment the engine asks for.
    return std::malloc(size ? size : 1);
}

void defaultFree(void* p) { std::free(p); }

void* defaultRealloc(void* p, uint64_t size) {
    if (!p) return std::malloc(size ? size : 1);
    return std::realloc(p, size ? size : 1);
}

bool defaultMallocTest(uint64_t size, uint64_t alignment, const char* category) {
    if (size == 0) return true;
    CZEL& root = CZEL::instance();
    void* p = root.mallocCallback()(size, alignment, category);
    if (!p) {
        captureTextFlush("malloc returned NULL, size=%d, alignment=%d, category=%s", static_cast<int32_t>(size),
                         static_cast<int32_t>(alignment), category ? category : "(null)");
        return false;
    }
    root.freeCallback()(p);
    return true;
}

void* alignedMalloc(uint64_t size, uint64_t alignment, const char*) {
    uint64_t a = alignment < 4 ? 4 : alignment;
    // The cap of 2^28 keeps the offset, at most 2a - 1, within int32_t; the second test stops size
    // + 2a from wrapping.
    if (a > 0x10000000 || size > UINT64_MAX - 2 * a) return nullptr;
    auto* raw = static_cast<uint8_t*>(std::malloc(size + 2 * a));
    if (!raw) return nullptr;
    auto address = reinterpret_cast<uintptr_t>(raw);
    // With a = 16 and address % 16 = 8 the offset is 16 + 8 = 24: p is aligned and has room before
    // it for the stored offset.
    uint64_t offset = a + ((a - address % a) % a);
    uint8_t* p = raw + offset;
    int32_t stored = static_cast<int32_t>(offset);
    std::memcpy(p - 4, &stored, 4);
    return p;
}

void alignedFree(void* p) {
    if (!p) return;
    int32_t offset;
    std::memcpy(&offset, static_cast<uint8_t*>(p) - 4, 4);
    std::free(static_cast<uint8_t*>(p) - offset);
}

void* alignedRealloc(void* p, uint64_t size) {
    if (!p) return alignedMalloc(size, 16, nullptr);
    int32_t offset;
    std::memcpy(&offset, static_cast<uint8_t*>(p) - 4, 4);
    uint8_t* raw = static_cast<uint8_t*>(p) - offset;
    uint64_t usable = malloc_usable_size(raw);
    // The requested size is not stored, so the usable bytes behind the offset bound the copy.
    uint64_t oldBytes = usable > static_cast<uint64_t>(offset) ? usable - offset : 0;
    // 16 covers every alignment the engine requests; the original one is not recorded.
    void* q = alignedMalloc(size, 16, nullptr);
    // On failure the old block stays intact and still belongs to the caller.
    if (!q) return nullptr;
    std::memcpy(q, p, oldBytes < size ? oldBytes : size);
    std::free(raw);
    return q;
}
