/*
 * Pins down when the array containers allocate, keep or give up storage, and the order in which
 * the heap hands out its entries. Capacities are compared exactly, so a change of growth policy
 * fails here even if the contents stay right. The heap functions work on a plain Array of entries.
 */
#include <gtest/gtest.h>

#include "core/Array.h"
#include "core/Heap.h"

TEST(Array, DoublesFromOneAndKeepsStorageOnClear) {
    Array<int32_t> a;
    // Storage doubles only when full, at the 1st, 2nd, 3rd, 5th and 9th push.
    const uint32_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (uint32_t i = 0; i < 9; ++i) {
        ASSERT_TRUE(a.pushBack(static_cast<int32_t>(i)));
        EXPECT_EQ(a.capacity(), expected[i]) << i;
    }
    EXPECT_EQ(a.size(), 9u);
    EXPECT_EQ(a.end() - a.begin(), 9);
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 16u);
    a.clearAndFree();
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.end(), nullptr);
}

TEST(Array, ReserveExactAndRemoveIf) {
    Array<int32_t> a;
    for (int i = 0; i < 10; ++i) a.pushBack(i);
    EXPECT_FALSE(a.reserveExact(5)); // fewer than held: left alone
    EXPECT_EQ(a.capacity(), 16u);
    // Also shrinks, from 16 down to the ten held.
    EXPECT_TRUE(a.reserveExact(10));
    EXPECT_EQ(a.capacity(), 10u);
    a.removeIf([](int32_t v) { return v % 3 == 0; });
    ASSERT_EQ(a.size(), 6u);
    const int32_t kept[] = {1, 2, 4, 5, 7, 8};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], kept[i]);
    EXPECT_EQ(a.capacity(), 10u);
    a.clear();
    // On an empty array this gives up the storage.
    EXPECT_TRUE(a.reserveExact(0));
    EXPECT_EQ(a.capacity(), 0u);
}

TEST(Array, InsertAtKeepsTheOrderAndGrows) {
    Array<int32_t> a;
    ASSERT_TRUE(a.insertAt(0, 3)); // into empty storage
    ASSERT_TRUE(a.insertAt(0, 1)); // front, growing
    ASSERT_TRUE(a.insertAt(1, 2)); // middle, growing
    ASSERT_TRUE(a.insertAt(3, 4)); // end
    ASSERT_EQ(a.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a[i], int32_t(i + 1)) << i;
}

TEST(InlineArray, StaysInlineUntilItOutgrowsTheBuffer) {
    InlineArray<void*, 2048> list;
    // 2048 bytes hold 256 pointers of 8 bytes.
    EXPECT_EQ(list.capacity(), 256u);
    for (uintptr_t i = 0; i < 256; ++i) list.pushBack(reinterpret_cast<void*>(i));
    EXPECT_TRUE(list.usesInlineStorage());
    list.pushBack(nullptr);
    EXPECT_FALSE(list.usesInlineStorage());
    EXPECT_EQ(list.capacity(), 512u);
    // The inline elements must survive the move to the heap.
    EXPECT_EQ(list[255], reinterpret_cast<void*>(255));
    list.release();
    EXPECT_TRUE(list.usesInlineStorage());
}

TEST(InlineArray, PopBackDropsTheLastElementInlineAndOnTheHeap) {
    InlineArray<int32_t, 16> list; // four inline
    for (int32_t i = 0; i < 6; ++i) ASSERT_TRUE(list.pushBack(i));
    // In the body left is already lowered, 5 down to 0, and equals the size after the pop.
    for (uint32_t left = 6; left-- > 0;) {
        list.popBack();
        ASSERT_EQ(list.size(), left);
        for (uint32_t i = 0; i < left; ++i) EXPECT_EQ(list[i], int32_t(i)) << i;
    }
    ASSERT_TRUE(list.pushBack(7));
    EXPECT_EQ(list[0], 7);
}

TEST(Heap, SmallestKeyFirst) {
    Array<HeapEntry> heap;
    const int32_t keys[] = {5, 3, 9, 1, 3, 7, 0, 8};
    for (int32_t k : keys) heapPush(heap, {nullptr, k});
    // The parent of entry i is (i - 1) / 2.
    for (uint32_t i = 1; i < heap.size(); ++i) EXPECT_LE(heap[(i - 1) / 2].key, heap[i].key);
    int32_t last = INT32_MIN;
    while (!heap.empty()) {
        int32_t k = heapPop(heap).key;
        // Key 3 occurs twice, so equal neighbours must pass.
        EXPECT_LE(last, k);
        last = k;
    }
}
