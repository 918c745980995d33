// The scene node simulating a real object end to end: a material node feeds an object shape
// whose tetrahedral cube is connected to a scene node; the time runs over a few frames under
// gravity, frames are recorded into the cache and played back, going back resets to the rest
// pose, and the force-field output lists the object's engine nodes.
#include "pluginFixture.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "fileSystem.h"
#include "sceneNodeAccess.h"
#include "tetCubeObj.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>
#include <maya/MFnVectorArrayData.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

double meanCornerY(const std::vector<double>& nodes) {
    const int tets = tetCountOfNodesData(nodes.size());
    double sum = 0;
    for (int n = 0; n < tets; ++n)
        for (int c = 0; c < 4; ++c) sum += nodes[12 * n + 3 * c + 1];
    return tets ? sum / (4 * tets) : 0.0;
}

// Lowest tetrahedron corner of a TetNodesData array.
double lowestCornerY(const std::vector<double>& nodes) {
    const size_t tets = size_t(tetCountOfNodesData(nodes.size()));
    double y = DBL_MAX;
    for (size_t n = 0; n < tets; ++n)
        for (size_t c = 0; c < 4; ++c) y = std::min(y, nodes[tetCornerIndex(n, c, 1)]);
    return y;
}

} // namespace

class SceneNodeSimulation : public PluginHost {
protected:
    std::string dir = testFolder("scenenode_simulation");

    void SetUp() override {
        PluginHost::SetUp();
        makeDirectory(dir);
        ASSERT_TRUE(load().status);
        buildScene();
        h.clearMessages();
    }
    // A cube at height 2 with its object shape and the scene node "sim" simulating it.
    void buildScene() {
        const std::string cube = writeTetCubeObj(dir + "cube.obj", 0.5);
        ASSERT_TRUE(h.run("hostImportObj \"" + cube +
                          "\" -n cubeShape; setAttr cube.translate 0 2 0;"
                          "createNode ZELPhysMaterial -n stone;"
                          "createNode transform -n rock; createNode ZELObject -n rockShape -p rock;"
                          "connectAttr cubeShape.outMesh rockShape.modelTetMesh;"
                          "connectAttr cube.worldMatrix[0] rockShape.modelTetMeshTransform;"
                          "connectAttr stone.physMaterialsOut rockShape.physicalMaterials[0];"
                          "createNode ZELScene -n sim; connectAttr time1.outTime sim.time;"
                          "connectAttr rockShape.outputDrivenTetMesh sim.drivenTetMesh[0];"
                          "connectAttr cube.worldMatrix[0] sim.drivenTetTransform[0];"
                          "connectAttr rockShape.outputPhysicalMaterials sim.drivenTetMaterials[0];"
                          "connectAttr rockShape.outputState sim.drivenTetStates[0];"
                          "connectAttr sim.outputTetNodes[0] rockShape.tetNodes")
                        .status);
    }
    // A second cube (mesh transform `mesh`, shape `mesh`Shape) at `translate`, simulated as object
    // shape pebbleShape under transform pebble at element 1 of the scene node.
    void addPebble(const std::string& mesh, const std::string& translate) {
        const std::string cube = writeTetCubeObj(dir + "cube2.obj", 0.5);
        const std::string script = "hostImportObj \"" + cube + "\" -n " + mesh + "Shape; setAttr " + mesh +
                                   ".translate " + translate + ";" +
                                   "createNode transform -n pebble; createNode ZELObject -n pebbleShape -p pebble;" +
                                   "connectAttr " + mesh + "Shape.outMesh pebbleShape.modelTetMesh;" + "connectAttr " +
                                   mesh + ".worldMatrix[0] pebbleShape.modelTetMeshTransform;" +
                                   "connectAttr stone.physMaterialsOut pebbleShape.physicalMaterials[0];" +
                                   "connectAttr pebbleShape.outputDrivenTetMesh sim.drivenTetMesh[1];" +
                                   "connectAttr " + mesh + ".worldMatrix[0] sim.drivenTetTransform[1];" +
                                   "connectAttr pebbleShape.outputPhysicalMaterials sim.drivenTetMaterials[1];" +
                                   "connectAttr pebbleShape.outputState sim.drivenTetStates[1];" +
                                   "connectAttr sim.outputTetNodes[1] pebbleShape.tetNodes";
        ASSERT_TRUE(h.run(script).status);
    }
    // An object's simulated state at a frame (24 per second), as its shape receives it.
    std::vector<double> at(double frame, const std::string& shape = "rockShape") {
        h.run("currentTime " + std::to_string(frame));
        h.pull(shape + ".tetNodes");
        MFnDoubleArrayData data(h.handle(shape + ".tetNodes").data());
        const MDoubleArray values = data.array();
        return values.items();
    }
    // Mean point height of the shape's tetrahedral surface output.
    double tetSurfaceMeanY() {
        MFnMesh mesh(h.meshObject("rockShape.outputTetSurface"));
        MPointArray points;
        mesh.getPoints(points, MSpace::kObject);
        double sum = 0;
        for (unsigned i = 0; i < points.length(); ++i) sum += points[i].y;
        return points.length() ? sum / points.length() : 0.0;
    }
};

TEST_F(SceneNodeSimulation, TheObjectFallsIsCachedAndPlayedBackAndResetsToItsRestPose) {
    deleteFile(dir + "fall.zel_cache");
    ASSERT_TRUE(
        h.run("setAttr sim.cachePathname -type \"string\" \"" + dir + "fall.zel_cache\"; setAttr sim.zelCache 1")
            .status);

    const std::vector<double> rest = at(1);
    ASSERT_EQ(rest.size(), 5u * kTetNodesDoublesPerTet);
    EXPECT_DOUBLE_EQ(meanCornerY(rest), 2.25); // the cube's transform applies, the scene scale does not
    for (int n = 0; n < 5; ++n) {
        const TetStateRecord r = readTetState(rest.data(), 5, n);
        EXPECT_EQ(r.faceFlags | r.reserved, 0u);
    }

    const double restSurfaceY = tetSurfaceMeanY();
    EXPECT_NEAR(restSurfaceY, 2.25, 0.01);
    std::vector<std::vector<double>> frames = {rest};
    for (int f = 2; f <= 6; ++f) frames.push_back(at(f));
    EXPECT_LT(tetSurfaceMeanY(), restSurfaceY); // the shape's own outputs follow
    for (size_t k = 1; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k].size(), rest.size()) << k;
        EXPECT_LT(meanCornerY(frames[k]), meanCornerY(frames[k - 1])) << "frame " << k + 1;
    }
    // Free fall over five frames drops it by g t^2 / 2, about 0.21; damping may slow it a little.
    const double drop = meanCornerY(rest) - meanCornerY(frames.back());
    const double freeFall = 0.5 * 9.81 * (5.0 / 24) * (5.0 / 24);
    EXPECT_GT(drop, 0.5 * freeFall);
    EXPECT_LT(drop, 1.05 * freeFall);
    EXPECT_TRUE(h.messageTexts("error").empty());

    ZelSceneNode* node = sceneNode("sim");
    Scene* scene = node->engineScene;
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(node->cache, nullptr);
    EXPECT_EQ(node->cache->numFrames(), 6u);

    // Going back inside the cached span plays the recorded frames without touching the engine.
    EXPECT_EQ(at(3), frames[2]);
    EXPECT_EQ(at(1), rest);
    EXPECT_EQ(node->engineScene, scene);
    EXPECT_DOUBLE_EQ(node->lastTime, 6.0 / 24);

    // Without the cache, going back resets: the rest pose again, and the fall starts over.
    ASSERT_TRUE(h.run("setAttr sim.zelCache 0").status);
    EXPECT_EQ(at(1), rest);
    EXPECT_EQ(node->cache->numFrames(), 0u);
    EXPECT_DOUBLE_EQ(node->lastTime, 1.0 / 24);
    EXPECT_EQ(at(2), frames[1]); // the same inputs give the same frame
}

// A gravity whose length overflows cannot be taken by the engine, which keeps its previous
// one: the user is told once per run, naming the node and the value. Large finite gravities
// pass without a word.
TEST_F(SceneNodeSimulation, AGravityWhoseLengthOverflowsIsReported) {
    struct Case {
        const char* gravity;
        bool warned;
    };
    constexpr Case kCases[] = {
        {"1e308 1e308 0", true}, {"0 -1e308 0", true}, {"0 -1e150 0", false}, {"0 -9.81 0", false}};
    for (const Case& c : kCases) {
        ASSERT_TRUE(h.run(std::string("setAttr sim.gravity ") + c.gravity).status);
        h.clearMessages();
        for (int f = 1; f <= 3; ++f) at(f);
        const auto warnings = h.messageTexts("warning");
        const auto shown = std::count_if(warnings.begin(), warnings.end(), [](const std::string& t) {
            return t.find("ZEL: The gravity of 'sim' is out of range") != std::string::npos;
        });
        EXPECT_EQ(shown, c.warned ? 1 : 0) << c.gravity;
    }
}

// Causes that persist from frame to frame (a material without density, a cache file that cannot
// be made) are reported once per run, and again after going back to the start. A cache that
// cannot be made also refuses every frame: nothing is simulated without it.
TEST_F(SceneNodeSimulation, RepeatedCausesAreReportedOncePerRun) {
    auto count = [](const std::vector<std::string>& texts, const std::string& part) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    ASSERT_TRUE(h.run("setAttr stone.density 0").status);
    for (int run = 0; run < 2; ++run) {
        h.clearMessages();
        for (int f = 1; f <= 6; ++f) at(f);
        EXPECT_EQ(count(h.messageTexts("warning"), "ZEL: material 'stone': density 0 gives its objects no mass"), 1)
            << "run " << run;
    }
    const std::vector<double> rest = at(1);
    ASSERT_TRUE(h.run("setAttr sim.cachePathname -type \"string\" \"" + dir +
                      "no/such/folder/run.zel_cache\"; setAttr sim.zelCache 1")
                    .status);
    for (int run = 0; run < 2; ++run) {
        h.clearMessages();
        for (int f = 1; f <= 6; ++f) EXPECT_EQ(at(f), rest) << "frame " << f;
        const auto errors = h.messageTexts("error");
        EXPECT_EQ(count(errors, "ZEL: Error creating cache file"), 1) << "run " << run;
        EXPECT_EQ(count(errors, "make sure that the containing folder exists"), 1) << "run " << run;
    }
}

TEST_F(SceneNodeSimulation, ForceFieldOutputListsTheNodesOfTheObjectsInEachGroup) {
    ASSERT_TRUE(h.run("setAttr sim.scale 2; setAttr rockShape.forceFieldGroups[0] 2;"
                      "setAttr sim.forceFieldGroups[0] 2; setAttr sim.inputForce[0] -type vectorArray 0;"
                      "setAttr sim.forceFieldGroups[1] 7; setAttr sim.inputForce[1] -type vectorArray 0")
                    .status);
    at(1);
    at(2);
    ASSERT_NE(sceneNode("sim")->engineObjects.at(0), nullptr);

    h.run("getAttr sim.outputForceFieldData[1].fieldMasses"); // makes both elements exist
    h.pull("sim.outputForceFieldData[0].fieldPositions");
    MFnVectorArrayData positions(h.handle("sim.outputForceFieldData[0].fieldPositions").data());
    MFnVectorArrayData velocities(h.handle("sim.outputForceFieldData[0].fieldVelocities").data());
    MFnDoubleArrayData masses(h.handle("sim.outputForceFieldData[0].fieldMasses").data());
    ASSERT_EQ(positions.length(), 8u); // every engine node of the cube
    EXPECT_EQ(velocities.length(), 8u);
    ASSERT_EQ(masses.array().length(), 8u);
    double y = 0, vy = 0, mass = 0;
    for (unsigned i = 0; i < 8; ++i) {
        y += positions.array()[i].y / 8;
        vy += velocities.array()[i].y / 8;
        mass += masses.array()[i];
    }
    EXPECT_NEAR(y, 2.25, 0.05); // positions in scene units: the engine's divided by the scale
    EXPECT_LT(y, 2.25);
    EXPECT_LT(vy, 0.0); // falling; velocities stay in engine units
    EXPECT_GT(mass, 0.0);
    EXPECT_EQ(h.run("getAttr sim.outputForceFieldData[0].fieldDeltaTime").text(), "0"); // evaluated after the frame

    MFnVectorArrayData other(h.handle("sim.outputForceFieldData[1].fieldPositions").data());
    EXPECT_EQ(other.length(), 0u); // no object lists group 7
}

TEST_F(SceneNodeSimulation, ForceFieldOutputProblemsAreReported) {
    ASSERT_TRUE(h.run("setAttr rockShape.forceFieldGroups[0] 2; setAttr sim.forceFieldGroups[0] 2;"
                      "setAttr sim.inputForce[0] -type vectorArray 0")
                    .status);
    // Before the first simulated frame there is no engine scene: clean, nothing written.
    EXPECT_EQ(h.run("hostCompute sim.outputForceFieldData").text(), "0");
    at(1);
    at(2);

    // An object whose state does not parse is left out of the group, with a warning.
    ASSERT_TRUE(h.run("disconnectAttr rockShape.outputState sim.drivenTetStates[0];"
                      "setAttr sim.drivenTetStates[0] -type \"string\" \"<notAState/>\"")
                    .status);
    h.run("getAttr sim.outputForceFieldData[0].fieldMasses");
    h.clearMessages();
    ASSERT_TRUE(h.run("dgdirty sim.outputForceFieldData").status);
    h.pull("sim.outputForceFieldData[0].fieldPositions");
    EXPECT_EQ(h.messageTexts("warning"), std::vector<std::string>{"ZEL: can't read sates for index 0"});
    EXPECT_EQ(MFnVectorArrayData(h.handle("sim.outputForceFieldData[0].fieldPositions").data()).length(), 0u);

    // More groups than output elements: the element cannot be reached.
    ASSERT_TRUE(h.run("setAttr sim.forceFieldGroups[1] 3; setAttr sim.inputForce[1] -type vectorArray 0").status);
    h.clearMessages();
    EXPECT_EQ(h.run("hostCompute sim.outputForceFieldData").text(), "1");
    const auto perrors = h.messageTexts("perror");
    ASSERT_EQ(perrors.size(), 1u);
    EXPECT_EQ(perrors[0].rfind("Error jumping to field dataBlock element\n", 0), 0u) << perrors[0];
}

TEST_F(SceneNodeSimulation, ForceFieldDeltaTimeIsZeroWhileNothingHasBeenSimulated) {
    // Disabled from the start: the scene exists, but every evaluation stays a first frame.
    ASSERT_TRUE(
        h.run("setAttr sim.disable 1; setAttr sim.forceFieldGroups[0] 2; setAttr sim.inputForce[0] -type vectorArray 0")
            .status);
    at(1);
    at(5);
    ASSERT_NE(sceneNode("sim")->engineScene, nullptr);
    EXPECT_EQ(h.run("getAttr sim.outputForceFieldData[0].fieldDeltaTime").text(), "0");
}

TEST_F(SceneNodeSimulation, AGlueRegionWithoutAMeshIsABrokenConnection) {
    ASSERT_TRUE(h.run("createNode mesh -n emptyShape; connectAttr emptyShape.outMesh sim.glueRegions[0];"
                      "connectAttr cube.worldMatrix[0] sim.glueRegionTransforms[0];"
                      "setAttr sim.glueRegionParameters[0].glueStrength 1; setAttr sim.glueRegionGroups[0] 1")
                    .status);
    at(1);
    EXPECT_EQ(h.messageTexts("error"),
              std::vector<std::string>{"ZEL: inconsistency in connections regarding glue regions"});
}

TEST_F(SceneNodeSimulation, SceneNodesAreFoundInTheHostsOrder) {
    ASSERT_TRUE(h.run("createNode ZELScene -n second").status);
    const std::vector<ZelSceneNode*> nodes = findSceneNodes();
    EXPECT_EQ(nodes, (std::vector<ZelSceneNode*>{sceneNode("sim"), sceneNode("second")}));
}

// An object disconnected from the scene node leaves the engine at the next evaluation; the
// objects still connected simulate on.
TEST_F(SceneNodeSimulation, ADisconnectedObjectLeavesTheSimulation) {
    addPebble("pebbleMesh", "5 2 0");
    for (int f = 1; f <= 3; ++f) at(f);
    ZelSceneNode* node = sceneNode("sim");
    ASSERT_NE(node->engineScene, nullptr);
    EXPECT_EQ(node->engineScene->GetNumObjects(), 2);
    ASSERT_TRUE(h.run("disconnectAttr pebbleShape.outputDrivenTetMesh sim.drivenTetMesh[1];"
                      "disconnectAttr pebbleMesh.worldMatrix[0] sim.drivenTetTransform[1];"
                      "disconnectAttr pebbleShape.outputPhysicalMaterials sim.drivenTetMaterials[1];"
                      "disconnectAttr pebbleShape.outputState sim.drivenTetStates[1]")
                    .status);
    const double before = meanCornerY(at(3));
    const double after = meanCornerY(at(4));
    EXPECT_EQ(node->engineScene->GetNumObjects(), 1);
    EXPECT_TRUE(node->engineObjects.size() <= 1 || node->engineObjects[1] == nullptr);
    EXPECT_LT(after, before); // the rock still falls
    EXPECT_TRUE(h.messageTexts("error").empty()) << ::testing::PrintToString(h.messageTexts("error"));

    // The first element going leaves no object behind either.
    ASSERT_TRUE(h.run("disconnectAttr rockShape.outputDrivenTetMesh sim.drivenTetMesh[0];"
                      "disconnectAttr cube.worldMatrix[0] sim.drivenTetTransform[0];"
                      "disconnectAttr rockShape.outputPhysicalMaterials sim.drivenTetMaterials[0];"
                      "disconnectAttr rockShape.outputState sim.drivenTetStates[0]")
                    .status);
    h.run("currentTime 5");
    h.pull("sim.outputTetNodes");
    ASSERT_EQ(node->engineScene != nullptr, true);
    EXPECT_EQ(node->engineScene->GetNumObjects(), 0);
}

// With caching on, a first evaluation at a later frame stores only that frame's rest pose; the
// frames before it are simulated as with caching off, never played as that rest pose.
TEST_F(SceneNodeSimulation, AFirstEvaluationAtALaterFrameDoesNotFreezeTheEarlierOnes) {
    std::vector<std::vector<double>> control;
    for (int f = 1; f <= 8; ++f) control.push_back(at(f));
    ASSERT_TRUE(
        h.run("setAttr sim.zelCache 1; setAttr sim.cachePathname -type \"string\" \"" + dir + "late.zel_cache\"")
            .status);
    deleteFile(dir + "late.zel_cache");
    at(30);
    h.clearMessages();
    for (int f = 1; f <= 8; ++f) EXPECT_EQ(at(f), control[size_t(f - 1)]) << "frame " << f;
    EXPECT_EQ(h.messageTexts("warning").size(), 1u) << ::testing::PrintToString(h.messageTexts("warning"));
    // The cache now holds this simulation only: played back, the frames are the same.
    for (int f = 8; f >= 2; --f) EXPECT_EQ(at(f), control[size_t(f - 1)]) << "frame " << f << " played back";
}

// Past the end of a cache the engine does not hold (the scene opened again, the cache or an
// animation loaded), the simulation goes on from the last frame held: the object keeps
// falling from where it was instead of jumping back to its rest pose.
TEST_F(SceneNodeSimulation, SimulatingPastTheEndOfAReopenedCacheGoesOnFromItsLastFrame) {
    const std::string path = dir + "reopened.zel_cache";
    deleteFile(path);
    ASSERT_TRUE(h.run("setAttr sim.cachePathname -type \"string\" \"" + path + "\"; setAttr sim.zelCache 1").status);
    std::vector<double> heights;
    for (int f = 1; f <= 8; ++f) heights.push_back(meanCornerY(at(f)));
    ASSERT_TRUE(h.run("zelAnimSave -d \"" + dir + "\"").status);
    const std::string animation = dir + "sim.xml";
    std::string text;
    {
        std::ifstream in(animation, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The same animation without its eighth frame: the seven frames load. (A file cut short in
    // the middle of a frame is refused.)
    const size_t cut = text.find("<FRAME index=\"7\"");
    { std::ofstream(dir + "cut.xml", std::ios::binary) << text.substr(0, cut) << "</ZEL_ANIMATION>\n"; }

    enum class Source { ReopenedCache, LoadedAnimation, CutAnimation };
    for (Source source : {Source::ReopenedCache, Source::LoadedAnimation, Source::CutAnimation}) {
        ASSERT_TRUE(h.run("file -new -f").status);
        buildScene();
        ASSERT_TRUE(
            h.run("setAttr sim.cachePathname -type \"string\" \"" + path + "\"; setAttr sim.zelCache 1").status);
        int last = 8;
        if (source != Source::ReopenedCache) {
            at(1);
            const std::string file = source == Source::LoadedAnimation ? animation : dir + "cut.xml";
            ASSERT_TRUE(h.run("zelAnimLoad \"" + file + "\"").status)
                << ::testing::PrintToString(h.messageTexts("error"));
            if (source == Source::CutAnimation) last = 7;
        }
        h.clearMessages();
        EXPECT_NEAR(meanCornerY(at(last)), heights[size_t(last - 1)], 1e-9) << int(source);
        const double next = meanCornerY(at(last + 1));
        // Falling on: below the last frame by more than the step before (the fall speeds up),
        // and nowhere near the rest height.
        const double stepBefore = heights[size_t(last - 2)] - heights[size_t(last - 1)];
        EXPECT_GT(heights[size_t(last - 1)] - next, stepBefore) << int(source);
        EXPECT_LT(heights[size_t(last - 1)] - next, 2 * stepBefore) << int(source);
        EXPECT_TRUE(h.messageTexts("warning").empty()) << ::testing::PrintToString(h.messageTexts("warning"));
    }
}

// A cached last frame that the scene does not reproduce (the object 0.3 units below its rest
// pose one frame into its fall, one tetrahedron broken off and 0.2 units aside) is not resumed
// silently: one warning says that the frames were not simulated again as recorded. The object
// goes on from its recorded pieces, with their velocities, instead of jumping back to its rest
// pose: the loose tetrahedron moves on apart from the others, and its freed faces stay freed.
TEST_F(SceneNodeSimulation, AnObjectBrokenInTheLastCachedFrameGoesOnFromItsRecordedPieces) {
    std::vector<double> rest = at(1);
    ASSERT_EQ(rest.size(), 5u * kTetNodesDoublesPerTet);
    const int loose = 2;
    std::vector<double> broken = rest;
    for (int n = 0; n < 5; ++n)
        for (int c = 0; c < 4; ++c) {
            broken[tetCornerIndex(size_t(n), size_t(c), 1)] -= 0.3;
            if (n == loose) broken[tetCornerIndex(size_t(n), size_t(c), 0)] += 0.2;
        }
    writeTetState(broken.data(), 5, loose, TetStateRecord{0xf, 0, 0.0f, 0});
    const std::string path = dir + "broken.zel_cache";
    deleteFile(path);
    {
        SceneCache cache(utf8ToWide(path), false, 1 << 20, 1 << 20);
        cache.setNumMeshes(1);
        cache.addMesh(1 / 24.0, 0, MeshDataView{rest.data(), rest.size()});
        cache.addMesh(2 / 24.0, 0, MeshDataView{broken.data(), broken.size()});
    }
    ASSERT_TRUE(h.run("file -new -f").status);
    buildScene();
    ASSERT_TRUE(h.run("setAttr sim.cachePathname -type \"string\" \"" + path + "\"; setAttr sim.zelCache 1").status);
    h.clearMessages();
    const std::vector<double> next = at(3);
    const std::vector<std::string> warnings = h.messageTexts("warning");
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("could not be simulated again as recorded"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("goes on from the recorded positions"), std::string::npos) << warnings[0];
    ASSERT_EQ(next.size(), broken.size());
    // One frame on at the recorded velocity (the step from frame 1 to 2 once more), give or take
    // a frame of gravity: far from the rest pose the object jumped back to before.
    for (int n = 0; n < 5; ++n)
        for (int c = 0; c < 4; ++c)
            for (int a = 0; a < 3; ++a) {
                const size_t i = tetCornerIndex(size_t(n), size_t(c), size_t(a));
                EXPECT_NEAR(next[i], 2 * broken[i] - rest[i], 0.05) << "tetrahedron " << n << " corner " << c;
            }
    EXPECT_EQ(readTetState(next.data(), 5, loose).faceFlags & 0xfu, 0xfu);
}

// A cube that landed on a fixed slab in the recorded frames (0.002 into it, as a resting body
// lies in its contact) goes on from there lying on the slab, sinking no deeper than the
// contact's skin: the glue between overlapping objects (glueAll, on by default) is made where
// their rest poses overlap, as in the recording run, not at the landed body's contact.
TEST_F(SceneNodeSimulation, ABodyLandedInTheRecordedFramesGoesOnLyingOnTheSlab) {
    struct Case {
        const char* name;
        double speed; // downward speed between the last two recorded frames, units / s
    };
    const Case cases[] = {{"lying still", 0.0}, {"landing", 0.5}};
    constexpr double kSkin = 0.005;
    const auto build = [&] {
        buildScene();
        addPebble("slab", "-0.75 0 -0.75");
        ASSERT_TRUE(h.run("setAttr slab.scale 4 1 4; setAttr pebbleShape.zelPassive 1").status);
    };
    ASSERT_TRUE(h.run("file -new -f").status);
    build();
    const std::vector<double> rest = at(1), slab = at(1, "pebbleShape");
    ASSERT_EQ(rest.size(), 5u * kTetNodesDoublesPerTet);
    ASSERT_EQ(lowestCornerY(rest), 2.0);
    ASSERT_EQ(slab.size(), 5u * kTetNodesDoublesPerTet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lowered = [&](double by) {
            std::vector<double> out = rest;
            for (size_t n = 0; n < 5; ++n)
                for (size_t k = 0; k < 4; ++k) out[tetCornerIndex(n, k, 1)] -= by;
            return out;
        };
        const std::vector<double> before = lowered(1.502 - c.speed / 24), landed = lowered(1.502);
        ASSERT_TRUE(h.run("file -new -f").status); // closes the cache of the case before
        const std::string path = dir + "landed.zel_cache";
        deleteFile(path);
        {
            SceneCache cache(utf8ToWide(path), false, 1 << 20, 1 << 20);
            cache.setNumMeshes(2);
            for (const auto& [frame, cube] : {std::pair{1, &rest}, {2, &before}, {3, &landed}}) {
                cache.addMesh(frame / 24.0, 0, MeshDataView{cube->data(), cube->size()});
                cache.addMesh(frame / 24.0, 1, MeshDataView{slab.data(), slab.size()});
            }
        }
        build();
        ASSERT_TRUE(
            h.run("setAttr sim.cachePathname -type \"string\" \"" + path + "\"; setAttr sim.zelCache 1").status);
        const double recorded = lowestCornerY(landed);
        for (int frame = 4; frame <= 6; ++frame)
            EXPECT_GT(lowestCornerY(at(frame)), recorded - kSkin) << "frame " << frame;
        EXPECT_TRUE(h.messageTexts("error").empty());
    }
}

// The glue values of the scene node reach the engine in their own places. The capture log
// journals every GlueTets call as record 118: {u32 scene, u32 tetrahedron a, u32 tetrahedron b,
// 4 pad bytes, f64 spring constant, f64 damping, u64 host slot}; the plug-in keeps the glue's
// strength in the host slot, bit for bit. Zero spring constant and damping take the defaults:
// a spring holding 500 kg against gravity (4905) damped at half of that (2452.5).
class SceneNodeGlue : public SceneNodeSimulation {
protected:
    struct GlueRecord {
        double springConstant;
        double damping;
        uint64_t strengthBits;
    };

    // Runs the first two frames with capture on and returns the glue records of the capture.
    std::vector<GlueRecord> glueCalls(const std::string& glueSettings) {
        addPebble("cube2", "0.25 2 0"); // overlapping the first cube by half its edge
        const std::string folder = dir + "capture/";
        std::filesystem::remove_all(folder);
        makeDirectory(folder);
        EXPECT_TRUE(h.run("file -rename \"" + folder + "shot.ma\"; setAttr sim.zelCapture 1; setAttr sim.glueAll 1;" +
                          glueSettings)
                        .status);
        at(1);
        at(2);
        EXPECT_TRUE(h.messageTexts("error").empty());
        std::vector<GlueRecord> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("zz-", 0) != 0) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t at = 0;
            while (at + 4 <= bytes.size()) {
                uint16_t header[2];
                std::memcpy(header, bytes.data() + at, 4);
                at += 4;
                uint32_t size = header[0] >= 4 ? header[0] - 4u : 0u;
                if (header[0] == 0) {
                    if (at + 4 > bytes.size()) break;
                    std::memcpy(&size, bytes.data() + at, 4);
                    at += 4;
                }
                if (at + size > bytes.size()) break;
                if (header[1] == 118 && size == 40) {
                    GlueRecord r;
                    std::memcpy(&r.springConstant, bytes.data() + at + 16, 8);
                    std::memcpy(&r.damping, bytes.data() + at + 24, 8);
                    std::memcpy(&r.strengthBits, bytes.data() + at + 32, 8);
                    out.push_back(r);
                }
                at += size;
            }
        }
        return out;
    }

    // Every glue call the settings lead to carries these values.
    void expectGlueCalls(const std::string& glueSettings, double springConstant, double damping, double strength) {
        const auto calls = glueCalls(glueSettings);
        ASSERT_FALSE(calls.empty());
        for (const GlueRecord& r : calls) {
            EXPECT_EQ(r.springConstant, springConstant);
            EXPECT_EQ(r.damping, damping);
            EXPECT_EQ(r.strengthBits, std::bit_cast<uint64_t>(strength));
        }
    }
};

TEST_F(SceneNodeGlue, SpringConstantDampingAndStrengthReachTheEngineInTheirPlaces) {
    expectGlueCalls(
        "setAttr sim.glueAllStrength 7.5; setAttr sim.glueAllSpringConstant 300;"
        "setAttr sim.glueAllDampeningCoeff 60",
        300.0, 60.0, 7.5);
}

TEST_F(SceneNodeGlue, ZeroSpringConstantAndDampingTakeTheDefaults) {
    expectGlueCalls(
        "setAttr sim.glueAllStrength 2; setAttr sim.glueAllSpringConstant 0;"
        "setAttr sim.glueAllDampeningCoeff 0",
        4905.0, 2452.5, 2.0);
}
