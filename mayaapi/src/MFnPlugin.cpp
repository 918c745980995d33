// Plug-in registration and the plug-in base classes (nodes, shapes, commands).
#include "apiInternal.h"

#include <maya/MFnPlugin.h>
#include <maya/MPxCommand.h>
#include <maya/MPxSurfaceShape.h>

#include <algorithm>

using namespace mayaapi;

namespace {
// Yields null when the handle holds something other than a plug-in record, so callers use the
// result as their validity test.
PluginRec* pluginOf(const MObject& o) { return dynamic_cast<PluginRec*>(o.impl()); }

// Publishes the type first, runs its initializer, and removes it again if that fails. The
// plug-in's own list is touched only after success, so a failed registration leaves no entry in
// either place.
MStatus registerType(const MObject& plugin, const MString& typeName, const MTypeId& id, MCreatorFunction creator,
                     MInitializeFunction init, MCreatorFunction uiCreator, bool shape, const char* point) {
    Scene& s = scene();
    PluginRec* pr = pluginOf(plugin);
    if (!pr || !creator || typeName.length() == 0) return MStatus::kInvalidParameter;
    if (s.fault(point, typeName.str())) return MStatus::kFailure;
    // Name and id must each be unique, so a match on either one refuses the registration.
    if (s.findType(typeName.str()) || s.findTypeId(id.id())) return MStatus::kFailure;
    auto t = std::make_unique<NodeType>();
    t->name = typeName.str();
    t->id = id;
    t->kind = shape ? NodeType::Kind::PluginShape : NodeType::Kind::Depend;
    t->creator = creator;
    t->uiCreator = uiCreator;
    t->initialize = init;
    t->plugin = pr->path;
    if (shape) {
        t->apiType = MFn::kPluginShape;
        // A plug-in shape also answers as a plug-in dependency node (never as a mesh).
        t->fns = {MFn::kDependencyNode, MFn::kDagNode,          MFn::kShape,
                  MFn::kPluginShape,    MFn::kPluginDependNode, MFn::kPluginNode};
        t->dag = t->shape = true;
    } else {
        t->apiType = MFn::kPluginDependNode;
        t->fns = {MFn::kDependencyNode, MFn::kPluginDependNode, MFn::kPluginNode};
    }
    // The pointer stays valid after the move and when the vector grows, because only the
    // unique_ptr moves and not the NodeType it owns.
    NodeType* raw = t.get();
    s.types.push_back(std::move(t));
    // The initializer takes no arguments, so addAttribute and attributeAffects find their type
    // through initType. Restoring the saved value instead of null keeps an outer registration
    // working if one initializer triggers another.
    NodeType* saved = s.initType;
    s.initType = raw;
    // A null initializer counts as success.
    MStatus st = init ? init() : MStatus(MStatus::kSuccess);
    s.initType = saved;
    if (!st) {
        // Searches by address instead of popping the last entry, since the initializer may itself
        // have registered further types behind this one.
        std::erase_if(s.types, [&](const std::unique_ptr<NodeType>& x) { return x.get() == raw; });
        return st;
    }
    if (shape) addDagAttributes(*raw);
    pr->types.push_back(raw->name);
    return MStatus::kSuccess;
}
} // namespace

// The handle is stored even when it is not a plug-in, and the later methods test it again and
// report kInvalidParameter themselves.
MFnPlugin::MFnPlugin(const MObject& plugin, const char* vendor, const char* version, const char*, MStatus* status) {
    fObject = plugin;
    PluginRec* pr = pluginOf(plugin);
    if (status) *status = pr ? MStatus::kSuccess : MStatus::kInvalidParameter;
    if (!pr) return;
    // Null or "Unknown" means not given, and leaves the value already in the record.
    if (vendor && std::string(vendor) != "Unknown") pr->vendor = vendor;
    if (version && std::string(version) != "Unknown") pr->version = version;
}

MStatus MFnPlugin::setName(const MString& name, bool) {
    PluginRec* pr = pluginOf(fObject);
    if (!pr) return MStatus::kInvalidParameter;
    pr->name = name.str();
    return MStatus::kSuccess;
}
MString MFnPlugin::name(MStatus* st) const {
    PluginRec* pr = pluginOf(fObject);
    if (st) *st = pr ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return pr ? MString(pr->name) : MString();
}
MString MFnPlugin::vendor(MStatus* st) const {
    PluginRec* pr = pluginOf(fObject);
    if (st) *st = pr ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return pr ? MString(pr->vendor) : MString();
}
MString MFnPlugin::version(MStatus* st) const {
    PluginRec* pr = pluginOf(fObject);
    if (st) *st = pr ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return pr ? MString(pr->version) : MString();
}
MString MFnPlugin::loadPath(MStatus* st) const {
    PluginRec* pr = pluginOf(fObject);
    if (st) *st = pr ? MStatus::kSuccess : MStatus::kInvalidParameter;
    if (!pr) return MString();
    // "/plugs/a/demo.so" gives "/plugs/a", while a bare "demo.so" has no slash and gives ".".
    const size_t cut = pr->path.rfind('/');
    return MString(cut == std::string::npos ? std::string(".") : pr->path.substr(0, cut));
}

MStatus MFnPlugin::registerNode(const MString& typeName, const MTypeId& id, MCreatorFunction creator,
                                MInitializeFunction init, MPxNode::Type, const MString*) {
    return registerType(fObject, typeName, id, creator, init, nullptr, false, "MFnPlugin::registerNode");
}

MStatus MFnPlugin::registerShape(const MString& typeName, const MTypeId& id, MCreatorFunction creator,
                                 MInitializeFunction init, MCreatorFunction uiCreator, const MString*) {
    return registerType(fObject, typeName, id, creator, init, uiCreator, true, "MFnPlugin::registerShape");
}

MStatus MFnPlugin::registerCommand(const MString& name, MCreatorFunction creator, MCreateSyntaxFunction) {
    Scene& s = scene();
    PluginRec* pr = pluginOf(fObject);
    if (!pr || !creator || name.length() == 0) return MStatus::kInvalidParameter;
    if (s.fault("MFnPlugin::registerCommand", name.str())) return MStatus::kFailure;
    // The scan covers the commands of all plug-ins, so a name taken by another plug-in is refused
    // too.
    for (auto& c : s.commands)
        if (c.name == name.str()) return MStatus::kFailure;
    // A command is recorded twice, in the scene with its creator and in the plug-in by name.
    // deregisterCommand has to remove both.
    s.commands.push_back({name.str(), creator, pr->path});
    pr->commands.push_back(name.str());
    return MStatus::kSuccess;
}

MStatus MFnPlugin::deregisterNode(const MTypeId& id) {
    Scene& s = scene();
    PluginRec* pr = pluginOf(fObject);
    NodeType* t = s.findTypeId(id.id());
    // Here an invalid plug-in handle gives kFailure, like an unknown id or a built-in type, and
    // not kInvalidParameter.
    if (!pr || !t || t->kind == NodeType::Kind::Builtin) return MStatus::kFailure;
    if (s.fault("MFnPlugin::deregisterNode", t->name)) return MStatus::kFailure;
    // Nodes keep a raw pointer to their type, which typeId() and typeName() follow, so erasing a
    // type still in use would leave them dangling.
    for (auto& n : s.nodes)
        if (n->nodeType == t) return MStatus::kFailure; // live nodes of the type
    // Must come before the erase below, which destroys the object that t->name is read from.
    std::erase(pr->types, t->name);
    std::erase_if(s.types, [&](const std::unique_ptr<NodeType>& x) { return x.get() == t; });
    return MStatus::kSuccess;
}

MStatus MFnPlugin::deregisterCommand(const MString& name) {
    Scene& s = scene();
    PluginRec* pr = pluginOf(fObject);
    if (!pr) return MStatus::kInvalidParameter;
    if (s.fault("MFnPlugin::deregisterCommand", name.str())) return MStatus::kFailure;
    auto it =
        std::find_if(s.commands.begin(), s.commands.end(), [&](const CommandRec& c) { return c.name == name.str(); });
    if (it == s.commands.end()) return MStatus::kFailure;
    s.commands.erase(it);
    std::erase(pr->commands, name.str());
    return MStatus::kSuccess;
}

MObject MFnPlugin::findPlugin(const MString& name) {
    Scene& s = scene();
    // Loaded plug-ins are searched before the fake ones, so a real record wins when both carry the
    // name.
    for (auto& p : s.plugins)
        if (p->fileName == name.str() || p->name == name.str() || p->path == name.str()) return MObject(p);
    for (auto& f : s.fakePlugins)
        if (f == name.str()) {
            // The record is built anew on each lookup and not added to s.plugins, so a change made
            // through one handle does not show up in the next lookup.
            auto pr = std::make_shared<PluginRec>();
            pr->name = pr->fileName = f;
            pr->fake = true;
            return MObject(pr);
        }
    return MObject();
}

// ---- MPxNode ----

MStatus MPxNode::compute(const MPlug&, MDataBlock&) { return MStatus::kUnknownParameter; }

// Without a record this and the three getters below return default values instead of failing.
MObject MPxNode::thisMObject() const { return fRecord ? handleOf(fRecord) : MObject(); }
MString MPxNode::name() const { return fRecord ? MString(fRecord->name) : MString(); }
MTypeId MPxNode::typeId() const { return fRecord ? fRecord->nodeType->id : MTypeId(); }
MString MPxNode::typeName() const { return fRecord ? MString(fRecord->nodeType->name) : MString(); }

// Works only while registerType is running an initializer, since initType is otherwise unset.
// Child attributes are refused because they arrive with their top-level parent.
MStatus MPxNode::addAttribute(const MObject& attr) {
    Scene& s = scene();
    NodeType* t = s.initType;
    AttrDef* a = attrOf(attr);
    if (!t || !a || a->parent) return MStatus::kInvalidParameter;
    if (s.fault("MPxNode::addAttribute", a->longName)) return MStatus::kFailure;
    if (t->indexOf(a) >= 0) return MStatus::kFailure;
    // Checks long and short names through the whole tree before anything is changed. If the type
    // already has "offsetX", a compound "offset" with a child "offsetX" is rejected as a whole.
    std::function<bool(AttrDef*)> clash = [&](AttrDef* x) {
        if (t->findAttr(x->longName) || t->findAttr(x->shortName)) return true;
        for (auto& c : x->children)
            if (clash(c.get())) return true;
        return false;
    };
    if (clash(a)) return MStatus::kFailure;
    // Children need the owner as well, because attributeAffects accepts an attribute at any depth
    // by comparing its owner.
    std::function<void(AttrDef*)> own = [&](AttrDef* x) {
        x->owner = t;
        for (auto& c : x->children) own(c.get());
    };
    own(a);
    if (!a->writable) a->computed = true;
    // Shares ownership with the caller's handle, so the definition lives on in the type after that
    // handle is gone.
    t->attrs.push_back(std::static_pointer_cast<AttrDef>(a->shared_from_this()));
    return MStatus::kSuccess;
}

MStatus MPxNode::attributeAffects(const MObject& whenChanges, const MObject& isAffected) {
    Scene& s = scene();
    NodeType* t = s.initType;
    AttrDef* from = attrOf(whenChanges);
    AttrDef* to = attrOf(isAffected);
    if (!t || !from || !to) return MStatus::kInvalidParameter;
    if (s.fault("MPxNode::attributeAffects", from->longName + ">" + to->longName)) return MStatus::kFailure;
    // Both attributes must already have been added to this type, so addAttribute calls come before
    // attributeAffects in an initializer.
    if (from->owner != t || to->owner != t) return MStatus::kInvalidParameter;
    auto& list = t->affects[from->id];
    // Declaring the same pair twice succeeds and keeps a single entry.
    if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
    // The flag goes on the outermost parent: if "outX" inside "out" is affected, "out" is marked.
    const_cast<AttrDef*>(to->top())->computed = true;
    return MStatus::kSuccess;
}

MMatrix MPxSurfaceShape::getWorldMatrix(MDataBlock&, int instance) {
    NodeRec* n = nodeRecord();
    // Only instance 0 is supported; another index, or a shape without a record, gets the identity
    // matrix.
    if (!n || instance != 0) return MMatrix();
    return worldMatrix(n);
}

// ---- MPxCommand ----

void MPxCommand::clearResult() {
    scene().commandResult.clear();
    scene().resultIsList = false;
}
void MPxCommand::setResult(const MString& v) {
    // Clearing first makes each setResult replace what was there, including values appended
    // earlier.
    clearResult();
    scene().commandResult.push_back(v.str());
}
void MPxCommand::setResult(int v) {
    clearResult();
    scene().commandResult.push_back(std::to_string(v));
}
void MPxCommand::setResult(double v) {
    clearResult();
    scene().commandResult.push_back(MString().operator+(v).str());
}
void MPxCommand::setResult(bool v) {
    clearResult();
    scene().commandResult.push_back(v ? "1" : "0");
}
void MPxCommand::setResult(const MStringArray& v) {
    clearResult();
    for (unsigned int i = 0; i < v.length(); ++i) scene().commandResult.push_back(v[i].str());
    // Set after clearResult, which resets it. Even an empty or one-element array counts as a list.
    scene().resultIsList = true;
}
// Keeps earlier values: setResult(5) followed by appendToResult(7) leaves "5" and "7" as a list. A
// single append to an empty result is a list too.
void MPxCommand::appendToResult(const MString& v) {
    scene().commandResult.push_back(v.str());
    scene().resultIsList = true;
}
void MPxCommand::appendToResult(int v) { appendToResult(MString(std::to_string(v))); }
// Formats through MString as setResult(double) does, so both give the same text for the same
// number.
void MPxCommand::appendToResult(double v) { appendToResult(MString().operator+(v)); }
void MPxCommand::displayInfo(const MString& t) { MGlobal::displayInfo(t); }
void MPxCommand::displayWarning(const MString& t) { MGlobal::displayWarning(t); }
void MPxCommand::displayError(const MString& t) { MGlobal::displayError(t); }
