#include "scratchMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

TEST(ScratchMemory, ABlockGivenBackServesTheNextTakeOfItsSize)
{
    void* a = takeScratch(100000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    std::memset(a, 1, 100000);
    const std::size_t kept = scratchBytesKept();
    giveScratch(a);
    EXPECT_GT(scratchBytesKept(), kept);
    void* b = takeScratch(90000);  // same power-of-two size
    EXPECT_EQ(b, a);
    EXPECT_EQ(scratchBytesKept(), kept);
    giveScratch(b);
    giveScratch(nullptr);
}

TEST(ScratchMemory, KeepsNoMoreThanItsLimit)
{
    std::vector<void*> blocks;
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

TEST(ScratchMemory, VectorsGrowAndShrinkThroughIt)
{
    ScratchVector<int> v;
    for (int i = 0; i < 100000; ++i) v.push_back(i);
    long long sum = 0;
    for (int x : v) sum += x;
    EXPECT_EQ(sum, 4999950000LL);
    EXPECT_THROW(v.reserve(v.max_size()), std::bad_alloc);  // refused, not wrapped
}

}  // namespace
