#include "core/TempMemoryPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/CZEL.h"
#include "core/engineMemory.h"

namespace {

struct PoolTest : testing::Test {
    alignas(16) uint8_t buffer[4096];
    int32_t applied = 4096;
    TempMemoryPool pool;
    PoolTest() {
        pool.setAppliedLimit(&applied);
        pool.reset(buffer, sizeof buffer);
    }
    ~PoolTest() override { pool.reset(nullptr, 0); }
};

TEST_F(PoolTest, RequestsRoundUpTo16AndZeroTakesNothing) {
    uint8_t* a = static_cast<uint8_t*>(pool.get(1));
    EXPECT_EQ(a, buffer);
    EXPECT_EQ(pool.freeSpace(), 4096 - 16);
    uint8_t* b = static_cast<uint8_t*>(pool.get(0));
    EXPECT_EQ(b, buffer + 16);
    EXPECT_EQ(pool.freeSpace(), 4096 - 16);
    EXPECT_EQ(pool.usedEntryCount(), 2u);
    EXPECT_EQ(pool.freeEntryCount(), 1u);
}

TEST_F(PoolTest, HighWaterKeepsTheMostBytesOutAtOnce) {
    void* a = pool.get(100); // 112 bytes
    void* b = pool.get(200); // 208
    pool.release(a);
    void* c = pool.get(50); // 64: 272 out, below the 320 before
    EXPECT_EQ(pool.highWater(), 320);
    void* d = pool.get(5000); // an overflow block counts too
    EXPECT_EQ(pool.highWater(), 272 + 5008);
    pool.release(b);
    pool.release(c);
    pool.release(d);
    EXPECT_EQ(pool.highWater(), 272 + 5008);
}

TEST_F(PoolTest, ExactFitLeavesEmptyEntryThatReleaseRestores) {
    void* a = pool.get(4096);
    EXPECT_EQ(a, buffer);
    ASSERT_EQ(pool.freeEntryCount(), 1u);
    EXPECT_EQ(pool.freeList()[0].size, 0);
    pool.release(a);
    ASSERT_EQ(pool.freeEntryCount(), 1u);
    EXPECT_EQ(pool.freeList()[0].ptr, buffer);
    EXPECT_EQ(pool.freeList()[0].size, 4096);
    pool.check(4096);
}

TEST_F(PoolTest, ReleasesMergeWithBothNeighbours) {
    void* a = pool.get(100);
    void* b = pool.get(200);
    void* c = pool.get(300);
    pool.release(a);
    pool.release(c);
    EXPECT_EQ(pool.freeEntryCount(), 2u);
    pool.release(b);
    ASSERT_EQ(pool.freeEntryCount(), 1u);
    EXPECT_EQ(pool.freeList()[0].ptr, buffer);
    EXPECT_EQ(pool.freeList()[0].size, 4096);
    EXPECT_EQ(pool.freeSpace(), 4096);
}

// Blocks taken and returned out of order (as several solver threads do) reuse the lowest free
// stretch that fits instead of cutting into the untouched tail, so the touched part of the
// buffer stays near the most bytes out at once.
TEST_F(PoolTest, FirstFitTakesTheLowestFreeStretch) {
    void* a = pool.get(256);
    void* b = pool.get(256);
    void* c = pool.get(256);
    pool.release(a);
    pool.release(c); // merges with the tail
    EXPECT_EQ(pool.get(128), buffer);
    EXPECT_EQ(pool.get(128), buffer + 128);
    pool.release(b);
    // Interleaved rounds of two workers never reach past twice their largest pair of blocks.
    uint8_t* highest = buffer;
    for (int round = 0; round < 64; ++round) {
        auto* x = static_cast<uint8_t*>(pool.get(96 + 16 * (round % 5)));
        auto* y = static_cast<uint8_t*>(pool.get(160 - 16 * (round % 3)));
        pool.release(x);
        auto* z = static_cast<uint8_t*>(pool.get(112));
        pool.release(y);
        highest = std::max({highest, x + 160, y + 160, z + 112});
        pool.release(z);
    }
    EXPECT_LE(highest - buffer, 256 + 2 * 320);
    for (uint32_t i = 1; i < pool.freeEntryCount(); ++i) EXPECT_LT(pool.freeList()[i - 1].ptr, pool.freeList()[i].ptr);
}

TEST_F(PoolTest, NullAndForeignReleasesChangeNothing) {
    void* a = pool.get(64);
    int dummy = 0;
    pool.release(nullptr);
    pool.release(&dummy);
    pool.release(buffer + 8);
    EXPECT_EQ(pool.usedEntryCount(), 1u);
    EXPECT_EQ(pool.freeSpace(), 4096 - 64);
    pool.release(a);
    pool.release(a); // second release of the same block: no longer listed
    EXPECT_EQ(pool.freeSpace(), 4096);
}

// A shrunk block keeps its start and its first bytes; the next block starts right after them,
// whether the freed tail stood alone or joined the free stretch behind it.
TEST_F(PoolTest, ShrinkFreesTheTailForTheNextBlock) {
    struct Case {
        bool blockBehind; // a block taken after the shrunk one keeps its tail apart from the free rest
        uint64_t keep;
        int64_t kept; // bytes the block holds after the shrink
    };
    constexpr Case kCases[] = {{false, 100, 112}, {true, 100, 112}, {true, 496, 496}};
    for (const Case& c : kCases) {
        pool.reset(buffer, sizeof buffer);
        uint8_t* a = static_cast<uint8_t*>(pool.get(512));
        void* behind = c.blockBehind ? pool.get(64) : nullptr;
        std::memset(a, 7, 512);
        pool.shrink(a, c.keep);
        EXPECT_EQ(pool.freeSpace(), 4096 - c.kept - (c.blockBehind ? 64 : 0)) << c.keep;
        pool.check(4096);
        EXPECT_EQ(pool.get(16), a + c.kept) << c.keep;
        EXPECT_EQ(a[0], 7);
        pool.release(behind);
    }
}

TEST_F(PoolTest, ShrinkOfNullForeignOrLargerSizesChangesNothing) {
    void* a = pool.get(64);
    int dummy = 0;
    pool.shrink(nullptr, 0);
    pool.shrink(&dummy, 0);
    pool.shrink(a, 64);
    pool.shrink(a, 1000);
    EXPECT_EQ(pool.usedEntryCount(), 1u);
    EXPECT_EQ(pool.freeSpace(), 4096 - 64);
    pool.release(a);
    EXPECT_EQ(pool.freeSpace(), 4096);
}

TEST_F(PoolTest, ExhaustionTakesOverflowBlocksAndZeroesTheAppliedLimit) {
    void* big = pool.get(5000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pool.overflowCount(), 1u);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(pool.freeSpace(), 4096 - 5008); // overflow blocks never add to the free space
    // A small request after a fitting one still comes from the buffer first.
    EXPECT_EQ(pool.get(16), buffer);
    pool.get(4096 - 16);
    void* small = pool.get(16); // buffer exhausted: an overflow block of 1024 bytes
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(pool.overflowCount(), 2u);
    const int64_t live = engineLiveBlocks();
    pool.reset(nullptr, 0);
    EXPECT_EQ(pool.overflowCount(), 0u);
    EXPECT_EQ(pool.freeEntryCount(), 0u);
    EXPECT_EQ(pool.freeSpace(), 0);
    EXPECT_EQ(engineLiveBlocks(), live - 2);
}

TEST_F(PoolTest, ReleaseLowersTheAppliedLimitToTheLargestFreeStretch) {
    void* a = pool.get(1024);
    pool.get(1024);
    pool.release(a); // largest free stretch before the merge: 2048
    EXPECT_EQ(applied, 2048);
}

TEST_F(PoolTest, ImpossibleSizesAreRefusedWithOutOfMemory) {
    CZEL::instance().GetError();
    EXPECT_EQ(pool.get(uint64_t(1) << 31), nullptr);
    EXPECT_EQ(pool.get(UINT64_MAX - 3), nullptr);
    EXPECT_EQ(CZEL::instance().GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(pool.usedEntryCount(), 0u);
    EXPECT_EQ(pool.overflowCount(), 0u);
}

TEST(TempMemoryPoolStress, EightThreadsWithCanariesAndOverflow) {
    constexpr int kThreads = 8;
#if ZEL_SANITIZED
    constexpr int kRounds = 300;
#else
    constexpr int kRounds = 3000;
#endif
    std::vector<uint8_t> storage(16 * 1024 + 16);
    auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t(15));
    int32_t applied = 16 * 1024;
    TempMemoryPool pool;
    pool.setAppliedLimit(&applied);
    pool.reset(base, 16 * 1024);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            std::vector<std::pair<uint8_t*, uint32_t>> held;
            for (int r = 0; r < kRounds; ++r) {
                if (held.size() < 6 && (held.empty() || rng() % 3 != 0)) {
                    const uint32_t size = 16 + rng() % 3000;
                    auto* p = static_cast<uint8_t*>(pool.get(size));
                    if (!p || (reinterpret_cast<uintptr_t>(p) & 15)) {
                        ++failures[t];
                        continue;
                    }
                    std::memset(p, 0x40 + t, size);
                    held.emplace_back(p, size);
                } else {
                    const size_t i = rng() % held.size();
                    auto [p, size] = held[i];
                    for (uint32_t k = 0; k < size; ++k)
                        if (p[k] != uint8_t(0x40 + t)) {
                            ++failures[t];
                            break;
                        }
                    pool.release(p);
                    held.erase(held.begin() + long(i));
                }
            }
            for (auto [p, size] : held) {
                for (uint32_t k = 0; k < size; ++k)
                    if (p[k] != uint8_t(0x40 + t)) {
                        ++failures[t];
                        break;
                    }
                pool.release(p);
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(pool.usedEntryCount(), 0u);
    EXPECT_GT(pool.overflowCount(), 0u);
    EXPECT_EQ(applied, 0);
    pool.reset(nullptr, 0);
    EXPECT_EQ(pool.overflowCount(), 0u);
}

} // namespace
