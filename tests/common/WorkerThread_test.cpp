#include <gtest/gtest.h>

#include <atomic>

#include "WorkerThread.h"
#include "platformThread.h"

namespace {

struct Loop {
    std::atomic<int> jobs{0}; // jobs to run; the worker parks when none is left
    std::atomic<int> done{0};
    std::atomic<bool> quit{false};
    std::atomic<bool> exited{false};
};

void workerLoop(WorkerThread* self, void* arg) {
    auto* loop = static_cast<Loop*>(arg);
    for (;;) {
        while (loop->jobs.load() > 0) {
            loop->jobs.fetch_sub(1);
            loop->done.fetch_add(1);
        }
        if (loop->quit.load()) {
            loop->exited.store(true);
            return;
        }
        self->suspendSelf();
    }
}

// Wakes the worker the way the pool does: resume until a resume finds it parked.
void wake(WorkerThread& w) {
    while (w.resume() == 0) threadYield();
}

void stop(WorkerThread& w, Loop& loop) {
    loop.quit.store(true);
    while (!loop.exited.load()) {
        w.resume();
        threadYield();
    }
    w.join();
}

} // namespace

TEST(WorkerThread, ParksAndIsResumedWithoutLosingWakeUps) {
    Loop loop;
    WorkerThread worker(workerLoop, &loop);
    ASSERT_TRUE(worker.started());
    for (int round = 1; round <= 200; ++round) {
        loop.jobs.fetch_add(1);
        wake(worker);
        while (loop.done.load() < round) threadYield();
    }
    EXPECT_EQ(loop.done.load(), 200);
    stop(worker, loop);
}

TEST(WorkerThread, ResumeOfARunningThreadCountsForNothing) {
    Loop loop;
    WorkerThread worker(workerLoop, &loop);
    while (worker.suspendCount() == 0) threadYield(); // parked on its own
    loop.quit.store(true);
    EXPECT_EQ(worker.resume(), 1u); // was parked
    worker.join();
    EXPECT_EQ(worker.resume(), 0u);     // not parked: nothing happens
    EXPECT_FALSE(worker.suspendSelf()); // only the worker may park itself
}
