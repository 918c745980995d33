/*
 * Checks a growable array of untyped pointers and the max-heap of LoopNode records. The array
 * tests share a fixture that initialises and destroys the array around each test and use the
 * addresses of a small int table as distinct elements. The heap tests set up and release their
 * heap themselves and watch the slot number stored in each node, which must follow the node as it
 * moves.
 */
#include "EarHeap.h"
#include "PointerArray.h"

#include <gtest/gtest.h>

#include <vector>

using namespace autotet;

namespace {

// An element that stores its own array position, which removeKeepingOrder has to keep up to date.
struct Indexed {
    int index;
};

struct ArrayFixture : ::testing::Test {
    PointerArray a{};
    int values[8] = {};
    void SetUp() override { a.init(); }
    void TearDown() override { a.destroy(); }
    void* v(int i) { return &values[i]; }
    std::vector<void*> contents() const { return std::vector<void*>(a.elements, a.elements + a.count); }
};

} // namespace

TEST_F(ArrayFixture, CapacityDoublesFrom16) {
    EXPECT_EQ(a.capacity, 16);
    for (int i = 0; i < 16; ++i) a.push(v(0));
    EXPECT_EQ(a.capacity, 16);
    // Growth happens on the push that finds the array full: the 17th here, the 33rd below.
    // Clearing resets only the count.
    a.push(v(0));
    EXPECT_EQ(a.capacity, 32);
    for (int i = 17; i < 32; ++i) a.push(v(0));
    a.push(v(0));
    EXPECT_EQ(a.capacity, 64);
    EXPECT_EQ(a.count, 33);
    a.clear();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 64);
}

TEST_F(ArrayFixture, RemovalVariantsPickTheirMatchAndRefillFromTheEnd) {
    for (int i : {0, 1, 2, 1, 3}) a.push(v(i));
    a.removeFromFront(v(7)); // absent: unchanged
    EXPECT_EQ(contents(), (std::vector<void*>{v(0), v(1), v(2), v(1), v(3)}));
    a.removeFromFront(v(1)); // first match, at 1, gets the last element
    EXPECT_EQ(contents(), (std::vector<void*>{v(0), v(3), v(2), v(1)}));
    a.push(v(3));
    a.removeFromBack(v(3)); // last match, the final slot itself
    EXPECT_EQ(contents(), (std::vector<void*>{v(0), v(3), v(2), v(1)}));
    a.removeFromBack(v(7));
    // The last element, v(1), fills slot 0, so the order is not kept.
    a.removeAt(0);
    EXPECT_EQ(contents(), (std::vector<void*>{v(1), v(3), v(2)}));
    a.removeAt(5); // past the end: nothing
    EXPECT_EQ(a.popLast(), v(2));
    EXPECT_EQ(a.popLast(), v(3));
    EXPECT_EQ(a.popLast(), v(1));
    EXPECT_EQ(a.popLast(), nullptr);
}

TEST_F(ArrayFixture, RemoveKeepingOrderRenumbersIndices) {
    Indexed items[5];
    for (int i = 0; i < 5; ++i) {
        items[i].index = i;
        a.push(&items[i]);
    }
    a.removeKeepingOrder(&items[1]);
    ASSERT_EQ(a.count, 4);
    for (int i = 0; i < a.count; ++i) EXPECT_EQ(a.at<Indexed>(i)->index, i);
    EXPECT_EQ(a.at<Indexed>(1), &items[2]);
    // Neither in the array nor carrying a valid position, so removing it must change nothing.
    Indexed stranger{9};
    a.removeKeepingOrder(&stranger);
    EXPECT_EQ(a.count, 4);
}

TEST(EarHeap, PopsLargestKeyFirstOfEqualsAndRemovesOnce) {
    LoopNode nodes[4] = {};
    const double keys[4] = {0.5, 0.9, 0.9, -2};
    EarHeap heap;
    heap.init();
    for (int i = 0; i < 4; ++i) {
        nodes[i].heapKey = keys[i];
        // A slot of -1 marks a node outside the heap.
        nodes[i].heapSlot = -1;
        heap.push(&nodes[i]);
    }
    // Nodes 1 and 2 tie at 0.9; the one pushed first comes out first.
    EXPECT_EQ(heap.popMax(), &nodes[1]);
    EXPECT_EQ(nodes[1].heapSlot, -1);
    heap.remove(&nodes[0]);
    heap.remove(&nodes[0]); // second removal is a no-op
    EXPECT_EQ(heap.count(), 2);
    EXPECT_EQ(heap.popMax(), &nodes[2]);
    EXPECT_EQ(heap.popMax(), &nodes[3]); // -2 comes out last
    EXPECT_EQ(heap.popMax(), nullptr);
    heap.destroy();
}

TEST(EarHeap, SlotsFollowMovedNodes) {
    LoopNode nodes[3] = {};
    EarHeap heap;
    heap.init();
    // All keys are 0, so no push or removal reorders nodes by key, and slots 0, 1, 2 follow the
    // push order.
    for (auto& n : nodes) heap.push(&n);
    heap.remove(&nodes[0]); // the last node moves into slot 0
    EXPECT_EQ(nodes[2].heapSlot, 0);
    EXPECT_EQ(heap.nodes.elements[0], &nodes[2]);
    heap.destroy();
}
