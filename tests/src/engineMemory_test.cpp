#include <gtest/gtest.h>

#include <cstring>

#include "CZEL.h"
#include "engineMemory.h"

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
