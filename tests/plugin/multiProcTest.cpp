// The zelInfo and zelNumProcessors commands. The engine start-up (its worker pool and assertion
// handler) is tested in engineStartupTest.cpp, the pool on its own in multiProcPoolTest.cpp.
#include "NumProcessors.h"
#include "ZelInfo.h"
#include "platformThread.h"
#include "pluginFixture.h"

#include <algorithm>
#include <string>

namespace {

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

} // namespace
