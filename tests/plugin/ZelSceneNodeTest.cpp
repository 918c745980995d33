// The scene node through the host: attributes, dispatch, registration faults, and the frame
// evaluation's states (idle, running, held, reset) and input checks.
#include "pluginFixture.h"

#include "fileSystem.h"
#include "sceneNodeAccess.h"
#include "tetCubeObj.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MSelectionList.h>

#include <cfloat>
#include <dirent.h>

namespace {

// A small tetrahedral cube mesh node: transform `name`, shape `name`Shape.
std::string tetCube(const std::string& name) {
    // Each call rewrites the same tetcube.obj, which does no harm because the geometry is the same
    // every time; only the node names differ. The function runs nothing itself. It returns a
    // command without a closing semicolon, so callers can append more with "; ".
    const std::string path = writeTetCubeObj(testFolder("scenenode") + "tetcube.obj", 0.5);
    return "hostImportObj \"" + path + "\" -n " + name + "Shape";
}

} // namespace

// Each test starts with the plugin loaded and one new ZELScene node called sim. Its time is not
// driven by the scene clock here, so tests that step through frames connect time1 themselves.
class SceneNode : public PluginHost {
protected:
    void SetUp() override {
        // The host has to exist before load() and h are used. A failed assertion in SetUp also
        // makes the test framework skip the test body, so no test runs without sim.
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("createNode ZELScene -n sim").status);
        // Several tests compare the whole message list, so whatever loading and node creation
        // printed must go first.
        h.clearMessages();
    }
    // An object element at driven index k: a cube's mesh and matrix, a material list, a state.
    void connectObject(int k) {
        // Index 5 gives the element "[5]", the transform box5 and the shape box5Shape, so several
        // objects can live in one test without a name clash.
        const std::string i = "[" + std::to_string(k) + "]", box = "box" + std::to_string(k);
        // The four arrays are filled at the same index, since the node compares their element
        // counts. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(h.run(tetCube(box) + "; connectAttr " + box + "Shape.outMesh sim.drivenTetMesh" + i +
                          "; connectAttr " + box + ".worldMatrix[0] sim.drivenTetTransform" + i +
                          "; setAttr sim.drivenTetMaterials" + i +
                          " -type \"string\" \"<materialList></materialList>\"" + "; setAttr sim.drivenTetStates" + i +
                          " -type \"string\" \"<zelObjectState/>\"")
                        .status);
    }
    // Evaluates outputTetNodes at a frame (24 per second).
    void frame(double f) {
        // Moving the time does not evaluate the node by itself; the pull that follows does.
        // Without time1.outTime connected to sim.time the node would not see the new frame.
        ASSERT_TRUE(h.run("currentTime " + std::to_string(f)).status);
        h.pull("sim.outputTetNodes");
    }
};

TEST_F(SceneNode, AttributesHaveTheirShortNamesFlagsAndLimits) {
    // flags: storable, keyable, multi, disconnect deletes
    struct Case {
        const char* attr;
        const char* shortName;
        const char* flags;
    };
    // The flag string is read by position: "1011" is stored, not keyable, an array, and loses an
    // element when it is disconnected. The three glue settings with "1001" are not arrays
    // themselves because they are children of the glueRegionParameters array.
    const Case cases[] = {
        {"subStep", "stp", "1000"},
        {"zelCache", "dca", "1000"},
        {"zelCapture", "cap", "1000"},
        {"glueAll", "glu", "1000"},
        {"scale", "sca", "1000"},
        {"gravity", "gra", "1000"},
        {"time", "tm", "1000"},
        {"drivenTetMesh", "ite", "1011"},
        {"drivenTetTransform", "itt", "1011"},
        {"drivenTetMaterials", "itm", "1011"},
        {"drivenTetStates", "dts", "1011"},
        {"glueAllStrength", "gas", "1000"},
        {"glueAllSpringConstant", "gasc", "1000"},
        {"glueAllDampeningCoeff", "gadc", "1000"},
        {"glueRegions", "gre", "1011"},
        {"glueRegionTransforms", "grt", "1011"},
        {"glueStrength", "gst", "1001"},
        {"glueSpringConstant", "gsc", "1001"},
        {"glueDampeningCoeff", "gdc", "1001"},
        {"glueRegionParameters", "grp", "1011"},
        {"glueRegionGroups", "grg", "1011"},
        {"cachePathname", "cpn", "1000"},
        {"enableCacheTweaks", "ect", "1000"},
        {"cacheSettling", "csg", "1000"},
        {"cacheCutOff", "cco", "1000"},
        {"cacheOffset", "cof", "1000"},
        {"disable", "dis", "1100"},
        {"inputForce", "ifo", "0011"},
        {"forceFieldGroups", "ffg", "0011"},
        {"materialRegionsMaterials", "mrm", "0011"},
        {"materialRegionsIndices", "mri", "0011"},
        {"outputTetNodes", "otn", "0011"},
        {"fieldPositions", "fpo", "1000"},
        {"fieldVelocities", "fve", "1000"},
        {"fieldMasses", "fma", "1000"},
        {"fieldDeltaTime", "fdt", "1000"},
        {"outputForceFieldData", "fd", "0011"},
    };
    // Guards the table against a lost row. An attribute added to the node is not noticed here, so
    // it needs a row and a new count.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), 37u);
    MFnDependencyNode node(dependNodeNamed("sim"));
    for (const Case& c : cases) {
        MStatus s;
        MFnAttribute attr(node.attribute(c.attr), &s);
        // Stops at an unknown name, because the checks below would otherwise query a function set
        // with no attribute attached.
        ASSERT_TRUE(s) << c.attr;
        EXPECT_EQ(std::string(attr.shortName().asChar()), c.shortName) << c.attr;
        // Built in the same order as the table's flags: storable, keyable, array, delete on
        // disconnect. Any other disconnect behavior gives 0 in the last place.
        const std::string flags = {attr.isStorable() ? '1' : '0', attr.isKeyable() ? '1' : '0',
                                   attr.isArray() ? '1' : '0',
                                   attr.disconnectBehavior() == MFnAttribute::kDelete ? '1' : '0'};
        EXPECT_EQ(flags, c.flags) << c.attr;
        // Holds for outputs as well as inputs, so the outputs too are expected to be writable.
        EXPECT_TRUE(attr.isReadable() && attr.isWritable() && attr.isConnectable()) << c.attr;
    }

    struct Limit {
        const char* attr;
        bool hasMin;
        double min;
        bool hasMax;
        double max;
    };
    // A zero next to a false flag is only a filler and is not compared. cacheOffset has no lower
    // limit, unlike cacheSettling and cacheCutOff, so negative offsets are allowed.
    const Limit limits[] = {
        {"subStep", true, 1, false, 0},
        {"scale", true, 0.001, true, 1000},
        {"glueAllStrength", true, 0, false, 0},
        {"glueAllSpringConstant", true, 0, false, 0},
        {"glueAllDampeningCoeff", true, 0, false, 0},
        {"cacheSettling", true, 0, false, 0},
        {"cacheCutOff", true, 0, false, 0},
        {"cacheOffset", false, 0, false, 0},
        {"glueStrength", false, 0, false, 0},
    };
    for (const Limit& l : limits) {
        MFnNumericAttribute attr(node.attribute(l.attr));
        EXPECT_EQ(attr.hasMin(), l.hasMin) << l.attr;
        EXPECT_EQ(attr.hasMax(), l.hasMax) << l.attr;
        double v = 0;
        // The value is asked for only where a limit is expected, as v means nothing without one.
        if (l.hasMin && attr.getMin(v)) {
            EXPECT_EQ(v, l.min) << l.attr;
        }
        if (l.hasMax && attr.getMax(v)) {
            EXPECT_EQ(v, l.max) << l.attr;
        }
    }
    // Values outside the limits are clamped and the command still succeeds: 5000 becomes the
    // maximum 1000, and 0 becomes the minimum 1.
    ASSERT_TRUE(h.run("setAttr sim.scale 5000; setAttr sim.subStep 0").status);
    EXPECT_EQ(get("sim.scale"), "1000");
    EXPECT_EQ(get("sim.subStep"), "1");
}

TEST_F(SceneNode, ANewNodeReportsItsDefaults) {
    struct Default {
        const char* attr;
        const char* value;
    };
    const Default defaults[] = {
        {"subStep", "8"},
        {"zelCache", "0"},
        {"zelCapture", "0"},
        {"glueAll", "1"},
        {"scale", "1"},
        {"gravity", "0 -9.81 0"},
        {"time", "1"},
        {"glueAllStrength", "0"},
        {"glueAllSpringConstant", "0.1"},
        {"glueAllDampeningCoeff", "0.05"},
        {"enableCacheTweaks", "0"},
        {"cacheSettling", "0"},
        {"cacheCutOff", "0"},
        {"cacheOffset", "0"},
        {"disable", "0"},
        {"cachePathname", ""},
    };
    for (const Default& d : defaults) EXPECT_EQ(get(std::string("sim.") + d.attr), d.value) << d.attr;
    // Read from the attribute's definition as a number, because 1/24 has no exact short decimal
    // text to compare with.
    MFnNumericAttribute deltaTime(MFnDependencyNode(dependNodeNamed("sim")).attribute("fieldDeltaTime"));
    double v = 0;
    ASSERT_TRUE(deltaTime.getDefault(v));
    EXPECT_DOUBLE_EQ(v, 1.0 / 24.0); // seconds
}

TEST_F(SceneNode, OnlyTheTwoOutputsAreComputed) {
    // A plug the node does not compute answers 5, while the two outputs below answer 0.
    EXPECT_EQ(h.run("hostCompute sim.subStep").text(), "5");
    EXPECT_EQ(h.run("hostCompute sim.gravity").text(), "5");
    EXPECT_EQ(h.run("hostCompute sim.outputTetNodes").text(), "0");
    EXPECT_EQ(h.run("hostCompute sim.outputForceFieldData").text(), "0");
}

TEST_F(SceneNode, InputsDirtyTheirOutputs) {
    struct Case {
        const char* input;
        bool tetNodes;
        bool fieldData;
    };
    // The first six inputs dirty neither output, so changing one of them alone does not cause a
    // new evaluation. The changes pile up on the same node from row to row; zelCache, for
    // instance, stays on for the rows after it.
    const Case cases[] = {
        {"subStep 3", false, false},
        {"zelCapture 1", false, false},
        {"cacheOffset 2", false, false},
        {"cacheSettling 1", false, false},
        {"cacheCutOff 1", false, false},
        {"cachePathname -type \"string\" \"x\"", false, false},
        {"zelCache 1", true, false},
        {"scale 2", true, true},
        {"disable 1", true, true},
        {"gravity 0 -1 0", true, false},
        {"enableCacheTweaks 1", true, false},
        {"glueAllStrength 3", true, false},
        {"forceFieldGroups[0] 2", false, true},
    };
    for (const Case& c : cases) {
        // Evaluated one by one: the cache case shows an error (no scenes folder), which would
        // stop a script of both before the second.
        h.run("getAttr sim.outputTetNodes");
        // Both outputs must be clean before the change, or the dirty flags would show an earlier
        // row's effect. The status is not asserted since the cache error is expected. The last row
        // depends on the output becoming clean despite that error, as it expects outputTetNodes
        // not to be dirty with the cache still on.
        h.run("getAttr sim.outputForceFieldData");
        ASSERT_TRUE(h.run(std::string("setAttr sim.") + c.input).status) << c.input;
        EXPECT_EQ(h.run("isDirty sim.outputTetNodes").text(), c.tetNodes ? "1" : "0") << c.input;
        EXPECT_EQ(h.run("isDirty sim.outputForceFieldData").text(), c.fieldData ? "1" : "0") << c.input;
    }
}

TEST_F(SceneNode, FirstFrameMakesTheSceneLaterFramesKeepItAndGoingBackResets) {
    ASSERT_TRUE(h.run("connectAttr time1.outTime sim.time; setAttr sim.scale 2; setAttr sim.gravity 0 -3 1").status);
    ZelSceneNode* node = sceneNode("sim");
    EXPECT_EQ(node->engineScene, nullptr);
    // DBL_MAX marks a node that has not yet run a frame.
    EXPECT_EQ(node->lastTime, DBL_MAX);

    frame(10);
    Scene* first = node->engineScene;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTempMemoryLimit(), 0x1800000);
    // The node keeps its time in seconds: frame 10 at 24 frames per second is about 0.4167.
    EXPECT_DOUBLE_EQ(node->lastTime, 10.0 / 24);
    const Vec3 g = first->GetGravity(); // handed over unscaled
    // The scale of 2 set above makes this check meaningful: had it been applied, y would not be
    // -3.
    EXPECT_EQ(g.x, 0.0);
    EXPECT_EQ(g.y, -3.0);
    EXPECT_EQ(g.z, 1.0);

    // The address alone cannot prove that the scene survived, because a new one could be allocated
    // at the same place. A new scene starts with the limit 0x1800000, so finding 12345 later means
    // that it is the same scene.
    first->SetTempMemoryLimit(12345); // marks this scene
    frame(12);
    frame(12); // the same time again: no reset
    // Forces a second evaluation at an unchanged time, which setting the same frame again need not
    // do.
    ASSERT_TRUE(h.run("dgdirty sim.outputTetNodes").status);
    h.pull("sim.outputTetNodes");
    EXPECT_EQ(node->engineScene, first);
    EXPECT_EQ(first->GetTempMemoryLimit(), 12345);
    EXPECT_DOUBLE_EQ(node->lastTime, 12.0 / 24);

    frame(11); // earlier than the last frame: a new scene from the rest poses
    // The reset is recognized by the limit being back at its starting value. The old pointer is
    // not used any more, since its scene may be gone.
    ASSERT_NE(node->engineScene, nullptr);
    EXPECT_EQ(node->engineScene->GetTempMemoryLimit(), 0x1800000);
    EXPECT_DOUBLE_EQ(node->lastTime, 11.0 / 24);
    EXPECT_TRUE(h.messageTexts("error").empty());
}

TEST_F(SceneNode, DisableHoldsARunningSimulationAndKeepsAnIdleOneAtItsFirstFrame) {
    ASSERT_TRUE(h.run("connectAttr time1.outTime sim.time").status);
    ZelSceneNode* node = sceneNode("sim");
    frame(1);
    frame(2);
    Scene* scene = node->engineScene;
    ASSERT_NE(scene, nullptr);
    // Disabled after frames 1 and 2 have run, so the node is held: it keeps its scene and only
    // moves lastTime along.
    ASSERT_TRUE(h.run("setAttr sim.disable 1").status);
    frame(3);
    frame(4);
    EXPECT_DOUBLE_EQ(node->lastTime, 4.0 / 24); // held: follows the time
    EXPECT_EQ(node->engineScene, scene);
    ASSERT_TRUE(h.run("setAttr sim.disable 0").status);
    frame(5);
    EXPECT_DOUBLE_EQ(node->lastTime, 5.0 / 24);

    frame(1); // reset, then disabled from the first frame on
    ASSERT_TRUE(h.run("setAttr sim.disable 1").status);
    // Frame 1 was evaluated while enabled and so counts as a run frame. Going back once more, from
    // 1 to 0, makes the reset happen with disable already on, which is the state under test.
    frame(0);
    scene = node->engineScene;
    ASSERT_NE(scene, nullptr);
    // Set after the reset, so that finding 777 two frames later shows that repeated first frames
    // do not rebuild the scene.
    scene->SetTempMemoryLimit(777);
    frame(2);
    frame(3);
    EXPECT_EQ(node->lastTime, DBL_MAX); // every evaluation stays a first frame
    EXPECT_EQ(node->engineScene, scene);
    EXPECT_EQ(scene->GetTempMemoryLimit(), 777);
}

TEST_F(SceneNode, MismatchedElementCountsAreReportedOnceAndLeaveTheOutputs) {
    struct Case {
        int meshes, transforms, materials, states;
        const char* error;
    };
    // Transforms and states must match the mesh count exactly, while materials may be more but not
    // fewer: 4 materials for 3 meshes pass, 2 are refused.
    const Case cases[] = {
        {3, 3, 3, 3, nullptr},
        {3, 3, 4, 3, nullptr},
        {3, 2, 3, 3, "ZEL: SceneNode has a different number of driven TetMeshes and Tet Transforms"},
        {3, 3, 2, 3, "ZEL: SceneNode has more driven TetMeshes than Tet Materials"},
        {3, 3, 3, 4, "ZEL: SceneNode has a different number of driven TetMeshes and driven States"},
    };
    for (const Case& c : cases) {
        // A new node for each row, because array elements from the row before would still be
        // counted.
        ASSERT_TRUE(h.run("delete sim; createNode ZELScene -n sim").status);
        for (int k = 0; k < c.meshes; ++k)
            ASSERT_TRUE(h.run(tetCube("m" + std::to_string(k)) + "; connectAttr m" + std::to_string(k) +
                              "Shape.outMesh sim.drivenTetMesh[" + std::to_string(k) + "]")
                            .status);
        // All transforms come from m0, since only the number of elements matters here.
        for (int k = 0; k < c.transforms; ++k)
            ASSERT_TRUE(
                h.run("connectAttr m0.worldMatrix[0] sim.drivenTetTransform[" + std::to_string(k) + "]").status);
        for (int k = 0; k < c.materials; ++k)
            ASSERT_TRUE(
                h.run("setAttr sim.drivenTetMaterials[" + std::to_string(k) + "] -type \"string\" \"\"").status);
        for (int k = 0; k < c.states; ++k)
            ASSERT_TRUE(h.run("setAttr sim.drivenTetStates[" + std::to_string(k) + "] -type \"string\" \"\"").status);
        // Building the inputs may print messages of its own; only those from the computation below
        // are to be compared.
        h.clearMessages();
        // A mismatch still counts as a successful computation and leaves the output clean, so
        // reading it again does not repeat the error.
        EXPECT_EQ(h.run("hostCompute sim.outputTetNodes").text(), "0");
        EXPECT_EQ(h.run("isDirty sim.outputTetNodes").text(), "0");
        EXPECT_EQ(h.messageTexts("error"), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        // The counts are checked before a scene is made, so a refused row has none.
        EXPECT_EQ(sceneNode("sim")->engineScene != nullptr, c.error == nullptr)
            << c.meshes << c.transforms << c.materials << c.states;
        // Frees the names for the next row. This relies on every row creating exactly three
        // meshes.
        ASSERT_TRUE(h.run("delete m0 m1 m2").status);
    }
}

TEST_F(SceneNode, TablesReachTheLastDrivenIndex) {
    connectObject(0);
    connectObject(5);
    h.pull("sim.outputTetNodes");
    ZelSceneNode* node = sceneNode("sim");
    // The tables are sized by the highest index plus one, not by the number of elements: objects
    // at 0 and 5 give 6 entries, four of them without an object. This lets the driven index be
    // used directly as the table index.
    EXPECT_EQ(node->engineObjects.size(), 6u);
    EXPECT_EQ(node->materialIds.size(), 6u);
    EXPECT_EQ(node->tetRecords.size(), 6u);
    EXPECT_EQ(node->drivenFlags.size(), 6u);
    // Follows from the delete-on-disconnect flag of the array: element 5 disappears, and only
    // element 0 is left to count.
    ASSERT_TRUE(h.run("disconnectAttr box5Shape.outMesh sim.drivenTetMesh[5]").status); // the element goes
    EXPECT_EQ(h.run("getAttr -size sim.drivenTetMesh").text(), "1");
}

TEST_F(SceneNode, MismatchedGlueRegionOrForceFieldCountsAreWarnedAndTheFrameGoesOn) {
    struct Case {
        int regions, transforms, parameters, groups, forces, forceGroups;
        const char* warning;
    };
    // The first row matches throughout and must stay silent. Each other row breaks a single pair,
    // so exactly one warning can be expected.
    const Case cases[] = {
        {2, 2, 2, 2, 1, 1, nullptr},
        {2, 1, 2, 2, 0, 0, "ZEL: Number of glue regions and glue region transforms don't match"},
        {2, 2, 1, 2, 0, 0, "ZEL: Number of glue regions and glue region settings don't match"},
        {2, 2, 2, 3, 0, 0, "ZEL: Number of glue regions and glue region groups don't match"},
        {0, 0, 0, 0, 3, 2, "ZEL: Number of force field groups and input forces don't match"},
    };
    ASSERT_TRUE(h.run("polyCube -n region").status);
    for (const Case& c : cases) {
        ASSERT_TRUE(h.run("delete sim; createNode ZELScene -n sim").status);
        // Runs the command n times with its first # replaced by 0 to n - 1, and does nothing for n
        // = 0. The command must contain a #, or the replacement throws.
        auto each = [&](int n, const std::string& command) {
            for (int k = 0; k < n; ++k) {
                std::string line = command;
                line.replace(line.find('#'), 1, std::to_string(k));
                ASSERT_TRUE(h.run(line).status) << line;
            }
        };
        each(c.regions, "connectAttr regionShape.outMesh sim.glueRegions[#]");
        each(c.transforms, "connectAttr region.worldMatrix[0] sim.glueRegionTransforms[#]");
        // Setting one child is enough to create the whole compound element, which is what gets
        // counted.
        each(c.parameters, "setAttr sim.glueRegionParameters[#].glueStrength 1");
        each(c.groups, "setAttr sim.glueRegionGroups[#] 1");
        // The value is an array holding one vector: the leading 1 is the count, followed by 0 -1
        // 0.
        each(c.forces, "setAttr sim.inputForce[#] -type vectorArray 1 0 -1 0");
        each(c.forceGroups, "setAttr sim.forceFieldGroups[#] 4");
        h.clearMessages();
        EXPECT_EQ(h.run("hostCompute sim.outputTetNodes").text(), "0");
        EXPECT_EQ(h.messageTexts("warning"),
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_TRUE(h.messageTexts("error").empty());
        // Unlike a mismatch among the driven objects, these leave the simulation running, so a
        // scene must exist in every row.
        EXPECT_NE(sceneNode("sim")->engineScene, nullptr) << (c.warning ? c.warning : "");
    }
}

TEST_F(SceneNode, CaptureIsSwitchedOnAtAFirstFrameInTheSceneFolder) {
    const std::string folder = std::string(PLUGIN_TEST_DIR) + "/capture_scene/";
    makeDirectory(folder);
    // The scene name decides the folder the capture goes to. Both settings have to be in place
    // before the first pull, because capture is switched on at a first frame.
    ASSERT_TRUE(h.run("file -rename \"" + folder + "shot.ma\"; setAttr sim.zelCapture 1").status);
    // Counts the entries whose names begin with "zz-"; a folder that cannot be opened counts as 0.
    auto captures = [&]() {
        int n = 0;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) n += std::string(e->d_name).rfind("zz-", 0) == 0;
            ::closedir(d);
        }
        return n;
    };
    // Files from an earlier run would be counted as new captures, so the test stops here and names
    // the folder.
    ASSERT_EQ(captures(), 0) << "left from an earlier run: " << folder;
    h.pull("sim.outputTetNodes");
    EXPECT_EQ(captures(), 1);
    ASSERT_TRUE(h.run("delete sim").status); // the last scene goes: the capture is closed
    // Removes the capture files only after sim is deleted and the capture closed, so the next run
    // starts from a count of 0.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("zz-", 0) == 0) deleteFile(folder + e->d_name);
        ::closedir(d);
    }
}

// Derives from PluginHost directly, because the SceneNode fixture loads the plugin in SetUp and
// these tests need that load to fail.
class SceneNodeRegistration : public PluginHost {};

TEST_F(SceneNodeRegistration, InitializeFailuresShowTheirTextAndStopRegistration) {
    struct Case {
        const char* point;
        const char* arg;
        std::string text;
    };
    // The texts are compared as they are printed, including odd spellings and the newline at the
    // end, so a changed message in the node needs the same change here. The rows cover failures
    // both in creating an attribute and in adding it.
    const Case cases[] = {
        {"MFnAttribute::create", "subStep", "ERROR creating sub-step input attribute\n"},
        {"MFnAttribute::create", "materialRegionsIndices", "Error creating tet material region indices attribute\n"},
        {"MFnAttribute::create", "fieldDeltaTime", "ERROR creating filed delta time output attribute\n"},
        {"MPxNode::addAttribute", "gravity", "ERROR gravity input attribute\n"},
        {"MPxNode::addAttribute", "outputForceFieldData", "ERROR adding output force field dataBlock attribute\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        // One fault per row, at the given call for the given attribute; the load as a whole must
        // then fail.
        EXPECT_FALSE(loadFailingAt(c.point, c.arg).status);
        EXPECT_EQ(h.messageTexts("info"),
                  (std::vector<std::string>{"Material Region Version", "ZELScene register failed"}));
        expectInitializeFailureTexts(c.text, "ZELScene");
        // The failure stops ZELScene only: ZELObject is still registered, and no other type is.
        EXPECT_EQ(h.registeredTypes(), std::vector<std::string>{"ZELObject"});
    }
    // Takes away the last row's fault so that it cannot affect anything run afterwards.
    h.clearFaults();
}
