/*
 * Exercises the scratch allocator at three levels: single blocks taken and given back, an arena
 * that carves arrays out of blocks, and a vector that grows through it. The tests follow
 * scratchBytesKept, a figure shared by the whole allocator, so they compare it with a reading
 * taken shortly before instead of expecting a fixed value.
 */
#include "scratchMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <new>
#include <vector>

namespace {

TEST(ScratchMemory, ABlockGivenBackServesTheNextTakeOfItsSize) {
    void* a = takeScratch(100000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    std::memset(a, 1, 100000);
    const std::size_t kept = scratchBytesKept();
    giveScratch(a);
    EXPECT_GT(scratchBytesKept(), kept);
    // Both 90000 and 100000 round up to 131072, so the block just given back fits and leaves the
    // kept total again.
    void* b = takeScratch(90000); // same power-of-two size
    EXPECT_EQ(b, a);
    EXPECT_EQ(scratchBytesKept(), kept);
    giveScratch(b);
    giveScratch(nullptr);
}

TEST(ScratchMemory, KeepsNoMoreThanItsLimit) {
    std::vector<void*> blocks;
    // Together the blocks come to 96 MiB, all held at once before the first is given back.
    for (int i = 0; i < 24; ++i) {
        blocks.push_back(takeScratch(std::size_t{4} << 20));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (void* b : blocks) giveScratch(b);
    EXPECT_LE(scratchBytesKept(), kScratchKeptBytes);
    // Small blocks go straight back to the heap.
    const std::size_t kept = scratchBytesKept();
    giveScratch(takeScratch(100));
    EXPECT_EQ(scratchBytesKept(), kept);
}

TEST(ScratchMemory, ArenaHandsOutDisjointAlignedArraysAndReusesItsBlocks) {
    ScratchArena arena;
    // Sizes around and above a block, so that arrays move on to later blocks and big ones get
    // blocks of their own.
    const std::size_t sizes[] = {3, 16, 100000, 200000, 1, 300000, 70000, 5};
    std::vector<unsigned char*> first;
    for (std::size_t round = 0; round < 2; ++round) {
        std::vector<std::pair<unsigned char*, std::size_t>> taken;
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            auto* p = static_cast<unsigned char*>(arena.take(sizes[i]));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
            std::memset(p, static_cast<int>(i + 1), sizes[i]);
            taken.emplace_back(p, sizes[i]);
            if (round == 0) {
                first.push_back(p);
            } else {
                EXPECT_EQ(p, first[i]) << "after clear() the same takes get the same places";
            }
        }
        for (std::size_t i = 0; i < taken.size(); ++i) {
            // Each array was filled with its own number, so an overlap would show up as a later
            // array's number in an earlier one. Every 997th byte is sampled.
            for (std::size_t k = 0; k < taken[i].second; k += 997) ASSERT_EQ(taken[i].first[k], i + 1);
        }
        arena.clear();
    }
    const std::size_t kept = scratchBytesKept();
    arena.release();
    EXPECT_GT(scratchBytesKept(), kept);
    EXPECT_NE(arena.take(10), nullptr);
}

TEST(ScratchMemory, VectorsGrowAndShrinkThroughIt) {
    ScratchVector<int> v;
    for (int i = 0; i < 100000; ++i) v.push_back(i);
    long long sum = 0;
    for (int x : v) sum += x;
    // The sum is 100000 * 99999 / 2, which does not fit in 32 bits.
    EXPECT_EQ(sum, 4999950000LL);
    EXPECT_THROW(v.reserve(v.max_size()), std::bad_alloc); // refused, not wrapped
}

} // namespace
