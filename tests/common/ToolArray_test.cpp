// The tools' owning array: exact growth through the tool's hooks, its failure text, no leaks.
#include "ToolArray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Hooks that count live blocks and can make the n-th reallocation fail.
struct CountingHooks {
    static inline long failAt = 0;
    static inline long calls = 0;
    static inline long live = 0;
    static void* reallocate(void* block, size_t bytes) {
        if (++calls == failAt) return nullptr;
        if (!block) ++live;
        return std::realloc(block, bytes);
    }
    static void release(void* block) {
        if (block) --live;
        std::free(block);
    }
    static void reset() { failAt = calls = live = 0; }
};

struct Record {
    double x, y, z;
};

using Records = ToolArray<Record, CountingHooks>;

} // namespace

TEST(ToolArray, GrowsToExactlyTheSizeAskedAndKeepsItsRecords) {
    CountingHooks::reset();
    ToolMessage message;
    {
        Records a;
        for (size_t n = 1; n <= 5; ++n) {
            ASSERT_TRUE(a.reserve(n, "grow", message));
            EXPECT_EQ(a.capacity(), n);
            a.push(Record{double(n), 0, 0});
        }
        EXPECT_EQ(CountingHooks::calls, 5);
        ASSERT_TRUE(a.reserve(3, "grow", message)); // room already: no reallocation
        EXPECT_EQ(CountingHooks::calls, 5);
        ASSERT_EQ(a.size(), 5u);
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].x, double(i + 1));
        EXPECT_STREQ(message.text(), "");
        a.release();
        EXPECT_EQ(a.size(), 0u);
        EXPECT_EQ(a.capacity(), 0u);
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(CountingHooks::live, 0);
        ASSERT_TRUE(a.reserve(2, "grow", message));
        EXPECT_EQ(CountingHooks::live, 1);
    }
    EXPECT_EQ(CountingHooks::live, 0); // the destructor gives the block back
}

TEST(ToolArray, AFailedGrowthSaysTheToolsTextAndLeavesTheArrayAsItWas) {
    CountingHooks::reset();
    ToolMessage message;
    Records a;
    ASSERT_TRUE(a.reserve(1, "registerUnbreakableBox", message));
    a.push(Record{7, 8, 9});
    Record* before = a.data();
    CountingHooks::failAt = CountingHooks::calls + 1;
    EXPECT_FALSE(a.reserve(2, "registerUnbreakableBox", message));
    EXPECT_EQ(a.data(), before);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.capacity(), 1u);
    EXPECT_EQ(a[0].z, 9.0);
    // The old block and the bytes asked for, as the tools have always written it.
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(before));
    EXPECT_EQ(std::string(message.text()), "ERROR: registerUnbreakableBox(): realloc(" + std::string(pointer) + ", " +
                                               std::to_string(2 * sizeof(Record)) + ") failed");
    a.release();
    EXPECT_EQ(CountingHooks::live, 0);
}
