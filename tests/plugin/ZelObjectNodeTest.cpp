// The object shape node through the host: attributes, dirty relations, state and material
// texts, tetrahedron flag words, registration faults.
#include "pluginFixture.h"

#include "TetNodesData.h"
#include "objectNodeTestSupport.h"
#include "xmlRecords.h"

#include <maya/MFnDependencyNode.h>

#include <fstream>
#include <iterator>
#include <regex>

using objtest::setDoubles;

namespace {
// Tetrahedra as four triangles each, (N0,N1,N2) (N0,N2,N3) (N0,N3,N1) (N3,N2,N1), 1-based.
std::string tetObj(const std::string& name, const std::vector<std::array<int, 4>>& tets, int pointCount,
                   int extraTriangles = 0) {
    // Point i takes its coordinates from the low three bits of i, and z also gets i * 0.01, so
    // point 4 is written as "0 0 1.04". The file lands in PLUGIN_TEST_DIR, and a later call with
    // the same name overwrites it.
    const std::string path = std::string(PLUGIN_TEST_DIR) + "/" + name;
    std::ofstream out(path);
    for (int i = 0; i < pointCount; ++i)
        out << "v " << (i & 1) << " " << ((i >> 1) & 1) << " " << ((i >> 2) & 1) + i * 0.01 << "\n";
    for (auto& t : tets) {
        // OBJ indices start at 1, the tetrahedron corners at 0. {1, 2, 3, 4} becomes a=2, b=3,
        // c=4, d=5 and gives the faces "2 3 4", "2 4 5", "2 5 3" and "5 4 3".
        const int a = t[0] + 1, b = t[1] + 1, c = t[2] + 1, d = t[3] + 1;
        out << "f " << a << " " << b << " " << c << "\nf " << a << " " << c << " " << d << "\nf " << a << " " << d
            << " " << b << "\nf " << d << " " << c << " " << b << "\n";
    }
    // Extra triangles make the face count something other than a multiple of four, so the mesh no
    // longer reads as whole tetrahedra. Two tetrahedra plus two extras give 10 faces.
    for (int i = 0; i < extraTriangles; ++i) out << "f 1 2 3\n";
    return path;
}

// Ids change with each evaluation, so they are blanked before texts are compared. The attribute
// itself stays, which means a missing id still shows up as a difference.
std::string withoutIds(const std::string& s) { return std::regex_replace(s, std::regex("id=\"[0-9]+\""), "id=\"\""); }

} // namespace

class ObjectNode : public PluginHost {
protected:
    // Each test gets a loaded plugin and one rockShape under the transform rock. The messages are
    // cleared last so that a test sees only those it causes. A failed ASSERT here makes googletest
    // skip the test body.
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("createNode transform -n rock; createNode ZELObject -n rockShape -p rock").status);
        h.clearMessages();
    }
};

// Checks the state text piece by piece: the flags alone, then with groups, then again after a
// forced evaluation, and finally by reading it back with readObjectState. With no group elements
// set, the group lists are left out of the text instead of being written empty.
TEST_F(ObjectNode, StateTextHoldsFlagsAndGroupsInElementOrder) {
    const std::string first = get("rockShape.outputState");
    EXPECT_EQ(
        withoutIds(first),
        "<zelObjectState><flagList id=\"\"><disabled value=\"0\"/><kickStand value=\"0\"/><selfCollision value=\"1\"/>"
        "<internalCollision value=\"1\"/></flagList></zelObjectState>");
    ASSERT_TRUE(h.run("setAttr rockShape.disable 1; setAttr rockShape.glueRegionGroups[0] 3; setAttr "
                      "rockShape.glueRegionGroups[1] 1;"
                      "setAttr rockShape.forceFieldGroups[0] 2")
                    .status);
    const std::string second = get("rockShape.outputState");
    std::smatch m;
    // The three ids are captured in the order the lists are written. They must be consecutive, so
    // a flagList with id 7 is followed by glueRegionGroups 8 and forceFieldGroups 9.
    ASSERT_TRUE(std::regex_search(
        second, m,
        std::regex("flagList id=\"([0-9]+)\".*glueRegionGroups id=\"([0-9]+)\".*forceFieldGroups id=\"([0-9]+)\"")));
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
    EXPECT_EQ(std::stoi(m[3]), std::stoi(m[1]) + 2);
    EXPECT_EQ(
        withoutIds(second),
        "<zelObjectState><flagList id=\"\"><disabled value=\"1\"/><kickStand value=\"0\"/><selfCollision value=\"1\"/>"
        "<internalCollision value=\"1\"/></flagList><glueRegionGroups id=\"\"><groupId value=\"3\"/><groupId "
        "value=\"1\"/>"
        "</glueRegionGroups><forceFieldGroups id=\"\"><groupId value=\"2\"/></forceFieldGroups></zelObjectState>");
    // No input changes here; dgdirty only forces a new evaluation. The full texts must differ
    // while the texts without ids stay equal, which shows that the ids alone are renewed.
    ASSERT_TRUE(h.run("dgdirty rockShape.outputState").status);
    const std::string third = get("rockShape.outputState");
    EXPECT_NE(third, second);
    EXPECT_EQ(withoutIds(third), withoutIds(second));

    ObjectFlags flags;
    std::vector<int> glue, force;
    ASSERT_TRUE(readObjectState(third, &flags, &glue, &force));
    EXPECT_TRUE(flags.disabled);
    EXPECT_FALSE(flags.kickStand);
    EXPECT_TRUE(flags.selfCollision);
    EXPECT_TRUE(flags.internalCollision);
    // Values come back by element index and not sorted: element 0 holds 3 and element 1 holds 1.
    EXPECT_EQ(glue, (std::vector<int>{3, 1}));
    EXPECT_EQ(force, std::vector<int>{2});
}

// The two lists differ when they have no elements: the physical materials give an empty string,
// the region materials an empty materialList element.
TEST_F(ObjectNode, MaterialListsCopyTheElementTextsInOrder) {
    EXPECT_EQ(get("rockShape.outputPhysicalMaterials"), "");
    EXPECT_EQ(get("rockShape.outputRegionMaterials"), "<materialList></materialList>");
    // Element 1 is connected before element 0 on purpose. The result must still list m1 first, so
    // the order comes from the element index and not from the order of connection.
    ASSERT_TRUE(h.run("createNode ZELPhysMaterial -n m1; createNode ZELPhysMaterial -n m2;"
                      "connectAttr m2.physMaterialsOut rockShape.physicalMaterials[1];"
                      "connectAttr m1.physMaterialsOut rockShape.physicalMaterials[0]")
                    .status);
    const std::string list = get("rockShape.outputPhysicalMaterials");
    EXPECT_TRUE(std::regex_match(
        list, std::regex(
                  "<materialList><material name=\"m1\".*</material><material name=\"m2\".*</material></materialList>")))
        << list;
    // The text is not well-formed, yet it appears unchanged between the list tags. This pins that
    // element texts are copied as they are and not parsed.
    ASSERT_TRUE(h.run("setAttr rockShape.materialRegionsMaterials[0] -type string \"<not xml\"").status);
    EXPECT_EQ(get("rockShape.outputRegionMaterials"), "<materialList><not xml</materialList>");
}

TEST_F(ObjectNode, AttributeFlagsAndDefaults) {
    // storable, keyable, readable, multi, indexMatters
    struct Case {
        const char* attr;
        // One character per query, in the order of the queries array below. "10111" means
        // storable, not keyable, readable, multi and indexMatters, while the outputs and caches
        // with "00101" are readable but not saved with the scene.
        const char* flags;
    };
    const Case cases[] = {
        {"modelTetMesh", "10101"},
        {"modelTetMeshTransform", "10101"},
        {"tetNodes", "10101"},
        {"physicalMaterials", "10111"},
        {"preparedMeshes", "10101"},
        {"preparedFlags", "10101"},
        {"zelPassive", "11101"},
        {"showInnerFaces", "10101"},
        {"startSplintered", "10101"},
        {"disable", "11101"},
        {"selfCollision", "11101"},
        {"internalCollision", "11101"},
        {"disconnectedTets", "10101"},
        {"drivenRegions", "10111"},
        {"drivenRegionTransforms", "10111"},
        {"materialRegions", "10111"},
        {"materialRegionsTransforms", "10111"},
        {"glueRegionGroups", "10010"},
        {"forceFieldGroups", "10010"},
        {"materialRegionsMaterials", "10111"},
        {"outputDrivenTetMesh", "00101"},
        {"outputPhysicalMaterials", "00101"},
        {"outputTetSurface", "00101"},
        {"outputSurface", "00101"},
        {"outputState", "00101"},
        {"outputTetFlags", "00101"},
        {"outputTetMaterialIndices", "00101"},
        {"baryCoords", "00101"},
        {"nbaryCoords", "00101"},
        {"baryCoords2", "00101"},
        {"nbaryCoords2", "00101"},
        {"faceListCache", "00101"},
        {"faceVerticesCache", "00101"},
        {"flags1Cache", "00101"},
        {"flags2Cache", "00101"},
        {"tets1Cache", "00101"},
        {"tets2Cache", "00101"},
        {"outputRegionMaterials", "00101"},
    };
    // Guards the size of the table: adding or dropping an attribute row has to be a deliberate
    // change of this number too.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), 38u);
    // The position in this array is the index into Case::flags, so reordering one without the
    // other would compare the wrong properties.
    const char* queries[] = {"storable", "keyable", "readable", "multi", "indexMatters"};
    for (const Case& c : cases)
        for (int q = 0; q < 5; ++q)
            EXPECT_EQ(h.run(std::string("attributeQuery -n rockShape -") + queries[q] + " " + c.attr).text(),
                      std::string(1, c.flags[q]))
                << c.attr << " " << queries[q];
    struct Default {
        const char* attr;
        const char* value;
    };
    // The two collision switches start on and the other switches start off, so a new object
    // collides without any setup.
    for (const Default& d : {Default{"zelPassive", "0"}, Default{"showInnerFaces", "0"},
                             Default{"startSplintered", "0"}, Default{"disable", "0"}, Default{"selfCollision", "1"},
                             Default{"internalCollision", "1"}, Default{"disconnectedTets", "0"}})
        EXPECT_EQ(get(std::string("rockShape.") + d.attr), d.value) << d.attr;
}

// Connects, evaluates and disconnects each input in turn. An array element has to disappear with
// its connection, while a single input has to return to the value it had before.
TEST_F(ObjectNode, BrokenConnectionsDeleteArrayElementsAndResetSingleInputs) {
    ASSERT_TRUE(h.run("createNode ZELObject -n src; createNode mesh -n meshShape; createNode ZELPhysMaterial -n mat;"
                      "createNode transform -n mover; setAttr mover.translate 1 2 3")
                    .status);
    struct Case {
        const char* source;
        const char* dest;
        // True when the destination is one element of an array attribute, which selects the size
        // check instead of the value check.
        bool element;
    };
    const Case cases[] = {
        {"mat.physMaterialsOut", "rockShape.physicalMaterials[4]", true},
        {"meshShape.outMesh", "rockShape.drivenRegions[4]", true},
        {"mover.worldMatrix[0]", "rockShape.drivenRegionTransforms[4]", true},
        {"meshShape.outMesh", "rockShape.materialRegions[4]", true},
        {"mover.worldMatrix[0]", "rockShape.materialRegionsTransforms[4]", true},
        {"mat.physMaterialsOut", "rockShape.materialRegionsMaterials[4]", true},
        {"mover.visibility", "rockShape.glueRegionGroups[4]", true},
        {"mover.visibility", "rockShape.forceFieldGroups[4]", true},
        {"meshShape.outMesh", "rockShape.modelTetMesh", false},
        {"mover.worldMatrix[0]", "rockShape.modelTetMeshTransform", false},
        {"src.baryCoords", "rockShape.tetNodes", false},
        {"meshShape.outMesh", "rockShape.preparedMeshes", false},
        {"src.outputTetFlags", "rockShape.preparedFlags", false},
    };
    for (const Case& c : cases) {
        const std::string dest = c.dest;
        // Cuts "rockShape.drivenRegions[4]" to "rockShape.drivenRegions". Without a bracket, find
        // returns npos and substr keeps the whole name.
        const std::string array = dest.substr(0, dest.find('['));
        const std::string before = get(dest);
        // The destination is read once between connecting and disconnecting, so the incoming value
        // has really arrived before the connection is broken. Otherwise the reset check could pass
        // on a value that was never replaced.
        ASSERT_TRUE(h.run(std::string("connectAttr ") + c.source + " " + c.dest).status) << c.dest;
        get(dest);
        ASSERT_TRUE(h.run(std::string("disconnectAttr ") + c.source + " " + c.dest).status) << c.dest;
        if (c.element) {
            // Element 4 was the only one, so a size of 0 shows that the element is gone and not
            // merely disconnected.
            EXPECT_EQ(h.run("getAttr -size " + array).text(), "0") << c.dest;
        } else {
            EXPECT_EQ(get(dest), before) << c.dest;
        }
    }
    // The -na flag picks the next free element and needs an attribute whose indexMatters is off,
    // as it is for the group arrays. Connecting the same source twice must therefore fill two
    // elements.
    ASSERT_TRUE(h.run("connectAttr -na mover.visibility rockShape.glueRegionGroups; connectAttr -na mover.visibility "
                      "rockShape.glueRegionGroups")
                    .status);
    EXPECT_EQ(h.run("getAttr -size rockShape.glueRegionGroups").text(), "2");
    // The group arrays are not readable, so they are refused as the source of a connection.
    EXPECT_FALSE(h.run("connectAttr rockShape.glueRegionGroups[0] src.glueRegionGroups[0]").status);
}

// Cleans the outputs that can be pulled, changes one input, and compares the dirty state with the
// expected list. Both directions matter: a missing relation leaves stale output, an extra one
// causes needless evaluation.
TEST_F(ObjectNode, InputsDirtyOnlyTheirOutputs) {
    // Only these four outputs are pulled clean before each change, so only they can prove that an
    // input does not dirty them.
    const std::string computed[] = {"outputState", "outputPhysicalMaterials", "outputRegionMaterials",
                                    "outputTetFlags"};
    struct Case {
        std::string change;
        std::vector<std::string> dirty;
    };
    // The rest transform reaches the driven mesh and the material indices but not the flag words,
    // whereas a new rest mesh reaches all five outputs made from it.
    const Case cases[] = {
        {"setAttr rockShape.internalCollision 0", {"outputState"}},
        {"setAttr rockShape.disconnectedTets 1", {"outputTetSurface"}},
        {"hostImportObj -attr rockShape.modelTetMesh \"" + tetObj("one.obj", {{0, 1, 2, 3}}, 4) + "\"",
         {"outputDrivenTetMesh", "outputSurface", "outputTetMaterialIndices", "outputTetFlags", "outputTetSurface"}},
        {"setAttr rockShape.modelTetMeshTransform -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1",
         {"outputDrivenTetMesh", "outputTetMaterialIndices"}},
    };
    const std::string all[] = {"outputState",      "outputPhysicalMaterials", "outputRegionMaterials",
                               "outputTetFlags",   "outputDrivenTetMesh",     "outputSurface",
                               "outputTetSurface", "outputTetMaterialIndices"};
    for (const Case& c : cases) {
        for (auto& out : computed) h.run("getAttr rockShape." + out);
        // Confirms the starting point. If an output were still dirty here, the "1" expected after
        // the change would prove nothing.
        for (auto& out : computed) ASSERT_EQ(h.run("isDirty rockShape." + out).text(), "0") << out;
        ASSERT_TRUE(h.run(c.change).status) << c.change;
        for (auto& out : all) {
            const bool isComputed = std::find(std::begin(computed), std::end(computed), out) != std::end(computed);
            const bool wanted = std::find(c.dirty.begin(), c.dirty.end(), out) != c.dirty.end();
            // Outputs not pulled here are never cleaned, so they only show "dirty".
            if (!isComputed && !wanted) continue;
            EXPECT_EQ(h.run("isDirty rockShape." + out).text(), wanted || !isComputed ? "1" : "0")
                << c.change << " " << out;
        }
        // The cache attributes must stay clean through all four changes, because they are not
        // declared as affected by these inputs.
        for (const char* cache : {"baryCoords", "tets2Cache"})
            EXPECT_EQ(h.run(std::string("isDirty rockShape.") + cache).text(), "0");
    }
    // Status 5 is MS::kUnknownParameter, the usual answer of compute for a plug it does not
    // handle. It is expected for a cache attribute as well as for an input.
    EXPECT_EQ(h.run("hostCompute rockShape.baryCoords").text(), "5");
    EXPECT_EQ(h.run("hostCompute rockShape.disable").text(), "5");
}

// Each flag word joins the flags in the tetrahedron's state record with a mask of its boundary
// faces. Bit k of the mask stands for the face opposite corner k.
TEST_F(ObjectNode, TetFlagWordsCombineStateRecordsWithBoundaryMasks) {
    const std::string two = tetObj("two.obj", {{0, 1, 2, 3}, {1, 2, 3, 4}}, 5);
    ASSERT_TRUE(h.run("hostImportObj -attr rockShape.modelTetMesh \"" + two + "\"").status);
    // The state takes 14 doubles per tetrahedron, so 28 describe two. With zero record flags only
    // the masks remain: the shared face 1-2-3 is opposite corner 0 of the first (15 - 1 = 14) and
    // opposite corner 3 of the second (15 - 8 = 7).
    setDoubles("rockShape.tetNodes", std::vector<double>(28, 0.0));
    EXPECT_EQ(get("rockShape.outputTetFlags"), "14 7");
    // The state decides how many words are written, the mesh decides the mask. One simulated
    // tetrahedron gives one word, still 14 and not 15, because the mesh neighbour continues to
    // cover the shared face.
    setDoubles("rockShape.tetNodes", std::vector<double>(14, 0.0));
    EXPECT_EQ(get("rockShape.outputTetFlags"), "14");
    setDoubles("rockShape.tetNodes", {});
    EXPECT_EQ(h.run("hostCompute rockShape.outputTetFlags").text(), "0");
    EXPECT_EQ(get("rockShape.outputTetFlags"), "14"); // an empty state keeps the output

    const std::string one = tetObj("lone.obj", {{0, 1, 2, 3}}, 4);
    ASSERT_TRUE(h.run("hostImportObj -attr rockShape.modelTetMesh \"" + one + "\"").status);
    std::vector<double> state(14, 0.0);
    // A lone tetrahedron has four boundary faces, mask 15. Together with the record flag 16 this
    // gives 31, so neither part may overwrite the other.
    writeTetState(state.data(), 1, 0, TetStateRecord{16, 0, 0.0f, 0});
    setDoubles("rockShape.tetNodes", state);
    EXPECT_EQ(get("rockShape.outputTetFlags"), "31");
    const std::string path = std::string(PLUGIN_TEST_DIR) + "/flags.txt";
    ASSERT_TRUE(h.run("hostWriteArray rockShape.outputTetFlags \"" + path + "\"").status);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "31");
}

// Both failures return status 1 but leave the plug clean, so the same bad input is not evaluated
// again on every pull. Only the mesh with an incomplete tetrahedron reports an error; the empty
// mesh fails silently.
TEST_F(ObjectNode, TetFlagFailuresCleanThePlug) {
    struct Case {
        std::string obj;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {tetObj("ten.obj", {{0, 1, 2, 3}, {1, 2, 3, 4}}, 5, 2), {"ZEL: reverseAsPolyMesh() failed for outputTetFlags"}},
        {std::string(PLUGIN_TEST_DIR) + "/empty.obj", {}},
    };
    // The table holds only the path of this file, so it has to be written before the loop imports
    // it. The temporary stream closes the file at the end of the statement.
    std::ofstream(std::string(PLUGIN_TEST_DIR) + "/empty.obj") << "# no geometry\n";
    for (const Case& c : cases) {
        h.clearMessages();
        ASSERT_TRUE(h.run("hostImportObj -attr rockShape.modelTetMesh \"" + c.obj + "\"").status);
        setDoubles("rockShape.tetNodes", std::vector<double>(28, 0.0));
        EXPECT_EQ(h.run("hostCompute rockShape.outputTetFlags").text(), "1") << c.obj;
        EXPECT_EQ(h.run("isDirty rockShape.outputTetFlags").text(), "0") << c.obj;
        EXPECT_EQ(h.messageTexts("error"), c.errors) << c.obj;
        EXPECT_TRUE(h.messageTexts("info").empty()) << c.obj;
    }
}

// Kept apart from ObjectNode because that fixture loads the plugin in SetUp, while here the load
// itself has to meet the fault.
class ObjectNodeRegistration : public PluginHost {};

TEST_F(ObjectNodeRegistration, InitializeFailuresShowTheirTextAndStopRegistration) {
    struct Case {
        const char* point;
        const char* arg;
        std::string text;
    };
    // One case for each stage of initialization: creating an attribute, adding it, and declaring a
    // relation, whose argument is written as "input>output". The texts are compared exactly,
    // including the newline that ends the first two but not the third.
    const Case cases[] = {
        {"MFnAttribute::create", "disconnectedTets", "ERROR creating detatch tets attribute\n"},
        {"MPxNode::addAttribute", "tetNodes", "ERROR adding tetNodes input attribute\n"},
        {"MPxNode::attributeAffects", "internalCollision>outputState",
         "ERROR having internalCollision affecting outputState"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_FALSE(loadFailingAt(c.point, c.arg).status);
        // The specific text comes first and the general registration message second, and no other
        // info message may appear.
        EXPECT_EQ(h.messageTexts("info"), (std::vector<std::string>{c.text, "ZELObject register failed"}));
        expectInitializeFailureTexts(c.text, "ZELObject");
        EXPECT_TRUE(h.registeredTypes().empty());
    }
    h.clearFaults();
}

TEST_F(ObjectNode, ASavedSceneKeepsTheInputsAndNoOutputOrCache) {
    // baryCoords is given a value on purpose: even a filled cache must not reach the file. The
    // glue groups use elements 0 and 2, so the gap between them has to survive saving as well.
    ASSERT_TRUE(h.run("createNode ZELPhysMaterial -n stone; setAttr stone.youngs 1234567.89;"
                      "connectAttr stone.physMaterialsOut rockShape.physicalMaterials[0];"
                      "setAttr rockShape.disable 1; setAttr rockShape.glueRegionGroups[0] 3; setAttr "
                      "rockShape.glueRegionGroups[2] 1;"
                      "setAttr rockShape.baryCoords -type doubleArray 2 0.5 0.5")
                    .status);
    // The results before saving are kept without ids, since evaluating the reopened scene hands
    // out new ones.
    const std::string state = withoutIds(get("rockShape.outputState"));
    const std::string materials = withoutIds(get("rockShape.outputPhysicalMaterials"));
    const std::string path = std::string(PLUGIN_TEST_DIR) + "/saved.mel";
    ASSERT_TRUE(h.run("file -save \"" + path + "\"").status);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "Cache" covers all attributes whose names end in it, so they need no entries of their own.
    for (const char* absent : {"outputState", "outputPhysicalMaterials", "outputTetFlags", "baryCoords", "Cache"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    // The scene is emptied first, so whatever is read afterwards must come from the file. Equal
    // material text shows that the connection, the node name and the changed youngs value were
    // restored.
    ASSERT_TRUE(h.run("file -new; file -open \"" + path + "\"").status);
    EXPECT_EQ(withoutIds(get("rockShape.outputState")), state);
    EXPECT_EQ(withoutIds(get("rockShape.outputPhysicalMaterials")), materials);
    EXPECT_EQ(get("rockShape.baryCoords"), "");
    // Counts existing elements and not the highest index plus one, so elements 0 and 2 give 2.
    EXPECT_EQ(h.run("getAttr -size rockShape.glueRegionGroups").text(), "2");
}
