// The material node through the host: default text, ids, rounding, limits, flags, faults.
#include "pluginFixture.h"

#include <regex>

namespace {
// Only the id and the two values that the tests change are parameters; the rest are the defaults
// of a new node. The name attribute is the node name, so the node must be called stone.
std::string expectedText(int id, const std::string& youngs, const std::string& poissons) {
    return "<material name=\"stone\" id=\"" + std::to_string(id) + "\"><youngs value=\"" + youngs +
           "\"/><poissons value=\"" + poissons +
           "\"/><density value=\"2500\"/><toughness value=\"200000\"/><youngsDamp value=\"0\"/><yield value=\"0\"/>"
           "<maxYield value=\"0\"/><creep value=\"0\"/><minIter value=\"4\"/><maxIter value=\"40\"/>"
           "<relError value=\"0.001\"/><splitLimit value=\"8\"/><wakeUpRadius value=\"1.2\"/>"
           "<friction value=\"0.6\"/></material>";
}
// Returns the first id, or -1 when there is none, which then makes the text comparison fail
// instead of throwing.
int idOf(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("id=\"([0-9]+)\"")) ? std::stoi(m[1]) : -1;
}
} // namespace

using PhysMaterialNode = PluginHost;

TEST_F(PhysMaterialNode, WritesTheMaterialWithANewIdAtEveryEvaluation) {
    ASSERT_TRUE(load().status);
    ASSERT_TRUE(h.run("createNode ZELPhysMaterial -n stone").status);
    const std::string first = get("stone.physMaterialsOut");
    const int id = idOf(first);
    EXPECT_EQ(first, expectedText(id, "800000", "0"));
    // Nothing has changed, yet the forced evaluation must take a higher id. The exact step is left
    // open.
    ASSERT_TRUE(h.run("dgdirty stone.physMaterialsOut").status);
    const std::string second = get("stone.physMaterialsOut");
    EXPECT_GT(idOf(second), id);
    EXPECT_EQ(second, expectedText(idOf(second), "800000", "0"));

    // The value 2 is above the limit and is stored as 1 without the command failing.
    ASSERT_TRUE(h.run("setAttr stone.youngs 1234567.89; setAttr stone.poissons 2").status);
    EXPECT_EQ(get("stone.poissons"), "1");
    const std::string third = get("stone.physMaterialsOut");
    // Numbers are written with six significant digits, so 1234567.89 becomes 1.23457e+06 while the
    // default 800000 still fits in plain form.
    EXPECT_EQ(third, expectedText(idOf(third), "1.23457e+06", "1"));
}

TEST_F(PhysMaterialNode, AttributeFlags) {
    ASSERT_TRUE(load().status);
    ASSERT_TRUE(h.run("createNode ZELPhysMaterial -n stone").status);
    struct Case {
        const char* attr;
        const char* flag;
        const char* value;
    };
    // The solver limits are set per material but cannot be animated, unlike youngs and friction.
    // The output is writable but not stored, so it is computed again after loading.
    const Case cases[] = {{"youngs", "keyable", "1"},
                          {"minIter", "keyable", "0"},
                          {"maxIter", "keyable", "0"},
                          {"relError", "keyable", "0"},
                          {"friction", "keyable", "1"},
                          {"wakeupRadius", "storable", "1"},
                          {"physMaterialsOut", "storable", "0"},
                          {"physMaterialsOut", "writable", "1"}};
    for (const Case& c : cases)
        EXPECT_EQ(h.run(std::string("attributeQuery -n stone -") + c.flag + " " + c.attr).text(), c.value)
            << c.attr << " " << c.flag;
}

TEST_F(PhysMaterialNode, OtherPlugsAreNotHandledAndReadFailuresAreReported) {
    ASSERT_TRUE(load().status);
    ASSERT_TRUE(h.run("createNode ZELPhysMaterial -n stone").status);
    h.clearMessages();
    // Status 5 is MS::kUnknownParameter: an input plug is declined without an error message.
    EXPECT_EQ(h.run("hostCompute stone.youngs").text(), "5");
    EXPECT_TRUE(h.messageTexts("perror").empty());

    get("stone.physMaterialsOut");
    // The fault hits just one of the inputs. That is enough to fail the whole evaluation, and it
    // must be reported exactly once.
    h.failAt("MDataBlock::inputValue", "density");
    ASSERT_TRUE(h.run("dgdirty stone.physMaterialsOut").status);
    EXPECT_EQ(h.run("hostCompute stone.physMaterialsOut").text(), "1");
    const auto perrors = h.messageTexts("perror");
    ASSERT_EQ(perrors.size(), 1u);
    EXPECT_EQ(perrors[0].rfind("Error getting input data handle\n: ", 0), 0u);
    h.clearFaults();
    // Once the fault is gone the node can be read again, so a failed evaluation does not leave it
    // unusable.
    EXPECT_EQ(h.run("getAttr stone.physMaterialsOut").status, MStatus::kSuccess);
}
