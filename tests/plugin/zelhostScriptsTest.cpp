// The plug-in driven by zelhost scripts as a user runs them: a failing node or command stops the
// script with a failing exit status and its error on stderr, and the library is found by name.
#include "../mayaapi/zelhostRun.h"
#include "CacheFile.h"
#include "TetNodesData.h"
#include "fileSystem.h"
#include "pluginFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <utility>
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
    // An input without faces is an error that says where the input comes from and what it holds.
    {"surfTriEmptyInput", "createNode ZELSurfTri -n tri\ngetAttr tri.outputMesh\npolyCube -n after\n", 1,
     "// Error: ZEL: SurfTri has no input mesh: inputMesh (nothing is connected to it) holds 0 vertices",
     "Result: after"},
    {"surfTriVerticesOnly",
     "hostImportObj vertices.obj; createNode ZELSurfTri -n tri; connectAttr verticesShape.outMesh tri.inputMesh\n"
     "getAttr tri.outputMesh\npolyCube -n after\n",
     1, "// Error: ZEL: SurfTri has no input mesh: inputMesh (from verticesShape.outMesh) holds 3 vertices and 0",
     "Result: after"},
    {"surfTriMeshCreateFails",
     "polyCube -n c; createNode ZELSurfTri -n tri; connectAttr cShape.outMesh tri.inputMesh\n"
     "hostFault MFnMesh::create -count 1\ngetAttr tri.outputMesh\npolyCube -n after\n",
     1, "// Error: mesh create failed", "Result: after"},
    {"netgenMeshCreateFails",
     "polyCube -n c; createNode ZELSurfTri -n tri; connectAttr cShape.outMesh tri.inputMesh\n"
     "createNode ZELNetgen -n net; connectAttr tri.outputMesh net.triMesh\ngetAttr tri.outputMesh\n"
     "hostFault MFnMesh::create -count 1\ngetAttr net.tetMesh\npolyCube -n after\n",
     1, "// Error: mesh create failed", "Result: after"},
    {"autoCageEmptyInput",
     "hostImportObj empty.obj; createNode ZELAutoCage -n cage; connectAttr emptyShape.outMesh cage.inMesh\n"
     "getAttr cage.outMesh\npolyCube -n after\n",
     1, "// Error: ZEL: AutoCage has no input mesh: inMesh (from emptyShape.outMesh) holds 0 vertices and 0 polygons",
     "Result: after"},
    // One face winding 500 times round a cube's corners: refused before its grid takes gigabytes.
    {"autoCageWindingFace",
     "hostImportObj winding.obj; createNode ZELAutoCage -n cage; connectAttr windingShape.outMesh cage.inMesh\n"
     "getAttr cage.outMesh\npolyCube -n after\n",
     1, "// Error: ZEL: AutoCage not run: the 3998 triangles cut from its polygons (the largest has 4000 corners)",
     "Result: after"},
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
    writeText(dir + "empty.obj", "");
    writeText(dir + "vertices.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    std::string winding = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\nf";
    for (int k = 0; k < 4000; ++k) winding += " " + std::to_string("12438765"[k % 8] - '0');
    writeText(dir + "winding.obj", winding + "\n");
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
// boundary and cannot be cut, whether its faces are the tetrahedra's (a gem of triangles, where
// the cut leaves nothing, or at coarse sizes a sliver) or coarser polygons over them (a cube's
// quads, where it leaves only the interior faces). One error says what to connect instead;
// nothing downstream adds errors of its own about the missing render surface.
TEST_F(ZelhostScripts, BreakableOnTheModelOfItsOwnTetrahedraSaysToMatchTheSurface) {
    struct Model {
        const char* name;
        const char* make; // makes gemShape
        const char *area, *height;
    };
    const Model models[] = {
        {"gem", "hostImportObj \"" ZEL_EXAMPLES_DIR "/models/gem.obj\" -n gemShape\n", "0.005", "0.08"},
        {"gem, coarse", "hostImportObj \"" ZEL_EXAMPLES_DIR "/models/gem.obj\" -n gemShape\n", "1.0", "0.5"},
        {"cube", "polyCube -n gem\n", "0.1", "0.5"},
    };
    const std::string dir = folder();
    for (const Model& m : models) {
        SCOPED_TRACE(m.name);
        writeText(dir + "road1.mel",
                  std::string(m.make) + "createNode ZELSurfTri -n tri; setAttr tri.area " + m.area +
                      "; connectAttr gemShape.outMesh tri.inputMesh\n"
                      "createNode ZELNetgen -n net; setAttr net.height " +
                      m.height +
                      "; connectAttr tri.outputMesh net.triMesh\n"
                      "createNode ZELPrepMesh -n prep; setAttr prep.breakable 1\n"
                      "connectAttr gemShape.outMesh prep.inputMesh; connectAttr net.tetMesh prep.tetMesh\n"
                      "createNode transform -n sim; createNode ZELObject -n simShape -p sim\n"
                      "connectAttr net.tetMesh simShape.modelTetMesh; connectAttr prep.outputMesh "
                      "simShape.preparedMeshes\n"
                      "connectAttr prep.outputFlags simShape.preparedFlags\n"
                      "getAttr simShape.outputSurface\n");
        const HostRun r = runZelhost({"-c", kLoad, dir + "road1.mel"}, dir);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(linesWith(r.err, "// Error: "), 2) << r.err; // the node's, then where the script stopped
        EXPECT_NE(r.err.find("turn surfaceTetMeshMatch on"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("line 9: the script stops here"), std::string::npos) << r.err;
    }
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

// A newcomer's scene: a cube at height y through ZELSurfTri and ZELNetgen (height h), one
// object on a scene node with the cache on, played for frames 1 to `to`, each frame printing the
// lowest point of the simulated tetrahedra. `cachePath` is set as cachePathname when not empty.
std::string cubeCacheScript(double y, double height, int to, const std::string& cachePath = "") {
    std::string s =
        "createNode ZELPhysMaterial -n mat\ncreateNode ZELScene -n zelScene\n"
        "connectAttr time1.outTime zelScene.time\npolyCube -n mdl\n";
    s += "setAttr mdl.translate 0 " + std::to_string(y) + " 0\n";
    s += "createNode ZELSurfTri -n tri\nconnectAttr mdlShape.outMesh tri.inputMesh\ncreateNode ZELNetgen -n net\n";
    s += "setAttr net.height " + std::to_string(height) + "\n";
    s += "connectAttr tri.outputMesh net.triMesh\ncreateNode transform -n sim\n"
         "createNode ZELObject -n simShape -p sim\nconnectAttr net.tetMesh simShape.modelTetMesh\n"
         "connectAttr mdl.worldMatrix[0] simShape.modelTetMeshTransform\n"
         "connectAttr mat.physMaterialsOut simShape.physicalMaterials[0]\n"
         "connectAttr simShape.outputDrivenTetMesh zelScene.drivenTetMesh[0]\n"
         "connectAttr mdl.worldMatrix[0] zelScene.drivenTetTransform[0]\n"
         "connectAttr simShape.outputPhysicalMaterials zelScene.drivenTetMaterials[0]\n"
         "connectAttr simShape.outputState zelScene.drivenTetStates[0]\n"
         "connectAttr zelScene.outputTetNodes[0] simShape.tetNodes\n"
         "createNode mesh -n viewShape\nconnectAttr simShape.outputTetSurface viewShape.inMesh\n";
    if (!cachePath.empty()) s += "setAttr zelScene.cachePathname -type \"string\" \"" + cachePath + "\"\n";
    s += "setAttr zelScene.zelCache 1\nhostPlay -from 1 -to " + std::to_string(to) + " -print viewShape.bbny\n";
    return s;
}

// The value printed for a frame ("frame 1: viewShape.bbny 14.5"); NaN when the line is missing.
double printedFrame(const std::string& out, int frame) {
    const std::string key = "frame " + std::to_string(frame) + ": viewShape.bbny ";
    const size_t at = out.find(key);
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + key.size()));
}

HostRun runScript(const std::string& dir, const std::string& name, const std::string& script) {
    writeText(dir + name, script);
    return runZelhost({"-c", kLoad, dir + name}, dir);
}

// The default cache path names the workspace's scenes/ folder, which a fresh folder lacks: it
// is made, and the file is named after the scene and the node.
TEST_F(ZelhostScripts, TheDefaultCacheWorksInAFreshFolder) {
    const std::string dir = folder();
    std::filesystem::remove_all(dir + "scenes");
    const HostRun r = runScript(dir, "fresh.mel", cubeCacheScript(15, 0.5, 3));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "scenes/untitled.zelScene.zel_cache")) << r.out << r.err;
    EXPECT_LT(printedFrame(r.out, 3), printedFrame(r.out, 1)) << r.out; // it falls
}

// A cache that cannot be created (a folder of the user's own that does not exist) stops the
// play before the first frame is simulated, naming the path and what to do.
TEST_F(ZelhostScripts, ACacheThatCannotBeCreatedIsRefusedBeforeTheFirstFrame) {
    const std::string dir = folder();
    const std::string missing = dir + "no/such/folder/run";
    const HostRun r = runScript(dir, "missing.mel", cubeCacheScript(15, 0.5, 3, missing));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(missing + ".zel_cache"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("make sure that the containing folder exists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped at frame 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("frame 1:"), std::string::npos) << r.out;
}

// A rerun after a scene change plays the recorded frames (cached frames are not simulated
// again) but says so, naming the object, the difference and how to start over; a rerun of the
// same scene says nothing.
TEST_F(ZelhostScripts, ARerunAfterASceneChangeWarnsAndKeepsTheRecordedFrames) {
    const std::string dir = folder();
    std::filesystem::remove_all(dir + "scenes");
    const HostRun first = runScript(dir, "y15.mel", cubeCacheScript(15, 0.5, 3));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const HostRun same = runScript(dir, "y15.mel", cubeCacheScript(15, 0.5, 3));
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.err.find("recorded for another scene"), std::string::npos) << same.err;

    const HostRun moved = runScript(dir, "y40.mel", cubeCacheScript(40, 0.5, 3));
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    const size_t warning = moved.err.find("// Warning: ZEL: Cache file");
    ASSERT_NE(warning, std::string::npos) << moved.out << moved.err;
    const std::string line = moved.err.substr(warning, moved.err.find('\n', warning) - warning);
    for (const char* part : {"recorded for another scene", "'simShape'", "25 units", "zelScene.zelCache off"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    EXPECT_EQ(printedFrame(moved.out, 1), printedFrame(first.out, 1));
    EXPECT_EQ(printedFrame(moved.out, 3), printedFrame(first.out, 3));
}

// A refusal names what most likely caused it and what to do; the nodes downstream of a refused
// mesher add nothing of their own (the play stops at the scene node's one line).
TEST_F(ZelhostScripts, RefusalsAdviseByTheirCauseAndStandAlone) {
    struct Case {
        const char* name;
        const char* elementLimit; // ZEL_ELEMENT_LIMIT ("" = default)
        const char* script;
        const char* errHas;
        const char* errLacks;
    };
    // One object on a scene node, its tetrahedra from net, its render surface from prep when
    // connected; the play reads both surfaces.
    const std::string object =
        "createNode transform -n sim; createNode ZELObject -n simShape -p sim\n"
        "connectAttr net.tetMesh simShape.modelTetMesh\n"
        "createNode ZELScene -n scn; connectAttr time1.outTime scn.time\n"
        "connectAttr simShape.outputDrivenTetMesh scn.drivenTetMesh[0]; connectAttr m.worldMatrix[0] "
        "scn.drivenTetTransform[0]\n"
        "connectAttr simShape.outputPhysicalMaterials scn.drivenTetMaterials[0]; connectAttr simShape.outputState "
        "scn.drivenTetStates[0]\n"
        "connectAttr scn.outputTetNodes[0] simShape.tetNodes\n"
        "createNode mesh -n viewShape; connectAttr simShape.outputTetSurface viewShape.inMesh\n"
        "createNode mesh -n renderShape; connectAttr simShape.outputSurface renderShape.inMesh\n"
        "hostPlay -from 1 -to 2 -print viewShape.bbny -print renderShape.bbny\n";
    const std::string cageRoad =
        "polyCube -n m; createNode ZELAutoCage -n cage; connectAttr mShape.outMesh cage.inMesh\n"
        "createNode ZELNetgen -n net; connectAttr cage.outMesh net.triMesh\n"
        "createNode ZELPrepMesh -n prep; setAttr prep.breakable 1; connectAttr mShape.outMesh prep.inputMesh\n"
        "connectAttr net.tetMesh prep.tetMesh\n";
    const std::string renderSurface =
        "connectAttr prep.outputMesh simShape.preparedMeshes; connectAttr prep.outputFlags simShape.preparedFlags\n";
    const std::string road1 =
        "createNode ZELSurfTri -n tri; connectAttr mShape.outMesh tri.inputMesh\n"
        "createNode ZELNetgen -n net; connectAttr tri.outputMesh net.triMesh\n";
    const std::string scripts[] = {
        "polyCube -w 150 -h 150 -d 150 -n m\n" + road1 + "setAttr tri.area 100; getAttr net.numTets\n",
        "polyCube -sx 20 -sy 20 -sz 20 -n m\n" + road1 +
            "setAttr tri.area 0.5; setAttr net.height 0.5; getAttr net.numTets\n",
        "polyCube -n m\n" + road1 + "setAttr tri.area 0.001; setAttr net.height 0.5; getAttr net.numTets\n",
        cageRoad + "setAttr cage.targetFaceCount 100000\n" + object.substr(0, object.find("hostPlay")) + renderSurface +
            object.substr(object.find("hostPlay")),
        cageRoad + "setAttr net.height 0.01\n" + object.substr(0, object.find("hostPlay")) + renderSurface +
            object.substr(object.find("hostPlay")),
        "polyCube -n m\n" + road1 + "setAttr net.height 0.001\n" + object,
    };
    const Case cases[] = {
        {"a model in millimetres", "", scripts[0].c_str(), "set ZELScene.scale to 0.001", ""},
        {"a finely tessellated model", "5000", scripts[1].c_str(), "take the cage road", "a larger ZELSurfTri area"},
        {"a fine re-triangulation", "15000", scripts[2].c_str(), "a larger ZELSurfTri area", "cage road"},
        {"a refused cage", "", scripts[3].c_str(), "AutoCage not run", "Netgen has no input mesh"},
        {"a refused cage filling", "", scripts[4].c_str(), "Netgen not run", "Surface clipping failed"},
        {"a refused model filling", "", scripts[5].c_str(), "Netgen not run", "not enough simulated tetrahedra"},
    };
    const std::string dir = folder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir + "refusal.mel", c.script);
        const HostRun r = runZelhost({"-c", kLoad, dir + "refusal.mel"}, dir, {{"ZEL_ELEMENT_LIMIT", c.elementLimit}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        if (*c.errLacks) {
            EXPECT_EQ(r.err.find(c.errLacks), std::string::npos) << r.err;
        }
        // The refusal, the scene node's line when a play ran, where the script stopped.
        const bool played = std::string(c.script).find("hostPlay") != std::string::npos;
        EXPECT_EQ(linesWith(r.err, "// Error: "), played ? 4 : 2) << r.err;
    }
}

// Playing again after a material change plays the recorded frames, simulated with the old
// material, and says so, naming the object and the value; playing again unchanged says nothing.
TEST_F(ZelhostScripts, PlayingAgainAfterAMaterialChangeWarns) {
    const std::string dir = folder();
    std::filesystem::remove_all(dir + "scenes");
    const HostRun r = runScript(dir, "material.mel",
                                cubeCacheScript(15, 0.5, 3) + "hostPlay -from 1 -to 3\n" +
                                    "setAttr mat.youngs 123456\nhostPlay -from 1 -to 3 -print viewShape.bbny\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesWith(r.err, "// Warning: ZEL: Cache file"), 1) << r.err;
    const size_t warning = r.err.find("// Warning: ZEL: Cache file");
    ASSERT_NE(warning, std::string::npos) << r.err;
    const std::string line = r.err.substr(warning, r.err.find('\n', warning) - warning);
    for (const char* part : {"'simShape' has other materials", "youngs 123456", "zelScene.zelCache off"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;

    // A session of its own finds the change through the stamp the cache file holds; the same
    // materials again say nothing.
    std::filesystem::remove_all(dir + "scenes");
    ASSERT_EQ(runScript(dir, "first.mel", cubeCacheScript(15, 0.5, 3)).exitCode, 0);
    const HostRun same = runScript(dir, "same.mel", cubeCacheScript(15, 0.5, 3));
    EXPECT_EQ(same.err.find("// Warning"), std::string::npos) << same.err;
    std::string changed = cubeCacheScript(15, 0.5, 3);
    changed.insert(changed.find("hostPlay"), "setAttr mat.toughness 777\n");
    const HostRun other = runScript(dir, "changed.mel", changed);
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(other.err.find("its objects' materials are not those its frames were simulated with"), std::string::npos)
        << other.err;
}

// A batch run only reads caches: without a cache file it simulates every frame, and a cache an
// interactive run left is played.
TEST_F(ZelhostScripts, ABatchRunSimulatesWithTheCacheOn) {
    const std::string dir = folder();
    std::filesystem::remove_all(dir + "scenes");
    writeText(dir + "batch.mel", cubeCacheScript(15, 0.5, 3));
    const HostRun batch = runZelhost({"--batch", "-c", kLoad, dir + "batch.mel"}, dir);
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_LT(printedFrame(batch.out, 3), printedFrame(batch.out, 1)) << batch.out;
    EXPECT_NE(batch.err.find("a batch run only reads a cache"), std::string::npos) << batch.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "scenes/untitled.zelScene.zel_cache"));

    const HostRun interactive = runZelhost({"-c", kLoad, dir + "batch.mel"}, dir);
    ASSERT_EQ(interactive.exitCode, 0) << interactive.err;
    const HostRun again = runZelhost({"--batch", "-c", kLoad, dir + "batch.mel"}, dir);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.find("// Warning"), std::string::npos) << again.err;
    EXPECT_EQ(printedFrame(again.out, 3), printedFrame(batch.out, 3));
}

// A mesher that refuses its input stops the play at frame 1: its placeholder is not simulated
// and nothing of that frame reaches the cache (the file holds its 40-byte header only).
TEST_F(ZelhostScripts, AFailedMesherStopsThePlayAtTheFirstFrameAndCachesNothing) {
    const std::string dir = folder();
    std::filesystem::remove_all(dir + "scenes");
    const HostRun r = runScript(dir, "height0.mel", cubeCacheScript(15, 0.0, 48));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Netgen height must be a positive length"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped at frame 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("frame "), std::string::npos) << r.out;
    const std::string cache = dir + "scenes/untitled.zelScene.zel_cache";
    ASSERT_TRUE(std::filesystem::exists(cache));
    EXPECT_EQ(std::filesystem::file_size(cache), 40u);
}

// Two hosts on one cache path: while one has the cache open (here this test, holding it as a
// host does and reading its mapped frames), a second host is refused before its first frame
// with a message naming the path, and the first's frames stay as they were.
TEST_F(ZelhostScripts, ASecondHostOnTheSameCacheIsRefusedAndTheFirstsFramesStay) {
    const std::string dir = folder();
    const std::string path = dir + "shared.zel_cache";
    std::filesystem::remove(path);
    const HostRun recorded = runScript(dir, "record.mel", cubeCacheScript(15, 0.5, 3, path));
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    const std::string before = readText(path);
    {
        CacheFile holder(0x100000, 204800);
        holder.open(utf8ToWide(path), 1);
        ASSERT_EQ(holder.numFrames(), 3u);
        const double lowBefore = holder.getObjectData(holder.frameTime(2), 0).view.at(1);
        const HostRun second = runScript(dir, "second.mel", cubeCacheScript(40, 0.5, 3, path));
        EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
        EXPECT_NE(second.err.find("'" + path + "'"), std::string::npos) << second.err;
        EXPECT_NE(second.err.find("another process"), std::string::npos) << second.err;
        EXPECT_EQ(second.out.find("frame 1:"), std::string::npos) << second.out;
        // The holder's mapping still reads its frames (a file cut under it would fault).
        EXPECT_EQ(holder.getObjectData(holder.frameTime(2), 0).view.at(1), lowBefore);
        holder.close(1);
    }
    EXPECT_EQ(readText(path), before);
    const HostRun after = runScript(dir, "after.mel", cubeCacheScript(15, 0.5, 3, path));
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

// Two blocks of glass-like material dropped from 0.6 units onto a fixed ground, a tough one
// (index 1) at x - 1 and a weak one (index 2, which cracks on impact) at x + 1, with the cache
// on at `cachePath`, played for frames 1 to `to`; each frame prints the lowest point of both
// blocks' tetrahedra.
std::string droppedBlocksScript(double x, const std::string& cachePath, int to) {
    std::string s = "createNode ZELScene -n zelScene; connectAttr time1.outTime zelScene.time\n";
    const char* objectLines =
        "createNode ZELPhysMaterial -n %1Mat; setAttr %1Mat.youngs %6; setAttr %1Mat.toughness %7\n"
        "setAttr %1Mat.youngsDamp 0.01\n"
        "createNode ZELSurfTri -n %1Tri; setAttr %1Tri.area %2; connectAttr %1Shape.outMesh %1Tri.inputMesh\n"
        "createNode ZELNetgen -n %1Tets; setAttr %1Tets.height %3; connectAttr %1Tri.outputMesh %1Tets.triMesh\n"
        "createNode transform -n %1Sim; createNode ZELObject -n %1SimShape -p %1Sim\n"
        "connectAttr %1Tets.tetMesh %1SimShape.modelTetMesh\n"
        "connectAttr %1.worldMatrix[0] %1SimShape.modelTetMeshTransform\n"
        "connectAttr %1Mat.physMaterialsOut %1SimShape.physicalMaterials[0]\n"
        "connectAttr %1SimShape.outputDrivenTetMesh zelScene.drivenTetMesh[%5]\n"
        "connectAttr %1.worldMatrix[0] zelScene.drivenTetTransform[%5]\n"
        "connectAttr %1SimShape.outputPhysicalMaterials zelScene.drivenTetMaterials[%5]\n"
        "connectAttr %1SimShape.outputState zelScene.drivenTetStates[%5]\n"
        "connectAttr zelScene.outputTetNodes[%5] %1SimShape.tetNodes\n"
        "createNode mesh -n %1View; connectAttr %1SimShape.outputTetSurface %1View.inMesh\n";
    const auto object = [&](const std::string& name, const char* index, const char* area, const char* height,
                            const char* youngs, const char* toughness) {
        std::string text = objectLines;
        const std::pair<const char*, std::string> fields[] = {{"%1", name},  {"%2", area},   {"%3", height},
                                                              {"%5", index}, {"%6", youngs}, {"%7", toughness}};
        for (const auto& [key, value] : fields)
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                text.replace(at, 2, value);
        return text;
    };
    s += "polyCube -w 6 -h 0.4 -d 4 -n ground; setAttr ground.translate 0 -0.2 0\n";
    s += object("ground", "0", "0.5", "1.0", "5000000", "0") + "setAttr groundSimShape.zelPassive 1\n";
    s += "polyCube -n tough; setAttr tough.translate " + std::to_string(x - 1) + " 0.6 0\n";
    s += object("tough", "1", "0.1", "0.5", "400000", "1500");
    s += "polyCube -n weak; setAttr weak.translate " + std::to_string(x + 1) + " 0.6 0\n";
    s += object("weak", "2", "0.1", "0.5", "400000", "10");
    s += "setAttr zelScene.cachePathname -type \"string\" \"" + cachePath + "\"\n";
    s += "setAttr zelScene.zelCache 1\nhostPlay -from 1 -to " + std::to_string(to) +
         " -print toughView.bbny -print weakView.bbny\n";
    return s;
}

// Whether the object at a slot of a cache file has a cracked tetrahedron at its last frame.
bool crackedAtLastFrame(const std::string& path, uint32_t slot) {
    CacheFile file(0x100000, 204800);
    file.open(utf8ToWide(path), 2);
    const MeshDataView view = file.getObjectData(file.lastTime(), slot).view;
    std::vector<double> data(view.count);
    view.copyTo(data.data());
    const int tets = int(data.size() / kTetNodesDoublesPerTet);
    for (int n = 0; n < tets; ++n)
        if (readTetState(data.data(), tets, n).faceFlags != 0) return true;
    return false;
}

// The line a play printed for a frame ("" when missing).
std::string frameLine(const std::string& out, int frame) {
    const std::string key = "frame " + std::to_string(frame) + ": ";
    const size_t at = out.find(key);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Going on past a cache's last frame in a new process (after a restart, or after a kill that
// lost the frames not yet written) gives the frames of a run that never stopped, for a block
// caught in mid-impact and for one broken there. Where the cached frames cannot be simulated
// again as recorded (the blocks were moved since), one warning says that the run goes on from
// the recorded positions.
TEST_F(ZelhostScripts, GoingOnFromACacheInANewProcessGivesTheFramesOfOneRun) {
    struct Case {
        const char* name;
        double movedBy;    // x offset of the blocks in the second process
        bool sameAsOneRun; // else the approximation is warned about
    };
    const Case cases[] = {{"the same scene", 0.0, true}, {"blocks moved since", 0.3, false}};
    const int cached = 5, to = 8; // frames recorded by the first process, played by the second
    const std::string dir = folder();
    const std::string recorded = dir + "recorded.zel_cache", oneRun = dir + "oneRun.zel_cache";
    std::filesystem::remove(recorded);
    const HostRun first = runScript(dir, "first.mel", droppedBlocksScript(0.0, recorded, cached));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_FALSE(crackedAtLastFrame(recorded, 1));
    EXPECT_TRUE(crackedAtLastFrame(recorded, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = dir + "goingOn.zel_cache";
        std::filesystem::copy_file(recorded, copy, std::filesystem::copy_options::overwrite_existing);
        const HostRun second = runScript(dir, "second.mel", droppedBlocksScript(c.movedBy, copy, to));
        ASSERT_EQ(second.exitCode, 0) << second.err;
        const bool warned = second.err.find("goes on from the recorded positions") != std::string::npos;
        EXPECT_EQ(warned, !c.sameAsOneRun) << second.err;
        EXPECT_EQ(linesWith(second.err, "// Warning: "), c.sameAsOneRun ? 0 : 1) << second.err;
        if (!c.sameAsOneRun) continue;
        EXPECT_EQ(second.err.find("cannot go on"), std::string::npos) << second.err;
        std::filesystem::remove(oneRun);
        const HostRun reference = runScript(dir, "one.mel", droppedBlocksScript(0.0, oneRun, to));
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        for (int frame = cached + 1; frame <= to; ++frame) {
            EXPECT_FALSE(frameLine(reference.out, frame).empty()) << frame;
            EXPECT_EQ(frameLine(second.out, frame), frameLine(reference.out, frame));
        }
    }
}

// The value a play printed for a plug at a frame; NaN when missing.
double printedValue(const std::string& out, int frame, const std::string& plug) {
    const std::string line = frameLine(out, frame);
    const size_t at = line.find(plug + " ");
    return at == std::string::npos ? std::nan("") : std::stod(line.substr(at + plug.size() + 1));
}

// Going on past the cache's end after a material change, in a new process: one warning says
// what happens (the recorded frames play, the simulation goes on from the recorded positions)
// and how to start over, and the block broken in the recorded frames goes on from where it lay
// instead of jumping back to its rest pose (its lowest point 0.1 above the ground, where the
// block falls from again).
TEST_F(ZelhostScripts, GoingOnAfterAChangeWarnsOnceAndGoesOnFromTheRecordedPieces) {
    const int cached = 5, to = 8;
    const std::string dir = folder();
    const std::string path = dir + "changed.zel_cache";
    std::filesystem::remove(path);
    const HostRun first = runScript(dir, "first.mel", droppedBlocksScript(0.0, path, cached));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(crackedAtLastFrame(path, 2));
    std::string script = droppedBlocksScript(0.0, path, to);
    script.insert(script.find("setAttr zelScene.zelCache 1"), "setAttr weakMat.youngs 500000\n");
    const HostRun second = runScript(dir, "second.mel", script);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(linesWith(second.err, "// Warning: "), 1) << second.err;
    for (const char* part : {"recorded for another scene", "goes on from the recorded positions",
                             "zelScene.zelCache off (which empties the cache)"})
        EXPECT_NE(second.err.find(part), std::string::npos) << part << " in " << second.err;
    const double lastRecorded = printedValue(second.out, cached, "weakView.bbny");
    EXPECT_EQ(lastRecorded, printedValue(first.out, cached, "weakView.bbny"));
    // Lying on the ground, the broken block does not rise back to its rest pose's height, and
    // the unbroken one, landed on it, does not sink into it beyond the contact's skin (0.005).
    const double toughRecorded = printedValue(second.out, cached, "toughView.bbny");
    for (int frame = cached + 1; frame <= to; ++frame) {
        EXPECT_LT(printedValue(second.out, frame, "weakView.bbny"), lastRecorded + 0.01) << frame << second.out;
        EXPECT_GT(printedValue(second.out, frame, "toughView.bbny"), toughRecorded - 0.005) << frame << second.out;
    }
}

// Starting over as the stale-cache warning says, as the first play of a new process: one frame
// with the cache off empties the file, and the next play simulates with the scene as it is now
// (the weak block made tough, so that it no longer cracks) and records those frames.
TEST_F(ZelhostScripts, StartingOverInANewProcessSimulatesTheChangedScene) {
    const int to = 8;
    const std::string dir = folder();
    const std::string path = dir + "startOver.zel_cache", fresh = dir + "fresh.zel_cache";
    for (const std::string& p : {path, fresh}) std::filesystem::remove(p);
    const auto changed = [&](const std::string& cachePath, const std::string& steps) {
        std::string script = droppedBlocksScript(0.0, cachePath, to);
        script.insert(script.find("setAttr zelScene.zelCache 1"), "setAttr weakMat.toughness 1000000\n" + steps);
        return script;
    };
    const HostRun first = runScript(dir, "first.mel", droppedBlocksScript(0.0, path, to));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(crackedAtLastFrame(path, 2));
    const HostRun reference = runScript(dir, "reference.mel", changed(fresh, ""));
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_NE(frameLine(reference.out, to), frameLine(first.out, to)) << "the change shows in the frames";

    const HostRun over =
        runScript(dir, "over.mel", changed(path, "setAttr zelScene.zelCache 0\nhostPlay -from 1 -to 1\n"));
    ASSERT_EQ(over.exitCode, 0) << over.err;
    EXPECT_EQ(over.err.find("recorded for another scene"), std::string::npos) << over.err;
    EXPECT_NE(over.out.find("emptied (zelScene.zelCache is off)"), std::string::npos) << over.out;
    for (int frame = 2; frame <= to; ++frame) EXPECT_EQ(frameLine(over.out, frame), frameLine(reference.out, frame));
    EXPECT_FALSE(crackedAtLastFrame(path, 2)) << "the file holds the new frames";

    // The file holds the new run: playing the changed scene again plays it without a warning.
    const HostRun again = runScript(dir, "again.mel", changed(path, ""));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err.find("// Warning"), std::string::npos) << again.err;
    for (int frame = 2; frame <= to; ++frame) EXPECT_EQ(frameLine(again.out, frame), frameLine(reference.out, frame));
}

// With the cache off, a file at the cache's path that is no cache is left as it is: a warning
// says why it cannot be emptied, and the play goes on.
TEST_F(ZelhostScripts, AFileThatIsNoCacheIsLeftAloneWithTheCacheOff) {
    const std::string dir = folder();
    const std::string path = dir + "notes.zel_cache";
    writeText(path, "not a cache, the user's own notes\n");
    std::string script = cubeCacheScript(15, 0.5, 3, path);
    script.replace(script.find("setAttr zelScene.zelCache 1"), 27, "setAttr zelScene.zelCache 0");
    const HostRun r = runScript(dir, "off.mel", script);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesWith(r.err, "// Warning: ZEL: Cache file '" + path + "' cannot be emptied ("), 1) << r.err;
    EXPECT_NE(r.err.find("delete it to start over"), std::string::npos) << r.err;
    EXPECT_FALSE(frameLine(r.out, 3).empty()) << r.out;
    EXPECT_EQ(readText(path), "not a cache, the user's own notes\n");
}

// A cylinder of radius 1 and height 1 whose two caps are single polygons of `sides` corners.
std::string cylinderObj(int sides) {
    std::string text;
    char line[96];
    for (int level = 0; level < 2; ++level)
        for (int i = 0; i < sides; ++i) {
            const double a = 2.0 * M_PI * i / sides;
            std::snprintf(line, sizeof line, "v %.9f %d %.9f\n", std::cos(a), level, std::sin(a));
            text += line;
        }
    text += "f";
    for (int i = 0; i < sides; ++i) text += " " + std::to_string(i + 1);
    text += "\nf";
    for (int i = sides; i-- > 0;) text += " " + std::to_string(sides + i + 1);
    text += "\n";
    for (int i = 0; i < sides; ++i) {
        const int j = (i + 1) % sides;
        std::snprintf(line, sizeof line, "f %d %d %d %d\n", i + 1, sides + i + 1, sides + j + 1, j + 1);
        text += line;
    }
    return text;
}

// Many-sided caps force ZELSurfTri into triangles as short as the caps' edges, far finer than
// the requested area; ZELNetgen then fills the volume from that surface with tetrahedra far
// smaller than its height. It is refused before meshing with the estimate and the limit, which
// the volume alone stays under (a 64-gon stands in for the 2,000-gon, the limit scaled with it).
TEST_F(ZelhostScripts, AFineSurfaceIsRefusedBeforeMeshingWithItsEstimate) {
    const std::string dir = folder();
    writeText(dir + "cylinder.obj", cylinderObj(64));
    writeText(dir + "fine.mel",
              "hostImportObj \"cylinder.obj\" -n cylShape\ncreateNode ZELSurfTri -n tri\n"
              "setAttr tri.area 0.01\nconnectAttr cylShape.outMesh tri.inputMesh\n"
              "createNode ZELNetgen -n net\nsetAttr net.height 0.15\n"
              "connectAttr tri.outputMesh net.triMesh\ngetAttr net.tetMesh\npolyCube -n after\n");
    const HostRun r = runZelhost({"-c", kLoad, dir + "fine.mel"}, dir, {{"ZEL_ELEMENT_LIMIT", "9000"}});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    for (const char* part :
         {"Netgen not run", "shorter than height 0.15", "about 1.0", "limit of 9000", "ZEL_ELEMENT_LIMIT"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    EXPECT_EQ(r.out.find("Result: after"), std::string::npos) << r.out;
}

// The library is found by its file name beside zelhost's build folder, without a path.
// zelhost with the plug-in loaded running script (in dir) under a file size limit (bytes, 0 for
// none) and a time limit (an alarm that ends it); its exit status (128 + the signal that ended
// it) and its stderr. Standard output goes nowhere: it would count against the size limit.
HostRun runZelhostLimited(const std::string& dir, const std::string& script, uint64_t fileSizeLimit, unsigned seconds,
                          bool batch = false) {
    const std::string load = kLoad;
    std::vector<const char*> argv{ZELHOST};
    if (batch) argv.push_back("--batch");
    argv.insert(argv.end(), {"-c", load.c_str(), script.c_str(), nullptr});
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    // Only async-signal-safe calls between fork and exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (fileSizeLimit) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::alarm(seconds);
        ::execv(ZELHOST, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    HostRun r;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            r.err.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid)
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return r;
}

// The frames of a run go to the cache when playing from the start again and when the node goes
// at the end of the run. Past a file size limit (ulimit -f) the write fails instead of killing
// the host: the replay still plays, with an error naming the file and the cause (no exception
// crosses the node), the file stays as it was, and the run fails saying which frames were lost.
TEST_F(ZelhostScripts, AFlushThatFailsAtTheEndFailsTheRunAndSaysWhatWasLost) {
    const std::string dir = folder();
    const std::string path = dir + "limited.zel_cache";
    std::filesystem::remove(path);
    writeText(dir + "limited.mel", cubeCacheScript(15, 0.5, 3, path) + "catch hostPlay -from 1 -to 3\n");
    const HostRun r = runZelhostLimited(dir, "limited.mel", 4096, 60);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string failed = "ZEL: Cannot flush cache '" + path + "': cannot write: " + std::strerror(EFBIG);
    const size_t replay = r.err.find(failed);
    ASSERT_NE(replay, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(failed, replay + 1), std::string::npos) << "at the end: " << r.err;
    EXPECT_EQ(r.err.find("std::exception"), std::string::npos) << r.err;
    for (const std::string& part :
         {"ZEL: Cannot flush cache '" + path + "'", std::string(std::strerror(EFBIG)),
          std::string("3 frames (0.0416667 to 0.125 s) simulated since the last flush are lost")})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    EXPECT_EQ(std::filesystem::file_size(path), 40u);
}

// A FIFO where the cache file should be is refused without being read: neither the batch run's
// read-only open nor the interactive run's probe for another holder waits for a writer.
TEST_F(ZelhostScripts, AFifoNamedLikeTheCacheIsRefusedWithoutBlocking) {
    const std::string dir = folder();
    const std::string path = dir + "fifo.zel_cache";
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writeText(dir + "fifo.mel", cubeCacheScript(15, 0.5, 2, path));
    for (bool batch : {false, true}) {
        const HostRun r = runZelhostLimited(dir, "fifo.mel", 0, 60, batch);
        EXPECT_LT(r.exitCode, 128) << "batch " << batch << ": " << r.err;
        EXPECT_NE(r.err.find("'" + path + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no regular file"), std::string::npos) << r.err;
    }
    std::filesystem::remove(path);
}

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
