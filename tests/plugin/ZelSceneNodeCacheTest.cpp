// The scene node's cache use through the host: how the cache file is named and opened, and how
// frames are played back with the playback tweaks. The frames are written beforehand with the
// cache front end itself, so playback is checked apart from the simulation.
#include "pluginFixture.h"

#include "SceneCache.h"
#include "fileSystem.h"
#include "sceneNodeAccess.h"
#include "tetCubeObj.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// A cache of frames at 0, 1, ... lastFrame s (six by default) for driven index 0: one
// tetrahedron whose twelve corner coordinates all equal the frame time. `damage` may spoil a
// frame's record before it is stored.
void writeCache(const std::string& path, int lastFrame = 5, void (*damage)(int frame, MDoubleArray&) = nullptr) {
    deleteFile(path);
    SceneCache cache(utf8ToWide(path), false, 1 << 20, 1 << 20);
    cache.setNumMeshes(1);
    for (int f = 0; f <= lastFrame; ++f) {
        MDoubleArray values(14, 0.0);
        for (unsigned i = 0; i < 12; ++i) values[i] = f;
        if (damage) damage(f, values);
        cache.addMeshArray(f, 0, values);
    }
}

} // namespace

class SceneNodeCache : public PluginHost {
protected:
    std::string dir = testFolder("scenenode_cache");
    PrivateTempFolder privateTemp; // keeps the caches in `dir` when the build lies in /tmp

    void SetUp() override {
        PluginHost::SetUp();
        makeDirectory(dir);
        ASSERT_TRUE(load().status);
        // A workspace of the test's own whose scene folder does not exist yet: relative cache
        // paths make it (batch runs, which only read caches, do not).
        std::filesystem::remove_all(dir + "newScenes");
        ASSERT_TRUE(h.run("workspace \"" + dir + "\"; workspace -fileRule scene \"newScenes\"; file -rename \"" + dir +
                          "shot.final.ma\"")
                        .status);
        makeNode("ZELScene1");
        h.clearMessages();
    }
    // The node ZELScene1 plays the cache at `pathname`.
    void useCache(const std::string& pathname) {
        ASSERT_TRUE(
            h.run("setAttr ZELScene1.cachePathname -type \"string\" \"" + pathname + "\"; setAttr ZELScene1.zelCache 1")
                .status);
    }
    void makeNode(const std::string& name) {
        const std::string cube = writeTetCubeObj(dir + "tetcube.obj", 0.5);
        ASSERT_TRUE(h.run("createNode ZELScene -n " + name + "; hostImportObj \"" + cube +
                          "\" -n boxShape; connectAttr boxShape.outMesh " + name +
                          ".drivenTetMesh[0]; connectAttr box.worldMatrix[0] " + name +
                          ".drivenTetTransform[0]; setAttr " + name +
                          ".drivenTetMaterials[0] -type \"string\" \"\"; setAttr " + name +
                          ".drivenTetStates[0] -type \"string\" \"\"")
                        .status);
    }
    // The warnings shown, without the one that says the cache was recorded for another scene
    // (the synthetic caches of writeCache hold one tetrahedron, the scene's object five).
    std::vector<std::string> warningsBesideTheSceneCheck() {
        std::vector<std::string> kept;
        for (const std::string& w : h.messageTexts("warning"))
            if (w.find("recorded for another scene") == std::string::npos) kept.push_back(w);
        return kept;
    }
    // The first corner coordinate output for driven index 0 at t seconds.
    double playedAt(double seconds) {
        h.run("setAttr ZELScene1.time " + std::to_string(seconds * 24) + "; dgdirty ZELScene1.outputTetNodes");
        std::istringstream in(get("ZELScene1.outputTetNodes[0]"));
        double v = -1;
        in >> v;
        return v;
    }
};

TEST_F(SceneNodeCache, CacheFileNamesFollowThePathTheSceneAndTheNode) {
    struct Case {
        std::string pathname;
        bool batch;
        std::string info;
        std::string error;
    };
    const std::string scenes = dir + "newScenes/";
    const std::string missing = dir + "no/such/folder/";
    const std::string refusal =
        ", make sure that the containing folder exists. Nothing is simulated while the cache "
        "cannot be created (or turn ZELScene1.zelCache off)";
    const Case cases[] = {
        {"", false, "ZEL: Cache file '" + scenes + "shot.ZELScene1.zel_cache' opened", ""},
        {"   ", false, "ZEL: Cache file '" + scenes + "shot.ZELScene1.zel_cache' opened", ""},
        {"cache/", false, "ZEL: Cache file '" + scenes + "cache/shot.ZELScene1.zel_cache' opened", ""},
        {missing, false, "", "ZEL: Error creating cache file '" + missing + "shot.ZELScene1.zel_cache'" + refusal},
        {dir + "run.zel_cache", false, "ZEL: Cache file '" + dir + "run.zel_cache' opened", ""},
        {dir + "run.ZEL_CACHE", false, "ZEL: Cache file '" + dir + "run.zel_cache' opened", ""},
        {dir + "run.bin", false, "ZEL: Cache file '" + dir + "run.bin.zel_cache' opened", ""},
        {dir, false, "ZEL: Cache file '" + dir + "shot.ZELScene1.zel_cache' opened", ""},
        {"", true, "ZEL: Cache file '" + scenes + "shot.ZELScene1.zel_cache' opened", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run("delete ZELScene1 box").status);
        ASSERT_TRUE(h.run(std::string("hostMayaState ") + (c.batch ? "batch" : "interactive")).status);
        if (c.batch) {
            // A batch run only reads: the cache an interactive run of the scene left.
            ASSERT_TRUE(h.run("file -rename \"" + dir + "shot__0042.ma\"").status);
            makeDirectories(scenes);
            SceneCache(utf8ToWide(scenes + "shot.ZELScene1.zel_cache"), false, 1 << 20, 1 << 20);
        }
        makeNode("ZELScene1");
        useCache(c.pathname);
        h.clearMessages();
        h.pull("ZELScene1.outputTetNodes");
        EXPECT_EQ(h.messageTexts("info"),
                  c.info.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.info})
            << c.pathname;
        const auto errors = h.messageTexts("error");
        EXPECT_EQ(errors.empty() ? std::string() : errors[0], c.error) << c.pathname;
        EXPECT_EQ(sceneNode("ZELScene1")->cache != nullptr, c.error.empty()) << c.pathname;
    }
    ASSERT_TRUE(h.run("hostMayaState interactive").status);
}

// A batch run without a cache file simulates every frame as with the cache off (a batch run
// never writes a cache), and says so once instead of failing the frame.
TEST_F(SceneNodeCache, ABatchRunWithoutACacheFileSimulatesAndSaysSo) {
    const std::string scenes = dir + "newScenes/";
    ASSERT_TRUE(h.run("delete ZELScene1 box; hostMayaState batch").status);
    ASSERT_TRUE(h.run("file -rename \"" + dir + "shot__0042.ma\"").status);
    std::filesystem::remove_all(scenes);
    makeNode("ZELScene1");
    useCache("");
    h.clearMessages();
    for (int frame : {1, 2}) {
        ASSERT_TRUE(h.run("setAttr ZELScene1.time " + std::to_string(frame)).status);
        EXPECT_FALSE(get("ZELScene1.outputTetNodes[0]").empty());
    }
    EXPECT_TRUE(h.messageTexts("error").empty());
    // Once (the node's empty material and state texts add warnings of their own).
    const std::string said = "ZEL: No cache file '" + scenes +
                             "shot.ZELScene1.zel_cache' to play: a batch run only reads a cache, so every frame is "
                             "simulated and nothing is written to the cache";
    const auto warnings = h.messageTexts("warning");
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), said), 1) << ::testing::PrintToString(warnings);
    EXPECT_EQ(sceneNode("ZELScene1")->cache, nullptr);
    EXPECT_FALSE(fileExists(scenes + "shot.ZELScene1.zel_cache"));
    ASSERT_TRUE(h.run("hostMayaState interactive").status);
}

// A damaged cache file in an existing folder: the message says so instead of asking to make sure
// that the folder exists.
TEST_F(SceneNodeCache, ADamagedCacheFileIsNotBlamedOnTheFolder) {
    const std::string junk = dir + "junk.zel_cache";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is no cache file, only a few bytes of text", f);
    std::fclose(f);
    useCache(junk);
    h.clearMessages();
    h.pull("ZELScene1.outputTetNodes");
    const auto errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 1u); // the node's own: the host adds no second line for a node that said why
    EXPECT_EQ(errors[0],
              "ZEL: Error creating cache file '" + junk +
                  "': the file exists but cannot be used as a cache (not a cache file (no \"Zel Cache\" "
                  "at its start)); delete it or choose another cachePathname. Nothing is simulated while the "
                  "cache cannot be created (or turn ZELScene1.zelCache off)");
    std::remove(junk.c_str());
}

TEST_F(SceneNodeCache, RenamingTheNodeMovesItsCacheFile) {
    deleteFile(dir + "shot.ZELScene1.zel_cache");
    deleteFile(dir + "shot.Renamed.zel_cache");
    useCache(dir);
    h.pull("ZELScene1.outputTetNodes");
    EXPECT_TRUE(fileExists(dir + "shot.ZELScene1.zel_cache"));
    ASSERT_TRUE(h.run("rename ZELScene1 Renamed; setAttr Renamed.time 5").status);
    h.clearMessages();
    h.pull("Renamed.outputTetNodes");
    EXPECT_EQ(h.messageTexts("info"),
              std::vector<std::string>{"ZEL: Cache file changed to '" + dir + "shot.Renamed.zel_cache'"});
    EXPECT_TRUE(fileExists(dir + "shot.Renamed.zel_cache"));
    EXPECT_FALSE(fileExists(dir + "shot.ZELScene1.zel_cache"));
}

TEST_F(SceneNodeCache, PlaybackTweaksShiftAndClampThePlayedTime) {
    writeCache(dir + "run.zel_cache");
    useCache(dir + "run.zel_cache");
    struct Case {
        bool tweaks;
        double offset, settling, cutOff, t, played;
        bool overlap;
    };
    const Case cases[] = {
        {false, 1.0, 0.0, 0.0, 3.0, 3.0, false},
        {false, 0.0, 0.0, 0.0, 2.5, 2.5, false}, // between frames: corners interpolated
        {true, 1.0, 0.0, 0.0, 3.0, 2.0, false},
        {true, 0.0, 0.5, 0.0, 0.2, 0.5, false},
        {true, 0.0, 0.5, 0.0, 0.5, 0.5, false},
        {true, 0.0, 0.5, 0.0, 2.0, 2.0, false},
        {true, 0.0, 0.0, 1.0, 4.0, 4.0, false},
        {true, 0.0, 0.0, 1.0, 5.0, 4.0, false},
        {true, 0.0, 3.0, 3.0, 0.0, 2.0, true},
        {true, 0.0, 3.0, 3.0, 5.0, 2.0, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run("setAttr ZELScene1.enableCacheTweaks " + std::to_string(c.tweaks) +
                          "; setAttr ZELScene1.cacheOffset " + std::to_string(c.offset) +
                          "; setAttr ZELScene1.cacheSettling " + std::to_string(c.settling) +
                          "; setAttr ZELScene1.cacheCutOff " + std::to_string(c.cutOff))
                        .status);
        h.clearMessages();
        EXPECT_NEAR(playedAt(c.t), c.played, 1e-9)
            << c.tweaks << " " << c.offset << " " << c.settling << " " << c.cutOff << " " << c.t;
        EXPECT_EQ(warningsBesideTheSceneCheck(),
                  c.overlap ? std::vector<std::string>{"ZEL: Cache Cut Off and Settling times are overlapping"}
                            : std::vector<std::string>{})
            << c.t;
    }
    EXPECT_EQ(sceneNode("ZELScene1")->engineScene, nullptr); // nothing was simulated
}

TEST_F(SceneNodeCache, BeyondTheCacheTheNodeSimulatesUnlessDisabled) {
    writeCache(dir + "run.zel_cache");
    ASSERT_TRUE(h.run("setAttr ZELScene1.cachePathname -type \"string\" \"" + dir +
                      "run.zel_cache\"; setAttr ZELScene1.zelCache 1; setAttr ZELScene1.enableCacheTweaks 1; setAttr "
                      "ZELScene1.disable 1")
                    .status);
    EXPECT_NEAR(playedAt(7.0), 5.0, 1e-9); // disabled: played whatever the time
    EXPECT_EQ(get("ZELScene1.enableCacheTweaks"), "1");
    EXPECT_EQ(sceneNode("ZELScene1")->engineScene, nullptr);

    ASSERT_TRUE(h.run("setAttr ZELScene1.disable 0").status);
    playedAt(7.0);
    EXPECT_EQ(get("ZELScene1.enableCacheTweaks"), "0"); // simulating past the cache ends the tweaks
    EXPECT_NE(sceneNode("ZELScene1")->engineScene, nullptr);

    ASSERT_TRUE(h.run("setAttr ZELScene1.zelCache 0").status);
    h.pull("ZELScene1.outputTetNodes");
    ASSERT_NE(sceneNode("ZELScene1")->cache, nullptr);
    EXPECT_EQ(sceneNode("ZELScene1")->cache->numFrames(), 0u); // caching off discards the frames
}

// Two scene nodes naming one cache file: the second is refused with a message and never writes
// into the first one's file, whether it asks for the file first or moves onto it later.
TEST_F(SceneNodeCache, ASecondNodeCannotTakeACacheFileInUse) {
    writeCache(dir + "shared.zel_cache");
    deleteFile(dir + "own.zel_cache");
    makeNode("ZELScene2");
    ASSERT_TRUE(h.run("setAttr ZELScene1.cachePathname -type \"string\" \"" + dir +
                      "shared.zel_cache\"; setAttr ZELScene1.zelCache 1; setAttr ZELScene2.zelCache 1")
                    .status);
    const std::string refused =
        "ZEL: Cache file '" + dir + "shared.zel_cache' is already used by scene node 'ZELScene1'";
    struct Case {
        const char* second;
        bool hasCacheAfter;
    };
    const Case cases[] = {{"shared.zel_cache", false}, {"own.zel_cache", true}, {"shared.zel_cache", true}};
    h.pull("ZELScene1.outputTetNodes");
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run("setAttr ZELScene2.cachePathname -type \"string\" \"" + dir + c.second +
                          "\"; dgdirty ZELScene2.outputTetNodes")
                        .status);
        h.clearMessages();
        h.pull("ZELScene2.outputTetNodes");
        const bool shared = std::string(c.second) == "shared.zel_cache";
        // A node left without a cache refuses the frame; its own error is the only one shown.
        const std::vector<std::string> errors = shared ? std::vector<std::string>{refused} : std::vector<std::string>{};
        EXPECT_EQ(h.messageTexts("error"), errors) << c.second;
        EXPECT_EQ(sceneNode("ZELScene2")->cache != nullptr, c.hasCacheAfter) << c.second;
        if (c.hasCacheAfter) {
            EXPECT_EQ(wideToUtf8(sceneNode("ZELScene2")->cache->path()), dir + "own.zel_cache");
        }
    }
    ASSERT_TRUE(h.run("delete ZELScene2").status);
    ASSERT_TRUE(h.run("delete ZELScene1").status);
    SceneCache kept(utf8ToWide(dir + "shared.zel_cache"), true, 1 << 20, 1 << 20);
    EXPECT_EQ(kept.numFrames(), 6u);
    EXPECT_NEAR(kept.getMesh(5.0, 0, nullptr).at(0), 5.0, 1e-12);
}

// Damaged frames (not finite, far beyond single precision, a record with foreign bits) are not
// played: the object holds its last sound output, the sound frames around them play as
// before, and one message names the file and the first damaged frame met.
TEST_F(SceneNodeCache, DamagedFramesAreNotPlayedAndReportedOnce) {
    const std::string path = dir + "damaged.zel_cache";
    writeCache(path, 6, [](int f, MDoubleArray& values) {
        if (f == 2) values[0] = std::nan("");
        if (f == 3) values[5] = -8.9e57;
        if (f == 4) values[13] = 1.0; // the record's reserved word is not 0
    });
    useCache(path);
    struct Case {
        double t, played;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 5}, {6, 6}, {2, 6}, {1, 1}};
    h.clearMessages();
    for (const Case& c : cases) EXPECT_EQ(playedAt(c.t), c.played) << c.t;
    EXPECT_EQ(warningsBesideTheSceneCheck(),
              std::vector<std::string>{"ZEL: Cache file '" + path +
                                       "' holds damaged data at time 2 s; damaged frames are not played"});
    EXPECT_EQ(sceneNode("ZELScene1")->engineScene, nullptr);
}

// A chunk of the first frame damaged in the file: nothing crosses the node's compute (the
// application would end); the comparison with the scene and the playback of that frame say which
// file and what is wrong, and the undamaged frames still play.
TEST_F(SceneNodeCache, ADamagedChunkIsReportedWithTheFileAndTheCause) {
    const std::string path = dir + "damagedChunk.zel_cache";
    writeCache(path, 3);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(72); // the type of the first frame's object chunk
        const uint32_t other = 9;
        f.write(reinterpret_cast<const char*>(&other), 4);
    }
    useCache(path);
    h.clearMessages();
    playedAt(0);
    const std::string cause = "an object chunk is damaged";
    const auto errors = h.messageTexts("error");
    ASSERT_FALSE(errors.empty());
    for (const std::string& e : errors) {
        EXPECT_NE(e.find("'" + path + "'"), std::string::npos) << e;
        EXPECT_NE(e.find(cause), std::string::npos) << e;
    }
    const auto warnings = warningsBesideTheSceneCheck();
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("cannot be compared with the scene: " + cause), std::string::npos) << warnings[0];
    EXPECT_EQ(playedAt(2), 2);
}

// Relative cache paths are taken from the workspace root, not from the process's working
// folder, and environment variables in the path are expanded.
TEST_F(SceneNodeCache, RelativeAndVariablePathsResolveFromTheWorkspaceRoot) {
    const std::string root = dir + "project";
    makeDirectory(root);
    makeDirectory(root + "/scenes");
    makeDirectory(root + "/scenes/cache");
    setenv("ZEL_CACHE_TEST_DIR", dir.c_str(), 1);
    struct Case {
        std::string pathname;
        std::string file;
    };
    const Case cases[] = {
        {"", root + "/scenes/shot.ZELScene1.zel_cache"},
        {"./cache/run.zel_cache", root + "/scenes/cache/run.zel_cache"},
        {"$ZEL_CACHE_TEST_DIR/viaVariable.zel_cache", dir + "/viaVariable.zel_cache"},
    };
    for (const Case& c : cases) {
        deleteFile(c.file);
        ASSERT_TRUE(
            h.run("delete ZELScene1 box; workspace \"" + root + "\"; workspace -fileRule scene \"scenes\"").status);
        makeNode("ZELScene1");
        useCache(c.pathname);
        h.clearMessages();
        h.pull("ZELScene1.outputTetNodes");
        EXPECT_TRUE(h.messageTexts("error").empty()) << ::testing::PrintToString(h.messageTexts("error"));
        ASSERT_NE(sceneNode("ZELScene1")->cache, nullptr) << c.pathname;
        EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"ZEL: Cache file '" + c.file + "' opened"})
            << c.pathname;
        ASSERT_TRUE(h.run("delete ZELScene1 box").status); // flushes and closes the cache
        EXPECT_TRUE(fileExists(c.file)) << c.file;
        makeNode("ZELScene1");
    }
    ASSERT_TRUE(h.run("workspace \".\"").status);
}
