// The scene node through the host: attributes, dispatch, registration faults.
#include "pluginFixture.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MSelectionList.h>

namespace {

MObject nodeNamed(const std::string& name) {
    MSelectionList sel;
    MObject obj;
    if (sel.add(MString(name.c_str()))) sel.getDependNode(0, obj);
    return obj;
}

} // namespace

class SceneNode : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("createNode ZELScene -n sim").status);
        h.clearMessages();
    }
};

TEST_F(SceneNode, AttributesHaveTheirShortNamesFlagsAndLimits) {
    // flags: storable, keyable, multi, disconnect deletes
    struct Case { const char* attr; const char* shortName; const char* flags; };
    const Case cases[] = {
        {"subStep", "stp", "1000"}, {"zelCache", "dca", "1000"}, {"zelCapture", "cap", "1000"}, {"glueAll", "glu", "1000"},
        {"scale", "sca", "1000"}, {"gravity", "gra", "1000"}, {"time", "tm", "1000"}, {"drivenTetMesh", "ite", "1011"},
        {"drivenTetTransform", "itt", "1011"}, {"drivenTetMaterials", "itm", "1011"}, {"drivenTetStates", "dts", "1011"},
        {"glueAllStrength", "gas", "1000"}, {"glueAllSpringConstant", "gasc", "1000"}, {"glueAllDampeningCoeff", "gadc", "1000"},
        {"glueRegions", "gre", "1011"}, {"glueRegionTransforms", "grt", "1011"}, {"glueStrength", "gst", "1001"},
        {"glueSpringConstant", "gsc", "1001"}, {"glueDampeningCoeff", "gdc", "1001"}, {"glueRegionParameters", "grp", "1011"},
        {"glueRegionGroups", "grg", "1011"}, {"cachePathname", "cpn", "1000"}, {"enableCacheTweaks", "ect", "1000"},
        {"cacheSettling", "csg", "1000"}, {"cacheCutOff", "cco", "1000"}, {"cacheOffset", "cof", "1000"},
        {"disable", "dis", "1100"}, {"inputForce", "ifo", "0011"}, {"forceFieldGroups", "ffg", "0011"},
        {"materialRegionsMaterials", "mrm", "0011"}, {"materialRegionsIndices", "mri", "0011"}, {"outputTetNodes", "otn", "0011"},
        {"fieldPositions", "fpo", "1000"}, {"fieldVelocities", "fve", "1000"}, {"fieldMasses", "fma", "1000"},
        {"fieldDeltaTime", "fdt", "1000"}, {"outputForceFieldData", "fd", "0011"},
    };
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), 37u);
    MFnDependencyNode node(nodeNamed("sim"));
    for (const Case& c : cases) {
        MStatus s;
        MFnAttribute attr(node.attribute(c.attr), &s);
        ASSERT_TRUE(s) << c.attr;
        EXPECT_EQ(std::string(attr.shortName().asChar()), c.shortName) << c.attr;
        const std::string flags = {attr.isStorable() ? '1' : '0', attr.isKeyable() ? '1' : '0', attr.isArray() ? '1' : '0',
                                   attr.disconnectBehavior() == MFnAttribute::kDelete ? '1' : '0'};
        EXPECT_EQ(flags, c.flags) << c.attr;
        EXPECT_TRUE(attr.isReadable() && attr.isWritable() && attr.isConnectable()) << c.attr;
    }

    struct Limit { const char* attr; bool hasMin; double min; bool hasMax; double max; };
    const Limit limits[] = {
        {"subStep", true, 1, false, 0}, {"scale", true, 0.001, true, 1000}, {"glueAllStrength", true, 0, false, 0},
        {"glueAllSpringConstant", true, 0, false, 0}, {"glueAllDampeningCoeff", true, 0, false, 0},
        {"cacheSettling", true, 0, false, 0}, {"cacheCutOff", true, 0, false, 0}, {"cacheOffset", false, 0, false, 0},
        {"glueStrength", false, 0, false, 0},
    };
    for (const Limit& l : limits) {
        MFnNumericAttribute attr(node.attribute(l.attr));
        EXPECT_EQ(attr.hasMin(), l.hasMin) << l.attr;
        EXPECT_EQ(attr.hasMax(), l.hasMax) << l.attr;
        double v = 0;
        if (l.hasMin && attr.getMin(v)) {
            EXPECT_EQ(v, l.min) << l.attr;
        }
        if (l.hasMax && attr.getMax(v)) {
            EXPECT_EQ(v, l.max) << l.attr;
        }
    }
    ASSERT_TRUE(h.run("setAttr sim.scale 5000; setAttr sim.subStep 0").status);
    EXPECT_EQ(get("sim.scale"), "1000");
    EXPECT_EQ(get("sim.subStep"), "1");
}

TEST_F(SceneNode, ANewNodeReportsItsDefaults) {
    struct Default { const char* attr; const char* value; };
    const Default defaults[] = {
        {"subStep", "8"}, {"zelCache", "0"}, {"zelCapture", "0"}, {"glueAll", "1"}, {"scale", "1"},
        {"gravity", "0 -9.81 0"}, {"time", "1"}, {"glueAllStrength", "0"}, {"glueAllSpringConstant", "0.1"},
        {"glueAllDampeningCoeff", "0.05"}, {"enableCacheTweaks", "0"}, {"cacheSettling", "0"}, {"cacheCutOff", "0"},
        {"cacheOffset", "0"}, {"disable", "0"}, {"cachePathname", ""},
    };
    for (const Default& d : defaults) EXPECT_EQ(get(std::string("sim.") + d.attr), d.value) << d.attr;
    MFnNumericAttribute deltaTime(MFnDependencyNode(nodeNamed("sim")).attribute("fieldDeltaTime"));
    double v = 0;
    ASSERT_TRUE(deltaTime.getDefault(v));
    EXPECT_DOUBLE_EQ(v, 1.0 / 24.0);   // seconds
}

TEST_F(SceneNode, OnlyTheTwoOutputsAreComputed) {
    EXPECT_EQ(h.run("hostCompute sim.subStep").text(), "5");
    EXPECT_EQ(h.run("hostCompute sim.gravity").text(), "5");
    EXPECT_EQ(h.run("hostCompute sim.outputTetNodes").text(), "0");
    EXPECT_EQ(h.run("hostCompute sim.outputForceFieldData").text(), "0");
}

TEST_F(SceneNode, InputsDirtyTheirOutputs) {
    struct Case { const char* input; bool tetNodes; bool fieldData; };
    const Case cases[] = {
        {"subStep 3", false, false}, {"zelCapture 1", false, false}, {"cacheOffset 2", false, false},
        {"cacheSettling 1", false, false}, {"cacheCutOff 1", false, false}, {"cachePathname -type \"string\" \"x\"", false, false},
        {"zelCache 1", true, false}, {"scale 2", true, true}, {"disable 1", true, true}, {"gravity 0 -1 0", true, false},
        {"enableCacheTweaks 1", true, false}, {"glueAllStrength 3", true, false}, {"forceFieldGroups[0] 2", false, true},
    };
    for (const Case& c : cases) {
        h.run("getAttr sim.outputTetNodes; getAttr sim.outputForceFieldData");
        ASSERT_TRUE(h.run(std::string("setAttr sim.") + c.input).status) << c.input;
        EXPECT_EQ(h.run("isDirty sim.outputTetNodes").text(), c.tetNodes ? "1" : "0") << c.input;
        EXPECT_EQ(h.run("isDirty sim.outputForceFieldData").text(), c.fieldData ? "1" : "0") << c.input;
    }
}

class SceneNodeRegistration : public PluginHost {};

TEST_F(SceneNodeRegistration, InitializeFailuresShowTheirTextAndStopRegistration) {
    struct Case { const char* point; const char* arg; std::string text; };
    const Case cases[] = {
        {"MFnAttribute::create", "subStep", "ERROR creating sub-step input attribute\n"},
        {"MFnAttribute::create", "materialRegionsIndices", "Error creating tet material region indices attribute\n"},
        {"MFnAttribute::create", "fieldDeltaTime", "ERROR creating filed delta time output attribute\n"},
        {"MPxNode::addAttribute", "gravity", "ERROR gravity input attribute\n"},
        {"MPxNode::addAttribute", "outputForceFieldData", "ERROR adding output force field dataBlock attribute\n"},
    };
    for (const Case& c : cases) {
        h.unloadAllPlugins();
        h.clearMessages();
        h.clearFaults();
        h.failAt(c.point, c.arg);
        EXPECT_FALSE(load().status) << c.arg;
        EXPECT_EQ(h.messageTexts("info"), (std::vector<std::string>{"Material Region Version", "ZELScene register failed"})) << c.arg;
        const auto perrors = h.messageTexts("perror");
        ASSERT_EQ(perrors.size(), 2u) << c.arg;
        EXPECT_EQ(perrors[0].rfind(c.text + ": ", 0), 0u) << perrors[0];
        EXPECT_EQ(perrors[1].rfind("ZEL: register ZELScene node: ", 0), 0u) << perrors[1];
        EXPECT_EQ(h.registeredTypes(), std::vector<std::string>{"ZELObject"});
    }
    h.clearFaults();
}
