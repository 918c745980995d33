// The animation commands through the host: a file loaded into the first scene node's cache
// and saved back from it, and the errors of both commands.
#include "sceneObjects.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "fileSystem.h"
#include "sceneNodeAccess.h"
#include "animationXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace sceneObjects;

namespace {

class Animation : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        dir = freshFolder("anim");
        ASSERT_TRUE(h.run("createNode ZELScene -n scene1; createNode ZELObject -n rockShape; createNode ZELObject -n "
                          "pebbleShape;"
                          "connectAttr scene1.outputTetNodes[0] rockShape.tetNodes;"
                          "connectAttr scene1.outputTetNodes[1] pebbleShape.tetNodes")
                        .status);
        h.clearMessages();
    }
    std::string dir;
};

std::vector<double> nodesData(int tets, double shift) {
    std::vector<double> d(size_t(14 * tets));
    for (int i = 0; i < 12 * tets; ++i) d[size_t(i)] = 0.1 * i + shift;
    for (int n = 0; n < tets; ++n)
        writeTetState(d.data(), tets, n, TetStateRecord{uint32_t(n), n + 1, 0.25f * float(n), 0});
    return d;
}

// rock has data in frames 0 and 2 and is unchanged in frame 1; pebble is empty in frame 0
// (so absent as an object) and has data in frame 1 only.
std::string writeSample(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    AnimationXmlWriter w(f);
    w.begin(2);
    w.objectName(0, "rockShape");
    w.objectName(1, "pebbleShape");
    w.endNames();
    const std::vector<double> rock0 = nodesData(2, 0), rock2 = nodesData(2, 1), pebble1 = nodesData(1, 5);
    for (int k = 0; k < 3; ++k) {
        w.beginFrame(k, (k + 1) / 24.0);
        w.object(0, k == 0 ? rock0.data() : rock2.data(), k == 1 ? 0 : 2);
        w.object(1, pebble1.data(), k == 1 ? 1 : 0);
        w.endFrame();
    }
    w.end();
    std::fclose(f);
    return readFile(path);
}

TEST_F(Animation, LoadedFileSavesBackUnchanged) {
    const std::string original = writeSample(dir + "/in.xml");
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/in.xml\"").status) << ::testing::PrintToString(commandErrors(h));
    EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"animload command executed"});
    EXPECT_TRUE(commandErrors(h).empty());
    ASSERT_TRUE(h.run("zelAnimSave -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    EXPECT_EQ(readFile(dir + "/scene1.xml"), original);

    // Saving twice gives the same text; a folder ending in a separator gets none added.
    ASSERT_TRUE(h.run("zelAnimSave -directory \"" + dir + "/\"").status);
    EXPECT_EQ(readFile(dir + "/scene1.xml"), original);
}

// -d names the folder to save into: one that does not exist yet is made, as zelExport makes
// its folder; one that cannot be made fails the save with one plain error.
TEST_F(Animation, SaveMakesItsFolder) {
    writeSample(dir + "/in.xml");
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/in.xml\"").status);
    { std::ofstream(dir + "/plain") << "a file, not a folder"; }
    struct Case {
        std::string folder;
        bool saved;
        std::string error;
    };
    const Case cases[] = {
        {dir + "/anim", true, ""},
        {dir + "/shots/take 2/", true, ""},
        {dir + "/plain/anim", false,
         "ZEL: cannot create the folder '" + dir + "/plain/anim' (is its parent writable?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        h.clearMessages();
        EXPECT_EQ(bool(h.run("zelAnimSave -d \"" + c.folder + "\"").status), c.saved);
        const std::string file = c.folder + (c.folder.back() == '/' ? "" : "/") + "scene1.xml";
        EXPECT_EQ(std::filesystem::exists(file), c.saved);
        EXPECT_EQ(commandErrors(h), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    }
}

TEST_F(Animation, Errors) {
    EXPECT_FALSE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: no cache found"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: ERROR: missing file name argument"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad -x").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"Invalid flag '-x'"});
    h.clearMessages();
    // -d without its folder would save into the current folder: refused.
    EXPECT_FALSE(h.run("zelAnimSave -d").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"Invalid argument: flag '-d' needs a text after it"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimSave -x \"" + dir + "\"").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"Invalid flag '-x'"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad a b").status);
    EXPECT_EQ(commandErrors(h),
              std::vector<std::string>{"ZEL: ERROR: zelAnimLoad takes one file name, 2 arguments were given"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad \"" + dir + "/none.xml\"").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: ERROR: cannot open " + dir + "/none.xml for reading"});

    // A parse error fails the load and leaves the node without a cache.
    std::string text = writeSample(dir + "/bad.xml");
    text.replace(text.find("<FRAME index=\"1\""), 16, "<FRAME index=\"7\"");
    { std::ofstream(dir + "/bad.xml") << text; }
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad \"" + dir + "/bad.xml\"").status);
    ASSERT_EQ(commandErrors(h).size(), 1u);
    EXPECT_EQ(commandErrors(h)[0].rfind("ZEL: File " + dir + "/bad.xml line ", 0), 0u);
    EXPECT_NE(commandErrors(h)[0].find(": Bad frame index (expected 1)"), std::string::npos);
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimSave").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: no cache found"});

    // More object slots than a cache may have fail the load, naming the file, and cross no command.
    { std::ofstream(dir + "/slots.xml") << "<ZEL_ANIMATION>\n<OBJECT_NAMES count=\"2000000000\">\n"; }
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad \"" + dir + "/slots.xml\"").status);
    ASSERT_EQ(commandErrors(h).size(), 1u);
    EXPECT_EQ(commandErrors(h)[0], "ZEL: File " + dir + "/slots.xml: more object slots than a cache may have");

    // A slot whose output lost its connection is written as disconnected, empty in every frame.
    writeSample(dir + "/in.xml");
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/in.xml\"").status);
    ASSERT_TRUE(h.run("disconnectAttr scene1.outputTetNodes[1] pebbleShape.tetNodes").status);
    ASSERT_TRUE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    const std::string saved = readFile(dir + "/scene1.xml");
    EXPECT_NE(saved.find("<OBJECT_NAME index=\"1\" name=\"<disconnected>\"/>\n"), std::string::npos);
    EXPECT_EQ(saved.find("<OBJECT_NODES index=\"1\" count=\"12\">"), std::string::npos);
    EXPECT_NE(saved.find("<OBJECT_NODES index=\"0\" count=\"24\">"), std::string::npos);
}

// Frames made while fewer objects were connected have fewer slots than later ones; the save
// writes them empty there, and the file loads back to the same frames.
TEST_F(Animation, FramesWithFewerSlotsSaveAndLoadBack) {
    const std::string path = dir + "/early.zel_cache";
    const std::vector<double> rock1 = nodesData(1, 0), rock2 = nodesData(1, 1), pebble2 = nodesData(1, 5),
                              pebble3 = nodesData(1, 6);
    {
        SceneCache cache(utf8ToWide(path), false, 1 << 20, 1 << 20);
        cache.setNumMeshes(1);
        cache.addMesh(1 / 24.0, 0, MeshDataView{rock1.data(), rock1.size()});
        cache.setNumMeshes(2);
        cache.addMesh(2 / 24.0, 0, MeshDataView{rock2.data(), rock2.size()});
        cache.addMesh(2 / 24.0, 1, MeshDataView{pebble2.data(), pebble2.size()});
        cache.addMesh(3 / 24.0, 0, MeshDataView{rock2.data(), rock2.size()});
        cache.addMesh(3 / 24.0, 1, MeshDataView{pebble3.data(), pebble3.size()});
    }
    ASSERT_TRUE(h.run("setAttr scene1.cachePathname -type \"string\" \"" + path +
                      "\"; setAttr scene1.zelCache 1; setAttr scene1.time 2")
                    .status);
    h.pull("scene1.outputTetNodes");
    ASSERT_NE(sceneNode("scene1")->cache, nullptr);
    ASSERT_TRUE(h.run("zelAnimSave -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/scene1.xml\"").status) << ::testing::PrintToString(commandErrors(h));
    SceneCache* loaded = sceneNode("scene1")->cache;
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->numFrames(), 3u);
    const auto doublesAt = [&](double t, uint32_t slot) {
        const MeshDataView view = loaded->getMesh(t, slot, nullptr);
        std::vector<double> out(view.count);
        view.copyTo(out.data());
        return out;
    };
    EXPECT_EQ(doublesAt(1 / 24.0, 0), rock1);
    EXPECT_EQ(doublesAt(3 / 24.0, 0), rock2);
    EXPECT_EQ(doublesAt(2 / 24.0, 1), pebble2);
    EXPECT_EQ(doublesAt(3 / 24.0, 1), pebble3);
}

// A cache frame that is not finite is saved as unchanged since the frame before, with one
// message; a file holding such a value loads its sound frames and reports the damaged one.
TEST_F(Animation, DamagedDataIsNeitherSavedNorLoaded) {
    const std::string path = dir + "/nan.zel_cache";
    std::vector<double> rock1 = nodesData(1, 0), rock2 = nodesData(1, 1), rock3 = nodesData(1, 2);
    rock2[4] = std::nan("");
    {
        SceneCache cache(utf8ToWide(path), false, 1 << 20, 1 << 20);
        cache.setNumMeshes(1);
        cache.addMesh(1 / 24.0, 0, MeshDataView{rock1.data(), rock1.size()});
        cache.addMesh(2 / 24.0, 0, MeshDataView{rock2.data(), rock2.size()});
        cache.addMesh(3 / 24.0, 0, MeshDataView{rock3.data(), rock3.size()});
    }
    ASSERT_TRUE(h.run("setAttr scene1.cachePathname -type \"string\" \"" + path +
                      "\"; setAttr scene1.zelCache 1; setAttr scene1.time 1")
                    .status);
    h.pull("scene1.outputTetNodes");
    h.clearMessages();
    ASSERT_TRUE(h.run("zelAnimSave -d \"" + dir + "\"").status) << ::testing::PrintToString(commandErrors(h));
    char time[32];
    std::snprintf(time, sizeof time, "%g", 2 / 24.0);
    EXPECT_EQ(h.messageTexts("warning"),
              std::vector<std::string>{"ZEL: Cache file '" + path + "' holds damaged data at time " + time +
                                       " s; damaged frames are not played"});
    const std::string saved = readFile(dir + "/scene1.xml");
    EXPECT_EQ(saved.find("nan"), std::string::npos);
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/scene1.xml\"").status);
    SceneCache* loaded = sceneNode("scene1")->cache;
    ASSERT_EQ(loaded->numFrames(), 3u);
    EXPECT_EQ(loaded->getMeshRefFrameTime(2 / 24.0, 0), 1 / 24.0);

    // The same value written into the file by hand.
    std::string text = saved;
    const size_t frame = text.find("<FRAME index=\"2\"");
    const size_t line = text.find("\n", text.find("<OBJECT_NODES", frame)) + 1;
    text.replace(line, text.find(' ', line) - line, "nan");
    { std::ofstream(dir + "/hand.xml") << text; }
    h.clearMessages();
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/hand.xml\"").status);
    ASSERT_EQ(h.messageTexts("warning").size(), 1u);
    EXPECT_EQ(h.messageTexts("warning")[0].rfind("ZEL: File " + dir + "/hand.xml holds damaged data at time ", 0), 0u);
    loaded = sceneNode("scene1")->cache;
    ASSERT_EQ(loaded->numFrames(), 3u);
    EXPECT_EQ(loaded->getMeshRefFrameTime(3 / 24.0, 0), 1 / 24.0);
}

// A save that fails inside a file (an output feeding two shapes is refused after the file was
// begun) leaves no partial file and the file of an earlier save as it was.
TEST_F(Animation, FailedSaveLeavesNoPartialFile) {
    writeSample(dir + "/in.xml");
    ASSERT_TRUE(h.run("zelAnimLoad \"" + dir + "/in.xml\"").status);
    ASSERT_TRUE(
        h.run("createNode ZELObject -n gravelShape; connectAttr scene1.outputTetNodes[1] gravelShape.tetNodes").status);
    EXPECT_FALSE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    EXPECT_FALSE(std::filesystem::exists(dir + "/scene1.xml"));
    ASSERT_TRUE(h.run("disconnectAttr scene1.outputTetNodes[1] gravelShape.tetNodes").status);
    ASSERT_TRUE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    const std::string saved = readFile(dir + "/scene1.xml");
    ASSERT_TRUE(h.run("connectAttr scene1.outputTetNodes[1] gravelShape.tetNodes").status);
    EXPECT_FALSE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    EXPECT_EQ(readFile(dir + "/scene1.xml"), saved);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

} // namespace
