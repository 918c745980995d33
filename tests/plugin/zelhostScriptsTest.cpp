// The plug-in driven by zelhost scripts as a user runs them: a failing node or command stops the
// script with a failing exit status and its error on stderr, and the library is found by name.
#include "../mayaapi/zelhostRun.h"
#include "pluginFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kLoad = std::string("loadPlugin \"") + ZEL_PLUGIN + "\"";

struct ScriptCase {
    const char* name;
    const char* script;
    int exitCode;
    const char* errHas;   // stderr holds this ("" = no check)
    const char* outLacks; // stdout does not hold this
};

constexpr ScriptCase kScripts[] = {
    // A re-triangulation that fails stops the script: nothing runs on its placeholder.
    {"surfTriFails",
     "polyPlane -n p -sx 2 -sy 2; createNode ZELSurfTri -n tri; connectAttr pShape.outMesh tri.inputMesh\n"
     "getAttr tri.outputMesh\npolyCube -n after\n",
     1, "SurfTri failure", "Result: after"},
    {"netgenFails",
     "polyCube -n c; createNode ZELNetgen -n net; connectAttr cShape.outMesh net.triMesh\n"
     "getAttr net.tetMesh\npolyCube -n after\n",
     1, "mesh not triangulated", "Result: after"},
    // Failures a node reports only as information, or with a warning, or with an output it
    // still calls a success: each stops the script.
    {"surfTriEmptyInput", "createNode ZELSurfTri -n tri\ngetAttr tri.outputMesh\npolyCube -n after\n", 1,
     "Evaluation of 'tri.outputMesh' failed", "Result: after"},
    {"surfTriMeshCreateFails",
     "polyCube -n c; createNode ZELSurfTri -n tri; connectAttr cShape.outMesh tri.inputMesh\n"
     "hostFault MFnMesh::create -count 1\ngetAttr tri.outputMesh\npolyCube -n after\n",
     1, "// Error: mesh create failed", "Result: after"},
    {"netgenMeshCreateFails",
     "polyCube -n c; createNode ZELSurfTri -n tri; connectAttr cShape.outMesh tri.inputMesh\n"
     "createNode ZELNetgen -n net; connectAttr tri.outputMesh net.triMesh\ngetAttr tri.outputMesh\n"
     "hostFault MFnMesh::create -count 1\ngetAttr net.tetMesh\npolyCube -n after\n",
     1, "// Error: mesh create failed", "Result: after"},
    {"autoCageEmptyInput", "createNode ZELAutoCage -n cage\ngetAttr cage.outMesh\npolyCube -n after\n", 1,
     "Evaluation of 'cage.outMesh' failed", "Result: after"},
    {"autoCageMeshCreateFails",
     "polyCube -n c; createNode ZELAutoCage -n cage; connectAttr cShape.outMesh cage.inMesh\n"
     "hostFault MFnMesh::create -count 1\ngetAttr cage.outMesh\npolyCube -n after\n",
     1, "// Error: mesh create failed", "Result: after"},
    {"tetMeshNotTriangulated",
     "polyCube -n c; createNode ZELTetMesh -n tm; connectAttr cShape.outMesh tm.inMesh\n"
     "getAttr tm.tetMesh\npolyCube -n after\n",
     1, "// Error: ZelTetMeshNode: mesh not triangulated", "Result: after"},
    // ... unless the script expects it.
    {"netgenFailureCaught",
     "polyCube -n c; createNode ZELNetgen -n net; connectAttr cShape.outMesh net.triMesh\n"
     "catch getAttr net.tetMesh\npolyCube -n after\n",
     0, "mesh not triangulated", ""},
    {"exportWithoutScene", "zelExport -d \".\"\npolyCube -n after\n", 1, "// Error: no ZELScene node",
     "export finished"},
    {"splintGenBadSize", "zelSplintGen \"none.bmp\" abc 1 1 0 0 0\npolyCube -n after\n", 1, "Invalid argument",
     "Result: after"},
    {"animSaveWithoutFolder", "zelAnimSave -d\npolyCube -n after\n", 1, "Invalid argument", "Result: after"},
};

class ZelhostScripts : public ::testing::Test {
protected:
    std::string folder() { return testFolder("zelhost"); }
};

TEST_F(ZelhostScripts, FailuresStopTheScriptAndTheRun) {
    const std::string dir = folder();
    for (const ScriptCase& c : kScripts) {
        SCOPED_TRACE(c.name);
        const std::string script = dir + c.name + ".mel";
        writeText(script, c.script);
        const HostRun r = runZelhost({"-c", kLoad, script}, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (*c.errHas) {
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        }
        if (*c.outLacks) {
            EXPECT_EQ(r.out.find(c.outLacks), std::string::npos) << r.out;
        }
    }
}

// Lines of a text that hold `part`.
int linesWith(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Road 1 with the original model cut along its own tetrahedra: the model lies on their
// boundary and cannot be cut. One error says what to connect instead; nothing downstream adds
// errors of its own about the missing render surface.
TEST_F(ZelhostScripts, BreakableOnTheModelOfItsOwnTetrahedraSaysToMatchTheSurface) {
    const std::string dir = folder();
    writeText(dir + "road1.mel",
              "hostImportObj \"" ZEL_EXAMPLES_DIR
              "/models/gem.obj\" -n gemShape\n"
              "createNode ZELSurfTri -n tri; setAttr tri.area 0.005; connectAttr gemShape.outMesh tri.inputMesh\n"
              "createNode ZELNetgen -n net; setAttr net.height 0.08; connectAttr tri.outputMesh net.triMesh\n"
              "createNode ZELPrepMesh -n prep; setAttr prep.breakable 1\n"
              "connectAttr gemShape.outMesh prep.inputMesh; connectAttr net.tetMesh prep.tetMesh\n"
              "createNode transform -n sim; createNode ZELObject -n simShape -p sim\n"
              "connectAttr net.tetMesh simShape.modelTetMesh; connectAttr prep.outputMesh simShape.preparedMeshes\n"
              "connectAttr prep.outputFlags simShape.preparedFlags\n"
              "getAttr simShape.outputSurface\n");
    const HostRun r = runZelhost({"-c", kLoad, dir + "road1.mel"}, dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(linesWith(r.err, "// Error: "), 2) << r.err; // the node's, then where the script stopped
    EXPECT_NE(r.err.find("turn surfaceTetMeshMatch on"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 9: the script stops here"), std::string::npos) << r.err;
}

// A long run of findings ends with what they add up to, per kind.
TEST_F(ZelhostScripts, MeshVerifyEndsWithTheCountsPerFinding) {
    const std::string dir = folder();
    writeText(dir + "verify.mel", "polyPlane -n p -sx 3 -sy 2\nselect pShape\ncatch zelMeshVerify -w\n");
    const HostRun r = runZelhost({"-c", kLoad, dir + "verify.mel"}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const int open = linesWith(r.err, "NOT WATERTIGHT");
    EXPECT_GT(open, 0) << r.err;
    EXPECT_NE(r.out.find("// Info: meshverify found: " + std::to_string(open) + " NOT WATERTIGHT\n"), std::string::npos)
        << r.out;
}

// A torus whose seam vertices were written twice, a rounding apart (sin 2 pi is not 0): the
// meshers' refusal puts its open edges down to the seam and says what to do.
TEST_F(ZelhostScripts, ASeamWrittenTwiceIsNamedAsTheCauseOfItsOpenEdges) {
    const std::string dir = folder();
    const int n = 8, m = 6;
    std::string obj;
    char line[160];
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u = 2 * M_PI * i / n, v = 2 * M_PI * j / m;
            std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", (2 + std::cos(v)) * std::cos(u),
                          (2 + std::cos(v)) * std::sin(u), std::sin(v));
            obj += line;
        }
    auto at = [](int i, int j) { return i * m + j % m + 1; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", at(i, j), at(i + 1, j), at(i + 1, j + 1),
                          at(i, j), at(i + 1, j + 1), at(i, j + 1));
            obj += line;
        }
    writeText(dir + "torus.obj", obj);
    for (const char* mesher : {"ZELSurfTri -n m; connectAttr torusShape.outMesh m.inputMesh; getAttr m.outputMesh",
                               "ZELNetgen -n m; connectAttr torusShape.outMesh m.triMesh; getAttr m.tetMesh"}) {
        const HostRun r =
            runZelhost({"-c", kLoad, "-c", std::string("hostImportObj \"torus.obj\"; createNode ") + mesher}, dir);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Found: 12 open edges (all along a seam of coincident vertices: merge the vertices that "
                             "share a position)."),
                  std::string::npos)
            << r.err;
    }
}

// "// Result: x //" lines of a run, in order.
std::vector<std::string> results(const std::string& out) {
    std::vector<std::string> r;
    const std::string head = "// Result: ", tail = " //";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const size_t end = out.find(tail, at + head.size());
        r.push_back(out.substr(at + head.size(), end - at - head.size()));
    }
    return r;
}

// Tetrahedra of a mesh value as getAttr shows it ("mesh v=.. f=.. ..."): four faces each.
int tetsOfMesh(const std::string& shown) {
    const size_t f = shown.find(" f=");
    return f == std::string::npos ? -1 : std::stoi(shown.substr(f + 3)) / 4;
}

// Reading a tetrahedron count gives the count of the current mesh, whether or not anything
// pulled the mesh before, and follows a change upstream.
TEST_F(ZelhostScripts, TetCountsAreThoseOfTheCurrentMesh) {
    const std::string dir = folder();
    writeText(dir + "counts.mel",
              "polyCube -w 2 -h 2 -d 2 -n box; createNode ZELSurfTri -n surf; connectAttr boxShape.outMesh "
              "surf.inputMesh\n"
              "createNode ZELNetgen -n net; connectAttr surf.outputMesh net.triMesh; setAttr net.height 0.8\n"
              "createNode ZELTetMesh -n tm; connectAttr net.tetMesh tm.inMesh\n"
              "createNode ZELSurfTet -n shell; connectAttr surf.outputMesh shell.triMesh1\n"
              "getAttr net.numTets; getAttr tm.numTets; getAttr shell.numTets\n"
              "getAttr net.tetMesh; getAttr tm.tetMesh; getAttr shell.tetMesh\n"
              "setAttr surf.area 0.3; setAttr net.height 0.5\n"
              "getAttr tm.numTets; getAttr tm.tetMesh\n");
    const HostRun r = runZelhost({"-c", kLoad, dir + "counts.mel"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> all = results(r.out);
    ASSERT_GE(all.size(), 8u) << r.out;
    const std::vector<std::string> shown(all.end() - 8, all.end()); // those of the getAttr lines
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::stoi(shown[size_t(i)]), tetsOfMesh(shown[size_t(i) + 3])) << i;
    EXPECT_GT(std::stoi(shown[0]), 1);
    EXPECT_EQ(std::stoi(shown[6]), tetsOfMesh(shown[7]));
    EXPECT_GT(std::stoi(shown[6]), std::stoi(shown[1])) << "a finer mesh has more tetrahedra";
}

// The library is found by its file name beside zelhost's build folder, without a path.
TEST_F(ZelhostScripts, PluginLoadsByNameAndCountsItsThreads) {
    const std::string dir = folder();
    const std::string name = std::filesystem::path(ZEL_PLUGIN).filename().string();
    const HostRun r =
        runZelhost({"-c", "loadPlugin \"" + name + "\"; zelNumProcessors"}, dir, {{"MAYA_PLUG_IN_PATH", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t at = r.out.rfind("// Result: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GT(std::stoi(r.out.substr(at + 11)), 0) << r.out;
}

} // namespace
