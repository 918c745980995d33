// The host's script language: a subset of the application's command syntax.
//
// One command per line or ";"-separated, "//" comments, double-quoted strings with \" \\ \n
// escapes, flags "-name". No variables, loops or procedures: hostPlay covers frame loops.
// Commands: the built-in ones in builtinCommands() (one function each, below), and every command
// a plug-in registered, which is looked up first.
// Errors: as in the application, a command that fails or shows an error stops the script;
// "catch <command>" / "catchQuiet <command>" (also "catch(`command`)" and "catch (command)")
// run a command whose failure the script expects (result 1 when it failed, 0 when not;
// catchQuiet keeps its error messages off the screen); a caught failure does not fail the run.
// A syntax error anywhere in a script runs none of it.
// Threads: main thread only; commands may run from inside a compute (executeCommand).
#include "scriptHost.h"

#include "objIo.h"
#include "regularFile.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MSelectionList.h>
#include <maya/MPxCommand.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace mayaapi {

namespace script {
// ---- value formatting ----

static void formatValue(const AttrDef* a, const PlugValue& pv, bool array, std::vector<std::string>& out) {
    // The array flag tells the whole array from one of its elements, since both share the same
    // definition. It is false for the elements, or this would recurse without end. Elements are
    // listed in index order and their indices are not shown, so gaps in a sparse array do not
    // appear in the output.
    if (a->array && array) {
        for (auto& [i, e] : pv.elements) formatValue(a, *e, false, out);
        return;
    }
    // A compound becomes one flat list of its children's values, in definition order. A child that
    // is itself an array is expanded as one.
    if (!a->children.empty()) {
        for (size_t i = 0; i < a->children.size() && i < pv.children.size(); ++i)
            formatValue(a->children[i].get(), *pv.children[i], a->children[i]->array, out);
        return;
    }
    switch (a->kind) {
    case AttrKind::Numeric:
        if (a->numType == MFnNumericData::kDouble || a->numType == MFnNumericData::kFloat)
            out.push_back(fmt(pv.v.n));
        else
            out.push_back(std::to_string(static_cast<long long>(pv.v.n)));
        return;
    case AttrKind::Enum:
        out.push_back(std::to_string(static_cast<int>(pv.v.n)));
        return;
    case AttrKind::Unit:
        // Time is stored in seconds and shown in the UI unit: with film, at 24 frames per second,
        // a stored 2.0 prints as 48.
        out.push_back(fmt(pv.v.n / MTime::secondsPerUnit(scene().uiUnit)));
        return;
    case AttrKind::Matrix:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) out.push_back(fmt(pv.v.m(static_cast<unsigned>(r), static_cast<unsigned>(c))));
        return;
    case AttrKind::Message:
        return;
    default:
        break;
    }
    const DataObj* d = pv.v.data.get();
    // A plug without data still gives one item, an empty string, so each typed plug named in a
    // command yields something in its result.
    if (!d) {
        out.push_back("");
        return;
    }
    if (auto* s = dynamic_cast<const StringData*>(d))
        out.push_back(s->text);
    else if (auto* ia = dynamic_cast<const IntArrayData*>(d))
        for (int v : ia->values) out.push_back(std::to_string(v));
    else if (auto* da = dynamic_cast<const DoubleArrayData*>(d))
        for (double v : da->values) out.push_back(fmt(v));
    else if (auto* va = dynamic_cast<const VectorArrayData*>(d))
        for (auto& v : va->values) {
            out.push_back(fmt(v.x));
            out.push_back(fmt(v.y));
            out.push_back(fmt(v.z));
        }
    else if (auto* md = dynamic_cast<const MatrixData*>(d)) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out.push_back(fmt(md->matrix(static_cast<unsigned>(r), static_cast<unsigned>(c))));
    } else if (auto* m = dynamic_cast<const MeshData*>(d))
        out.push_back("mesh v=" + std::to_string(m->points.size()) + " f=" + std::to_string(m->numFaces()) +
                      " fv=" + std::to_string(m->fvVerts.size()) + " uvSets=" + std::to_string(m->uvSets.size()) +
                      " groups=" + std::to_string(m->groups.size()));
    else
        out.push_back("");
}

// ---- time and display ----

static void setTime(double t, bool update) {
    // Takes the time in the UI unit and stores it in seconds on time1, then marks what depends on
    // it as changed. With update false nothing is evaluated here; dependents are computed when
    // something next pulls them.
    Scene& s = scene();
    NodeRec* time = s.findNode("time1");
    if (!time) fail("no time1 node");
    MPlug p = plugFor(time, time->nodeType->findAttr("outTime"));
    PlugValue* pv = storage(time, p, true);
    pv->v.n = t * MTime::secondsPerUnit(s.uiUnit);
    valueChanged(p);
    if (!update) return;
    // The viewport pulls every visible mesh whose input is connected.
    for (auto& n : std::vector<std::shared_ptr<NodeRec>>(s.nodes)) {
        // The loop walks a copy of the node list that shares ownership, because a pull can run
        // plug-in code that adds or deletes nodes. The alive test skips those deleted since the
        // copy was made.
        if (!n->alive || n->nodeType->apiType != MFn::kMesh) continue;
        MPlug in = plugFor(n.get(), n->nodeType->findAttr("inMesh"));
        // Looked up without creating storage. When there is no stored value the shape counts as
        // visible.
        PlugValue* vis = storage(n.get(), plugFor(n.get(), n->nodeType->findAttr("visibility")), false);
        if (!isConnectedDst(keyOf(in)) || (vis && vis->v.n == 0.0)) continue;
        pull(plugFor(n.get(), n->nodeType->findAttr("outMesh")));
    }
}

static void writeArray(const std::string& plugText, const std::string& path) {
    PlugValue* pv = pull(needPlug(plugText));
    const DataObj* d = pv ? pv->v.data.get() : nullptr;
    std::ofstream out(path);
    if (!out) fail("cannot write '" + path + "'");
    // Large enough for three numbers: %.17g takes at most 24 characters, so the longest line is 72
    // plus two spaces, a newline and the terminator, 76 in all. Seventeen significant digits let a
    // double be read back unchanged.
    char b[96];
    if (auto* ia = dynamic_cast<const IntArrayData*>(d))
        for (int v : ia->values) out << v << "\n";
    else if (auto* da = dynamic_cast<const DoubleArrayData*>(d))
        for (double v : da->values) {
            std::snprintf(b, sizeof b, "%.17g\n", v);
            out << b;
        }
    else if (auto* va = dynamic_cast<const VectorArrayData*>(d))
        for (auto& v : va->values) {
            std::snprintf(b, sizeof b, "%.17g %.17g %.17g\n", v.x, v.y, v.z);
            out << b;
        }
    else
        fail("'" + plugText + "' holds no int, double or vector array");
    if (!out) fail("write failed for '" + path + "'");
}

// "node.vtx[i]", "node.e[a:b]", "node.f[i]" on a mesh shape or its transform.
std::pair<MObject, MObject> parseComponent(const std::string& text) {
    // Splits the text by position. For rock.f[0:5] the dot is at 4, the bracket at 6 and the
    // closing one at 10, which gives the kind "f" and the range "0:5". Without a dot the next
    // search starts past the end and finds nothing, so the test below refuses it, as it does any
    // text after the closing bracket.
    const size_t dot = text.find('.');
    const size_t open = text.find('[', dot);
    const size_t close = text.find(']', open == std::string::npos ? dot : open);
    if (open == std::string::npos || close != text.size() - 1) fail("No object matches name: " + text);
    NodeRec* n = needNode(text.substr(0, dot));
    // A transform stands for its first mesh child, so rock.vtx[3] and rockShape.vtx[3] reach the
    // same shape. A transform without one falls through to the failure below.
    if (n->nodeType->apiType == MFn::kTransform)
        for (NodeRec* c : n->children)
            if (c->nodeType->apiType == MFn::kMesh) {
                n = c;
                break;
            }
    if (n->nodeType->apiType != MFn::kMesh) fail("'" + text + "' is not a mesh component");
    const std::string kind = text.substr(dot + 1, open - dot - 1);
    const MFn::Type type = kind == "vtx" ? MFn::kMeshVertComponent
                           : kind == "e" ? MFn::kMeshEdgeComponent
                           : kind == "f" ? MFn::kMeshPolygonComponent
                                         : MFn::kInvalid;
    if (type == MFn::kInvalid) fail("unknown component kind '" + kind + "' in " + text);
    const std::string range = text.substr(open + 1, close - open - 1);
    const size_t colon = range.find(':');
    // Without a colon the substring is the whole range, and last takes the same value as first.
    const int first = integer(range.substr(0, colon));
    const int last = colon == std::string::npos ? first : integer(range.substr(colon + 1));
    PlugValue* pv = pull(plugFor(n, n->nodeType->findAttr("outMesh")));
    auto* m = pv ? dynamic_cast<MeshData*>(pv->v.data.get()) : nullptr;
    // The limit comes from the evaluated mesh, so the indices are checked against the geometry as
    // it is now. A shape that holds no mesh counts as 0 and refuses any index.
    const int count = !m                                ? 0
                      : type == MFn::kMeshVertComponent ? static_cast<int>(m->points.size())
                      : type == MFn::kMeshEdgeComponent ? static_cast<int>(m->edges().size())
                                                        : m->numFaces();
    // Both ends are inclusive, and a reversed range such as [5:2] is refused here as well.
    if (first < 0 || last < first || last >= count) fail("component index out of range in " + text);
    auto comp = std::make_shared<ComponentObj>(type);
    for (int i = first; i <= last; ++i) comp->elements.push_back(i);
    return {handleOf(n), MObject(comp)};
}

// ---- scene files ----
// A saved scene is a script of this language: the nodes in creation order, the storable input
// values that are not connected (array elements always, single values when not default), the
// connections and the time. Mesh values go to OBJ files beside it ("<file>.<node>.<attr>.obj");
// OBJ keeps points, faces with holes, map1, normals and groups, not blind data or other UV sets.

static std::string quoted(const std::string& text) {
    // Adds the escapes that the script parser reads back. A raw newline would end the command in
    // the middle of its string, so it is written as a backslash and n.
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        if (c == '\n') {
            q += "\\n";
            continue;
        }
        q += c;
    }
    return q + "\"";
}

static std::string exact(double v) {
    char b[40];
    // Seventeen significant digits bring a double back unchanged when the scene is read.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Collects the scene's text in memory. The scene file itself is opened once the text is complete,
// so a failure on the way, such as a mesh file that cannot be written, leaves an earlier scene
// file as it was.
struct SceneWriter {
    std::string path;
    std::ostringstream out;
    int meshFiles = 0;

    bool savedGeometry(NodeRec* n, const AttrDef* top) {
        // A mesh shape without input history keeps its geometry in outMesh.
        if (n->nodeType->apiType != MFn::kMesh || top->longName != "outMesh") return false;
        // With a connected inMesh the geometry is computed again after loading, so it need not be
        // saved.
        return !isConnectedDst(keyOf(plugFor(n, n->nodeType->findAttr("inMesh"))));
    }

    // Writes one setAttr line for a plug that is neither an array nor a compound. A connected plug
    // is left out, since its connectAttr line restores the value. inArray is true inside array
    // elements, where default values are written too: without a line of its own the element would
    // be gone after loading.
    void leaf(const MPlug& p, const AttrDef* a, const PlugValue& pv, bool inArray) {
        if (isConnectedDst(keyOf(p))) return;
        const std::string name = quoted(plugName(p));
        switch (a->kind) {
        case AttrKind::Numeric:
        case AttrKind::Enum:
        case AttrKind::Unit: {
            if (!inArray && pv.v.n == a->defVal.n) return;
            // Converted from seconds to the UI unit, the same one that saveScene puts in the
            // currentUnit line ahead of the values.
            const double v = a->kind == AttrKind::Unit ? pv.v.n / MTime::secondsPerUnit(scene().uiUnit) : pv.v.n;
            out << "setAttr " << name << " " << exact(v) << "\n";
            return;
        }
        case AttrKind::Matrix: {
            if (!inArray && pv.v.m == a->defVal.m) return;
            out << "setAttr " << name << " -type matrix";
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out << " " << exact(pv.v.m(static_cast<unsigned>(r), static_cast<unsigned>(c)));
            out << "\n";
            return;
        }
        case AttrKind::Message:
            return;
        default:
            break;
        }
        const DataObj* d = pv.v.data.get();
        if (!d) return;
        if (auto* str = dynamic_cast<const StringData*>(d))
            out << "setAttr " << name << " -type string " << quoted(str->text) << "\n";
        else if (auto* ia = dynamic_cast<const IntArrayData*>(d)) {
            // The count comes before the values: an array of 4, 5, 6 is written as 3 4 5 6. The
            // double and vector arrays follow the same form, and a vector counts as one although
            // it takes three numbers.
            out << "setAttr " << name << " -type Int32Array " << ia->values.size();
            for (int v : ia->values) out << " " << v;
            out << "\n";
        } else if (auto* da = dynamic_cast<const DoubleArrayData*>(d)) {
            out << "setAttr " << name << " -type doubleArray " << da->values.size();
            for (double v : da->values) out << " " << exact(v);
            out << "\n";
        } else if (auto* va = dynamic_cast<const VectorArrayData*>(d)) {
            out << "setAttr " << name << " -type vectorArray " << va->values.size();
            for (auto& v : va->values) out << " " << exact(v.x) << " " << exact(v.y) << " " << exact(v.z);
            out << "\n";
        } else if (auto* md = dynamic_cast<const MatrixData*>(d)) {
            out << "setAttr " << name << " -type matrix";
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out << " " << exact(md->matrix(static_cast<unsigned>(r), static_cast<unsigned>(c)));
            out << "\n";
        } else if (auto* mesh = dynamic_cast<const MeshData*>(d)) {
            // Mesh files are numbered in the order they are written, so a scene saved as a.txt
            // gets a.txt.1.obj, a.txt.2.obj and so on. Saving again under the same name reuses
            // these names.
            const std::string file = path + "." + std::to_string(++meshFiles) + ".obj";
            std::string err;
            if (!writeObj(file, *mesh, err)) fail("file -save: " + err);
            // Absolute, so that reading the scene back does not depend on the workspace.
            out << "hostImportObj -attr " << name << " " << quoted(std::filesystem::absolute(file).string()) << "\n";
        }
    }

    // Walks a value down to its leaves, with the plug and its definition kept in step. arrayLevel
    // means that p is the whole array and not one element; it is false for the elements, which
    // have the same definition. inArray is passed on to the children, so a compound inside an
    // array element is written in full.
    void values(const MPlug& p, const AttrDef* a, const PlugValue& pv, bool arrayLevel, bool inArray) {
        if (a->array && arrayLevel) {
            for (auto& [i, e] : pv.elements)
                values(p.elementByLogicalIndex(static_cast<unsigned>(i)), a, *e, false, true);
            return;
        }
        if (!a->children.empty()) {
            // A connection to the whole compound supplies its children too, so none of them is
            // written.
            if (isConnectedDst(keyOf(p))) return;
            for (size_t i = 0; i < a->children.size() && i < pv.children.size(); ++i)
                values(p.child(static_cast<unsigned>(i)), a->children[i].get(), *pv.children[i], a->children[i]->array,
                       inArray);
            return;
        }
        leaf(p, a, pv, inArray);
    }

    void node(NodeRec* n, std::set<NodeRec*>& done) {
        if (done.count(n)) return;
        // The parent is written first, because the createNode line with -p has to find it when the
        // scene is read. The done set then keeps the parent from being written again when the main
        // loop reaches it.
        if (n->parent) node(n->parent, done);
        done.insert(n);
        out << "createNode " << n->nodeType->name << " -n " << quoted(n->name);
        if (n->parent) out << " -p " << quoted(n->parent->name);
        out << "\n";
    }
};

// Writes in the order that reading needs: the time unit, the nodes, their values, the connections,
// the time. Values and connections name nodes, so each node has to exist by then, and a connection
// may point to a node created later than its other end.
static void saveScene(const std::string& path) {
    Scene& s = scene();
    SceneWriter w;
    w.path = path;
    w.out << "// zelhost scene\n";
    static const std::map<MTime::Unit, const char*> units = {{MTime::kFilm, "film"},       {MTime::kNTSCFrame, "ntsc"},
                                                             {MTime::kPALFrame, "pal"},    {MTime::kSeconds, "sec"},
                                                             {MTime::kMilliseconds, "ms"}, {MTime::kGames, "game"}};
    if (units.count(s.uiUnit)) w.out << "currentUnit -t " << units.at(s.uiUnit) << "\n";
    // The default nodes and the default shading-group memberships are made again by opening.
    std::set<NodeRec*> done;
    NodeRec* time = s.findNode("time1");
    for (const char* name : {"time1", kDefaultShader, kInitialShadingGroup})
        if (NodeRec* n = s.findNode(name)) done.insert(n);
    // Copied now, because done goes on to collect the other nodes. The default nodes get neither a
    // createNode line nor value lines.
    const std::set<NodeRec*> defaults = done;
    for (auto& n : s.nodes) w.node(n.get(), done);
    for (auto& n : s.nodes) {
        if (defaults.count(n.get())) continue;
        for (auto& a : n->nodeType->attrs) {
            const bool geometry = w.savedGeometry(n.get(), a.get());
            // A mesh shape's own outMesh is let through although it may fail these tests, because
            // it is the one place where that geometry is kept.
            if (!geometry && (!a->storable || !a->writable || a->computed)) continue;
            // A node's values lie in the same order as its type's attributes, so the attribute's
            // index finds the value.
            const size_t idx = static_cast<size_t>(n->nodeType->indexOf(a.get()));
            w.values(plugFor(n.get(), a.get()), a.get(), *n->values[idx], a->array, false);
        }
    }
    for (auto& [dst, src] : s.dstToSrc) {
        NodeRec* to = nodeOf(plugOf(dst).nodeHandle());
        // Opening a scene starts with resetScene, which connects the default shader to this group
        // again.
        if (to && to->name == kInitialShadingGroup && defaults.count(to)) continue;
        w.out << "connectAttr " << quoted(plugName(plugOf(src))) << " " << quoted(plugName(plugOf(dst))) << "\n";
    }
    PlugValue* now = storage(time, plugFor(time, time->nodeType->findAttr("outTime")), false);
    // With -update 0, reading the scene sets the time without evaluating the visible meshes.
    if (now) w.out << "currentTime " << exact(now->v.n / MTime::secondsPerUnit(s.uiUnit)) << " -update 0\n";
    std::ofstream file(path);
    if (!file) fail("file -save: cannot write '" + path + "'");
    file << w.out.str();
    if (!file) fail("file -save: write failed for '" + path + "'");
}

// ---- the commands: one function per built-in command ----

// The nodes every scene starts with (its time, default shader and shading group): the time and
// shading commands find them by name, so they can be neither deleted nor renamed.
static bool isDefaultNode(const NodeRec* n) {
    return n->name == "time1" || n->name == kDefaultShader || n->name == kInitialShadingGroup;
}

static Result createNodeCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"n", 1}, {"name", 1}, {"p", 1}, {"parent", 1}, {"ss", 0}, {"skipSelect", 0}});
    if (a.pos.size() != 1) fail("createNode: give one node type");
    // Resolved before the node is created, so a wrong parent name leaves no stray node behind.
    NodeRec* parent = a.has("p", "parent") ? needNode(a.str("p", "parent", "")) : nullptr;
    MStatus st;
    MObject o = createNode(a.pos[0], a.str("n", "name", ""), parent, &st);
    if (o.isNull()) fail("createNode: cannot create a '" + a.pos[0] + "' node");
    // The node's own name is returned, which callers should use instead of the one they asked for.
    r.push_back(nodeOf(o)->name);
    return r;
}

static Result deleteCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    // The scene's default nodes stay; nothing is deleted when one of them is named.
    for (auto& name : a.pos)
        if (isDefaultNode(needNode(name))) fail("Cannot delete the default node '" + needNode(name)->name + "'.");
    // The first loop has looked up each name, so a misspelt one stops the command before the first
    // node is deleted.
    for (auto& n : a.pos) deleteNode(needNode(n));
    return {};
}

static Result renameCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("rename: give the old and the new name");
    NodeRec* n = needNode(a.pos[0]);
    // These characters have a meaning elsewhere in the language: the dot divides node from
    // attribute and the brackets hold an index. A name that contains them could not be addressed
    // again.
    if (a.pos[1].empty() || a.pos[1].find_first_of(".|[] ") != std::string::npos)
        fail("rename: invalid name '" + a.pos[1] + "'");
    // Renaming a node to the name it already has does nothing and is allowed, for the default
    // nodes too.
    if (isDefaultNode(n) && n->name != a.pos[1]) fail("Cannot rename the default node '" + n->name + "'.");
    if (n->name != a.pos[1]) s.rename(n, a.pos[1]);
    r.push_back(n->name);
    return r;
}

// Script and scene files being run, outermost first, by device and inode.
static std::vector<std::pair<dev_t, ino_t>> filesRunning;
// Nested file runs beyond this are refused: each one nests the interpreter on the stack.
constexpr size_t kMaxNestedFiles = 16;

} // namespace script

// There are two kinds of failure. When the file could not be started, why holds the reason; when
// it ran but a statement failed, the result is false and why stays empty. Callers have to look at
// both, as fileCommand does.
bool runScriptFile(const std::string& path, const std::function<void()>& beforeRun, std::string& why, bool acceptPipe) {
    using script::filesRunning;
    why.clear();
    // stat follows symbolic links, so the device and inode below identify the file itself, and a
    // second path to the same file is recognised.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // A folder reads as nothing and a device (/dev/zero) has no end. A pipe ends when its writer
    // closes it: accepted where the caller handed it over itself (a shell's process substitution).
    if (!(S_ISFIFO(st.st_mode) && acceptPipe) && !(why = whyNotRegularFile(path)).empty()) return false;
    for (const auto& [device, inode] : filesRunning)
        if (device == st.st_dev && inode == st.st_ino) {
            why = "'" + path + "' is being run already (a file that opens itself would never end)";
            return false;
        }
    // The list holds the files still running, not the new one: with 16 in it, the 17th is refused.
    if (filesRunning.size() >= script::kMaxNestedFiles) {
        why = "'" + path + "' would nest more than " + std::to_string(script::kMaxNestedFiles) + " files";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        why = "cannot open '" + path + "'";
        return false;
    }
    std::stringstream text;
    // The whole text is read before beforeRun is called. That callback may clear the scene, so it
    // has to wait until the file can no longer be refused.
    text << in.rdbuf();
    if (beforeRun) beforeRun();
    struct Running { // the file counts as being run until the script returns or throws
        // The entry is added on construction and removed on the way out, also when an exception
        // passes. Nested runs end in reverse order, so the last entry is the one to remove.
        Running(dev_t device, ino_t inode) { filesRunning.emplace_back(device, inode); }
        ~Running() { filesRunning.pop_back(); }
    } running(st.st_dev, st.st_ino);
    return static_cast<bool>(runScript(text.str(), nullptr));
}

namespace script {

// The flags act in a fixed order, whatever their order in the command: new, rename, save, open,
// then query. A single command can therefore combine them.
static Result fileCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"new", 0},
                           {"f", 0},
                           {"force", 0},
                           {"rename", 1},
                           {"q", 0},
                           {"query", 0},
                           {"sn", 0},
                           {"sceneName", 0},
                           {"save", 0},
                           {"s", 0},
                           {"open", 0},
                           {"o", 0}});
    if (a.has("new")) resetScene(true);
    if (a.has("rename")) s.currentFile = a.str("rename", "", "");
    if (a.has("save", "s")) {
        const std::string path = a.pos.empty() ? MFileIO::currentFile().str() : a.pos[0];
        saveScene(path);
        s.currentFile = path;
        r.push_back(path);
    }
    if (a.has("open", "o")) {
        if (a.pos.size() != 1) fail("file -open: give a scene file");
        std::string why;
        const bool loaded = runScriptFile(
            a.pos[0],
            [&] {
                // Runs after the file has been read and before its first statement. The file name
                // is set second because resetScene clears it.
                resetScene(true);
                s.currentFile = a.pos[0];
            },
            why);
        if (!why.empty()) fail("file -open: " + why);
        // The scene had been reset by then, so what the file created before its failing statement
        // stays in place, and the earlier scene is gone.
        if (!loaded) fail("file -open: '" + a.pos[0] + "' did not load completely");
        r.push_back(a.pos[0]);
    }
    if (a.has("q", "query")) r.push_back(MFileIO::currentFile().str());
    return r;
}

static Result selectCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"r", 0}, {"replace", 0}, {"add", 0}, {"d", 0}, {"deselect", 0}, {"cl", 0}, {"clear", 0}});
    if (a.has("cl", "clear")) {
        s.selection.clear();
        return r;
    }
    const bool add = a.has("add"), remove = a.has("d", "deselect");
    // Without -add or -deselect the names replace the selection, with or without -replace. The
    // clearing comes first, so a name that matches nothing leaves the old selection lost.
    if (!add && !remove) s.selection.clear();
    for (auto& pat : a.pos) {
        if (pat.find('.') != std::string::npos) {
            // A component list such as rock.vtx[3] or rockShape.f[0:5].
            auto [node, comp] = parseComponent(pat);
            // An equal entry is removed before the new one is added, so selecting something twice
            // keeps it once and moves it to the end.
            std::erase_if(s.selection, [&](const auto& e) { return e.first == node && e.second == comp; });
            if (!remove) s.selection.emplace_back(node, comp);
            continue;
        }
        bool any = false;
        // A pattern may match several nodes. Only whole-node entries, those with a null component,
        // are replaced or removed here; selected components of the same node stay.
        for (auto& n : s.nodes)
            if (globMatch(pat, n->name)) {
                any = true;
                std::erase_if(s.selection,
                              [&](const auto& e) { return e.first.impl() == n.get() && e.second.isNull(); });
                if (!remove) s.selection.emplace_back(MObject(n), MObject());
            }
        if (!any) fail("No object matches name: " + pat);
    }
    return r;
}

static Result lsCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"sl", 0}, {"selection", 0}, {"type", 1}, {"typ", 1}});
    if (a.has("sl", "selection")) {
        MSelectionList sel;
        MGlobal::getActiveSelectionList(sel);
        MStringArray strings;
        sel.getSelectionStrings(strings);
        for (unsigned i = 0; i < strings.length(); ++i) r.push_back(strings[i].str());
    } else {
        const std::string type = a.str("type", "typ", "");
        for (auto& n : s.nodes) {
            // The type has to match exactly; a node of a derived type is not listed.
            if (!type.empty() && n->nodeType->name != type) continue;
            bool match = a.pos.empty();
            // The patterns are joined with "or", so a node that matches two of them is listed
            // once. The result keeps the scene's node order, not the order of the patterns.
            for (auto& pat : a.pos) match = match || globMatch(pat, n->name);
            if (match) r.push_back(n->name);
        }
    }
    return r;
}

static Result workspaceCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"q", 0}, {"query", 0}, {"fileRule", 0}, {"fr", 0}, {"rootDirectory", 0}, {"rd", 0}});
    if (a.has("q", "query")) {
        if (a.has("fileRule", "fr"))
            for (auto& [rule, value] : s.fileRules) {
                // Rules and values alternate in one flat list: rule, value, rule, value.
                r.push_back(rule);
                r.push_back(value);
            }
        else
            r.push_back(s.workspace);
    } else if (a.has("fileRule", "fr")) {
        if (a.pos.size() != 2) fail("workspace -fileRule: give a rule and a value");
        bool found = false;
        // An existing rule gets the new value in place, so a rule occurs once and keeps its
        // position.
        for (auto& [rule, value] : s.fileRules)
            if (rule == a.pos[0]) {
                value = a.pos[1];
                found = true;
            }
        if (!found) s.fileRules.emplace_back(a.pos[0], a.pos[1]);
    } else if (a.pos.size() == 1) {
        // hostImportObj puts this folder in front of relative paths.
        s.workspace = a.pos[0];
    }
    return r;
}

static Result currentTimeCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"update", 1}, {"u", 1}, {"q", 0}, {"query", 0}});
    NodeRec* time = s.findNode("time1");
    if (a.has("q", "query")) {
        PlugValue* pv = storage(time, plugFor(time, time->nodeType->findAttr("outTime")), false);
        r.push_back(fmt(pv->v.n / MTime::secondsPerUnit(s.uiUnit)));
        return r;
    }
    if (a.pos.size() != 1) fail("currentTime: give a time");
    // An explicit -update overrides the scene's displayUpdate setting for this one call.
    setTime(number(a.pos[0]), a.has("update", "u") ? truth(a.str("update", "u", "1")) : s.displayUpdate);
    return r;
}

static Result currentUnitCommand(const Tokens& t) {
    Scene& s = scene();
    Args a = parseArgs(t, {{"t", 1}, {"time", 1}});
    const std::string u = a.str("t", "time", "");
    const std::map<std::string, MTime::Unit> units = {{"film", MTime::kFilm},       {"ntsc", MTime::kNTSCFrame},
                                                      {"pal", MTime::kPALFrame},    {"sec", MTime::kSeconds},
                                                      {"ms", MTime::kMilliseconds}, {"game", MTime::kGames}};
    auto it = units.find(u);
    if (it == units.end()) fail("currentUnit: unknown time unit '" + u + "'");
    // Changes how times are read and shown, not the stored time, which is in seconds. One second
    // reads as 24 in film and as 25 in pal.
    s.uiUnit = it->second;
    return {};
}

static Result connectAttrCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"f", 0}, {"force", 0}, {"na", 0}, {"nextAvailable", 0}});
    if (a.pos.size() != 2) fail("connectAttr: give a source and a destination");
    MPlug src = needPlug(a.pos[0]);
    MPlug dst = needPlug(a.pos[1]);
    if (a.has("na", "nextAvailable")) {
        if (!arrayLevel(dst)) fail("connectAttr -na: '" + a.pos[1] + "' is not an array");
        PlugValue* pv = storage(nodeOf(dst.nodeHandle()), dst, true);
        // The next index is one past the highest in use; gaps are not filled. Elements 0 and 5
        // give 6, and an empty array gives 0. This relies on the elements being sorted by index.
        const int next = pv->elements.empty() ? 0 : pv->elements.rbegin()->first + 1;
        dst = dst.elementByLogicalIndex(static_cast<unsigned>(next));
    }
    MStatus st = connect(src, dst, a.has("f", "force"));
    if (!st) fail("Connection not made: '" + a.pos[0] + "' -> '" + plugName(dst) + "'.");
    r.push_back("Connected " + plugName(src) + " to " + plugName(dst) + ".");
    return r;
}

static Result disconnectAttrCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("disconnectAttr: give a source and a destination");
    MStatus st = disconnect(needPlug(a.pos[0]), needPlug(a.pos[1]));
    if (!st) fail("There is no connection from '" + a.pos[0] + "' to '" + a.pos[1] + "' to disconnect.");
    return {};
}

static Result getAttrCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"size", 0}, {"s", 0}});
    if (a.pos.size() != 1) fail("getAttr: give one attribute");
    MPlug p = needPlug(a.pos[0]);
    if (a.has("size", "s")) {
        // Counts the elements that exist, without evaluating the plug: an array with elements 0
        // and 5 gives 2, and a plug that is not an array gives 0.
        PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, false);
        r.push_back(std::to_string(pv && arrayLevel(p) ? pv->elements.size() : 0));
        return r;
    }
    PlugValue* pv = pull(p);
    if (!pv) fail("getAttr: cannot read '" + a.pos[0] + "'");
    formatValue(attrOfPlug(p), *pv, arrayLevel(p), r);
    return r;
}

static Result isDirtyCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1) fail("isDirty: give one attribute");
    MPlug p = needPlug(a.pos[0]);
    // Reads the stored state without creating or evaluating it, since a pull would clear the very
    // flag being asked about. A plug without storage counts as clean.
    PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, false);
    // A parent counts as dirty when anything below it is, so the search goes down through elements
    // and children. It is a std::function because the lambda calls itself.
    std::function<bool(const PlugValue&)> dirty = [&](const PlugValue& v) {
        if (v.dirty) return true;
        for (auto& [i, e] : v.elements)
            if (dirty(*e)) return true;
        for (auto& c : v.children)
            if (dirty(*c)) return true;
        return false;
    };
    r.push_back(pv && dirty(*pv) ? "1" : "0");
    return r;
}

static Result dgdirtyCommand(const Tokens& t) {
    Args a = parseArgs(t, {{"a", 0}, {"allPlugs", 0}});
    for (auto& x : a.pos) {
        if (x.find('.') != std::string::npos) {
            dirtyPlug(needPlug(x));
            continue;
        }
        NodeRec* n = needNode(x);
        // A bare node name marks each of the node's attributes. The loop walks a copy of the list,
        // so it is not upset if the type's own list changes meanwhile.
        for (auto& at : std::vector<std::shared_ptr<AttrDef>>(n->nodeType->attrs)) dirtyPlug(plugFor(n, at.get()));
    }
    return {};
}

static Result dgevalCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    // The values are dropped; the command is there for the evaluation itself.
    for (auto& x : a.pos) pull(needPlug(x));
    return {};
}

static Result attributeQueryCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"n", 1},
                           {"node", 1},
                           {"exists", 0},
                           {"ex", 0},
                           {"storable", 0},
                           {"keyable", 0},
                           {"hidden", 0},
                           {"readable", 0},
                           {"writable", 0},
                           {"multi", 0},
                           {"m", 0},
                           {"indexMatters", 0},
                           {"connectable", 0},
                           {"cached", 0}});
    if (a.pos.size() != 1 || !a.has("n", "node")) fail("attributeQuery: give -n node and an attribute");
    NodeRec* n = needNode(a.str("n", "node", ""));
    const AttrDef* at = n->nodeType->findAttr(a.pos[0]);
    auto b = [&](bool v) { r.push_back(v ? "1" : "0"); };
    // Has to come before the failure below, because a missing attribute is a valid answer here: 0.
    if (a.has("exists", "ex")) {
        b(at != nullptr);
        return r;
    }
    if (!at) fail("attributeQuery: no attribute '" + a.pos[0] + "' on " + n->name);
    // Several flags may be given at once. The answers come in the order of these lines, not in the
    // order of the command.
    if (a.has("storable")) b(at->storable);
    if (a.has("keyable")) b(at->keyable);
    if (a.has("hidden")) b(at->hidden);
    if (a.has("readable")) b(at->readable);
    if (a.has("writable")) b(at->writable);
    if (a.has("multi", "m")) b(at->array);
    if (a.has("indexMatters")) b(at->indexMatters);
    if (a.has("connectable")) b(at->connectable);
    if (a.has("cached")) b(at->cached);
    return r;
}

static Result listConnectionsCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"s", 1}, {"source", 1}, {"d", 1}, {"destination", 1}, {"p", 1}, {"plugs", 1}});
    if (a.pos.size() != 1) fail("listConnections: give a node or an attribute");
    const bool asSrc = truth(a.str("s", "source", "1")), asDst = truth(a.str("d", "destination", "1"));
    std::vector<std::pair<PlugKey, PlugKey>> all;
    // The scene stores each connection under its destination; the pairs are turned round here to
    // read source first.
    for (auto& [dst, src] : s.dstToSrc) all.emplace_back(src, dst);
    PlugKey k;
    if (a.pos[0].find('.') != std::string::npos)
        k = keyOf(needPlug(a.pos[0]));
    else
        k.node = needNode(a.pos[0])->serial;
    // A key with just the node set is a prefix of each plug on that node, so a bare name lists all
    // its connections, and a parent plug includes those of its children. Incoming connections
    // report the source and outgoing ones the destination. A node connected to itself appears
    // under both.
    for (auto& [src, dst] : all) {
        if (asSrc && k.isPrefixOf(dst)) r.push_back(plugName(plugOf(src)));
        if (asDst && k.isPrefixOf(src)) r.push_back(plugName(plugOf(dst)));
    }
    return r;
}

static Result hostWriteArrayCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("hostWriteArray: give an array plug and a file");
    writeArray(a.pos[0], a.pos[1]);
    return {};
}

static Result hostPlayCommand(const Tokens& t) {
    Scene& s = scene();
    std::vector<std::string> pulls, prints;
    double from = 1, to = 1, step = 1;
    // The flags are read by hand: -pull and -print may be repeated, and their order is kept.
    // next() moves the loop index past the value it takes.
    for (size_t i = 1; i < t.size(); ++i) {
        const std::string& f = t[i].text;
        auto next = [&]() {
            if (i + 1 >= t.size()) fail("hostPlay: " + f + " needs a value");
            return t[++i].text;
        };
        if (f == "-from")
            from = number(next());
        else if (f == "-to")
            to = number(next());
        else if (f == "-step")
            step = number(next());
        else if (f == "-pull")
            pulls.push_back(next());
        else if (f == "-print")
            prints.push_back(next());
        else
            fail("hostPlay: unexpected '" + f + "'");
    }
    // Negated so that a NaN step is refused along with zero and negative ones.
    if (!(step > 0)) fail("hostPlay: -step must be positive");
    // The small term makes up for rounding: from 0 to 0.3 in steps of 0.1 the division gives
    // 2.9999999999999996, which would lose the last frame; with it the floor is 3 and four frames
    // play. When the end lies more than a step before the start, the count is zero or less and
    // nothing plays.
    const double span = std::floor((to - from) / step + 1e-9) + 1.0;
    // Tested while still a double, since converting a value too large for a long is undefined.
    if (span > 1e6) fail("hostPlay: more than a million frames");
    const long frames = static_cast<long>(span);
    for (long k = 0; k < frames; ++k) {
        // Computed from the frame number and not by adding step repeatedly, which would let
        // rounding errors build up.
        const double frame = from + static_cast<double>(k) * step;
        // As in the application's playback, a frame whose evaluation showed an error ends the
        // play there: the frames after it would only build on a failed one.
        const int errorsBefore = s.errorsShown;
        const auto stopOnError = [&]() {
            if (s.errorsShown != errorsBefore)
                fail("hostPlay: stopped at frame " + fmt(frame) + ": its evaluation failed (see the error above)");
        };
        // The display is updated on each frame even when the scene's displayUpdate setting is off.
        // Evaluation runs in stages, the visible meshes, the pulls, then the prints, with an error
        // check after each.
        setTime(frame, true);
        stopOnError();
        for (auto& p : pulls) pull(needPlug(p));
        stopOnError();
        if (prints.empty()) continue;
        // One line per frame: "frame <time>: <plug> <values>, <plug> <values>".
        std::string line = "frame " + fmt(frame) + ":";
        for (size_t i = 0; i < prints.size(); ++i) {
            MPlug p = needPlug(prints[i]);
            PlugValue* pv = pull(p);
            if (!pv) fail("hostPlay: cannot read '" + prints[i] + "'");
            std::vector<std::string> values;
            formatValue(attrOfPlug(p), *pv, arrayLevel(p), values);
            line += (i ? ", " : " ") + prints[i];
            for (auto& v : values) line += " " + v;
        }
        // Comes before the log call, so a frame whose printed plugs showed an error gets no line
        // of output.
        stopOnError();
        s.log("print", line);
    }
    return {};
}

static Result hostComputeCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1) fail("hostCompute: give one plug");
    MPlug p = needPlug(a.pos[0]);
    // The status code is returned as a number and a failed compute does not fail the command by
    // itself, so a script can check for an expected failure; 0 is success. An error shown during
    // the compute still stops the script, as for any command.
    MStatus st = computePlug(nodeOf(p.nodeHandle()), p);
    r.push_back(std::to_string(static_cast<int>(st.statusCode())));
    return r;
}

static Result hostMayaStateCommand(const Tokens& t) {
    Scene& s = scene();
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1 || (a.pos[0] != "batch" && a.pos[0] != "interactive"))
        fail("hostMayaState: batch or interactive");
    s.state = a.pos[0] == "batch" ? MGlobal::kBatch : MGlobal::kInteractive;
    return {};
}

static Result hostFakePluginCommand(const Tokens& t) {
    Scene& s = scene();
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1) fail("hostFakePlugin: give a plug-in name");
    // The names last until a resetScene that does not keep plug-ins; file -new and file -open keep
    // them.
    s.fakePlugins.push_back(a.pos[0]);
    return {};
}

static Result hostProgressCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"cancelAfter", 1}, {"failReserve", 0}, {"reset", 0}, {"dump", 0}});
    // Handled first, so that -reset together with -cancelAfter or -failReserve starts afresh and
    // then applies the new setting. Of the faults, only the reserve one is dropped.
    if (a.has("reset")) {
        s.progress = ProgressSim();
        s.faults.erase("MProgressWindow::reserve");
    }
    if (a.has("cancelAfter")) s.progress.cancelAfter = integer(a.str("cancelAfter", "", "0"));
    // The same entry that "hostFault MProgressWindow::reserve" makes without a count.
    if (a.has("failReserve")) s.faults["MProgressWindow::reserve"] = -1;
    if (a.has("dump")) r = s.progress.log;
    return r;
}

static Result hostFaultCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"count", 1}, {"clear", 0}});
    if (a.has("clear")) {
        s.faults.clear();
        return r;
    }
    if (a.pos.empty() || a.pos.size() > 2) fail("hostFault: give a fault point and optionally its argument");
    // The argument becomes part of the key after a single space, so one fault point can be set
    // separately for different arguments. Setting the same key again replaces its count.
    const std::string key = a.pos.size() == 2 ? a.pos[0] + " " + a.pos[1] : a.pos[0];
    s.faults[key] = a.has("count") ? integer(a.str("count", "", "1")) : -1;
    return r;
}

static Result hostMessagesCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"clear", 0}, {"dump", 0}});
    // Dump comes before clear, so one command can return the messages and then empty the list.
    // Command results are left out.
    if (a.has("dump")) {
        for (auto& m : s.messages)
            if (m.kind != "result") r.push_back(m.kind + ": " + m.text);
    }
    if (a.has("clear")) s.messages.clear();
    return r;
}

// ---- the command table ----

// A built-in command: the function that runs it, and whether its result is a listing (shown
// one item per line, not as one result).
struct Command {
    Result (*run)(const Tokens&);
    bool listing = false;
};

static const std::map<std::string, Command>& builtinCommands() {
    // Built once, on first use. An entry that gives just a function leaves listing false.
    // polyPlane and polyCube share one function, which reads the command word to tell them apart.
    static const std::map<std::string, Command> commands = {
        {"createNode", {createNodeCommand}},
        {"delete", {deleteCommand}},
        {"rename", {renameCommand}},
        {"file", {fileCommand}},
        {"select", {selectCommand}},
        {"ls", {lsCommand}},
        {"workspace", {workspaceCommand}},
        {"currentTime", {currentTimeCommand}},
        {"currentUnit", {currentUnitCommand}},
        {"connectAttr", {connectAttrCommand}},
        {"disconnectAttr", {disconnectAttrCommand}},
        {"setAttr", {setAttrCommand}},
        {"getAttr", {getAttrCommand}},
        {"isDirty", {isDirtyCommand}},
        {"dgdirty", {dgdirtyCommand}},
        {"dgeval", {dgevalCommand}},
        {"attributeQuery", {attributeQueryCommand}},
        {"listConnections", {listConnectionsCommand}},
        {"loadPlugin", {loadPluginCommand}},
        {"unloadPlugin", {unloadPluginCommand}},
        {"polyPlane", {polyPrimitiveCommand}},
        {"polyCube", {polyPrimitiveCommand}},
        {"polyUVSet", {polyUVSetCommand}},
        {"hostImportObj", {hostImportObjCommand}},
        {"hostExportObj", {hostExportObjCommand}},
        {"hostWriteArray", {hostWriteArrayCommand}},
        {"hostPlay", {hostPlayCommand}},
        {"hostCompute", {hostComputeCommand}},
        {"hostMayaState", {hostMayaStateCommand}},
        {"hostFakePlugin", {hostFakePluginCommand}},
        {"hostProgress", {hostProgressCommand, true}},
        {"hostFault", {hostFaultCommand}},
        {"hostMessages", {hostMessagesCommand, true}},
        {"blindDataType", {blindDataTypeCommand}},
        {"polyBlindData", {polyBlindDataCommand}},
        {"polyQueryBlindData", {polyQueryBlindDataCommand}},
    };
    return commands;
}

// What a command gave back, and whether it is a listing.
struct CommandOutcome {
    Result result;
    bool listing = false;
};

// Runs one command: a command a plug-in registered first, then the built-in ones.
static CommandOutcome runCommand(const Tokens& t) {
    Scene& s = scene();
    const std::string& cmd = t[0].text;

    for (auto& c : s.commands)
        if (c.name == cmd) {
            MArgList args;
            // Each argument is passed as a string, flags and numbers included.
            for (size_t i = 1; i < t.size(); ++i) args.addArg(MString(t[i].text));
            // A fresh object is made for each call and deleted here, so a plug-in command keeps no
            // state in its object between calls.
            auto* obj = static_cast<MPxCommand*>(c.creator());
            if (!obj) fail(cmd + ": the command could not be created");
            // Cleared before doIt, so a command that sets no result does not return the one from
            // the command before it.
            MPxCommand::clearResult();
            MStatus st = obj->doIt(args);
            delete obj;
            Result r = s.commandResult;
            if (!st) fail(cmd + ": command failed");
            return {r};
        }

    const auto& commands = builtinCommands();
    // The listing mark travels with the result, because runStatement decides how to show it.
    if (auto it = commands.find(cmd); it != commands.end()) return {it->second.run(t), it->second.listing};

    std::string text = "Cannot find procedure \"" + cmd + "\".";
    if (s.state == MGlobal::kBatch && !s.plugins.empty())
        text += " (In batch mode a plug-in may leave its commands unregistered; run zelhost without --batch.)";
    fail(text);
}

// How many scripts are running inside one another: 1 for the outermost. A script file opened by a
// command, or a command run from inside a compute, is deeper, and its results are not logged.
int depth = 0;

static const char* commandName(const Tokens& t) { return t.empty() ? "" : t[0].text.c_str(); }

// Runs one statement. As in the application, a command fails when it raises an error and also
// when it shows one while running (a node it evaluates showing an error counts too): the
// failure is what stops the script. Returns whether the command succeeded.
static bool runStatement(const Tokens& t, std::vector<std::string>* lastResult, bool showResult) {
    Scene& s = scene();
    const int errorsBefore = s.errorsShown;
    try {
        // A command can run from inside a plug-in command that is still building its own result,
        // so the shared result is put back afterwards and the inner one is handed out through
        // lastResult.
        auto saved = s.commandResult;
        const CommandOutcome outcome = runCommand(t);
        const Result& r = outcome.result;
        s.commandResult = saved;
        if (lastResult) *lastResult = r;
        // The command returned normally, but an error was shown while it ran, perhaps by a node it
        // evaluated. It counts as failed and its result is not displayed.
        if (s.errorsShown != errorsBefore) return false;
        if (outcome.listing) {
            // Listings are printed directly, one item per line and at any nesting depth, while an
            // ordinary result is joined into one logged line at depth 1.
            if (s.echo && showResult)
                for (auto& line : r) std::printf("%s\n", line.c_str());
        } else if (depth == 1 && showResult && !r.empty()) {
            std::string joined;
            for (size_t i = 0; i < r.size(); ++i) joined += (i ? " " : "") + r[i];
            s.log("result", joined);
        }
    } catch (const ScriptError& e) {
        s.log("error", e.text);
    } catch (const std::exception& e) {
        // Whatever else goes wrong in a command stops the script, never the host.
        s.log("error", std::string(commandName(t)) + ": " + e.what());
    }
    // Errors logged by the handlers above are noticed here through the counter, in the same way as
    // those shown during evaluation.
    return s.errorsShown == errorsBefore;
}

} // namespace script

using namespace script;

MStatus runScript(const std::string& script, std::vector<std::string>* lastResult) {
    Scene& s = scene();
    // As in the application, the whole script is read before any of it runs: a syntax error
    // anywhere runs nothing.
    std::vector<Runnable> runnables;
    // Follows the statement being converted. It is still 0 when parseScript itself fails, and then
    // the message goes out without this line prefix.
    int line = 0;
    try {
        for (const Statement& st : parseScript(script)) {
            line = st.line;
            runnables.push_back(toRunnable(st));
        }
    } catch (const ScriptError& e) {
        s.log("error", line > 0 ? "line " + std::to_string(line) + ": " + e.text : e.text);
        return MStatus::kFailure;
    }
    // Raised after parsing, so the early return above has nothing to undo. The loop below is left
    // through break, never return, so that the matching decrement is reached.
    ++depth;
    MStatus status;
    for (const Runnable& st : runnables) {
        // A caught command gives 1 when it failed, 0 when it succeeded; the failure does not
        // stop the script. catchQuiet also keeps the command's error messages off the screen
        // (they are still recorded).
        const bool caught = st.caught, quiet = st.quiet;
        if (caught && st.command.empty()) {
            s.log("error", st.keyword + ": give the command to run");
            status = MStatus::kFailure;
            break;
        }
        const Tokens& command = st.command;
        // A counter and not a flag, because a quiet command can run a script that contains another
        // one.
        if (quiet) ++s.quietErrors;
        const int errorsBefore = s.errorsShown, perrorsBefore = s.perrorsShown;
        std::vector<std::string> ignored;
        // A caught command's own result is thrown away, since the script gets 0 or 1 in its place.
        const bool ok = runStatement(command, caught ? &ignored : lastResult, !caught);
        if (quiet) --s.quietErrors;
        if (caught) {
            // Caught errors are the script's to handle: they do not count against the run.
            s.errorsShown = errorsBefore;
            s.perrorsShown = perrorsBefore;
            if (lastResult) *lastResult = {ok ? "0" : "1"};
            if (depth == 1) s.log("result", ok ? "0" : "1");
            continue;
        }
        if (!ok) {
            // Only the outermost script reports where it stopped, so a failure deep in nested
            // files is not announced once per level.
            if (depth == 1 && s.echo)
                std::fprintf(stderr, "// Error: line %d: the script stops here (%s failed).\n", st.line,
                             commandName(command));
            status = MStatus::kFailure;
            break;
        }
    }
    --depth;
    return status;
}

// Empties the scene and makes the default nodes again. The time unit, workspace and file rules are
// not touched here and carry over. currentFile is cleared, so a caller that opens a file has to
// set it afterwards.
void resetScene(bool keepPlugins) {
    Scene& s = scene();
    // Top-level nodes go first, then whatever is still alive. Both loops walk a copy that shares
    // ownership, because deleting changes the scene's list, and the alive test skips nodes that
    // went along with another one.
    for (auto& n : std::vector<std::shared_ptr<NodeRec>>(s.nodes))
        if (n->alive && !n->parent) deleteNode(n.get());
    for (auto& n : std::vector<std::shared_ptr<NodeRec>>(s.nodes))
        if (n->alive) deleteNode(n.get());
    s.dstToSrc.clear();
    s.srcToDst.clear();
    s.lastStatus.clear();
    s.selection.clear();
    s.currentFile.clear();
    s.blindTemplates.clear();
    if (!keepPlugins) s.fakePlugins.clear();
    // Made after the old nodes are gone, so that their fixed names are free. Commands and
    // saveScene look these nodes up by name.
    createNode("time", "time1", nullptr, nullptr);
    MObject shader = createNode("lambert", kDefaultShader, nullptr, nullptr);
    MObject group = createNode("shadingEngine", kInitialShadingGroup, nullptr, nullptr);
    // saveScene leaves out connections into the initial shading group, so this one has to be made
    // here.
    connect(plugFor(nodeOf(shader), nodeOf(shader)->nodeType->findAttr("outColor")),
            plugFor(nodeOf(group), nodeOf(group)->nodeType->findAttr("surfaceShader")), false);
}

} // namespace mayaapi
