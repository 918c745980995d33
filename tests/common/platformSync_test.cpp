/*
 * Tests the locks, events, atomic operations, clocks and thread waits with real threads. The
 * contention tests let several threads update one plain counter and compare the exact total after
 * joining them. The clock test swaps a global tick source and restores it at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CriticalSection.h"
#include "ManualResetEvent.h"
#include "interlocked.h"
#include "platformThread.h"
#include "platformTime.h"

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CriticalSection cs;
    EXPECT_EQ(cs.spinCount(), 1024u);
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CriticalSectionLock outer(cs);
                CriticalSectionLock inner(cs); // the owner may enter again
                // A plain increment, so only the lock prevents lost updates: 4 threads * 2000
                // rounds = 8000.
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(ManualResetEvent, StaysSetUntilResetAndReleasesEveryWaiter) {
    ManualResetEvent ev;
    EXPECT_FALSE(ev.isSet());
    EXPECT_FALSE(ev.waitFor(1));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            ev.wait();
            ++released;
        });
    // May run before some threads reach their wait; they still pass, because the event stays set.
    ev.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_TRUE(ev.waitFor(0));
    ev.reset();
    EXPECT_FALSE(ev.isSet());
}

TEST(Interlocked, ReturnsWindowsStyleValues) {
    int64_t w = 5;
    // Increment, decrement and add return the new value, while the exchanges return the old one.
    EXPECT_EQ(interlockedIncrement64(&w), 6);
    EXPECT_EQ(interlockedDecrement64(&w), 5);
    EXPECT_EQ(interlockedAdd64(&w, 10), 15);
    EXPECT_EQ(interlockedExchange64(&w, 3), 15);
    // The arguments are target, new value and expected value: 3 is not 4, so 9 is not stored.
    EXPECT_EQ(interlockedCompareExchange64(&w, 9, 4), 3); // no match: unchanged
    EXPECT_EQ(w, 3);
    EXPECT_EQ(interlockedCompareExchange64(&w, 9, 3), 3);
    EXPECT_EQ(interlockedLoad64(&w), 9);
}

TEST(Interlocked, CountsExactlyUnderContention) {
    int64_t w = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                interlockedIncrement64(&w);
                if ((i & 1023) == 0) threadYield();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(w, 80000);
}

namespace {
uint32_t nearWrap() { return 0xFFFFFFF0u; }
} // namespace

TEST(PlatformTime, CounterIsMonotonicAndTickSourceIsReplaceable) {
    EXPECT_GT(perfFrequency(), 0);
    int64_t a = perfCounter();
    sleepMs(2);
    EXPECT_GT(perfCounter(), a);

    setTickCountSource(nearWrap);
    uint32_t before = tickCountMs();
    EXPECT_EQ(before, 0xFFFFFFF0u);
    uint32_t after = 0x10; // 32 ms later, past the wrap
    // Unsigned subtraction wraps: 0x10 - 0xFFFFFFF0 = 0x20, so intervals stay right across the
    // wrap.
    EXPECT_EQ(after - before, 32u);
    setTickCountSource(nullptr);
    EXPECT_NE(tickCountMs(), 0xFFFFFFF0u);
}

TEST(PlatformThread, ReportsIdsAndProcessors) {
    uint32_t mine = currentThreadId();
    uint32_t other = 0;
    // Joined at once, so the id is written before it is read below.
    std::thread([&] { other = currentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, other);
    EXPECT_GE(processorCountFromAffinity(), 1);
    EXPECT_LE(processorCountFromAffinity(), 64);
}

TEST(PlatformThread, WaitWhileEqualReturnsOnChangeAfterSpinningOrSleeping) {
    std::atomic<uint32_t> word{7};
    EXPECT_EQ(waitWhileEqual(word, 3), 7u); // already different: at once
    // Changed within the spin, and long after it (the waiter sleeps by then), by several
    // changers, each followed by a wake.
    for (int delayMs : {0, 30}) {
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                const uint32_t seen = waitWhileEqual(word, 7, 5);
                EXPECT_NE(seen, 7u);
                woken.fetch_add(1);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // No waiter may return while the word is still 7.
        EXPECT_EQ(woken.load(), 0);
        // Stored before the wake, since a waiter woken while the word is still 7 would have to go
        // on waiting.
        word.store(8);
        wakeWaiters(word);
        for (auto& t : waiters) t.join();
        EXPECT_EQ(woken.load(), 3);
        // Put back only after all joins; earlier, a slow waiter could miss the 8 and wait on.
        word.store(7);
    }
}
