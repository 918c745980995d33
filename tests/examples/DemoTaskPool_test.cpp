// The demo's worker pool on its own, under real concurrency (a program of its own, so that the
// ThreadSanitizer pass can run it without the demo scene's Steps).
#include "DemoTaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/CZEL.h"
#include "zel.h"

namespace {

constexpr int kTasks = 7;

struct Work {
    std::atomic<int> runs[kTasks];
    std::atomic<int> total{0};
};

// Task `arg` of the round: some work (more for the later tasks, so that they end apart), then its
// own count and the total.
void countRun(void* data, int32_t arg) {
    Work& w = *static_cast<Work*>(data);
    volatile double x = 0;
    for (int i = 0; i < 2000 * (arg + 1); ++i) x = x + i * 1e-9;
    w.runs[arg].fetch_add(1);
    w.total.fetch_add(1);
}

// Every task of a group has run exactly once when the group's wait returns: in rounds that follow
// each other at once (the workers still look for work, the caller still looks for the group's
// end), and in rounds a few milliseconds apart (everyone asleep on the pool's conditions first).
TEST(DemoTaskPool, EveryTaskOfAGroupRunsOnceBeforeItsWaitReturns) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    ASSERT_NE(zel, nullptr);
    DemoTaskPool::start(zel, 3);
    const CZEL& root = CZEL::instance();
    ASSERT_EQ(root.numThreads(), 4);
    for (int round = 0; round < 300; ++round) {
        Work w;
        for (auto& r : w.runs) r.store(0);
        const int32_t group = root.newGroup()();
        for (int t = 0; t < kTasks; ++t) root.runTask()(countRun, &w, t);
        root.waitGroup()(group);
        ASSERT_EQ(w.total.load(), kTasks) << "round " << round;
        for (int t = 0; t < kTasks; ++t) ASSERT_EQ(w.runs[t].load(), 1) << "round " << round << ", task " << t;
        if (round % 25 == 24) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    DemoTaskPool::stop();
}

} // namespace
