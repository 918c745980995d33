/*
 * Tests the capture log end to end: capture is switched on through a root session, records are
 * written through its calls or the lower-level functions, and the resulting file is parsed back
 * and compared. Each file goes to a temporary directory, whose listing shows whether one was
 * created. The capture mode, the open file and the scene last named are shared by the free
 * functions and the session, so each test ends by returning to mode 0. Reading back needs a flush
 * or the end of the capture first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scene/CScene.h"
#include "core/CZEL.h"
#include "core/assertion.h"
#include "core/captureLog.h"
#include "captureReader.h"
#include "rootSession.h"
#include "tempDir.h"
#include "fileSystem.h"

namespace {

// Broken framing fails the test without stopping it, and the records before the break are still
// returned, so callers assert the count before they index.
std::vector<CaptureRecordRead> readAll(const std::string& file) {
    std::vector<CaptureRecordRead> out;
    EXPECT_TRUE(parseCapture(readFileBytes(file), out)) << file;
    return out;
}

// Size as the file system reports it: bytes still buffered in the process do not count, which
// makes flush points visible.
uint64_t diskSize(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
}

} // namespace

// The whole SetCaptureMode table: (current mode, scenes exist, requested) -> (mode, file).
struct ModeCase {
    int from;
    bool scenes;
    int to;
    int mode;
    bool newFile;
};
// Capture starts only from mode 0 with no scenes, and only that creates a file. Switching between
// 1 and 2 keeps the open file even with scenes, 0 ends the capture with or without them, and a
// request such as 7 or -1 leaves the mode as it was.
constexpr ModeCase kModes[] = {
    {0, false, 1, 1, true},  {0, false, 2, 2, true},  {0, true, 1, 0, false},   {0, true, 2, 0, false},
    {1, false, 2, 2, false}, {1, true, 2, 2, false},  {2, true, 1, 1, false},   {2, false, 1, 1, false},
    {1, true, 1, 1, false},  {2, true, 2, 2, false},  {1, true, 0, 0, false},   {2, false, 0, 0, false},
    {0, false, 0, 0, false}, {1, false, 7, 1, false}, {0, false, -1, 0, false},
};

TEST(SetCaptureMode, FollowsTheStateTable) {
    RootSession session;
    ZEL* zel = &session.root;
    for (const auto& c : kModes) {
        TempDir dir;
        zel->SetCaptureMode(0, nullptr);
        // Has to precede CreateScene below: a start with a scene present is refused, so the row's
        // first mode would not be reached.
        if (c.from != 0) zel->SetCaptureMode(c.from, dir.path.c_str());
        ASSERT_EQ(captureMode(), c.from);
        Scene* scene = c.scenes ? zel->CreateScene() : nullptr;
        size_t before = dir.files().size();
        // A separate directory tells a new file from the one already open; going from 1 to 2 must
        // leave it empty.
        TempDir second;
        zel->SetCaptureMode(c.to, second.path.c_str());
        EXPECT_EQ(captureMode(), c.mode) << c.from << "->" << c.to << " scenes " << c.scenes;
        EXPECT_EQ(second.files().size(), c.newFile ? 1u : 0u) << c.from << "->" << c.to;
        EXPECT_EQ(dir.files().size(), before);
        EXPECT_EQ(captureFileOpen(), c.mode != 0);
        // The rows share one session, so a surviving scene would make the next row's start from
        // mode 0 be refused.
        if (scene) zel->DestroyScene(scene);
        zel->SetCaptureMode(0, nullptr);
    }
}

TEST(CaptureLog, TextScenesAndFlushPoints) {
    TempDir dir;
    RootSession session(1, dir.path.c_str());
    CZEL& root = session.root;
    const std::string file = dir.files().at(0);
    root.InsertString("");
    root.InsertString(nullptr);
    root.InsertString("hello %s"); // unchanged, not a format
    Scene* s1 = root.CreateScene();
    Scene* s2 = root.CreateScene();
    auto* c1 = static_cast<CScene*>(s1);
    auto* c2 = static_cast<CScene*>(s2);
    uint32_t x = 7;
    c1->captureRecord(200, 4, &x);
    c1->captureRecord(201, 4, &x);
    c2->captureRecord(200, 4, &x);
    c1->captureRecord(202, 4, &x);
    s1->SetGravity(Vec3(1, 2, 3)); // carries its own scene id: no 131
    EXPECT_EQ(diskSize(file), 0u); // mode 1: nothing flushed yet
    uint32_t end[2] = {1, 0};
    captureRecord(117, 8, end, true); // end of a step flushes even in mode 1
    // The file is still open here, so this reads what the flush above wrote out.
    auto recs = readAll(file);
    // A 131 appears only when the scene differs from the one last named: 200 and 201 of the first
    // scene share one, 200 of the second needs another, and 202 needs a third to switch back.
    const std::vector<uint16_t> types = {1, 2, 2, 2, 3, 3, 131, 200, 201, 131, 200, 131, 202, 100, 117};
    ASSERT_EQ(recs.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(recs[i].type, types[i]) << i;
    EXPECT_EQ(recs[1].text(), "InsertString (empty or null string)\n");
    // 36 characters, the terminating NUL and the 4-byte header make 41.
    EXPECT_EQ(recs[1].payload.size() + 4, 41u);
    EXPECT_EQ(recs[3].text(), "hello %s");
    EXPECT_EQ(recs[6].u32(0), 1u);
    EXPECT_EQ(recs[6].payload.size(), 8u);
    EXPECT_EQ(recs[9].u32(0), 2u);
    EXPECT_EQ(recs[11].u32(0), 1u);
    EXPECT_EQ(recs[13].payload.size(), 40u);
    // The y component, after the 8 bytes of x; the scene id sits at 32.
    EXPECT_EQ(recs[13].f64(8), 2.0);
    EXPECT_EQ(recs[13].u32(32), 1u);
    root.DestroyScene(s1);
    root.DestroyScene(s2);
    root.SetCaptureMode(0, nullptr);
}

TEST(CaptureLog, OversizedPayloadsUseTheEscapeAndHugeOnesAreReported) {
    TempDir dir;
    RootSession session(2, dir.path.c_str());
    ZEL* zel = &session.root;
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    captureRecord(136, static_cast<uint32_t>(big.size()), big.data());
    // 65531 plus the 4 header bytes is 65535, the largest value a 16-bit size can hold, so this
    // record still has the ordinary header.
    std::vector<uint8_t> edge(65531, 0xEE);
    captureRecord(137, static_cast<uint32_t>(edge.size()), edge.data());

    int asserts = 0;
    AssertHandler old;
    void* oldData;
    setAssertHandler(
        [](const char*, int32_t, const char* e, const char*, void* d) {
            ++*static_cast<int*>(d);
            EXPECT_STREQ(e, " numBytes < (int32)CZEL::CAPTURE_BUFFER_SIZE ");
        },
        &asserts, &old, &oldData);
    {
        CapturePayload p;
        p.u32(5);
        p.bytes(big.data(), kCaptureBufferSize); // does not fit the shared buffer
        // Small enough to fit by itself, yet the payload must stay marked as overflowed.
        p.u32(6);
        EXPECT_TRUE(p.overflowed());
        p.write(210);
    }
    // The handler holds the address of a local counter, so it must be replaced before the test
    // returns.
    setAssertHandler(old, oldData, nullptr, nullptr);
    EXPECT_EQ(asserts, 1);
    {
        CapturePayload p;
        p.u32(9).vec(Vec3(1, 2, 3)).pad(4);
        EXPECT_EQ(p.size(), 40u);
        p.write(400);
    }
    zel->SetCaptureMode(0, nullptr);

    auto recs = readAll(dir.files().at(0));
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[1].type, 136);
    EXPECT_EQ(recs[1].payload, big);
    EXPECT_EQ(recs[2].type, 137);
    EXPECT_EQ(recs[2].payload.size(), 65531u);
    // A text record stands in for record 210.
    EXPECT_EQ(recs[3].type, 2);
    EXPECT_NE(recs[3].text().find("record 210 not journalled"), std::string::npos);
    EXPECT_EQ(recs[4].type, 400);
    EXPECT_EQ(recs[4].f64(12), 2.0);
    // The framing bytes of the two large records.
    auto bytes = readFileBytes(dir.files().at(0));
    // The first record takes 12 bytes, so the escape begins here: size 0, type 136, the 32-bit
    // length at 16 and the payload from 20.
    EXPECT_EQ(bytes[12], 0);
    EXPECT_EQ(bytes[13], 0);
    EXPECT_EQ(bytes[14], 136);
    uint32_t length;
    std::memcpy(&length, &bytes[16], 4);
    EXPECT_EQ(length, 70000u);
    size_t at = 20 + 70000;
    EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), 65535);
}

TEST(CaptureLog, TooLongPrefixBehavesLikeAFileThatCannotBeCreated) {
    std::string prefix(240, 'p');
    char name[300];
    captureFileName(prefix.c_str(), name, sizeof name);
    EXPECT_STREQ(name, "");
    // 233 characters give a name of 255, so 22 are added; 240 would give 262. The 300-byte buffer
    // could hold either, so the limit is on the name itself.
    std::string fits(233, 'q');
    captureFileName(fits.c_str(), name, sizeof name);
    EXPECT_EQ(std::strlen(name), 255u);

    RootSession session;
    ZEL* zel = &session.root;
    zel->SetCaptureMode(2, prefix.c_str());
    EXPECT_EQ(captureMode(), 2); // the mode is set all the same
    EXPECT_FALSE(captureFileOpen());
    zel->InsertString("nothing happens");
    zel->SetCaptureMode(0, nullptr);
    EXPECT_EQ(captureMode(), 0);
}

// Every capture file names the scene its first scene records belong to, although an earlier
// file of the process already named that scene.
TEST(CaptureLog, ANewFileNamesTheCurrentSceneAgain) {
    TempDir first;
    TempDir second;
    RootSession session(1, first.path.c_str());
    uint32_t x = 7;
    captureSceneRecord(1, 200, 4, &x);
    session.root.SetCaptureMode(0, nullptr);
    session.root.SetCaptureMode(1, second.path.c_str());
    captureSceneRecord(1, 201, 4, &x);
    session.root.SetCaptureMode(0, nullptr);
    for (const TempDir* dir : {&first, &second}) {
        const auto recs = readAll(dir->files().at(0));
        // The opening record, the 131 and the scene record; if the scene were remembered across
        // files, the second would hold only two.
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[1].type, 131);
        EXPECT_EQ(recs[1].u32(0), 1u);
    }
}
