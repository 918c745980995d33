// Dependency-graph behaviour the plug-in's nodes rely on, exercised through probe nodes.
#include "probeHost.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MSelectionList.h>

#include <algorithm>

using DependGraph = ProbeHost;

TEST_F(DependGraph, ElementConnectionsCarryValuesAndDirtiness) {
    ok("createNode probeArray -n a; createNode probeArray -n b; createNode probeArray -n c");
    ok("setAttr a.in[0] 1; setAttr a.in[5] 3");
    ok("connectAttr a.out[0] b.in[0]; connectAttr a.out[5] c.in[2]");
    EXPECT_EQ(get("b.out"), "4");
    EXPECT_EQ(get("c.out"), "12");
    EXPECT_EQ(get("c.out[2]"), "12");
    EXPECT_EQ(h.run("isDirty c.out").text(), "0");
    ok("setAttr a.in[5] 4");
    struct Case {
        const char* plug;
        const char* dirty;
    };
    for (const Case& c :
         {Case{"a.out", "1"}, Case{"c.in[2]", "1"}, Case{"c.out", "1"}, Case{"b.in[0]", "1"}, Case{"a.in[0]", "0"}})
        EXPECT_EQ(h.run(std::string("isDirty ") + c.plug).text(), c.dirty) << c.plug;
    EXPECT_EQ(get("c.out"), "16");
    EXPECT_EQ(get("b.out"), "4");
}

TEST_F(DependGraph, ChildOfCompoundElementDirtiesWhatItsArrayAffects) {
    ok("createNode probeArray -n a");
    EXPECT_EQ(get("a.groupSum"), "0");
    ok("setAttr a.groups[0].gValue 2");
    EXPECT_EQ(h.run("isDirty a.groupSum").text(), "1");
    EXPECT_EQ(get("a.groupSum"), "2");
    ok("setAttr a.groups[3].gScale 4");
    EXPECT_EQ(get("a.groupSum"), "6");
}

TEST_F(DependGraph, IsCleanReportsChangesSinceTheLastRead) {
    ok("createNode probe -n p; createNode probe -n q");
    // seen = bit 0: flag changed, bit 1: value changed, each since its last read.
    struct Step {
        const char* script;
        const char* seen;
    };
    const Step steps[] = {
        {"", "0"}, // untouched inputs are clean
        {"setAttr p.flag 1; setAttr p.value 1", "3"},
        {"setAttr p.value 2", "2"},            // flag was read by the last compute
        {"connectAttr q.second p.value", "2"}, // a new connection counts as a change
        {"dgdirty p.seen", "0"},               // recomputed with nothing changed
        {"setAttr q.value 1", "2"},            // a change upstream arrives as a change
    };
    for (const Step& s : steps) {
        ok(s.script);
        EXPECT_EQ(get("p.seen"), s.seen) << s.script;
    }
    EXPECT_EQ(get("p.value"), "10");
}

TEST_F(DependGraph, DisconnectDeletesResetsOrKeeps) {
    ok("createNode probeArray -n a; createNode probeArray -n b; createNode probe -n q; createNode probe -n p");
    ok("createNode transform -n t; createNode probeShape -n s -p t");
    ok("setAttr a.in[0] 1; setAttr q.value 1");
    ok("connectAttr a.out[0] b.in[3]; connectAttr q.second s.reset; connectAttr q.second p.value");
    EXPECT_EQ(get("s.reset"), "10");
    EXPECT_EQ(get("p.value"), "10");
    ok("disconnectAttr a.out[0] b.in[3]; disconnectAttr q.second s.reset; disconnectAttr q.second p.value");
    EXPECT_EQ(h.run("getAttr -size b.in").text(), "0"); // kDelete
    EXPECT_EQ(get("s.reset"), "7");                     // kReset
    EXPECT_EQ(get("p.value"), "10");                    // kNothing
}

TEST_F(DependGraph, NextAvailableAppendsAndUnreadableArraysAreNoSource) {
    ok("createNode probeArray -n a; createNode probeArray -n b; createNode probe -n q");
    ok("setAttr q.value 3");
    ok("connectAttr -na q.fields[0] a.groups; connectAttr -na q.fields[1] a.groups");
    EXPECT_EQ(h.run("getAttr -size a.groups").text(), "2");
    EXPECT_EQ(get("a.groupSum"), "11"); // 3*1 + 4*2
    EXPECT_FALSE(h.run("connectAttr a.groups[0] b.groups[0]").status);
}

TEST_F(DependGraph, JumpsAddressLogicalIndicesAndPositions) {
    ok("createNode probeArray -n a; setAttr a.in[0] 1.5; setAttr a.in[5] 2.5");
    // jumpToElement 0, 1, 5 then jumpToArrayElement 0, 1, 2 (-1 = the jump failed).
    EXPECT_EQ(get("a.jumps"), "1.5 -1 2.5 0 5 -1 ");
}

TEST_F(DependGraph, ReentrantPullAndParentRetryOfCompoundChildren) {
    ok("createNode probe -n p; setAttr p.value 2");
    EXPECT_EQ(get("p.first"), "21");
    EXPECT_EQ(h.run("isDirty p.second").text(), "0");
    EXPECT_EQ(h.run("hostCompute p.fields[1].fieldMass").text(), "0");
    EXPECT_EQ(h.lastComputeStatus("p.fields[1].fieldMass"), 5);
    EXPECT_EQ(h.lastComputeStatus("p.fields[1]"), 0);
    EXPECT_EQ(get("p.fields[1].fieldMass"), "3");
    EXPECT_EQ(h.run("hostCompute p.flag").text(), "5");
}

TEST_F(DependGraph, OnceRunSetsItsOwnAttributeFromInsideCompute) {
    ok("createNode probe -n p; setAttr p.run once");
    EXPECT_EQ(get("p.counter"), "1");
    EXPECT_EQ(get("p.run"), "1");
    EXPECT_EQ(h.messageTexts("command"), std::vector<std::string>{"setAttr p.run 1"});
    EXPECT_EQ(h.run("isDirty p.counter").text(), "0");
    EXPECT_EQ(get("p.counter"), "1");
    ok("setAttr p.run auto");
    EXPECT_EQ(get("p.counter"), "2");
}

TEST_F(DependGraph, WorldMatrixFollowsMovedParentsAtTheNextCompute) {
    ok("createNode transform -n top; createNode transform -n mid -p top; createNode probeShape -n sh -p mid");
    ok("setAttr top.translate 2 0 0");
    EXPECT_EQ(get("sh.worldX"), "2");
    ok("setAttr mid.translate 1 0 0; setAttr top.rotate 0 0 90");
    EXPECT_EQ(get("sh.worldX"), "2"); // no dependency from the transforms to the output
    ok("dgdirty sh.worldX");
    EXPECT_EQ(get("sh.worldX"), "2"); // (1,0,0) rotated by 90 degrees about z lands on x = 0
    ok("setAttr top.rotate 0 0 0; dgdirty sh.worldX");
    EXPECT_EQ(get("sh.worldX"), "3");
}

TEST_F(DependGraph, SetAttrClampsToHardLimitsWithAWarning) {
    ok("createNode probe -n p; setAttr p.value 25");
    EXPECT_EQ(get("p.value"), "10");
    EXPECT_EQ(h.messageTexts("warning").size(), 1u);
}

// A name already taken becomes its stem (trailing digits dropped) with the lowest number >= 1
// that no node has; the commands run in order, each on the scene the rows above left.
TEST_F(DependGraph, ATakenNameGetsTheLowestFreeNumberOfItsStem) {
    struct Case {
        const char* command;
        const char* name; // the command's result
    };
    const Case cases[] = {
        {"createNode probe", "probe1"},
        {"createNode probe", "probe2"},
        {"createNode transform -n nm", "nm"},
        {"createNode transform -n nm", "nm1"},
        {"createNode transform -n nm", "nm2"},
        {"createNode transform -n nm1", "nm3"},
        {"createNode transform -n nm07", "nm07"}, // free; and "nm07" is not number 7 of "nm"
        {"createNode transform -n nm7", "nm7"},
        {"createNode transform -n nm7", "nm4"},
        {"delete nm1; createNode transform -n nm2", "nm1"}, // a gap is filled first
        {"createNode transform -n nm1x", "nm1x"},
        {"createNode transform -n nm1x", "nm1x1"},
        {"rename nm3 nm", "nm5"},
        {"createNode transform -n nm3", "nm3"},
    };
    for (const Case& c : cases) {
        const mayaapi::Result r = h.run(c.command);
        ASSERT_TRUE(r.status) << c.command;
        EXPECT_EQ(r.values.empty() ? "" : r.values.back(), c.name) << c.command;
    }
}

// A connection carries a value only between attributes of one kind: numbers, times, enums and
// booleans convert into each other, compounds match child by child, meshes go to meshes and
// matrices to matrices. A refused connection shows an error and leaves nothing connected.
TEST_F(DependGraph, ConnectAttrRefusesMismatchedTypes) {
    ok("polyCube -n c; createNode mesh -n m; createNode transform -n t; createNode transform -n u");
    struct Case {
        const char* source;
        const char* destination;
        bool connects;
    };
    const Case cases[] = {
        {"cShape.outMesh", "t.translateX", false},                                 // a mesh into a number
        {"time1.outTime", "m.inMesh", false},                                      // a time into a mesh
        {"t.translate", "m.inMesh", false},                                        // a vector into a mesh
        {"t.worldMatrix[0]", "u.translate", false},                                // a matrix into a vector
        {"t.translateX", "u.translate", false},                                    // a number into a vector
        {"cShape.outMesh", "m.inMesh", true},                                      // mesh to mesh
        {"time1.outTime", "t.translateX", true},                                   // a time converts to a number
        {"t.translateY", "u.visibility", true},                                    // a number converts to a boolean
        {"t.scale", "u.translate", true},                                          // vector to vector
        {"cShape.instObjGroups[0]", "initialShadingGroup.dagSetMembers[7]", true}, // a message takes any source
    };
    for (const Case& c : cases) {
        h.clearMessages();
        const std::string line = std::string("connectAttr ") + c.source + " " + c.destination;
        EXPECT_EQ(bool(h.run(line).status), c.connects) << line;
        EXPECT_EQ(h.messageTexts("error").empty(), c.connects) << line;
        const mayaapi::Result incoming = h.run(std::string("listConnections -s 1 -d 0 -p 1 ") + c.destination);
        EXPECT_EQ(!incoming.values.empty(), c.connects) << line;
    }
}

// The scene's default nodes stay: deleting or renaming one fails and changes nothing, so the
// time and the default shading still work afterwards.
TEST_F(DependGraph, DefaultNodesCannotBeDeletedOrRenamed) {
    ok("createNode transform -n t");
    for (const char* line : {"delete time1", "delete t time1", "delete lambert1", "delete initialShadingGroup",
                             "rename time1 clock", "rename lambert1 grey"}) {
        h.clearMessages();
        EXPECT_FALSE(h.run(line).status) << line;
        EXPECT_FALSE(h.messageTexts("error").empty()) << line;
    }
    ok("currentTime 12; select -r t");
    EXPECT_EQ(h.run("currentTime -q").text(), "12");
    EXPECT_EQ(h.run("ls lambert1 initialShadingGroup").values.size(), 2u);
}

TEST_F(DependGraph, BadScriptLinesFailWithAnError) {
    ok("createNode probe -n p");
    for (const char* line : {"noSuchCommand", "setAttr p.nope 1", "setAttr p.seen 1", "getAttr nobody.value",
                             "setAttr p.value \"unterminated", "setAttr p.value abc", "createNode noSuchType",
                             "setAttr p.value 1e400", "setAttr p.run 1e12", "getAttr p.fields[99999999999]",
                             "hostPlay -from 0 -to 1e18 -step 1e-9", "polyPlane -sx 100000"}) {
        h.clearMessages();
        EXPECT_FALSE(h.run(line).status) << line;
        EXPECT_FALSE(h.messageTexts("error").empty()) << line;
    }
}

TEST_F(DependGraph, PluginShapesAnswerAsPluginNodesAndMeshesDoNot) {
    ok("createNode probeShape -n ps; createNode mesh -n ms");
    struct Case {
        const char* node;
        MFn::Type fn;
        bool has;
    };
    const Case cases[] = {{"ps", MFn::kPluginDependNode, true},  {"ps", MFn::kMesh, false},
                          {"ps", MFn::kDagNode, true},           {"ms", MFn::kMesh, true},
                          {"ms", MFn::kPluginDependNode, false}, {"transform1", MFn::kTransform, true}};
    for (const Case& c : cases) {
        bool found = false;
        for (MItDependencyNodes it; !it.isDone(); it.next()) {
            MFnDependencyNode fn(it.thisNode());
            if (fn.name() != c.node) continue;
            found = true;
            EXPECT_EQ(it.thisNode().hasFn(c.fn), c.has) << c.node << " " << c.fn;
        }
        EXPECT_TRUE(found) << c.node;
    }
    EXPECT_EQ(h.run("probeEcho -p x a b").text(), "xa xb");
}

TEST_F(DependGraph, ShadedObjectGroupsCountAsAConnectedChild) {
    ok("polyCube -n box; createNode shadingEngine -n sg");
    MSelectionList sel;
    sel.add("boxShape");
    MObject shape;
    sel.getDependNode(0, shape);
    const MPlug instance = MFnDependencyNode(shape).findPlug("instObjGroups", true).elementByLogicalIndex(0);
    EXPECT_EQ(instance.numConnectedChildren(), 0u);
    ok("connectAttr boxShape.instObjGroups[0].objectGroups[1] sg.dagSetMembers[0]");
    EXPECT_EQ(instance.numConnectedChildren(), 1u);
    ok("disconnectAttr boxShape.instObjGroups[0].objectGroups[1] sg.dagSetMembers[0];"
       "connectAttr boxShape.instObjGroups[0] sg.dagSetMembers[0]");
    EXPECT_EQ(instance.numConnectedChildren(), 0u);
}

// As in the application, a new mesh is a member of initialShadingGroup (shaded by lambert1);
// joining another shading group leaves it, and a saved scene opens with the same memberships.
TEST_F(DependGraph, NewMeshesJoinTheInitialShadingGroupUntilGivenAnother) {
    ok("polyCube -n a; createNode mesh -n bShape");
    EXPECT_EQ(h.run("listConnections initialShadingGroup.surfaceShader").text(), "lambert1.outColor");
    EXPECT_EQ(h.run("listConnections aShape.instObjGroups[0]").text(), "initialShadingGroup.dagSetMembers[0]");
    EXPECT_EQ(h.run("listConnections bShape.instObjGroups[0]").text(), "initialShadingGroup.dagSetMembers[1]");
    ok("createNode shadingEngine -n sg; connectAttr aShape.instObjGroups[0] sg.dagSetMembers[0]");
    EXPECT_EQ(h.run("listConnections aShape.instObjGroups[0]").text(), "sg.dagSetMembers[0]");

    const std::string file = std::string(MAYAAPI_TEST_DIR) + "/shadingGroups.zscene";
    ok("file -rename \"" + file + "\"; file -save");
    ok("file -new; file -open \"" + file + "\"");
    EXPECT_EQ(h.run("ls -type shadingEngine").text(), "initialShadingGroup sg");
    EXPECT_EQ(h.run("listConnections aShape.instObjGroups[0]").text(), "sg.dagSetMembers[0]");
    EXPECT_EQ(h.run("listConnections bShape.instObjGroups[0]").text(), "initialShadingGroup.dagSetMembers[1]");
}
