/*
 * Compares radixSortBy with the standard library's sorts on pseudo-random input. Records that
 * carry their starting position must match std::stable_sort in both fields, so a swap among equal
 * keys is caught. Plain 32-bit values have no such mark and are compared with std::sort.
 */
#include "core/radixSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/LaggedRng.h"

namespace {

struct Record {
    uint64_t key;
    uint32_t order; // position before the sort
};

// Keys drawn below `bound` and shifted up by `shift` bits: keys that share bytes (skipped
// passes), keys spread over all bytes, and many equal keys (stability).
struct KeyCase {
    uint64_t bound;
    int shift;
};
// {1, 0} makes every key 0, so only stability decides the order. {5, 61} gives 0 to 4 shifted by
// 61, at most 2^63, so the keys differ in the top byte alone and still fit.
constexpr KeyCase kKeyCases[] = {{1, 0}, {7, 0}, {300, 0}, {70000, 20}, {~0ull, 0}, {1000, 40}, {5, 61}};

} // namespace

TEST(RadixSort, GivesTheStableSortOrderOfEveryKeySpread) {
    LaggedRng rng(5);
    for (const KeyCase& c : kKeyCases) {
        for (uint32_t n : {0u, 1u, 2u, 17u, 5000u}) {
            std::vector<Record> data(n), scratch(n);
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t r = uint64_t(rng.nextShuffled()) << 32 | rng.nextShuffled();
                // A bound of ~0ull means no bound: r is used whole.
                data[i] = Record{(c.bound == ~0ull ? r : r % c.bound) << c.shift, i};
            }
            std::vector<Record> expected = data;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Record& a, const Record& b) { return a.key < b.key; });
            radixSortBy(data.data(), scratch.data(), n, [](const Record& r) { return r.key; });
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(data[i].key, expected[i].key) << c.bound << " " << n << " " << i;
                // With few distinct keys the key check passes even if equal records trade places;
                // this one does not.
                EXPECT_EQ(data[i].order, expected[i].order) << c.bound << " " << n << " " << i;
            }
        }
    }
}

TEST(RadixSort, SortsByThirtyTwoBitKeys) {
    LaggedRng rng(9);
    std::vector<uint32_t> data(3000), scratch(3000);
    for (uint32_t& v : data) v = rng.nextShuffled();
    std::vector<uint32_t> expected = data;
    std::sort(expected.begin(), expected.end());
    radixSortBy(data.data(), scratch.data(), uint32_t(data.size()), [](uint32_t v) { return v; });
    EXPECT_EQ(data, expected);
}
