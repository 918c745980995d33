// The animation commands through the host: a file loaded into the first scene node's cache
// and saved back from it, and the errors of both commands.
#include "sceneObjects.h"

#include "TetNodesData.h"
#include "animationXml.h"

#include <gtest/gtest.h>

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
        ASSERT_TRUE(h.run("createNode ZELScene -n scene1; createNode ZELObject -n rockShape; createNode ZELObject -n pebbleShape;"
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
    for (int n = 0; n < tets; ++n) writeTetState(d.data(), tets, n, TetStateRecord{uint32_t(n), n + 1, 0.25f * float(n), 0});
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

TEST_F(Animation, Errors) {
    EXPECT_FALSE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: no cache found"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: ERROR: missing file name argument"});
    h.clearMessages();
    EXPECT_FALSE(h.run("zelAnimLoad a b").status);
    EXPECT_EQ(commandErrors(h), std::vector<std::string>{"ZEL: ERROR: zelAnimLoad takes one file name, 2 arguments were given"});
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

} // namespace
