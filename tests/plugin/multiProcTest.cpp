// The worker pool, the engine start-up's assertion handler, and the zelInfo and
// zelNumProcessors commands.
#include "NumProcessors.h"
#include "ZelInfo.h"
#include "engineStartup.h"
#include "multiProc.h"
#include "platformThread.h"
#include "pluginFixture.h"

#include <atomic>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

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
        countRun(&w, 63);  // the caller's share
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

struct AssertCase {
    const char* file;
    int line;
    const char* expression;
    const char* message;
    const char* out;
};

TEST(EngineAssertHandler, WritesOneLineWithTheFileAndTheMessageOrExpression) {
    const AssertCase cases[] = {
        {"solver", 12, "x > 0", "bad", "ZEL ERROR! solver(12) bad\n"},
        {"solver", 12, "x > 0", "", "ZEL ERROR! solver(12) x > 0\n"},
        {"solver", 12, "x > 0", nullptr, "ZEL ERROR! solver(12) x > 0\n"},
        {nullptr, 12, "x > 0", "bad", "ZEL ERROR! bad\n"},
        {"", 3, nullptr, nullptr, "ZEL ERROR!\n"},
    };
    for (const AssertCase& c : cases) {
        ::testing::internal::CaptureStderr();
        engineAssertHandler(c.file, c.line, c.expression, c.message, nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.out);
    }
}

// Assertions raised on several threads at once: every line arrives whole.
TEST(EngineAssertHandler, LinesFromSeveralThreadsAreWrittenWhole) {
    constexpr int kThreads = 8, kLines = 1000;
    const std::string padding(60, 'p');
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &padding] {
            const std::string file = "file" + std::to_string(t);
            for (int k = 0; k < kLines; ++k)
                engineAssertHandler(file.c_str(), k, "x > 0", (padding + std::to_string(k)).c_str(), nullptr);
        });
    for (std::thread& thread : threads) thread.join();
    const std::string out = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(out);
    std::set<std::string> seen;
    int count = 0, broken = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const size_t open = line.find('('), close = line.find(')');
        const bool whole = line.rfind("ZEL ERROR! file", 0) == 0 && open != std::string::npos &&
                           close != std::string::npos && open < close &&
                           line.substr(close + 1) == " " + padding + line.substr(open + 1, close - open - 1) &&
                           seen.insert(line).second;
        if (!whole) ++broken;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

TEST(ZelInfo, NamesTheEditionFromTheBuildFlags) {
    struct Case {
        int32_t flags;
        const char* text;
    };
    const Case cases[] = {{3, "marrowen 0.3.49.0"},
                          {0, "quillstone (without captures) 0.3.49.0"},
                          {0x11, "marrowen (without captures) (VN4) 0.3.49.0"},
                          {0x1B, "marrowen 0.3.49.0"}};
    for (const Case& c : cases) EXPECT_EQ(std::string(ZelInfo::describe(c.flags).asChar()), c.text) << c.flags;
}

class EngineCommands : public PluginHost {};

// The pool's count, also before any scene evaluation has started the engine.
TEST_F(EngineCommands, NumProcessorsGivesThePoolCountBeforeAnySceneEvaluationAndInfoDescribesTheEngine) {
    ASSERT_TRUE(load().status);
    EXPECT_EQ(h.run("zelNumProcessors").text(), std::to_string(std::min(processorCountFromAffinity(), 16)));
    const std::string info = h.run("zelInfo").text();
    EXPECT_NE(info.find(" 0.3.49.0"), std::string::npos) << info;
}

TEST(EngineStartup, TheRootGetsThePoolOnce) {
    ASSERT_TRUE(initEngineRoot());
    ASSERT_NE(engineRoot, nullptr);
    EXPECT_EQ(workerThreadCount, std::min(processorCountFromAffinity(), 16));
    ZEL* const first = engineRoot;
    EXPECT_TRUE(initEngineRoot());
    EXPECT_EQ(engineRoot, first);
}

}  // namespace
