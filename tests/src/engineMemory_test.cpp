#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/CZEL.h"
#include "core/engineMemory.h"

TEST(AlignedAllocators, EveryAlignmentFrom1To16IsHonouredAndSafe) {
    for (uint64_t alignment = 1; alignment <= 16; ++alignment) {
        for (uint64_t size : {0ull, 1ull, 3ull, 17ull, 1000ull}) {
            auto* p = static_cast<uint8_t*>(alignedMalloc(size, alignment, nullptr));
            ASSERT_NE(p, nullptr);
            uint64_t effective = alignment < 4 ? 4 : alignment;
            if ((effective & (effective - 1)) == 0) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % effective, 0u) << alignment;
            }
            std::memset(p, 0x5A, size); // ASan catches any write outside the block
            auto* q = static_cast<uint8_t*>(alignedRealloc(p, size + 100));
            ASSERT_NE(q, nullptr);
            for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0x5A);
            std::memset(q, 0x11, size + 100);
            q = static_cast<uint8_t*>(alignedRealloc(q, size / 2));
            ASSERT_NE(q, nullptr);
            for (uint64_t i = 0; i < size / 2; ++i) ASSERT_EQ(q[i], 0x11);
            alignedFree(q);
        }
    }
    alignedFree(nullptr);
    void* fresh = alignedRealloc(nullptr, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 16, 0u);
    alignedFree(fresh);
}

TEST(EngineMemory, DefaultMallocTestOfZeroAllocatesNothing) {
    int64_t live = engineLiveBlocks();
    EXPECT_TRUE(defaultMallocTest(0, 16, "x"));
    EXPECT_TRUE(defaultMallocTest(1000, 16, "x"));
    EXPECT_EQ(engineLiveBlocks(), live);
}

namespace {
void* refuse(uint64_t, uint64_t, const char*) { return nullptr; }
} // namespace

TEST(EngineMemory, RefusingCallbackFailsRequestsAndTests) {
    CZEL& root = CZEL::instance();
    root.SetMallocCallback(refuse);
    EXPECT_EQ(engineAlloc(64, 8, "CObject"), nullptr);
    EXPECT_FALSE(engineMallocTest(64, 16, "MallocTest_Scene_CreateObject"));
    root.SetMallocCallback(nullptr); // back to the default
    void* p = engineAlloc(64, 16, "CObject");
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    engineFree(p);
}

namespace {

// The process's resident memory, kB (VmRSS); -1 where unreadable.
long residentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

void hostFree(void* p) { defaultFree(p); }

// Eight megabytes of written blocks freed below a block that stays: the free space sits inside
// the runtime's heap, where freeing alone does not hand it back. Returns the resident memory
// released by engineReleaseFreePages, kB.
long releasedAfterFreeingBelowALiveBlock() {
    std::vector<void*> blocks;
    for (int i = 0; i < 2048; ++i) {
        void* p = engineAlloc(4000, 16, nullptr);
        if (!p) break;
        std::memset(p, 0x5A, 4000);
        blocks.push_back(p);
    }
    void* pin = engineAlloc(32, 16, nullptr);
    for (void* p : blocks) engineFree(p);
    const long before = residentKb();
    engineReleaseFreePages();
    const long after = residentKb();
    engineFree(pin);
    return before - after;
}

} // namespace

// With the default callbacks the free pages go back to the system; a host's own free callback
// keeps its heap as it is.
TEST(EngineMemory, FreePagesGoBackOnlyWithTheDefaultCallbacks) {
#if ZEL_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine";
#endif
    ASSERT_GT(residentKb(), 0);
    CZEL& root = CZEL::instance();
    root.SetFreeCallback(hostFree);
    EXPECT_LT(releasedAfterFreeingBelowALiveBlock(), 1024);
    root.SetFreeCallback(nullptr);
    EXPECT_GT(releasedAfterFreeingBelowALiveBlock(), 4096);
}
