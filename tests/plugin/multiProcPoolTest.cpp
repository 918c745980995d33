// The plug-in's worker pool on its own (a program of its own, so the ThreadSanitizer pass can
// run it without building the host).
#include "multiProc.h"
#include "platformThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace {

struct Work {
    std::atomic<int> runs[64];
    std::atomic<int> total{0};
};

void countRun(void* data, int32_t arg) {
    Work& w = *static_cast<Work*>(data);
    // Enough work that the jobs overlap the caller's share.
    volatile double x = 0;
    for (int i = 0; i < 20000; ++i) x = x + i * 1e-9;
    w.runs[arg].fetch_add(1);
    w.total.fetch_add(1);
}

// Jobs below `hold` keep their worker busy until `release` is set; the others return at once.
struct HeldWork {
    std::atomic<bool> release{false};
    std::atomic<int> total{0};
    int hold = 0;
};

void heldRun(void* data, int32_t arg) {
    HeldWork& w = *static_cast<HeldWork*>(data);
    while (arg < w.hold && !w.release.load()) threadYield();
    w.total.fetch_add(1);
}

TEST(MultiProc, AGroupOfJobsHasRunWhenItsWaitReturns) {
    const int threads = multiProcInit(0);
    EXPECT_EQ(threads, std::min(processorCountFromAffinity(), 16));
    EXPECT_EQ(multiProcInit(3), threads) << "later calls return the first result";
    for (int round = 0; round < 50; ++round) {
        Work w;
        for (auto& r : w.runs) r = 0;
        const int32_t group = multiProcNewGroup();
        EXPECT_NE(group, 0);
        for (int t = 0; t < threads - 1; ++t) {
            const int32_t job = multiProcRunTask(countRun, &w, t);
            EXPECT_NE(job, 0);
        }
        countRun(&w, 63); // the caller's share
        multiProcWaitGroup(group);
        EXPECT_EQ(w.total.load(), threads);
        for (int t = 0; t < threads - 1; ++t) EXPECT_EQ(w.runs[t].load(), 1) << "job " << t;
        EXPECT_TRUE(multiProcIsGroupDone(group));
    }
}

TEST(MultiProc, JobsBeyondTheIdleWorkersRunOnTheCaller) {
    const int threads = multiProcInit(0);
    HeldWork w;
    w.hold = threads - 1;
    const int32_t group = multiProcNewGroup();
    // Every worker gets a job it holds on to, so the next three have nowhere to go.
    for (int t = 0; t < threads - 1; ++t) EXPECT_NE(multiProcRunTask(heldRun, &w, t), 0);
    ::testing::internal::CaptureStdout();
    int ranInline = 0;
    for (int t = 0; t < 3; ++t) ranInline += multiProcRunTask(heldRun, &w, threads - 1 + t) == 0;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ranInline, 3);
    EXPECT_EQ(w.total.load(), 3) << "the inline jobs ran before runTask returned";
    EXPECT_EQ(out, "NO MORE THREADS\nNO MORE THREADS\nNO MORE THREADS\n");
    if (threads > 1) {
        EXPECT_FALSE(multiProcIsGroupDone(group));
    }
    w.release = true;
    multiProcWaitGroup(group);
    EXPECT_EQ(w.total.load(), threads + 2);
    EXPECT_TRUE(multiProcIsTaskDone(0));
    multiProcWaitTask(0);
}

} // namespace
