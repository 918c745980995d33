// The engine start-up (its worker pool and assertion handler), and the zelInfo and
// zelNumProcessors commands. The pool on its own is tested in multiProcPoolTest.cpp.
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

} // namespace
