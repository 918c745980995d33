// The tool-node protocol: progress window timing, texts and cancel with a fake clock; the
// `run` gate and the triangle output through a probe node.
#include "pluginFixture.h"
#include "toolNode.h"

#include "platformTime.h"

#include <maya/MProgressWindow.h>

#include <algorithm>

namespace {
uint32_t fakeNow = 0;
uint32_t fakeTicks() { return fakeNow; }

std::vector<std::string> windowCalls(mayaapi::Host& h, const std::string& call) {
    std::vector<std::string> out;
    for (auto& c : h.progressLog())
        if (c.rfind(call, 0) == 0) out.push_back(c);
    return out;
}
} // namespace

class ToolProtocol : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        setTickCountSource(fakeTicks);
        fakeNow = 5000;
    }
    void TearDown() override {
        setTickCountSource(nullptr);
        PluginHost::TearDown();
    }
    // One tool run: set-up, the reported values each after `stepMs`, tear-down.
    struct Run {
        bool setUp;
        std::vector<int> answers;
        bool finished;
    };
    Run run(ToolProgressState& state, const std::vector<int>& values, uint32_t stepMs) {
        Run r;
        r.setUp = toolProgressSetUp(state);
        for (int v : values) {
            fakeNow += stepMs;
            r.answers.push_back(toolProgressStep(state, v));
        }
        r.finished = toolProgressTearDown(state, r.setUp);
        return r;
    }
};

TEST_F(ToolProtocol, WindowOpensOnlyAfterASecondAndShowsNewValues) {
    struct Case {
        const char* name;
        uint32_t startTick;
        std::vector<int> values;
        uint32_t stepMs;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"900 ms", 5000, {100000, 200000, 300000}, 300, {}},
        {"repeated value", 5000, {100000, 500000, 500000}, 600, {"setProgressStatus surftri progress: 50.00 %"}},
        {"per cent",
         5000,
         {1000000, 5000, 123456},
         1100,
         {"setProgressStatus surftri progress: 100.00 %", "setProgressStatus surftri progress: 0.50 %",
          "setProgressStatus surftri progress: 12.35 %"}},
        {"tick wrap", 0xFFFFFF00u, {1000, 2000}, 700, {"setProgressStatus surftri progress: 0.20 %"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProgressState state(kSurftriTexts);
        h.run("hostProgress -reset");
        fakeNow = c.startTick;
        Run r = run(state, c.values, c.stepMs);
        EXPECT_TRUE(r.setUp);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.answers, std::vector<int>(c.values.size(), 0));
        EXPECT_EQ(windowCalls(h, "setProgressStatus"), c.statuses);
        EXPECT_EQ(windowCalls(h, "startProgress").size(), c.statuses.empty() ? 0u : 1u);
        EXPECT_EQ(windowCalls(h, "endProgress").size(), 1u); // also when never shown
        EXPECT_FALSE(state.reserved);
    }
}

TEST_F(ToolProtocol, BatchModeReservesNothing) {
    ASSERT_TRUE(h.run("hostMayaState batch").status);
    ToolProgressState state(kSurftriTexts);
    Run r = run(state, {100000, 900000}, 2000);
    EXPECT_FALSE(r.setUp);
    EXPECT_EQ(r.answers, (std::vector<int>{0, 0}));
    EXPECT_TRUE(h.progressLog().empty());
}

TEST_F(ToolProtocol, CancelStopsEveryLaterCallAndFailsTheRun) {
    ASSERT_TRUE(h.run("hostProgress -cancelAfter 1").status);
    ToolProgressState state(kAutotetTexts);
    Run r = run(state, {100000, 200000, 300000, 400000}, 1100);
    EXPECT_EQ(r.answers, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"autotet cancelled"});
}

// A tool calls back on every small step: the window is asked (and the processor given up) at
// most once per kToolPollMs, however often it calls, and a cancel still stops the run.
TEST_F(ToolProtocol, TheWindowIsAskedAtABoundedRate) {
    struct Case {
        const char* name;
        uint32_t stepMs;
        int steps;
        size_t queries; // isCancelled calls once the window is open
    };
    const Case cases[] = {
        {"every millisecond", 1, 1000, 1000 / kToolPollMs},
        {"every poll interval", kToolPollMs, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.run("hostProgress -reset");
        ToolProgressState state(kSurftriTexts);
        ASSERT_TRUE(toolProgressSetUp(state));
        fakeNow += 1500; // past the second after which the window opens
        EXPECT_EQ(toolProgressStep(state, 1), 0);
        ASSERT_TRUE(state.started);
        h.run("hostProgress -reset");
        for (int k = 0; k < c.steps; ++k) {
            fakeNow += c.stepMs;
            toolProgressStep(state, k);
        }
        const size_t queries = windowCalls(h, "isCancelled").size();
        EXPECT_GE(queries + 1, c.queries);
        EXPECT_LE(queries, c.queries);
        toolProgressTearDown(state, true);
    }
    // A cancel asked for while steps come quickly still ends the run.
    h.run("hostProgress -reset -cancelAfter 0");
    ToolProgressState state(kAutotetTexts);
    ASSERT_TRUE(toolProgressSetUp(state));
    fakeNow += 1500;
    EXPECT_EQ(toolProgressStep(state, 1), 0); // opens the window
    int answer = 0;
    for (int k = 0; k < 200 && answer == 0; ++k) {
        fakeNow += 1;
        answer = toolProgressStep(state, k);
    }
    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(toolProgressTearDown(state, true));
}

TEST_F(ToolProtocol, RefusedOrFailingWindowLeavesTheToolRunning) {
    {
        ASSERT_TRUE(h.run("hostProgress -failReserve").status);
        ToolProgressState state(kSurftriTexts);
        Run r = run(state, {100000}, 2000);
        EXPECT_FALSE(r.setUp);
        EXPECT_EQ(r.answers, std::vector<int>{0});
        EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"progress window already in use"});
    }
    {
        ASSERT_TRUE(h.run("hostProgress -reset").status);
        h.clearMessages();
        h.failAt("MProgressWindow::endProgress");
        ToolProgressState state(kSurftriTexts);
        Run r = run(state, {100000}, 2000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"unable to release progress window"});
        h.clearFaults();
    }
}

TEST_F(ToolProtocol, ShortRunsGiveTheReservationBackAndLastValueCarriesOver) {
    ToolProgressState state(kSurftriTexts);
    Run first = run(state, {250000}, 200);
    Run second = run(state, {250000}, 200);
    EXPECT_TRUE(first.setUp);
    EXPECT_TRUE(second.setUp);
    EXPECT_EQ(windowCalls(h, "reserve").size(), 2u);
    EXPECT_TRUE(h.messageTexts("info").empty());

    ASSERT_TRUE(h.run("hostProgress -reset").status);
    run(state, {250000}, 1500); // shows 25 %
    ASSERT_TRUE(h.run("hostProgress -reset").status);
    run(state, {250000, 250000, 300000}, 1500); // the same value again: nothing until 30 %
    EXPECT_EQ(windowCalls(h, "setProgressStatus"),
              std::vector<std::string>{"setProgressStatus surftri progress: 30.00 %"});
}

class ToolRunGate : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(h.run(std::string("loadPlugin \"") + TOOL_PROBE_PLUGIN + "\"").status);
        ASSERT_TRUE(h.run("createNode toolProbe -n tri1").status);
        h.clearMessages();
    }
};

TEST_F(ToolRunGate, WaitKeepsTheOutputAndOnceSwitchesToWait) {
    EXPECT_EQ(get("tri1.outMesh"), "mesh v=3 f=1 fv=3 uvSets=1 groups=0");
    EXPECT_EQ(get("tri1.runs"), "1");
    ASSERT_TRUE(h.run("setAttr tri1.run wait; setAttr tri1.size 2").status);
    EXPECT_EQ(get("tri1.outMesh"), "mesh v=3 f=1 fv=3 uvSets=1 groups=0");
    EXPECT_EQ(get("tri1.runs"), "1");
    ASSERT_TRUE(h.run("setAttr tri1.run once").status);
    h.clearMessages();
    EXPECT_EQ(get("tri1.outMesh"), "mesh v=3 f=1 fv=3 uvSets=1 groups=0");
    EXPECT_EQ(h.messageTexts("command"), std::vector<std::string>{"setAttr tri1.run 1"});
    EXPECT_EQ(get("tri1.run"), "1");
    EXPECT_EQ(get("tri1.runs"), "2");
    ASSERT_TRUE(h.run("setAttr tri1.size 3").status);
    get("tri1.outMesh");
    EXPECT_EQ(get("tri1.runs"), "2");
}

TEST_F(ToolRunGate, FailedMeshCreationIsShownAndLeavesTheOutput) {
    get("tri1.outMesh");
    h.failAt("MFnMesh::create");
    ASSERT_TRUE(h.run("setAttr tri1.size 4").status);
    EXPECT_EQ(h.run("hostCompute tri1.outMesh").text(), "1");
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("mesh create failed: ", 0), 0u);
    h.clearFaults();
}
