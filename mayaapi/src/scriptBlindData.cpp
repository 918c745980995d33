// The script host's blind data: templates (blindDataType), values on components
// (polyBlindData) and their queries (polyQueryBlindData).
// Threads: main thread only.
#include "scriptHost.h"

#include "objIo.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mayaapi::script {

// ---- blind data: blindDataType, polyBlindData, polyQueryBlindData ----
// The application's blind-data commands over what this host keeps: templates scene-wide (as
// MFnMesh::createBlindDataType makes them, without a template node, so the commands return no
// node name) and int values on meshes, which travel with the mesh. Values of the other data
// types cannot be stored here and are refused with a message; components are given as
// arguments (node.vtx[a:b], node.e[i], node.f[i]).

// Every value of a multi-use flag, long and short spellings together, in the order given.
static std::vector<std::string> allValues(const Args& a, const std::string& longName, const std::string& shortName) {
    std::vector<std::string> out;
    for (auto& [name, values] : a.flags)
        if (name == longName || name == shortName) out.insert(out.end(), values.begin(), values.end());
    return out;
}

static MFn::Type associationType(const std::string& cmd, const Args& a) {
    const std::string at = a.str("associationType", "at", "");
    if (at == "vertex") return MFn::kMeshVertComponent;
    if (at == "edge") return MFn::kMeshEdgeComponent;
    if (at == "face") return MFn::kMeshPolygonComponent;
    if (at.empty()) fail(cmd + ": give -associationType (vertex, edge or face)");
    fail(cmd + ": association type '" + at + "' is not supported here (vertex, edge or face)");
}

static const char* componentLabel(MFn::Type type) {
    return type == MFn::kMeshVertComponent ? "vtx" : type == MFn::kMeshEdgeComponent ? "e" : "f";
}

static int blindTypeId(const std::string& cmd, const Args& a) {
    if (!a.has("typeId", "id")) fail(cmd + ": give -typeId");
    return integer(a.str("typeId", "id", ""));
}

static const std::vector<std::array<std::string, 3>>& blindTemplate(const std::string& cmd, int id) {
    auto& templates = scene().blindTemplates;
    auto it = templates.find(id);
    if (it == templates.end()) fail(cmd + ": no blind data type with id " + std::to_string(id));
    return it->second;
}

// The template field named by a long or a short name.
static const std::array<std::string, 3>& blindTemplateField(const std::string& cmd, int id, const std::string& name) {
    for (auto& field : blindTemplate(cmd, id))
        if (field[0] == name || field[1] == name) return field;
    fail(cmd + ": blind data type " + std::to_string(id) + " has no attribute '" + name + "'");
}

// The long names asked with -longDataName / -shortDataName, each once, in the order given.
static std::vector<std::string> askedBlindNames(const std::string& cmd, const Args& a, int id) {
    std::vector<std::string> names;
    for (auto& [flag, values] : a.flags) {
        if (flag != "longDataName" && flag != "ldn" && flag != "shortDataName" && flag != "sdn") continue;
        for (auto& v : values) names.push_back(blindTemplateField(cmd, id, v)[0]);
    }
    return names;
}

std::vector<std::string> blindDataTypeCommand(const Tokens& t) {
    Args a = parseArgs(t, {{"typeId", 1},
                           {"id", 1},
                           {"dataType", 1},
                           {"dt", 1},
                           {"longDataName", 1},
                           {"ldn", 1},
                           {"shortDataName", 1},
                           {"sdn", 1},
                           {"query", 0},
                           {"q", 0},
                           {"longNames", 0},
                           {"ln", 0},
                           {"shortNames", 0},
                           {"sn", 0},
                           {"typeNames", 0},
                           {"tn", 0}});
    const std::string cmd = "blindDataType";
    if (!a.pos.empty()) fail(cmd + ": unexpected argument '" + a.pos[0] + "'");
    const int id = blindTypeId(cmd, a);
    std::vector<std::string> r;
    if (a.has("query", "q")) {
        // chosen: per attribute, in the template's order, the names asked for (long, short,
        // type); no listing flag asks for all three.
        const bool all = !a.has("longNames", "ln") && !a.has("shortNames", "sn") && !a.has("typeNames", "tn");
        for (auto& field : blindTemplate(cmd, id)) {
            if (all || a.has("longNames", "ln")) r.push_back(field[0]);
            if (all || a.has("shortNames", "sn")) r.push_back(field[1]);
            if (all || a.has("typeNames", "tn")) r.push_back(field[2]);
        }
        return r;
    }
    const std::vector<std::string> types = allValues(a, "dataType", "dt");
    const std::vector<std::string> longNames = allValues(a, "longDataName", "ldn");
    const std::vector<std::string> shortNames = allValues(a, "shortDataName", "sdn");
    if (types.empty() || types.size() != longNames.size() || types.size() != shortNames.size())
        fail(cmd + ": give -dataType, -longDataName and -shortDataName once for every attribute");
    for (auto& type : types)
        if (type != "int" && type != "float" && type != "double" && type != "string" && type != "boolean" &&
            type != "binary")
            fail(cmd + ": unknown data type '" + type + "' (int, float, double, string, boolean or binary)");
    if (scene().blindTemplates.count(id))
        fail(cmd + ": a blind data type with id " + std::to_string(id) + " exists already");
    std::vector<std::array<std::string, 3>> fields;
    for (size_t i = 0; i < types.size(); ++i) fields.push_back({longNames[i], shortNames[i], types[i]});
    scene().blindTemplates[id] = std::move(fields);
    return r;
}

// One component argument: its mesh shape, the mesh value and the listed component indices.
struct BlindComponents {
    NodeRec* shape;
    std::vector<int> indices;
};
static BlindComponents blindComponents(const std::string& cmd, const std::string& text, MFn::Type type) {
    const auto [node, components] = parseComponent(text);
    auto* list = dynamic_cast<ComponentObj*>(components.impl());
    if (!list || list->componentType != type)
        fail(cmd + ": '" + text + "' is not a component of the association type given");
    return {nodeOf(node), list->elements};
}

std::vector<std::string> polyBlindDataCommand(const Tokens& t) {
    Args a = parseArgs(
        t, {{"typeId", 1},        {"id", 1},  {"associationType", 1}, {"at", 1},  {"longDataName", 1}, {"ldn", 1},
            {"shortDataName", 1}, {"sdn", 1}, {"intData", 1},         {"ind", 1}, {"int64Data", 1},    {"i64", 1},
            {"doubleData", 1},    {"dbd", 1}, {"booleanData", 1},     {"bd", 1},  {"stringData", 1},   {"sd", 1},
            {"binaryData", 1},    {"bnd", 1}, {"delete", 0},          {"del", 0}, {"reset", 0},        {"rst", 0},
            {"rescan", 0},        {"res", 0}, {"shape", 0},           {"sh", 0}});
    const std::string cmd = "polyBlindData";
    const int id = blindTypeId(cmd, a);
    const MFn::Type type = associationType(cmd, a);
    for (const char* other :
         {"int64Data", "i64", "doubleData", "dbd", "booleanData", "bd", "stringData", "sd", "binaryData", "bnd"})
        if (a.has(other)) fail(cmd + ": only int blind data can be stored here (-" + other + ")");
    if (a.pos.empty()) fail(cmd + ": give the components the data is attached to");
    // Every argument is checked before anything is written, so that a failure changes nothing.
    // The meshes are evaluated first: a type a node makes when it computes exists after that.
    std::vector<BlindComponents> targets;
    for (auto& text : a.pos) targets.push_back(blindComponents(cmd, text, type));
    const std::vector<std::string> names = askedBlindNames(cmd, a, id);
    const std::vector<std::string> values = allValues(a, "intData", "ind");
    const bool erase = a.has("delete", "del"), reset = a.has("reset", "rst");
    if (names.empty()) fail(cmd + ": give -longDataName or -shortDataName");
    if (!erase && !reset && values.size() != names.size())
        fail(cmd + ": give one -intData value for every attribute named");
    std::vector<int> ints;
    for (auto& v : values) ints.push_back(integer(v));
    for (auto& name : names)
        if (blindTemplateField(cmd, id, name)[2] != "int") fail(cmd + ": '" + name + "' does not hold int data");
    for (auto& target : targets) {
        MeshData* m = meshValue(target.shape->name);
        for (size_t k = 0; k < names.size(); ++k) {
            auto& perComponent = m->intBlind[{static_cast<int>(type), id, names[k]}];
            for (int index : target.indices) {
                if (erase)
                    perComponent.erase(index);
                else
                    perComponent[index] = reset ? 0 : ints[k];
            }
        }
        valueChanged(needPlug(target.shape->name + ".outMesh"));
    }
    return {};
}

std::vector<std::string> polyQueryBlindDataCommand(const Tokens& t) {
    Args a = parseArgs(t, {{"typeId", 1},
                           {"id", 1},
                           {"associationType", 1},
                           {"at", 1},
                           {"longDataName", 1},
                           {"ldn", 1},
                           {"shortDataName", 1},
                           {"sdn", 1},
                           {"showComp", 0},
                           {"sc", 0}});
    const std::string cmd = "polyQueryBlindData";
    const int id = blindTypeId(cmd, a);
    const MFn::Type type = associationType(cmd, a);
    if (a.pos.empty()) fail(cmd + ": give the components to query");
    // The meshes are evaluated first: a type a node makes when it computes exists after that.
    std::vector<BlindComponents> targets;
    for (auto& text : a.pos) targets.push_back(blindComponents(cmd, text, type));
    std::vector<std::string> names = askedBlindNames(cmd, a, id);
    if (names.empty())
        for (auto& field : blindTemplate(cmd, id)) names.push_back(field[0]);
    const bool show = a.has("showComp", "sc");
    // Per component in the order given, per attribute asked: its value, after the component's
    // name and the attribute's long name with -showComp. Components without a value are skipped.
    std::vector<std::string> r;
    for (const BlindComponents& target : targets) {
        const MeshData* m = meshValue(target.shape->name);
        for (int index : target.indices)
            for (auto& name : names) {
                auto values = m->intBlind.find({static_cast<int>(type), id, name});
                if (values == m->intBlind.end() || !values->second.count(index)) continue;
                if (show)
                    r.push_back(target.shape->name + "." + componentLabel(type) + "[" + std::to_string(index) + "]." +
                                name);
                r.push_back(std::to_string(values->second.at(index)));
            }
    }
    return r;
}

} // namespace mayaapi::script
