// zelSplintGen through the host's script interpreter: a drawn frame becomes one prism under a
// new top-level transform; argument, file and create failures show one error and change nothing.
#include "pluginFixture.h"

#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A 40 x 40 24-bit bitmap, white with a one-texel black square frame from (5, 5) to (34, 34),
// red 3 x 3 markers at its corners and, when asked, a middle line at row 20 with a marker on it.
// The file name starts with the running test's name: the test cases run as processes of their
// own at the same time, and one writing a file another is reading would fail the reader.
std::string writeFrame(const std::string& name, bool middleLine, bool drawing = true) {
    const int w = 40, h = 40, rowSize = 120;
    std::vector<uint8_t> rows(static_cast<size_t>(rowSize * h), 255);
    auto set = [&](int r, int c, uint8_t b, uint8_t g, uint8_t red) {
        uint8_t* p = &rows[static_cast<size_t>(r * rowSize + 3 * c)];
        p[0] = b, p[1] = g, p[2] = red;
    };
    for (int i = 5; drawing && i <= 34; ++i) {
        set(5, i, 0, 0, 0), set(34, i, 0, 0, 0), set(i, 5, 0, 0, 0), set(i, 34, 0, 0, 0);
        if (middleLine) set(20, i, 0, 0, 0);
    }
    auto marker = [&](int r, int c) {
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) set(r + i, c + j, 0, 0, 255);
    };
    for (int r : {5, 34})
        for (int c : {5, 34})
            if (drawing) marker(r, c);
    if (middleLine) marker(20, 20);
    std::vector<uint8_t> file(54 + rows.size(), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) file[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    file[0] = 'B', file[1] = 'M';
    put32(2, static_cast<uint32_t>(54 + rows.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    file[26] = 1;
    file[28] = 24;
    std::copy(rows.begin(), rows.end(), file.begin() + 54);
    const std::string path =
        std::string(PLUGIN_TEST_DIR) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

class SplintGen : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        h.clearMessages();
    }
    std::vector<std::string> meshes() { return h.run("ls -type mesh").values; }
    std::pair<int, int> meshCounts(const std::string& shape) {
        MFnMesh fn(h.meshObject(shape + ".outMesh"));
        return {fn.numVertices(), fn.numPolygons()};
    }
};

TEST_F(SplintGen, FrameBecomesOnePrismUnderANewTransform) {
    const std::string path = writeFrame("frame.bmp", false);
    const mayaapi::Result r = h.run("zelSplintGen \"" + path + "\" 4 4 0.5 0 0 1");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(h.messageTexts("info"), std::vector<std::string>{"splintgen command executed"});
    EXPECT_TRUE(h.messageTexts("error").empty());
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0].rfind('|'), 0u) << r.values[0]; // top level: one path component
    ASSERT_EQ(meshes().size(), 1u);
    EXPECT_EQ(meshCounts(meshes()[0]), std::make_pair(8, 6));
}

// No vertex texel in the image: the vectoriser outputs nothing and the host makes an empty mesh.
TEST_F(SplintGen, WhiteImageGivesAnEmptyMesh) {
    const std::string path = writeFrame("white.bmp", false, false);
    const mayaapi::Result r = h.run("zelSplintGen \"" + path + "\" 4 4 0.5 0 0 1");
    ASSERT_TRUE(r.status);
    ASSERT_EQ(meshes().size(), 1u);
    EXPECT_EQ(meshCounts(meshes()[0]), std::make_pair(0, 0));
}

TEST_F(SplintGen, NonconvexFlagIsFoundWhereverItStands) {
    const std::string path = writeFrame("middle.bmp", true);
    struct Case {
        std::string args;
        int vertices;
    };
    const Case cases[] = {
        {"\"" + path + "\" 4 4 0.5 0 0 1", 12},
        {"\"" + path + "\" 4 4 0.5 0 0 1 -n", 14},
        {"\"" + path + "\" 4 4 0.5 0 0 1 -nonconvex", 14},
        {"-n \"" + path + "\" 4 4 0.5 0 0 1", 14},
    };
    for (const Case& c : cases) {
        h.run("file -f -new");
        ASSERT_TRUE(h.run("zelSplintGen " + c.args).status) << c.args;
        ASSERT_EQ(meshes().size(), 1u) << c.args;
        EXPECT_EQ(meshCounts(meshes()[0]).first, c.vertices) << c.args;
    }
}

TEST_F(SplintGen, FailuresShowOneErrorAndLeaveTheSceneAlone) {
    const std::string frame = writeFrame("frame.bmp", false);
    const std::string longPath = std::string(PLUGIN_TEST_DIR) + "/" + std::string(1100, 'p');
    struct Case {
        std::string args;
        std::string error;
        bool executed;
    };
    const Case cases[] = {
        {"a 1 2 3 4 5", "argument count (6) is not 7 or 8", false},
        {"a 1 2 3 4 5 6 7 8", "argument count (9) is not 7 or 8", false},
        {"\"" + frame + "x\" 4 4 0.5 0 0 1", "cannot open " + frame + "x for reading", true},
        {"\"" + longPath + "\" 4 4 0.5 0 0 1", "cannot open " + longPath.substr(0, 1023) + " for reading", true},
        // Arguments that do not make a pattern are refused before anything is read.
        {"abc", "argument count (1) is not 7 or 8", false},
        {"\"" + frame + "\" 4 4 0.5 0 0 1 7",
         "Invalid argument: the command takes 7 arguments besides its flags, 8 given", false},
        {"\"" + frame + "\" 4 4 0.5 0 0 1 -x", "Invalid flag '-x'", false},
        {"\"" + frame + "\" abc 4 0.5 0 0 1", "Invalid argument 2: 'abc' is not a number", false},
        {"\"" + frame + "\" 0 4 0.5 0 0 1", "Invalid argument: size x is 0; it must be greater than 0", false},
        {"\"" + frame + "\" 4 -4 0.5 0 0 1", "Invalid argument: size y is -4; it must be greater than 0", false},
        {"\"" + frame + "\" 4 4 0 0 0 1", "Invalid argument: thickness is 0; it must be greater than 0", false},
        {"\"" + frame + "\" 1e300 4 0.5 0 0 1", "Invalid argument: size x is 1e+300; it must lie within +-1e+09",
         false},
        {"\"" + frame + "\" 4 4 0.5 0 0 -1e300", "Invalid argument: top z is -1e+300; it must lie within +-1e+09",
         false},
        {"\"" + frame + "\" 4 4 0.5 1e9 0 1", "Invalid argument: the pattern reaches beyond +-1e+09", false},
    };
    for (const Case& c : cases) {
        h.clearMessages();
        const mayaapi::Result r = h.run("zelSplintGen " + c.args);
        EXPECT_FALSE(r.status) << c.args;
        EXPECT_EQ(h.messageTexts("error"), (std::vector<std::string>{c.error, "zelSplintGen: command failed"}));
        EXPECT_EQ(h.messageTexts("info").size(), c.executed ? 1u : 0u);
        EXPECT_EQ(r.text(), "");
        EXPECT_TRUE(meshes().empty());
    }
}

// At the largest scale accepted every coordinate is finite and inside the pattern's box.
TEST_F(SplintGen, LargestAcceptedScaleGivesFiniteCoordinates) {
    const std::string path = writeFrame("frame.bmp", false);
    ASSERT_TRUE(h.run("zelSplintGen \"" + path + "\" 5e8 5e8 1e8 -5e8 -5e8 5e8").status);
    ASSERT_EQ(meshes().size(), 1u);
    MFnMesh fn(h.meshObject(meshes()[0] + ".outMesh"));
    MPointArray points;
    fn.getPoints(points);
    ASSERT_GT(points.length(), 0u);
    for (unsigned i = 0; i < points.length(); ++i) {
        const MPoint& p = points[i];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        EXPECT_LE(std::fabs(p.x), 5e8 * (1 + 1e-12));
        EXPECT_LE(std::fabs(p.y), 5e8 * (1 + 1e-12));
        EXPECT_GE(p.z, 4e8 * (1 - 1e-12));
        EXPECT_LE(p.z, 5e8 * (1 + 1e-12));
    }
}

TEST_F(SplintGen, AFailedCreateIsReported) {
    const std::string path = writeFrame("frame.bmp", false);
    h.failAt("MFnMesh::create");
    const mayaapi::Result r = h.run("zelSplintGen \"" + path + "\" 4 4 0.5 0 0 1");
    h.clearFaults();
    EXPECT_FALSE(r.status);
    const std::vector<std::string> errors = h.messageTexts("error");
    ASSERT_EQ(errors.size(), 2u); // the command's own, then the host's
    EXPECT_EQ(errors[0].rfind("MfnMesh.create() failed: ", 0), 0u) << errors[0];
    EXPECT_EQ(r.text(), "");
    EXPECT_TRUE(meshes().empty());
}

} // namespace
