#include "core/sortWithSortedTail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/LaggedRng.h"

namespace {

struct Item {
    uint32_t key;
    uint32_t from; // position before the sort
};

bool keyLess(const Item& a, const Item& b) { return a.key < b.key; }

// A head of `head` items with keys drawn below `bound`, then a tail of `tail` items in key order
// (drawn below `bound` and sorted); bound 0 gives every item a key of its own. The sort is built
// with room for a head of 8 items, so the longer heads take the fallback.
struct ListCase {
    uint32_t head;
    uint32_t tail;
    uint32_t bound;
};
constexpr ListCase kLists[] = {
    {0, 0, 0},  {1, 0, 0},   {0, 1, 0}, {0, 40, 0},  {1, 40, 0},   {5, 40, 0}, {8, 40, 0},
    {9, 40, 0}, {30, 40, 0}, {8, 1, 0}, {3, 2, 0},   {5, 40, 6},   {8, 40, 3}, {20, 40, 4},
    {0, 40, 2}, {6, 0, 0},   {7, 1, 5}, {8, 300, 0}, {4, 300, 50},
};

std::vector<Item> makeList(const ListCase& c, LaggedRng& rng) {
    std::vector<Item> items;
    // Distinct keys carry the item's number in their low bits.
    auto key = [&](uint32_t i) {
        return c.bound ? rng.nextShuffled() % c.bound : rng.nextShuffled() % 1000000 * 1024 + i;
    };
    for (uint32_t i = 0; i < c.head; ++i) items.push_back({key(i), i});
    std::vector<Item> tail;
    for (uint32_t i = 0; i < c.tail; ++i) tail.push_back({key(c.head + i), 0});
    std::sort(tail.begin(), tail.end(), keyLess);
    for (uint32_t i = 0; i < c.tail; ++i) items.push_back({tail[i].key, c.head + i});
    return items;
}

} // namespace

TEST(SortWithSortedTail, GivesTheKeyOrderOfAFullSortForEveryHeadAndTail) {
    LaggedRng rng(11);
    for (const ListCase& c : kLists) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            std::vector<Item> items = makeList(c, rng);
            std::vector<Item> expected = items;
            std::sort(expected.begin(), expected.end(), keyLess);
            sortWithSortedTail<Item, decltype(&keyLess), 8>(items.data(), uint32_t(items.size()), keyLess);
            ASSERT_EQ(items.size(), expected.size());
            for (size_t i = 0; i < items.size(); ++i) {
                ASSERT_EQ(items[i].key, expected[i].key) << "head " << c.head << " tail " << c.tail << " at " << i;
                // Distinct keys: the one order of any sort, item for item.
                if (!c.bound) {
                    ASSERT_EQ(items[i].from, expected[i].from);
                }
            }
            // Every item is there once.
            std::vector<bool> seen(items.size(), false);
            for (const Item& item : items) {
                ASSERT_LT(item.from, items.size());
                ASSERT_FALSE(seen[item.from]);
                seen[item.from] = true;
            }
        }
    }
}

TEST(SortWithSortedTail, KeepsTheTailsOrderAmongEqualKeysAndPutsTheHeadFirst) {
    LaggedRng rng(3);
    for (const ListCase& c : kLists) {
        if (!c.bound || c.head > 8) continue; // ties within a short head that is merged
        std::vector<Item> items = makeList(c, rng);
        sortWithSortedTail<Item, decltype(&keyLess), 8>(items.data(), uint32_t(items.size()), keyLess);
        for (size_t i = 1; i < items.size(); ++i) {
            if (items[i].key != items[i - 1].key) continue;
            const bool headBefore = items[i - 1].from < c.head;
            const bool headAfter = items[i].from < c.head;
            if (!headBefore && !headAfter) {
                EXPECT_LT(items[i - 1].from, items[i].from);
            }
            EXPECT_FALSE(headAfter && !headBefore) << "a head item after an equal tail item";
        }
    }
}
