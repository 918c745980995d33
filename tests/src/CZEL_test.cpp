// The engine root. Each test takes the root through a RootSession (one process runs them all);
// what only the first GetZEL of a process does is checked in a fresh process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "scene/CScene.h"
#include "core/CZEL.h"
#include "core/captureLog.h"
#include "captureReader.h"
#include "rootSession.h"
#include "tempDir.h"
#include "core/engineMemory.h"
#include "fileSystem.h"

namespace {

// A file that fails to parse marks the test as failed but does not stop it: gtest's ASSERT macros
// need a function returning void, so the caller gets whatever was read up to then.
std::vector<CaptureRecordRead> records(const std::string& file) {
    std::vector<CaptureRecordRead> out;
    EXPECT_TRUE(parseCapture(readFileBytes(file), out));
    return out;
}

} // namespace

// Mode and directory are both usable here, so the version alone causes the refusal. It has to be
// checked before the capture file is opened and before the root counts as initialised.
TEST(GetZEL, WrongVersionReturnsNullAndCreatesNothing) {
    EXPECT_IN_FRESH_PROCESS({
        TempDir dir;
        EXPECT_EQ(GetZEL(0x33101, 2, dir.path.c_str()), nullptr);
        EXPECT_EQ(GetZEL(0, 1, dir.path.c_str()), nullptr);
        EXPECT_TRUE(dir.files().empty());
        EXPECT_FALSE(CZEL::instance().initialised());
    });
}

// Only the first call's mode and directory count; later calls hand back the same root whatever
// they pass. The name checks follow from the pattern: 3 characters of prefix, 8 of date, the dash
// at index 11, 6 of time, then the extension from index 18, 22 in all.
TEST(GetZEL, FirstCallOpensTheCaptureFileWithTheGoldenHeader) {
    EXPECT_IN_FRESH_PROCESS({
        TempDir dir;
        ZEL* zel = GetZEL(ZEL_VERSION, 2, dir.path.c_str());
        ASSERT_NE(zel, nullptr);
        EXPECT_EQ(GetZEL(ZEL_VERSION, 0, nullptr), zel);
        TempDir other;
        EXPECT_EQ(GetZEL(ZEL_VERSION, 2, other.path.c_str()), zel); // already initialised: no file
        EXPECT_TRUE(other.files().empty());
        auto files = dir.files();
        ASSERT_EQ(files.size(), 1u);
        std::string name = files[0].substr(dir.path.size());
        // "zz-YYYYMMDD-HHMMSS.zel"
        ASSERT_EQ(name.size(), 22u) << name;
        EXPECT_EQ(name.substr(0, 3), "zz-");
        EXPECT_EQ(name[11], '-');
        EXPECT_EQ(name.substr(18), ".zel");
        auto bytes = readFileBytes(files[0]); // mode 2: already flushed
        const uint8_t golden[12] = {0x0C, 0x00, 0x01, 0x00, 0x00, 0x31, 0x03, 0x00, 0x57, 0x49, 0x4E, 0x20};
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(std::memcmp(bytes.data(), golden, 12), 0);
        EXPECT_EQ(zel->GetBuildFlags(), 3);
        zel->SetCaptureMode(0, nullptr);
    });
}

// Ids are not reused while a scene is alive: with 1 and 3 left, the next is 4, not 2. Once the
// last scene is gone, numbering starts again at 1.
TEST(CZEL, SceneIdsRestartAndOrderSurvivesDestruction) {
    RootSession session;
    ZEL* zel = &session.root;
    Scene* s1 = zel->CreateScene();
    Scene* s2 = zel->CreateScene();
    Scene* s3 = zel->CreateScene();
    ASSERT_TRUE(s1 && s2 && s3);
    EXPECT_EQ(s1->GetId(), 1);
    EXPECT_EQ(s2->GetId(), 2);
    EXPECT_EQ(s3->GetId(), 3);
    zel->DestroyScene(s2);
    ASSERT_EQ(zel->GetNumScenes(), 2);
    EXPECT_EQ(zel->ScenesBegin()[0], s1);
    EXPECT_EQ(zel->ScenesBegin()[1], s3);
    Scene* s4 = zel->CreateScene();
    EXPECT_EQ(s4->GetId(), 4);
    // The address of a local int, so the root has to recognise its scenes by pointer value;
    // reading a Scene through it would be undefined.
    int foreign = 0;
    zel->DestroyScene(reinterpret_cast<Scene*>(&foreign)); // not ours: ignored
    zel->DestroyScene(nullptr);
    EXPECT_EQ(zel->GetNumScenes(), 3);
    zel->DestroyScene(s1);
    zel->DestroyScene(s3);
    zel->DestroyScene(s4);
    EXPECT_EQ(zel->GetNumScenes(), 0);
    EXPECT_EQ(zel->ScenesBegin(), zel->ScenesEnd());
    Scene* again = zel->CreateScene();
    EXPECT_EQ(again->GetId(), 1);
    zel->DestroyScene(again);
}

// The second code is dropped because the first is still unread, and reading clears it. The literal
// 11 also pins the number of ZEL_ERROR_CONTACT_LIMIT.
TEST(CZEL, FirstErrorWinsUntilRead) {
    RootSession session;
    CZEL& root = session.root;
    EXPECT_EQ(root.GetError(), 0);
    root.setError(ZEL_ERROR_CONTACT_LIMIT);
    root.setError(ZEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(root.GetError(), 11);
    EXPECT_EQ(root.GetError(), 0);
}

TEST(CZEL, ConcurrentErrorsKeepOneCodeAndWholeRecords) {
    TempDir dir;
    RootSession session(1, dir.path.c_str());
    CZEL& root = session.root;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&root, t] {
            for (int i = 0; i < 200; ++i) {
                // Only one code survives, from 20 to 27, yet every call must leave a text record:
                // 8 threads of 200 rounds give 1600.
                root.setError(20 + t);
                uint32_t payload[3] = {static_cast<uint32_t>(t), static_cast<uint32_t>(i), 0xDEADBEEF};
                // The type is repeated in the first payload word and the last word is constant, so
                // a record mixed from two threads' bytes fails the checks below.
                captureRecord(static_cast<uint16_t>(1000 + t), sizeof payload, payload);
                void* p = engineAlloc(64, 16, "CContact");
                engineFree(p);
            }
        });
    // Joined before anything is read: the threads use root by reference, and the totals need all
    // their rounds.
    for (auto& th : threads) th.join();
    int32_t code = root.GetError();
    EXPECT_GE(code, 20);
    EXPECT_LE(code, 27);
    root.SetCaptureMode(0, nullptr);
    auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    auto recs = records(files[0]);
    int texts = 0, own = 0;
    for (const auto& r : recs) {
        if (r.type == 2) {
            ++texts;
            // rfind with position 0 tests for a prefix.
            EXPECT_EQ(r.text().rfind("setError to ", 0), 0u) << r.text();
        } else if (r.type >= 1000) {
            ++own;
            ASSERT_EQ(r.payload.size(), 12u);
            EXPECT_EQ(r.u32(0), r.type - 1000u);
            EXPECT_EQ(r.u32(8), 0xDEADBEEFu);
        }
    }
    EXPECT_EQ(texts, 1600);
    EXPECT_EQ(own, 1600);
}

namespace {
// Refuses the scene object alone; every other request goes to the default allocator, so the rest
// of the engine keeps working.
void* refuseScenes(uint64_t size, uint64_t alignment, const char* category) {
    if (category && std::strcmp(category, "CScene") == 0) return nullptr;
    return defaultMalloc(size, alignment, category);
}
} // namespace

TEST(CZEL, RefusedSceneAllocationIsJournalledAndReturnsNull) {
    TempDir dir;
    RootSession session(1, dir.path.c_str());
    ZEL* zel = &session.root;
    zel->SetMallocCallback(refuseScenes);
    EXPECT_EQ(zel->CreateScene(), nullptr);
    EXPECT_EQ(zel->GetNumScenes(), 0);
    // Lifted before any check that could end the test early, as the tests share one process.
    zel->SetMallocCallback(nullptr);
    // Mode 1: the failure text was flushed although the file is still open.
    auto recs = records(dir.files().at(0));
    // Fatal on mismatch, because the lines below index the records directly.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1].type, 3);
    EXPECT_EQ(recs[1].u32(0), 1u);
    EXPECT_EQ(recs[2].type, 2);
    EXPECT_EQ(recs[2].text(),
              "malloc returned NULL, size=" + std::to_string(int(sizeof(CScene))) + ", alignment=16, category=CScene");
    zel->SetCaptureMode(0, nullptr);
}

TEST(CZEL, SetNumThreadsIgnoresNonsense) {
    RootSession session;
    CZEL& root = session.root;
    EXPECT_EQ(root.numThreads(), 1);
    root.SetNumThreads(4);
    EXPECT_EQ(root.numThreads(), 4);
    root.SetNumThreads(0);
    root.SetNumThreads(-3);
    EXPECT_EQ(root.numThreads(), 4);
    root.SetRunTaskCallback(nullptr); // restores the inline default
    int ran = 0;
    // The default must run the task before returning, since ran is read straight afterwards: 0 + 5
    // = 5.
    root.runTask()([](void* d, int32_t arg) { *static_cast<int*>(d) += arg; }, &ran, 5);
    EXPECT_EQ(ran, 5);
}
