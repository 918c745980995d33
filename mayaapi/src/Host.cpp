// The C++ test interface over the process-wide scene.
#include "apiInternal.h"

#include <dlfcn.h>

#include <fstream>
#include <sstream>

namespace mayaapi {

// Gives tests a thin view of the one process-wide scene: the Host methods here keep no state of
// their own and read or change scene() directly. Scripts go to the interpreter, while the plug
// methods first turn the text into an MPlug with parsePlug and return an error status, -1, null or
// an empty object when that fails. Evaluating a plug and merely reaching its storage are separate
// paths.
std::string Result::text() const {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i) s += (i ? " " : "") + values[i];
    return s;
}

Host::Host(bool fresh) {
    Scene& s = scene();
    // With fresh false the new Host simply joins the scene as earlier code left it, messages and
    // fault points included.
    if (!fresh) return;
    resetScene(true);
    s.messages.clear();
    s.faults.clear();
    s.fakePlugins.clear();
    s.progress = ProgressSim();
    s.state = MGlobal::kInteractive;
    s.uiUnit = MTime::kFilm;
    s.fileRules = {{"scene", "scenes"}, {"images", "images"}};
    s.workspace = ".";
}

Result Host::run(const std::string& script) {
    Result r;
    r.status = runScript(script, &r.values);
    return r;
}

Result Host::runFile(const std::string& path) {
    std::string why;
    // No result list is passed, so the returned Result has empty values even when the script
    // succeeds.
    const bool ran = runScriptFile(path, nullptr, why, /*acceptPipe=*/true);
    if (!why.empty()) scene().log("error", "script " + why);
    return Result{ran ? MStatus::kSuccess : MStatus::kFailure, {}};
}

const std::vector<Message>& Host::messages() const { return scene().messages; }

std::vector<std::string> Host::messageTexts(const std::string& kind) const {
    std::vector<std::string> out;
    for (auto& m : scene().messages)
        if (m.kind == kind) out.push_back(m.text);
    return out;
}

void Host::clearMessages() { scene().messages.clear(); }
void Host::setEcho(bool on) { scene().echo = on; }
void Host::setLiveProgress(bool on) { scene().liveProgress = on; }
int Host::errorCount() const { return scene().errorsShown + scene().perrorsShown; }

MStatus Host::pull(const std::string& plug) {
    MStatus s;
    MPlug p = parsePlug(plug, &s);
    if (!s) return s;
    MStatus st;
    // The qualified name selects the namespace function; the unqualified one would find this
    // member instead.
    PlugValue* pv = mayaapi::pull(p, &st);
    return pv ? st : MStatus(MStatus::kInvalidParameter);
}

int Host::lastComputeStatus(const std::string& plug) const {
    MStatus s;
    MPlug p = parsePlug(plug, &s);
    if (!s) return -1;
    auto it = scene().lastStatus.find(keyOf(p));
    // Looks up the recorded status without evaluating the plug, so call pull() first when a new
    // result is needed.
    return it == scene().lastStatus.end() ? -1 : it->second;
}

const MeshData* Host::mesh(const std::string& plug) {
    MStatus s;
    MPlug p = parsePlug(plug, &s);
    if (!s) return nullptr;
    PlugValue* pv = mayaapi::pull(p);
    // A plug holding another kind of data, or none, fails the cast and gives null.
    return pv ? dynamic_cast<const MeshData*>(pv->v.data.get()) : nullptr;
}

MObject Host::meshObject(const std::string& plug) {
    const MeshData* m = mesh(plug);
    return m ? MObject(m->clone()) : MObject();
}

const std::vector<std::string>& Host::progressLog() const { return scene().progress.log; }

void Host::failAt(const std::string& point, const std::string& arg, int count) {
    // The key is the point alone or point, blank, argument: failAt("MDataBlock::inputValue",
    // "size") stores "MDataBlock::inputValue size". A second call with the same key replaces the
    // count.
    scene().faults[arg.empty() ? point : point + " " + arg] = count;
}
void Host::clearFaults() { scene().faults.clear(); }

MDataHandle Host::handle(const std::string& plug) {
    MStatus s;
    MPlug p = parsePlug(plug, &s);
    if (!s) return MDataHandle();
    NodeRec* n = nodeOf(p.nodeHandle());
    PlugValue* pv = storage(n, p, true);
    return pv ? MDataHandle(pv, attrOf(p.attribute()), n) : MDataHandle();
}

void Host::unloadAllPlugins() {
    Scene& s = scene();
    // Both loops walk copies of the lists. The copied shared pointers also keep a node record
    // alive while deleteNode works on it.
    for (auto& pr : std::vector<std::shared_ptr<PluginRec>>(s.plugins)) {
        for (auto& n : std::vector<std::shared_ptr<NodeRec>>(s.nodes))
            if (n->alive && n->nodeType->plugin == pr->path) deleteNode(n.get());
        // Types go only after their nodes, because the loop above reads each node's nodeType. The
        // library is closed last, once the types and commands that may refer to its code are gone.
        std::erase_if(s.types, [&](const std::unique_ptr<NodeType>& t) { return t->plugin == pr->path; });
        std::erase_if(s.commands, [&](const CommandRec& c) { return c.plugin == pr->path; });
        if (pr->library) ::dlclose(pr->library);
        pr->library = nullptr;
    }
    s.plugins.clear();
}

std::vector<std::string> Host::registeredTypes() const {
    std::vector<std::string> out;
    for (auto& t : scene().types)
        if (t->kind != NodeType::Kind::Builtin) out.push_back(t->name);
    return out;
}
std::vector<std::string> Host::registeredCommands() const {
    std::vector<std::string> out;
    for (auto& c : scene().commands) out.push_back(c.name);
    return out;
}

} // namespace mayaapi
