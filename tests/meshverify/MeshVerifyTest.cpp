// The zelMeshVerify command on small meshes: clean and empty selections, topology findings at
// both levels, face geometry, UVs, the report file and the final selection.
#include "pluginFixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// `expected` pairs a substring with the exact number of finding lines that must contain it, so a
// count of 0 asserts that no line mentions it. `obj` stays null in the cases whose mesh text is
// built at run time and handed to expectFindings separately.
struct TopologyCase {
    const char* name;
    const char* obj;
    const char* flags;
    std::vector<std::pair<const char*, int>> expected; // part of a line, how many lines
};

class MeshVerify : public PluginHost {
protected:
    // The base set-up runs before the plugin is loaded. A fatal failure here keeps the test body
    // from running, so no test runs its checks without the command registered.
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
    }
    // Imports an OBJ text as a mesh named `name` and selects it. The file is named after the
    // test and the process: the tests of this program run side by side and share names.
    void mesh(const std::string& name, const std::string& obj) {
        const std::string path = ::testing::TempDir() + "meshverify_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                 std::to_string(getpid()) + "_" + name + ".obj";
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before the import on the next line reads it.
        std::ofstream(path) << obj;
        // The trailing select matters as much as the import, because verify() passes no mesh name
        // and the command works on the selection. A failed ASSERT here returns from this helper
        // only, not from the calling test.
        ASSERT_TRUE(h.run("hostImportObj -n " + name + " \"" + path + "\"; select " + name).status);
        std::remove(path.c_str());
    }
    // Runs the command; its errors (the finding lines) and whether it succeeded.
    std::vector<std::string> verify(const std::string& flags, bool* ok = nullptr) {
        // Clearing first makes the messages belong to this one run. info() and the direct
        // messageTexts() checks in the tests therefore describe the latest verify() call, and have
        // to be made before the next one.
        h.clearMessages();
        const bool succeeded = h.run("zelMeshVerify " + flags).status == MStatus::kSuccess;
        if (ok) *ok = succeeded;
        std::vector<std::string> lines;
        // Errors that start with the command's own name concern the command as a whole and are
        // dropped; what remains are the finding lines. Success is reported apart from them through
        // `ok`, so an empty result alone does not mean the command succeeded.
        for (const auto& text : h.messageTexts("error"))
            if (text.rfind("zelMeshVerify", 0) != 0) lines.push_back(text);
        return lines;
    }
    // Counts lines, not occurrences: a line that contains `part` twice still adds one. A short
    // part such as "UV" matches every kind of finding that mentions it, which is what the zero
    // counts rely on.
    int count(const std::vector<std::string>& lines, const std::string& part) {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    // A fresh scene with the case's mesh selected; the lines found, checked against the case.
    std::vector<std::string> expectFindings(const TopologyCase& c, const std::string& obj) {
        SCOPED_TRACE(c.name);
        // Every case imports its mesh under the same name "m", so the previous case's mesh and
        // selection have to be gone first.
        EXPECT_TRUE(h.run("file -f -new").status);
        mesh("m", obj);
        const auto lines = verify(c.flags);
        // The mesh comes from the `obj` argument and never from c.obj. The lines are also
        // returned, for callers that check more than the substring counts.
        for (const auto& [part, n] : c.expected) EXPECT_EQ(count(lines, part), n) << part;
        return lines;
    }
    // Compares the whole message text, unlike count(), which looks for a part of a line.
    bool info(const std::string& text) {
        const auto infos = h.messageTexts("info");
        return std::find(infos.begin(), infos.end(), text) != infos.end();
    }
};

// A single unit square: each of its four edges is used by one face only, which makes it the
// smallest mesh here that is open all round.
const char* kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

TEST_F(MeshVerify, NothingSelectedCleanMeshesAndNonMeshes) {
    bool ok = false;
    // An empty selection is a success that reports 0 meshes, in contrast to the end of this test,
    // where something is selected but holds no mesh and the command fails.
    EXPECT_TRUE(verify("", &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(info("meshverify ran on 0 mesh"));

    ASSERT_TRUE(h.run("polyCube -n a; polyCube -n b; select a").status);
    EXPECT_TRUE(verify("-w", &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(info("meshverify ran on 1 mesh"));
    ASSERT_TRUE(h.run("select a b").status);
    EXPECT_TRUE(verify("-w -c", &ok).empty());
    EXPECT_TRUE(info("meshverify ran on 2 meshes"));
    EXPECT_EQ(h.run("ls -sl").text(), "a b") << "nothing found: the selection stays";

    ASSERT_TRUE(h.run("createNode transform -n empty; select empty").status);
    verify("", &ok);
    EXPECT_FALSE(ok) << "something selected, but no mesh";
}

TEST_F(MeshVerify, AnOpenQuadIsNotWatertightAtBothLevelsOnlyWhenAsked) {
    mesh("quad", kQuad);
    bool ok = false;
    EXPECT_TRUE(verify("", &ok).empty());
    EXPECT_TRUE(ok);
    const auto lines = verify("-w", &ok);
    EXPECT_FALSE(ok);
    // Four open edges, each reported once at each of the two levels, give 8 lines.
    EXPECT_EQ(count(lines, "NOT WATERTIGHT: edge is used by only 1 polygon"), 8);
    EXPECT_NE(h.run("ls -sl").text(), "quad") << "the open edges are selected";
}

TEST_F(MeshVerify, TopologyFindings) {
    // In the first case both faces run along the shared edge from 2 to 3, whereas neighbours wound
    // alike cross it in opposite directions. In the last case vertices 2 and 4 coincide, and so do
    // 3 and 5: two co-located vertex pairs, but only one pair of edges.
    const TopologyCase cases[] = {
        {"two triangles wound the same way round their shared edge",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 3 4\n",
         "",
         {{"INVERTED NORMAL: edge is between faces with opposite-pointing normals", 1}}},
        {"three triangles on one edge",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n",
         "",
         {{"NOT MANIFOLD: edge is used by 3 polygons", 2}}},
        {"a vertex no face uses",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nf 1 2 3\n",
         "",
         {{"LONE VERTEX: vertex is not used by any polygons", 2},
          {"but not by MFnMesh.getEdgeVertices()", 0},
          {"} is in polygon(s) but not on any Maya edge", 0}}},
        {"two triangles on their own vertices at one seam",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 5 4 6\n",
         "",
         {{"CO-LOCATED VERTICES: 2 vertices at the same coordinates", 2}, {"CO-LOCATED EDGES: 2 edges", 1}}},
    };
    for (const TopologyCase& c : cases) {
        const auto lines = expectFindings(c, c.obj);
        // Each finding must carry one of the two level prefixes at its very start; rfind with
        // position 0 tests only the beginning of the line.
        for (const auto& l : lines) EXPECT_EQ(l.rfind("MESH:", 0) == 0 || l.rfind("INCONSISTENCY:", 0) == 0, true) << l;
    }
}

TEST_F(MeshVerify, FaceGeometryFindings) {
    // The narrow corner is atan(0.017455), a hair under one degree, hence the 0.99 prefix; -a 0.5
    // puts the threshold below it. The L turns inward at (1, 1), where the interior angle is 270
    // degrees, written as 180 + 90. The bow-tie's first and third edges cross at (0.5, 0.5), and
    // it is reported without -c, unlike the L.
    const TopologyCase cases[] = {
        {"a one-degree corner",
         "v 0 0 0\nv 1 0 0\nv 1 0.017455 0\nf 1 2 3\n",
         "",
         {{"SMALL FACE ANGLE: 0.99", 1}, {"SMALL FACE ANGLE: found 1 face with a small angle (minimum = 0.99", 1}}},
        {"the same corner under a finer threshold",
         "v 0 0 0\nv 1 0 0\nv 1 0.017455 0\nf 1 2 3\n",
         "-a 0.5",
         {{"SMALL FACE ANGLE", 0}}},
        {"a quad lifted at one corner, not verbose",
         "v 0 0 0\nv 1 0 0\nv 1 1 0.5\nv 0 1 0\nf 1 2 3 4\n",
         "",
         {{"NON-PLANAR FACE: relative deviation", 0}, {"NON-PLANAR FACE: found 1 non-planar face (", 1}}},
        {"the same, verbose",
         "v 0 0 0\nv 1 0 0\nv 1 1 0.5\nv 0 1 0\nf 1 2 3 4\n",
         "-v",
         {{"NON-PLANAR FACE: relative deviation", 1}, {"NON-PLANAR FACE: found 1", 1}}},
        {"an L-shaped hexagon with the convex flag",
         "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nf 1 2 3 4 5 6\n",
         "-c",
         {{"NON-CONVEX FACE: interior angle = 180 + 90", 1}, {"(maximum interior angle = 180 + 90)", 1}}},
        {"the L without the flag",
         "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nf 1 2 3 4 5 6\n",
         "",
         {{"NON-CONVEX", 0}}},
        {"a bow-tie", "v 0 0 0\nv 1 1 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 4\n", "", {{"NON-CONVEX FACE: multi winding", 1}}},
        {"two corners at one position",
         "v 0 0 0\nv 1 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 4\n",
         "",
         {{"DEGENERATE FACE: co-located vertices", 1}}},
        {"a face with a hole",
         "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 3 1 0\nv 2 3 0\nf 1 2 3 4\nh 5 7 6\n",
         "",
         {{"FACE HAS HOLES: number of holes = 1", 1}, {"FACE HAS HOLES: found 1 face with holes", 1}}},
    };
    for (const TopologyCase& c : cases) expectFindings(c, c.obj);
}

TEST_F(MeshVerify, CollapsedAndDistortedUVs) {
    // All four corners of the quad on one UV: six pairs.
    mesh("collapsed", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.5 0.5\nf 1/1 2/1 3/1 4/1\n");
    auto lines = verify("-m");
    // Four corners taken two at a time make 4 * 3 / 2 = 6 pairs, each with its own line; the
    // summary below counts the same 6.
    EXPECT_EQ(count(lines, "SAME UV: vertices"), 6);
    EXPECT_EQ(count(lines, "SAME UV: found 6 instances of face vertices with the same UVs"), 1);
    // A quad whose fourth UV leaves the parallelogram of the other three.
    ASSERT_TRUE(h.run("file -f -new").status);
    // The other three UVs put the fourth corner of the parallelogram at (0, 0) + (1, 1) - (1, 0) =
    // (0, 1). The mesh has (0, 1.5), off by 0.5, well over the 0.1 given with -i.
    mesh("moved", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1.5\nf 1/1 2/2 3/3 4/4\n");
    lines = verify("-i 0.1");
    EXPECT_EQ(count(lines, "INCONSISTENT UV: vertex"), 1);
    EXPECT_EQ(count(lines, "INCONSISTENT UV: found 1 vertex with inconsistent UVs"), 1);
    EXPECT_TRUE(verify("").empty()) << "no UV flag, no UV check";
}

// On a mesh with a hole in any face no UV is read: the UV checks report nothing, whether the
// mesh has UVs or not, collapsed ones included.
TEST_F(MeshVerify, UVChecksReportNothingOnAMeshWithHoles) {
    const std::string holed = "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 3 1 0\nv 2 3 0\nv 0 0 -4\n";
    // These cases and `objs` below are matched by index, so both lists must keep the same order
    // and length.
    const TopologyCase cases[] = {
        {"no UVs", nullptr, "-m -i 0.1", {{"UV", 0}, {"FACE HAS HOLES: found 1 face with holes", 1}}},
        {"distinct UVs", nullptr, "-m -i 0.1", {{"UV", 0}, {"FACE HAS HOLES: found 1 face with holes", 1}}},
        {"one UV for every corner", nullptr, "-m -i 0.1", {{"UV", 0}, {"FACE HAS HOLES: found 1 face with holes", 1}}},
    };
    // Each mesh also has a triangle without a hole, on vertices 1, 8 and 2. In the third mesh its
    // corners share one UV, so a check that skipped only the holed face would still report it.
    const std::string objs[] = {
        holed + "f 1 2 3 4\nh 5 7 6\nf 1 8 2\n",
        holed +
            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.2 0.2\nvt 0.7 0.2\nvt 0.5 0.7\nvt 0 0.5\n"
            "f 1/1 2/2 3/3 4/4\nh 5/5 7/7 6/6\nf 1/1 8/8 2/2\n",
        holed + "vt 0.5 0.5\nf 1/1 2/1 3/1 4/1\nh 5/1 7/1 6/1\nf 1/1 8/1 2/1\n",
    };
    for (size_t i = 0; i < std::size(cases); ++i) expectFindings(cases[i], objs[i]);
    // The same collapsed UVs without the hole are found.
    const TopologyCase plain = {"collapsed, no hole", nullptr, "-m", {{"SAME UV: vertices", 6 + 3}}};
    expectFindings(plain,
                   "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 0 0 -4\nvt 0.5 0.5\nf 1/1 2/1 3/1 4/1\nf 1/1 5/1 2/1\n");
}

// OBJ text of closed axis-aligned cubes (centre, half size, outward or reversed), one mesh.
std::string cubes(const std::vector<std::tuple<double, double, double, double, bool>>& list) {
    std::ostringstream obj;
    int base = 0;
    for (const auto& [cx, cy, cz, r, outward] : list) {
        // The bits of i choose the corner: bit 0 the side in x, bit 1 in y, bit 2 in z. Corner 3
        // is therefore +x, +y, -z.
        for (int i = 0; i < 8; ++i)
            obj << "v " << cx + (i & 1 ? r : -r) << " " << cy + (i & 2 ? r : -r) << " " << cz + (i & 4 ? r : -r)
                << "\n";
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads) {
            obj << "f";
            // Reading the quad backwards flips its normal inward. The 1 is added because OBJ
            // indices start at 1.
            for (int k = 0; k < 4; ++k) obj << " " << base + 1 + q[outward ? k : 3 - k];
            obj << "\n";
        }
        // Each cube gets its own eight vertices, so cubes never share an edge and form separate
        // islands even where they overlap.
        base += 8;
    }
    return obj.str();
}

TEST_F(MeshVerify, ShellsCrossingEachOtherAndTheirOrientationAndNesting) {
    // The two overlapping cubes span -1 to 1 and 0.2 to 2.2 in x, yet are reported only with -f,
    // and -n silences the test even then. A reversed cube is a finding when it stands free but not
    // as the cavity of an outward one.
    const TopologyCase cases[] = {
        {"one outward cube", nullptr, "-w", {{"MESH", 0}}},
        {"one reversed cube", nullptr, "-w", {{"MESH: INWARD NORMALS: mesh has inward face normals", 1}}},
        {"two cubes apart, one reversed",
         nullptr,
         "-w",
         {{"MESH: INWARD NORMALS: 1 island (of 2) is uncontained with inward face normals", 1}}},
        {"a cube inside a cube, both outward",
         nullptr,
         "-w",
         {{"MESH: NESTED ISLANDS: nested islands with outward face normals", 1}}},
        {"a cavity: the inner cube reversed", nullptr, "-w", {{"MESH", 0}}},
        {"two overlapping cubes", nullptr, "-w", {{"MESH", 0}}},
        {"two overlapping cubes, every crossing", nullptr, "-w -f", {{"MESH: SELF-INTERSECT: found", 1}}},
        {"the same, not tested", nullptr, "-w -f -n", {{"MESH", 0}}},
    };
    // One shape per case above, in the same order. The uneven offsets keep the faces of one cube
    // out of the planes of the other's.
    const std::vector<std::tuple<double, double, double, double, bool>> shapes[] = {
        {{0, 0, 0, 1, true}},
        {{0, 0, 0, 1, false}},
        {{0, 0, 0, 1, true}, {5, 0, 0, 1, false}},
        {{0, 0, 0, 2, true}, {0.1, 0.2, 0.3, 0.5, true}},
        {{0, 0, 0, 2, true}, {0.1, 0.2, 0.3, 0.5, false}},
        {{0, 0, 0, 1, true}, {1.2, 0.3, 0.4, 1, true}},
        {{0, 0, 0, 1, true}, {1.2, 0.3, 0.4, 1, true}},
        {{0, 0, 0, 1, true}, {1.2, 0.3, 0.4, 1, true}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto lines = expectFindings(cases[i], cubes(shapes[i]));
        // A zero count for "MESH" would let other kinds of line through; these cases must yield no
        // finding at all, and each stray line is shown as its own failure.
        if (cases[i].expected[0].second == 0) {
            for (const auto& l : lines) ADD_FAILURE() << l;
        }
    }
}

TEST_F(MeshVerify, ACornerPulledThroughTheCubeIsASelfIntersection) {
    // A unit cube whose top corner (1, 1, 1) is pulled down through the bottom face.
    mesh("m",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 0.6 0.6 -0.5\nv 0 1 1\n"
         "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
    const auto lines = verify("-v");
    EXPECT_GT(count(lines, " SELF-INTERSECT: edge intersects face"), 0);
    EXPECT_EQ(count(lines, "MESH: SELF-INTERSECT: found"), 1);
    EXPECT_EQ(count(verify(""), " SELF-INTERSECT: edge intersects face"), 0) << "per crossing only when verbose";
}

TEST_F(MeshVerify, AMirroredObjectIsOnlyReportedAsNegativeScaling) {
    ASSERT_TRUE(h.run("polyCube -n box; setAttr box.scaleX -1; select box").status);
    bool ok = true;
    const auto lines = verify("-w", &ok);
    EXPECT_FALSE(ok);
    // The whole list is compared, so any further line, such as one about inward normals, fails the
    // test.
    EXPECT_EQ(lines, std::vector<std::string>{"MESH: zero or negative scaling"});
    EXPECT_EQ(h.run("ls -sl").text(), "box");
}

TEST_F(MeshVerify, TheReportFileGetsEveryLineAndIsEmptiedPerCall) {
    mesh("quad", kQuad);
    const std::string dir = ::testing::TempDir();
    // The folder is given once with its trailing slash and once without; both spellings must lead
    // to the same report path.
    for (const std::string& folder : {dir, dir.substr(0, dir.size() - 1)}) {
        SCOPED_TRACE(folder);
        const std::string report = dir + "err_mv";
        std::remove(report.c_str());
        // Each call starts from the mesh itself (a call selects the edges it found).
        ASSERT_TRUE(h.run("select quad").status);
        verify("-w -d \"" + folder + "\"");
        ASSERT_TRUE(h.run("select quad").status);
        // -s silences the messages but not the report, so the file read below is the one written
        // by this silent call.
        verify("-w -s -d \"" + folder + "\"");
        std::ifstream in(report);
        ASSERT_TRUE(in.good());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        // One call's eight lines: the second call emptied the file first.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
        EXPECT_FALSE(info("meshverify command executed")) << "silent";
        std::remove(report.c_str());
    }
}

// A report folder that does not exist: the command says the report cannot be written, and does
// not claim that the findings were written to it.
TEST_F(MeshVerify, AReportFolderThatDoesNotExistIsNotClaimedWritten) {
    mesh("quad", kQuad);
    const std::string folder = ::testing::TempDir() + "no_such_folder_" + std::to_string(getpid());
    verify("-w -d \"" + folder + "\"");
    // The messages still belong to the verify() call above, since nothing has cleared them.
    for (const auto& text : h.messageTexts("info")) EXPECT_EQ(text.find("written to file"), std::string::npos) << text;
    const auto warnings = h.messageTexts("warning");
    // Fatal on purpose, because the next check reads warnings[0].
    ASSERT_EQ(warnings.size(), 1u);
    // The command adds the slash itself, as `folder` has none, and ends the warning with the
    // system's text for a missing path.
    EXPECT_EQ(warnings[0],
              "zelMeshVerify: cannot write the report \"" + folder + "/err_mv\": No such file or directory");
}

} // namespace
