// The engine start-up: its assertion handler, also under assertions from several threads at
// once, and the worker pool the engine root gets. A program of its own with the host stand-in
// library only, so that the ThreadSanitizer pass runs it without the plug-in.
#include "engineStartup.h"
#include "multiProc.h"
#include "platformThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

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

TEST(EngineStartup, TheRootGetsThePoolOnce) {
    ASSERT_TRUE(initEngineRoot());
    ASSERT_NE(engineRoot, nullptr);
    EXPECT_EQ(workerThreadCount, std::min(processorCountFromAffinity(), 16));
    ZEL* const first = engineRoot;
    EXPECT_TRUE(initEngineRoot());
    EXPECT_EQ(engineRoot, first);
}

} // namespace
