// The engine start-up (its worker pool and assertion handler), and the zelInfo and
// zelNumProcessors commands. The pool on its own is tested in multiProcPoolTest.cpp.
#include "NumProcessors.h"
#include "ZelInfo.h"
#include "engineStartup.h"
#include "multiProc.h"
#include "platformThread.h"
#include "pluginFixture.h"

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

TEST_F(EngineCommands, NumProcessorsIsZeroBeforeAnySceneEvaluationAndInfoDescribesTheEngine) {
    ASSERT_TRUE(load().status);
    EXPECT_EQ(h.run("zelNumProcessors").text(), "0");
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
