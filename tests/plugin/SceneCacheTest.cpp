// The scene cache front end on small files: open modes, frames and links, interpolated
// playback, temporary files and moving the file.
#include "SceneCache.h"
#include "fileSystem.h"
#include "pluginFixture.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One tetrahedron's TetNodesData: 12 corner coordinates, then 2 state doubles.
std::vector<double> tetData(double shift, double state) {
    std::vector<double> d(14);
    for (int i = 0; i < 12; ++i) d[size_t(i)] = i + shift;
    d[12] = state, d[13] = state + 1;
    return d;
}

MeshDataView viewOf(const std::vector<double>& d) {
    MeshDataView v;
    v.data = d.data();
    v.count = d.size();
    return v;
}

// A cache made afresh at a path the user gave, given one frame and closed: the file stays and
// opens again with that frame.
void expectAWrittenCacheStays(const std::wstring& p) {
    deleteFile(wideToUtf8(p));
    {
        SceneCache cache(p, false, 1 << 20, 1 << 20);
        cache.setNumMeshes(1);
        const auto a = tetData(0, 1);
        cache.addMesh(1.0, 0, viewOf(a));
    }
    ASSERT_TRUE(fileExists(wideToUtf8(p)));
    SceneCache again(p, true, 1 << 20, 1 << 20);
    EXPECT_EQ(again.numFrames(), 1u);
}

class SceneCacheTest : public PluginHost {
protected:
    // The temporary folder is a folder of the test's own, so the caches in `dir` lie outside it
    // wherever the build is (caches inside the temporary folder are deleted with their objects).
    std::string dir = testFolder("scenecache_test");
    PrivateTempFolder privateTemp;
    std::wstring path(const char* name) { return utf8ToWide(dir + name); }
};

TEST_F(SceneCacheTest, OpenModesFollowThePathAndTheReadOnlyFlag) {
    const std::wstring p = path("modes.cache");
    deleteFile(wideToUtf8(p));
    EXPECT_THROW(SceneCache(p, true, 1 << 20, 1 << 20), std::exception);
    {
        SceneCache created(p, false, 1 << 20, 1 << 20);
        EXPECT_TRUE(fileExists(wideToUtf8(p)));
        EXPECT_FALSE(created.isReadOnly());
        EXPECT_EQ(openSceneCaches().size(), 1u);
    }
    EXPECT_TRUE(openSceneCaches().empty());
    SceneCache reopened(p, true, 1 << 20, 1 << 20);
    EXPECT_TRUE(reopened.isReadOnly());
}

TEST_F(SceneCacheTest, FramesLinksAndPlayback) {
    const std::wstring p = path("frames.cache");
    deleteFile(wideToUtf8(p));
    SceneCache cache(p, false, 1 << 20, 1 << 20);
    cache.setNumMeshes(2);
    h.clearMessages();
    cache.addEmptyMesh(1.0, 1);
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZEL: Cannot add mesh (with no data) to cache"));
    EXPECT_TRUE(cache.createFrame(1.0));
    EXPECT_TRUE(cache.createFrame(1.0));
    EXPECT_EQ(cache.numFrames(), 1u);

    const auto a = tetData(0, 7), b = tetData(2, 9);
    cache.addMesh(1.0, 0, viewOf(a));
    cache.addMesh(2.0, 0, viewOf(a)); // unchanged: a link to the frame at 1
    EXPECT_EQ(cache.getMeshRefFrameTime(2.0, 0), 1.0);
    auto changed = a;
    changed[5] = std::nextafter(changed[5], 1e9); // one bit
    cache.addMesh(3.0, 0, viewOf(changed));
    EXPECT_EQ(cache.getMeshRefFrameTime(3.0, 0), 3.0);
    cache.addMesh(4.0, 0, viewOf(b));

    std::vector<double> scratch;
    const MeshDataView half = cache.getMesh(3.5, 0, &scratch);
    ASSERT_EQ(half.count, 14u);
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(half.at(uint64_t(i)), (changed[size_t(i)] + b[size_t(i)]) / 2) << i;
    EXPECT_EQ(half.at(12), 7.0) << "state records of the earlier frame";
    const MeshDataView before = cache.getMesh(0.5, 0, nullptr);
    ASSERT_EQ(before.count, 14u);
    EXPECT_EQ(before.at(0), a[0]);
    const MeshDataView after = cache.getMesh(9.0, 0, &scratch);
    ASSERT_EQ(after.count, 14u);
    EXPECT_EQ(after.at(0), b[0]);
    EXPECT_TRUE(cache.coversTime(4.0));
    EXPECT_FALSE(cache.coversTime(4.5));
    h.clearMessages();
    EXPECT_EQ(cache.getMesh(3.5, 0, nullptr).count, 0u) << "between frames only with a scratch vector";
    EXPECT_TRUE(anyStartsWith(h.messageTexts("error"), "ZEL: Failed to retrieve mesh from cache"));
}

TEST_F(SceneCacheTest, TemporaryCachesGoWithTheirObjectOthersStay) {
    std::string tempPath;
    {
        SceneCache temp(std::wstring(), false, 1 << 20, 1 << 20);
        tempPath = wideToUtf8(temp.path());
        EXPECT_EQ(tempPath.rfind(tempFolder(), 0), 0u);
        EXPECT_TRUE(fileExists(tempPath));
    }
    EXPECT_FALSE(fileExists(tempPath));
    const std::wstring kept = path("kept.cache");
    expectAWrittenCacheStays(kept);
}

// A path another open cache holds is not taken over: the holder's file and frames stay, and the
// mover keeps its own file.
TEST_F(SceneCacheTest, ACacheIsNotMovedOntoAFileAnotherCacheHasOpen) {
    const std::wstring mine = path("mine.cache"), held = path("held.cache");
    deleteFile(wideToUtf8(mine));
    deleteFile(wideToUtf8(held));
    SceneCache holder(held, false, 1 << 20, 1 << 20);
    holder.setNumMeshes(1);
    const auto a = tetData(0, 1), b = tetData(5, 2);
    holder.addMesh(1.0, 0, viewOf(a));
    holder.flush(false);
    SceneCache cache(mine, false, 1 << 20, 1 << 20);
    cache.setNumMeshes(1);
    cache.addMesh(1.0, 0, viewOf(b));
    EXPECT_FALSE(cache.changePathname(held));
    EXPECT_EQ(cache.path(), mine);
    EXPECT_TRUE(cache.isOpen());
    EXPECT_EQ(cache.getMesh(1.0, 0, nullptr).at(0), b[0]);
    EXPECT_EQ(holder.getMesh(1.0, 0, nullptr).at(0), a[0]);
}

TEST_F(SceneCacheTest, ChangingThePathMovesTheFile) {
    const std::wstring from = path("from.cache");
    const std::wstring to = utf8ToWide(dir + "moved/to.cache");
    deleteFile(wideToUtf8(from));
    deleteFile(wideToUtf8(to));
    SceneCache cache(from, false, 1 << 20, 1 << 20);
    cache.setNumMeshes(1);
    const auto a = tetData(0, 1);
    cache.addMesh(1.0, 0, viewOf(a));
    EXPECT_FALSE(cache.changePathname(from));
    EXPECT_TRUE(cache.isOpen());
    EXPECT_TRUE(cache.changePathname(to));
    EXPECT_FALSE(fileExists(wideToUtf8(from)));
    EXPECT_TRUE(fileExists(wideToUtf8(to)));
    EXPECT_EQ(cache.path(), to);
    EXPECT_EQ(cache.getMesh(1.0, 0, nullptr).count, 14u);
}

// Another spelling of the cache's own path names the same file: the move must neither truncate
// it by copying it onto itself nor remove it.
TEST_F(SceneCacheTest, ChangingThePathToAnotherSpellingOfItKeepsTheFrames) {
    const char* spellings[] = {"/./same.cache", "//same.cache", "/moved/../same.cache"};
    makeDirectory(dir + "moved");
    for (const char* spelling : spellings) {
        const std::wstring p = path("same.cache");
        deleteFile(wideToUtf8(p));
        const std::string other = dir.substr(0, dir.size() - 1) + spelling;
        const auto a = tetData(0, 1), b = tetData(3, 2);
        {
            SceneCache cache(p, false, 1 << 20, 1 << 20);
            cache.setNumMeshes(1);
            cache.addMesh(1.0, 0, viewOf(a));
            cache.addMesh(2.0, 0, viewOf(b));
            cache.flush(false);
            EXPECT_TRUE(cache.changePathname(utf8ToWide(other))) << spelling;
            EXPECT_TRUE(cache.isOpen()) << spelling;
            EXPECT_EQ(cache.numFrames(), 2u) << spelling;
            EXPECT_EQ(cache.getMesh(2.0, 0, nullptr).count, 14u) << spelling;
        }
        ASSERT_TRUE(fileExists(wideToUtf8(p))) << spelling;
        SceneCache again(p, true, 1 << 20, 1 << 20);
        EXPECT_EQ(again.numFrames(), 2u) << spelling;
    }
}

// A move that cannot complete (the target is a folder) leaves the old file open, in place and
// holding every frame.
TEST_F(SceneCacheTest, FailedMoveKeepsTheOldFileOpenAndWhole) {
    const std::wstring p = path("stay.cache");
    deleteFile(wideToUtf8(p));
    makeDirectory(dir + "afolder");
    SceneCache cache(p, false, 1 << 20, 1 << 20);
    cache.setNumMeshes(1);
    const auto a = tetData(0, 1);
    cache.addMesh(1.0, 0, viewOf(a));
    EXPECT_FALSE(cache.changePathname(utf8ToWide(dir + "afolder")));
    EXPECT_TRUE(cache.isOpen());
    EXPECT_EQ(cache.path(), p);
    EXPECT_TRUE(fileExists(wideToUtf8(p)));
    EXPECT_EQ(cache.getMesh(1.0, 0, nullptr).count, 14u);
    cache.addMesh(2.0, 0, viewOf(a));
    EXPECT_EQ(cache.numFrames(), 2u);
}

// Only a file the cache named itself is temporary; a path the user gave is kept wherever it
// lies, the temporary folder included.
TEST_F(SceneCacheTest, UserPathInsideTheTemporaryFolderIsKept) {
    const std::string folder = tempFolder() + "scenes/";
    ASSERT_TRUE(makeDirectory(folder));
    const std::wstring p = utf8ToWide(folder + "shot.zel_cache");
    expectAWrittenCacheStays(p);
}

} // namespace

// A cache whose file a failed clear left closed keeps taking frames in memory; when it goes,
// the frames it cannot write are not dropped without a word: the error names the file and the
// frames lost.
TEST_F(SceneCacheTest, FramesThatCanBeWrittenNowhereAreReportedLost) {
    const std::string folder = dir + "gone/";
    makeDirectory(folder);
    const std::wstring p = utf8ToWide(folder + "lost.cache");
    deleteFile(wideToUtf8(p));
    {
        SceneCache cache(p, false, 1 << 20, 1 << 20);
        deleteFile(wideToUtf8(p));
        ASSERT_EQ(::rmdir(folder.c_str()), 0);
        h.clearMessages();
        cache.clear(); // the file cannot be made again: the cache stays without one
        EXPECT_FALSE(cache.isOpen());
        cache.setNumMeshes(1);
        const auto a = tetData(0, 1), b = tetData(1, 1);
        cache.addMesh(1.0, 0, viewOf(a));
        cache.addMesh(2.0, 0, viewOf(b));
    }
    const auto errors = h.messageTexts("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "ZEL: Cannot flush cache '" + folder +
                                 "lost.cache': the file is not open; 2 frames (1 to 2 s) simulated since the "
                                 "last flush are lost");
}

// Another program deletes the file of a cache being recorded: the frames written to it go with
// it, and those still in memory have nowhere to go. When the cache goes, the error names the
// file and every frame lost (which fails a zelhost run).
TEST_F(SceneCacheTest, AFileDeletedWhileRecordingIsReportedWithEveryFrameLost) {
    const std::wstring p = path("deleted.cache");
    deleteFile(wideToUtf8(p));
    {
        SceneCache cache(p, false, 1 << 20, 1 << 20);
        cache.setNumMeshes(1);
        const auto a = tetData(0, 1), b = tetData(1, 1), c = tetData(2, 1);
        cache.addMesh(1.0, 0, viewOf(a));
        cache.addMesh(2.0, 0, viewOf(b));
        cache.flush(false);
        ASSERT_EQ(::unlink(wideToUtf8(p).c_str()), 0);
        cache.addMesh(3.0, 0, viewOf(c));
        h.clearMessages();
    }
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ZEL: Cannot flush cache '" + wideToUtf8(p) +
                             "': the file was deleted or replaced while open (by another program), and the 2 "
                             "frames stored in it (1 to 2 s) with it; 1 frame (3 to 3 s) simulated since the last "
                             "flush are lost");
    EXPECT_FALSE(fileExists(wideToUtf8(p)));
}
