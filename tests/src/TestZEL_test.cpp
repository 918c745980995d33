// The self-test entry slots. One process runs every test: the harness takes the root through a
// RootSession, so each test starts from the default root and leaves it so.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "core/CZEL.h"
#include "core/TestZEL.h"
#include "captureReader.h"
#include "core/engineMemory.h"
#include "rootSession.h"
#include "tempDir.h"

namespace {

// Shared by the tests; each Harness empties it, so a test sees just its own failures.
std::vector<std::string> gFailures;
void collect(const char* file, int32_t line, const char* expression, const char* message, void*) {
    gFailures.push_back(std::string(file) + ":" + std::to_string(line) + ":" + expression + ":" + message);
}

// Members are built in declaration order and destroyed in reverse after the destructor body, so
// the session is there before the test object and outlives both its destruction and the handler's
// return.
struct Harness {
    RootSession session;
    TestZEL* test;
    AssertHandler old = nullptr;
    void* oldData = nullptr;
    Harness() : test(static_cast<TestZEL*>(_TestZELCreate())) {
        gFailures.clear();
        // Saves the handler in force with its data, so the destructor can put back the same pair.
        setAssertHandler(collect, nullptr, &old, &oldData);
    }
    ~Harness() {
        _TestZELDestroy(test);
        setAssertHandler(old, oldData, nullptr, nullptr);
    }
};

} // namespace

TEST(TestZEL, SlotZeroInitialisesTheRoot) {
    Harness h;
    ASSERT_NE(h.test, nullptr);
    ZEL* root = h.test->InitRoot();
    EXPECT_TRUE(CZEL::instance().initialised());
    EXPECT_EQ(root, GetZEL(ZEL_VERSION, 0, nullptr));
}

TEST(TestZEL, SlotTwoPrintsFiveSizeLinesInOrder) {
    Harness h;
    testing::internal::CaptureStdout();
    h.test->PrintRecordSizes();
    std::string out = testing::internal::GetCapturedStdout();
    const char* names[] = {"TetSolverData = ", "Island = ", "Collider = ", "Object = ", "Contact = "};
    // Start of the line expected next. Each name must be found exactly there, which fixes the
    // order and rules out extra lines between; after the last newline it equals the output's
    // length, so nothing may follow the fifth line.
    size_t at = 0;
    for (const char* n : names) {
        size_t found = out.find(n, at);
        ASSERT_EQ(found, at) << out;
        at = out.find('\n', found) + 1;
    }
    EXPECT_EQ(at, out.size());
}

TEST(TestZEL, SlotThreeReportsTheConfigurationWithoutFailures) {
    Harness h;
    testing::internal::CaptureStdout();
    h.test->CheckConfiguration();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Configuration = captures: on accuracy: on\n");
    EXPECT_TRUE(gFailures.empty());
}

TEST(TestZEL, SlotOneSwapsAllocatorsOnlyWithoutLiveBlocks) {
    Harness h;
    ASSERT_EQ(engineLiveBlocks(), 0);
    Scene* a = h.test->UseAlignedAllocators();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CZEL::instance().mallocCallback(), alignedMalloc);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // Scene a is now a live block, yet no failure is raised, since the callbacks stay the same.
    Scene* b = h.test->UseAlignedAllocators(); // same allocators again: fine
    EXPECT_TRUE(gFailures.empty());
    ZEL* root = h.test->InitRoot();
    root->DestroyScene(a);
    root->DestroyScene(b);
    EXPECT_EQ(engineLiveBlocks(), 0);
}

TEST(TestZEL, SlotOneRefusesTheSwapWhileDefaultBlocksAreLive) {
    Harness h;
    ZEL* root = h.test->InitRoot();
    Scene* live = root->CreateScene(); // a block of the default allocator
    ASSERT_NE(live, nullptr);
    Scene* s = h.test->UseAlignedAllocators();
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(gFailures.size(), 1u);
    EXPECT_NE(gFailures[0].find("allocators not swapped"), std::string::npos) << gFailures[0];
    EXPECT_EQ(CZEL::instance().mallocCallback(), defaultMalloc);
    root->DestroyScene(s);
    root->DestroyScene(live); // released by the allocator that made it
}

TEST(TestZEL, SlotFourLeavesTwoCaptureFiles) {
    Harness h;
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    h.test->ExerciseCapture();
    // The working directory belongs to the whole process, so it is restored before any later
    // assertion can end the test.
    ASSERT_EQ(chdir(cwd), 0);
    ZEL* root = h.test->InitRoot();
    ASSERT_EQ(root->GetNumScenes(), 1);
    root->DestroyScene(*root->ScenesBegin());
    root->SetCaptureMode(0, nullptr);

    auto files = dir.files();
    ASSERT_EQ(files.size(), 2u);
    // Does not rely on the listing order: if files[0] contains "/second", files[1] is the first
    // capture, otherwise files[0] is.
    std::string first = files[0].find("/second") == std::string::npos ? files[0] : files[1];
    std::string second = first == files[0] ? files[1] : files[0];
    auto typesOf = [](const std::string& file) {
        std::vector<CaptureRecordRead> recs;
        EXPECT_TRUE(parseCapture(readFileBytes(file), recs));
        std::vector<uint16_t> types;
        for (const auto& r : recs)
            if (r.type != 131) types.push_back(r.type);
        return types;
    };
    // One leading 1, then the run 3, 107, 208, 208, 4 twice, 11 records; the second file has the
    // run once, 6 records.
    EXPECT_EQ(typesOf(first), (std::vector<uint16_t>{1, 3, 107, 208, 208, 4, 3, 107, 208, 208, 4}));
    EXPECT_EQ(typesOf(second), (std::vector<uint16_t>{1, 3, 107, 208, 208, 4}));
}
