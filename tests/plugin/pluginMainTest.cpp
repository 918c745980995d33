// Plug-in entry: what the library registers, the companion-script step, batch mode, faults.
#include "pluginFixture.h"
#include "sceneNodeAccess.h"

#include <maya/MFnDependencyNode.h>

#include <dlfcn.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {
// What the plug-in registers, in registration order, written out here rather than read from the
// production rows: a missing, renamed, renumbered or reordered type or command fails these tests.
struct ExpectedType {
    const char* name;
    // Compared with the id that a node created by the loaded library reports, so a changed number
    // fails even when the names and their order still match.
    unsigned int id;
};
// The order counts, and it is not the order of the ids: ZELObject (0x10D481) comes before ZELScene
// (0x10D480). The fault tests cut this table at the failing type and expect exactly the rows
// before it, or from it on, to be registered.
constexpr ExpectedType kExpectedTypes[] = {
    {"ZELObject", 0x10D481},       {"ZELScene", 0x10D480},    {"ZELSurfTri", 0x10D482},
    {"ZELPhysMaterial", 0x10D485}, {"ZELNetgen", 0x10D483},   {"ZELPrepMesh", 0x10D484},
    {"ZELSurfTet", 0x10D486},      {"ZELAutoCage", 0x10D488}, {"ZELTetMesh", 0x10D489},
};
// The last entry has a role of its own: the deregistration test expects the unload to fail only
// when that command, zelIntersect, cannot be deregistered.
const char* const kExpectedCommands[] = {
    "zelAnimSave",  "zelAnimLoad", "zelExport",        "zelMeshVerify",
    "zelSplintGen", "zelInfo",     "zelNumProcessors", "zelIntersect",
};
std::vector<std::string> expectedTypes() {
    std::vector<std::string> out;
    for (const ExpectedType& t : kExpectedTypes) out.push_back(t.name);
    return out;
}
std::vector<std::string> expectedCommands() {
    return std::vector<std::string>(std::begin(kExpectedCommands), std::end(kExpectedCommands));
}
// Information texts of a load, without the one the scene node's initialize shows for itself.
std::vector<std::string> loadInfo(const mayaapi::Host& h) {
    // Only the exact text is dropped and the rest keep their order, so callers can compare the
    // whole list and notice an extra or repeated message.
    std::vector<std::string> out;
    for (auto& t : h.messageTexts("info"))
        if (t != "Material Region Version") out.push_back(t);
    return out;
}
// Compared character for character with the Python text the host recorded, so quoting and spacing
// matter here.
const char* const kPython = "from maya.cmds import loadPlugin; loadPlugin('ZelPlugin.py', quiet=True)";
} // namespace

using PluginEntry = PluginHost;

// Whole lists are compared, so order and number are checked too: a second load of the companion
// would add a second info and python text and fail.
TEST_F(PluginEntry, RegistersEveryTypeAndCommandInOrderAndLoadsTheCompanionOnce) {
    ASSERT_TRUE(load().status);
    EXPECT_EQ(h.registeredTypes(), expectedTypes());
    EXPECT_EQ(h.registeredCommands(), expectedCommands());
    EXPECT_EQ(loadInfo(h), std::vector<std::string>{"ZEL: Loading the Python ZEL plugin"});
    EXPECT_EQ(h.messageTexts("python"), std::vector<std::string>{kPython});
    EXPECT_TRUE(h.messageTexts("perror").empty());
}

TEST_F(PluginEntry, EveryTypeIsRegisteredUnderItsDocumentedId) {
    ASSERT_TRUE(load().status);
    for (const ExpectedType& t : kExpectedTypes) {
        SCOPED_TRACE(t.name);
        const std::string node = std::string("probe") + t.name;
        ASSERT_TRUE(h.run(std::string("createNode ") + t.name + " -n " + node).status);
        MFnDependencyNode fn(dependNodeNamed(node));
        EXPECT_EQ(fn.typeName(), MString(t.name));
        EXPECT_EQ(fn.typeId().id(), t.id);
    }
}

TEST_F(PluginEntry, ALoadedCompanionIsNotLoadedAgain) {
    // Either name has to count as the companion being present: the script's file name or the
    // plug-in's display name.
    for (const char* name : {"ZelPlugin.py", "Zel Plugin Scripts for Maya"}) {
        h.unloadAllPlugins();
        mayaapi::Host fresh; // forgets the fake plug-in of the previous round
        fresh.setEcho(false);
        ASSERT_TRUE(h.run(std::string("hostFakePlugin \"") + name + "\"").status);
        ASSERT_TRUE(load().status) << name;
        EXPECT_TRUE(loadInfo(h).empty()) << name;
        EXPECT_TRUE(h.messageTexts("python").empty()) << name;
    }
}

// The batch state is set before the load because the choice to register commands is made during
// it. The companion is still loaded. An unload that failed to deregister a command would leave a
// perror text, so the empty list at the end covers the commands that were never registered.
TEST_F(PluginEntry, BatchLoadRegistersNoCommandAndUnloadsSilently) {
    ASSERT_TRUE(h.run("hostMayaState batch").status);
    ASSERT_TRUE(load().status);
    EXPECT_TRUE(h.registeredCommands().empty());
    EXPECT_EQ(h.messageTexts("python").size(), 1u);
    EXPECT_TRUE(h.run("unloadPlugin \"Zel Plugin for Maya\"").status);
    EXPECT_TRUE(h.messageTexts("perror").empty());
}

TEST_F(PluginEntry, UnloadAfterDeletingItsNodesIsSilent) {
    ASSERT_TRUE(load().status);
    // Drops the texts of the load itself, since the loop below accepts no message of a kind other
    // than "result".
    h.clearMessages();
    ASSERT_TRUE(h.run("createNode ZELPhysMaterial -n stone; delete stone").status);
    EXPECT_TRUE(h.run("unloadPlugin \"Zel Plugin for Maya\"").status);
    for (auto& m : h.messages()) EXPECT_EQ(m.kind, "result") << m.text;
    EXPECT_TRUE(h.registeredTypes().empty());
}

TEST_F(PluginEntry, ExportsOnlyTheEntriesAndTheApiVersion) {
    ASSERT_TRUE(load().status);
    // RTLD_NOLOAD yields a handle only for a library already in the process, so the plug-in must
    // be loaded first and the symbols looked up are those of the copy the host uses. The handle
    // adds a reference, which dlclose gives back.
    void* lib = ::dlopen(ZEL_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_STREQ(static_cast<const char*>(::dlsym(lib, "MApiVersion")), "201500");
    // The mangled name of ZelPhysMaterialNode::id, where 19 and 2 are the lengths of the two
    // names. Renaming the class or the member would make this check pass without testing anything,
    // so the string must follow such a change.
    EXPECT_EQ(::dlsym(lib, "_ZN19ZelPhysMaterialNode2idE"), nullptr); // class statics stay inside
    ::dlclose(lib);
}

// One row per fault point.
TEST_F(PluginEntry, RegistrationFaultsStopAtTheFailingRowWithItsMessages) {
    struct Case {
        const char* point;
        const char* arg;
        const char* type; // the type whose registration fails
        // The complete list expected from loadInfo; an empty one also means that the companion's
        // loading text did not appear.
        std::vector<std::string> info;
        std::string perror;
    };
    // The last two rows stop the same type at different stages: the registerNode call itself, and
    // the creation of its "friction" attribute. Both must end in the same registration message.
    const Case cases[] = {
        {"MFnPlugin::registerShape",
         "ZELObject",
         "ZELObject",
         {"ZELObject register failed"},
         "ZEL: register ZELObject node"},
        {"MFnPlugin::registerNode",
         "ZELScene",
         "ZELScene",
         {"ZELScene register failed"},
         "ZEL: register ZELScene node"},
        {"MFnPlugin::registerNode", "ZELPhysMaterial", "ZELPhysMaterial", {}, "ZEL: register ZELPhysMaterial node"},
        {"MFnAttribute::create", "friction", "ZELPhysMaterial", {}, "ZEL: register ZELPhysMaterial node"},
    };
    const auto types = expectedTypes();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.arg);
        // The helper unloads the plug-in and clears earlier faults first, so each row starts from
        // nothing with a single fault armed.
        EXPECT_FALSE(loadFailingAt(c.point, c.arg).status);
        EXPECT_EQ(loadInfo(h), c.info);
        const auto perrors = h.messageTexts("perror");
        ASSERT_EQ(perrors.size(), 1u);
        // rfind with position 0 tests for a prefix. What follows the colon is left unchecked.
        EXPECT_EQ(perrors[0].rfind(c.perror + ": ", 0), 0u) << perrors[0];
        EXPECT_TRUE(h.messageTexts("python").empty());
        EXPECT_TRUE(h.registeredCommands().empty());
        const auto registered = h.registeredTypes();
        const auto failedAt = std::find(types.begin(), types.end(), c.type);
        // Types registered before the failure stay registered. For ZELPhysMaterial, at index 3,
        // these are ZELObject, ZELScene and ZELSurfTri.
        EXPECT_EQ(registered, std::vector<std::string>(types.begin(), failedAt));
    }
    h.clearFaults();
}

TEST_F(PluginEntry, DeregistrationFaultKeepsTheLaterTypes) {
    ASSERT_TRUE(load().status);
    h.clearMessages();
    h.failAt("MFnPlugin::deregisterNode", "ZELPhysMaterial");
    EXPECT_FALSE(h.run("unloadPlugin \"Zel Plugin for Maya\"").status);
    const auto perrors = h.messageTexts("perror");
    ASSERT_EQ(perrors.size(), 1u);
    EXPECT_EQ(perrors[0].rfind("deregister ZELPhysMaterial node: ", 0), 0u);
    const auto types = expectedTypes();
    const auto at = std::find(types.begin(), types.end(), "ZELPhysMaterial");
    // Types are deregistered in registration order and the unload stops at the first failure, so
    // the failing type and those after it remain: six of the nine here.
    EXPECT_EQ(h.registeredTypes(), std::vector<std::string>(at, types.end()));
    h.clearFaults();
}

// Unlike a type, a command that cannot be deregistered does not stop the unload. Each command
// fails once in a round of its own, after a new load.
TEST_F(PluginEntry, CommandDeregistrationFaultIsReportedAndTheRestGo) {
    const auto commands = expectedCommands();
    for (const std::string& failing : commands) {
        SCOPED_TRACE(failing);
        h.unloadAllPlugins();
        h.clearFaults();
        ASSERT_TRUE(load().status);
        h.clearMessages();
        h.failAt("MFnPlugin::deregisterCommand", failing);
        const bool last = failing == commands.back();
        // The unload reports the status of the last command's deregistration.
        EXPECT_EQ(static_cast<bool>(h.run("unloadPlugin \"Zel Plugin for Maya\"").status), !last);
        const auto perrors = h.messageTexts("perror");
        ASSERT_EQ(perrors.size(), 1u);
        EXPECT_EQ(perrors[0].rfind("deregisterCommand " + failing + " failed: ", 0), 0u) << perrors[0];
        if (last) {
            // Only the failing command is left, so those before it were deregistered.
            EXPECT_EQ(h.registeredCommands(), std::vector<std::string>{failing});
        }
    }
    h.clearFaults();
}

// Every command refuses, as the application's parser does, a flag it does not have, a flag
// without its value and arguments it does not take; the command fails and does nothing else.
TEST_F(PluginEntry, CommandsRefuseUnknownFlagsMissingValuesAndStrayArguments) {
    ASSERT_TRUE(load().status);
    struct Case {
        const char* line;
        const char* error;
    };
    // The error texts are compared in full. In "zelExport -p -d out" the flag -d must not be taken
    // as the text for -p, and in "zelIntersect -find extra" the flag takes no value, so the word
    // counts as a stray argument.
    const Case cases[] = {
        {"zelAnimSave -x", "Invalid flag '-x'"},
        {"zelAnimSave -d", "Invalid argument: flag '-d' needs a text after it"},
        {"zelAnimLoad -x", "Invalid flag '-x'"},
        {"zelExport -x", "Invalid flag '-x'"},
        {"zelExport -d", "Invalid argument: flag '-d' needs a text after it"},
        {"zelExport -p -d out", "Invalid argument: flag '-p' needs a text after it"},
        {"zelExport stray", "Invalid argument 'stray': only a projectile count may follow -p and its object name"},
        {"zelExport -p rock many",
         "Invalid argument 'many': only a projectile count may follow -p and its object name"},
        {"zelMeshVerify -x", "Invalid flag '-x'"},
        {"zelMeshVerify -a", "Invalid argument: flag '-a' needs a number after it"},
        {"zelMeshVerify -a abc", "Invalid argument: flag '-a' needs a number, not 'abc'"},
        {"zelMeshVerify -d", "Invalid argument: flag '-d' needs a text after it"},
        {"zelSplintGen f 1 1 1 0 0 1 -x", "Invalid flag '-x'"},
        {"zelInfo -x", "Invalid flag '-x'"},
        {"zelInfo extra", "Invalid argument: the command takes 0 arguments besides its flags, 1 given"},
        {"zelNumProcessors -x", "Invalid flag '-x'"},
        {"zelIntersect -x", "Invalid flag '-x'"},
        {"zelIntersect -find extra", "Invalid argument: the command takes 0 arguments besides its flags, 1 given"},
    };
    for (const Case& c : cases) {
        h.clearMessages();
        EXPECT_FALSE(h.run(c.line).status) << c.line;
        const auto errors = h.messageTexts("error");
        ASSERT_FALSE(errors.empty()) << c.line;
        // Only the first error is compared, because the host closes a failed command with an error
        // text of its own.
        EXPECT_EQ(errors[0], c.error) << c.line;
        // An info text with "finished" would mean that the command went on to do its work despite
        // the refusal.
        for (const std::string& info : h.messageTexts("info"))
            EXPECT_EQ(info.find("finished"), std::string::npos) << c.line << ": " << info;
    }
}

// Every attribute the reference names for a node type, in its tables and as `TYPE.attr`, is one
// the type has, and a node section's text gives it no plug of another type: a renamed or
// misremembered plug in the reference fails here. (Other names in the text, commands and the
// like, are not judged.)
TEST_F(PluginEntry, TheReferenceNamesOnlyAttributesTheNodeTypesHave) {
    ASSERT_TRUE(load().status);
    std::ifstream in(ZEL_REFERENCE);
    ASSERT_TRUE(in) << ZEL_REFERENCE;
    // A set, so a pair named many times in the reference is queried once.
    std::set<std::pair<std::string, std::string>> named; // type, attribute
    const std::regex typeName("ZEL[A-Za-z]+"), dotted("`(ZEL[A-Za-z]+)\\.([A-Za-z0-9]+)`"), ticked("`([^`]+)`");
    // Also matches command names such as `zelInfo`. That does no harm, since a prose name fails
    // only when another node type has an attribute of that name.
    const std::regex plain("`([a-z][A-Za-z0-9]*)`");
    struct ProseName {
        std::vector<std::string> types;
        std::string attr;
    };
    std::vector<ProseName> prose;
    std::vector<std::string> types; // of the current section
    std::string line;
    while (std::getline(in, line)) {
        // Runs before the section checks, so `TYPE.attr` is collected from headings and from text
        // outside the node sections as well.
        for (std::sregex_iterator m(line.begin(), line.end(), dotted), end; m != end; ++m)
            named.insert({(*m)[1], (*m)[2]});
        // Any heading ends the current section, but only a "### " heading can open one. Types are
        // read up to the first colon, so "### ZELScene: uses ZELObject" opens a section for
        // ZELScene alone.
        if (line.rfind("#", 0) == 0) {
            types.clear();
            const std::string title = line.substr(0, line.find(':'));
            if (line.rfind("### ", 0) == 0)
                for (std::sregex_iterator m(title.begin(), title.end(), typeName), end; m != end; ++m)
                    types.push_back(m->str());
            continue;
        }
        if (types.empty()) continue;
        if (line.rfind("| `", 0) == 0) {
            // With several types in the heading, a table row does not tell which of them owns the
            // attribute.
            if (types.size() != 1) continue;
            // The first cell without its bars: "| `a`, `b` | text |" gives " `a`, `b` ", so one
            // row can name several attributes.
            const std::string cell = line.substr(1, line.find('|', 1) - 1);
            for (std::sregex_iterator m(cell.begin(), cell.end(), ticked), end; m != end; ++m) {
                std::string attr = (*m)[1];
                // Cuts an array index: `drivenTetMesh[i]` becomes drivenTetMesh. Without a
                // bracket, find returns npos and the name stays whole.
                attr = attr.substr(0, attr.find('['));
                named.insert({types[0], attr});
            }
        } else if (line.rfind("|", 0) != 0) {
            // A plug named in the section's text belongs to one of its types.
            for (std::sregex_iterator m(line.begin(), line.end(), plain), end; m != end; ++m)
                prose.push_back({types, (*m)[1]});
        }
    }
    // Guards against an empty pass: if the reference's layout changed and the patterns matched
    // little, the loops below would have next to nothing to check.
    ASSERT_GT(named.size(), 50u);
    std::map<std::string, std::string> nodes;
    auto has = [&](const std::string& type, const std::string& attr) {
        // One node per type is created at the first question and reused, under the name createNode
        // returned.
        if (!nodes.count(type)) nodes[type] = h.run("createNode " + type).text();
        return h.run("attributeQuery -n " + nodes[type] + " -exists " + attr).text() == "1";
    };
    for (const auto& [type, attr] : named) EXPECT_TRUE(has(type, attr)) << type << "." << attr;
    for (const ProseName& p : prose) {
        // A name that one of the section's own types has is accepted even if other types share it,
        // and a name that no type has is ignored. For example, `friction` of ZELPhysMaterial fails
        // in the section of a type without it.
        bool own = false, elsewhere = false;
        for (const std::string& type : p.types) own = own || has(type, p.attr);
        for (const ExpectedType& t : kExpectedTypes) elsewhere = elsewhere || (!own && has(t.name, p.attr));
        EXPECT_FALSE(elsewhere) << p.types.front() << " section names " << p.attr << ", a plug of another type";
    }
}
