// The host's script language: a subset of the application's command syntax.
//
// One command per line or ";"-separated, "//" comments, double-quoted strings with \" \\ \n
// escapes, flags "-name". No variables, loops or procedures: hostPlay covers frame loops.
// Commands: createNode delete rename file (-new -rename -save -open -q) select ls workspace currentTime currentUnit
// connectAttr disconnectAttr setAttr getAttr isDirty dgdirty dgeval attributeQuery
// listConnections loadPlugin unloadPlugin polyPlane polyCube polyUVSet blindDataType polyBlindData
// polyQueryBlindData hostImportObj hostExportObj
// hostWriteArray hostPlay (-from -to -step -pull -print) hostCompute hostMayaState hostFakePlugin hostProgress hostFault
// hostMessages, and every command a plug-in registered.
// Errors: as in the application, a command that fails or shows an error stops the script;
// "catch <command>" / "catchQuiet <command>" (also "catch(`command`)" and "catch (command)")
// run a command whose failure the script expects (result 1 when it failed, 0 when not;
// catchQuiet keeps its error messages off the screen); a caught failure does not fail the run.
// A syntax error anywhere in a script runs none of it.
// Threads: main thread only; commands may run from inside a compute (executeCommand).
#include "apiInternal.h"
#include "objIo.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MSelectionList.h>
#include <maya/MPxCommand.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mayaapi {

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};
using Tokens = std::vector<Token>;

struct ScriptError {
    std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw ScriptError{text}; }

// One statement and the script line it starts on (1-based), for the message that stops a script.
struct Statement {
    Tokens tokens;
    int line = 1;
};

// Splits a script into statements of tokens.
std::vector<Statement> parseScript(const std::string& src) {
    std::vector<Statement> out;
    Tokens cur;
    std::string tok;
    bool inTok = false;
    int line = 1, startLine = 1;
    auto endTok = [&]() {
        if (inTok) {
            cur.push_back({tok, false});
            tok.clear();
            inTok = false;
        }
    };
    auto endStmt = [&]() {
        endTok();
        if (!cur.empty()) out.push_back({std::move(cur), startLine});
        cur.clear();
    };
    for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '\n') ++line;
        if (c == '"') {
            if (cur.empty() && !inTok) startLine = line;
            endTok();
            std::string s;
            size_t j = i + 1;
            for (; j < src.size() && src[j] != '"'; ++j) {
                if (src[j] == '\\' && j + 1 < src.size()) {
                    const char e = src[++j];
                    if (e == '\n') ++line;
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    if (src[j] == '\n') ++line;
                    s += src[j];
                }
            }
            if (j >= src.size()) fail("unterminated string");
            cur.push_back({s, true});
            i = j;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i + 1 < src.size() && src[i + 1] != '\n') ++i;
            endStmt();
        } else if (c == ';' || c == '\n') {
            endStmt();
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            endTok();
        } else {
            if (!inTok && cur.empty()) startLine = line;
            tok += c;
            inTok = true;
        }
    }
    endStmt();
    return out;
}

bool isFlag(const Token& t) {
    return !t.quoted && t.text.size() > 1 && t.text[0] == '-' && !std::isdigit(static_cast<unsigned char>(t.text[1])) &&
           t.text[1] != '.';
}

std::string fmt(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

double number(const std::string& s) {
    char* e = nullptr;
    const double v = std::strtod(s.c_str(), &e);
    if (s.empty() || !e || *e || !std::isfinite(v)) fail("'" + s + "' is not a number");
    return v;
}

int integer(const std::string& s) {
    const double v = number(s);
    if (v != std::floor(v)) fail("'" + s + "' is not an integer");
    if (v < -2147483648.0 || v > 2147483647.0) fail("'" + s + "' is out of the integer range");
    return static_cast<int>(v);
}

// Command arguments: flags with their values and positional arguments.
struct Args {
    std::vector<std::pair<std::string, std::vector<std::string>>> flags;
    std::vector<std::string> pos;
    bool has(const std::string& a, const std::string& b = std::string()) const {
        for (auto& f : flags)
            if (f.first == a || (!b.empty() && f.first == b)) return true;
        return false;
    }
    const std::vector<std::string>* get(const std::string& a, const std::string& b = std::string()) const {
        for (auto& f : flags)
            if (f.first == a || (!b.empty() && f.first == b)) return &f.second;
        return nullptr;
    }
    std::string str(const std::string& a, const std::string& b, const std::string& dflt) const {
        auto* v = get(a, b);
        return v && !v->empty() ? (*v)[0] : dflt;
    }
};

// flagArity: number of values each flag takes (unknown flags: 0).
Args parseArgs(const Tokens& t, const std::map<std::string, int>& flagArity) {
    Args a;
    for (size_t i = 1; i < t.size(); ++i) {
        if (isFlag(t[i])) {
            const std::string name = t[i].text.substr(1);
            auto it = flagArity.find(name);
            if (it == flagArity.end()) fail("invalid flag '" + t[i].text + "' for " + t[0].text);
            std::vector<std::string> vals;
            for (int k = 0; k < it->second; ++k) {
                if (i + 1 >= t.size()) fail("flag '" + t[i].text + "' needs a value");
                vals.push_back(t[++i].text);
            }
            a.flags.emplace_back(name, std::move(vals));
        } else {
            a.pos.push_back(t[i].text);
        }
    }
    return a;
}

NodeRec* needNode(const std::string& name) {
    NodeRec* n = scene().findNode(name);
    if (!n) fail("No object matches name: " + name);
    return n;
}

MPlug needPlug(const std::string& text) {
    MStatus s;
    MPlug p = parsePlug(text, &s);
    if (!s) fail("No object matches name: " + text);
    return p;
}

bool truth(const std::string& s) {
    if (s == "true" || s == "on" || s == "yes") return true;
    if (s == "false" || s == "off" || s == "no") return false;
    return number(s) != 0.0;
}

const AttrDef* attrOfPlug(const MPlug& p) { return attrOf(p.steps().back().attr); }
bool arrayLevel(const MPlug& p) { return attrOfPlug(p)->array && p.steps().back().index < 0; }

// ---- value formatting ----

void formatValue(const AttrDef* a, const PlugValue& pv, bool array, std::vector<std::string>& out) {
    if (a->array && array) {
        for (auto& [i, e] : pv.elements) formatValue(a, *e, false, out);
        return;
    }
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

// ---- plug-ins ----

std::string fileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

PluginRec* findLoaded(const std::string& name) {
    for (auto& p : scene().plugins)
        if (p->path == name || p->fileName == name || p->name == name || p->fileName == fileNameOf(name))
            return p.get();
    return nullptr;
}

// The folder of the running program, "" when it cannot be read.
std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// Like the application, a plug-in given by name alone is looked for along the plug-in path:
// the folders of MAYA_PLUG_IN_PATH (separated by ':'), then the host program's folder and the
// build's plugin folder beside it. The name may leave out "lib" and ".so". A name with a folder
// in it is used as it is.
std::string findPlugin(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::vector<std::string> folders;
    if (const char* path = std::getenv("MAYA_PLUG_IN_PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');)
            if (!folder.empty()) folders.push_back(folder);
    }
    if (const std::string here = programFolder(); !here.empty()) {
        folders.push_back(here);
        folders.push_back(here + "/../plugin");
    }
    std::vector<std::string> files{name};
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0) {
        files.push_back(name + ".so");
        files.push_back("lib" + name + ".so");
    }
    for (auto& folder : folders)
        for (auto& file : files) {
            std::error_code ec;
            const std::filesystem::path candidate = std::filesystem::path(folder) / file;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
        }
    fail("Plug-in '" + name +
         "' was not found on the plug-in path (MAYA_PLUG_IN_PATH, then the folder of the host program "
         "and ../plugin beside it); give its path or add its folder to MAYA_PLUG_IN_PATH.");
}

void loadPlugin(const std::string& name) {
    Scene& s = scene();
    if (findLoaded(name)) {
        s.log("warning", "Plug-in '" + name + "' is already loaded.");
        return;
    }
    const std::string path = findPlugin(name);
    if (findLoaded(path)) {
        s.log("warning", "Plug-in '" + name + "' is already loaded.");
        return;
    }
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) fail(std::string("Unable to load plug-in: ") + ::dlerror());
    using Entry = MStatus (*)(MObject);
    auto init = reinterpret_cast<Entry>(::dlsym(lib, "initializePlugin"));
    if (!init || !::dlsym(lib, "uninitializePlugin")) {
        ::dlclose(lib);
        fail("'" + path + "' has no initializePlugin/uninitializePlugin entry");
    }
    auto rec = std::make_shared<PluginRec>();
    rec->path = path;
    rec->fileName = fileNameOf(path);
    rec->name = rec->fileName;
    rec->library = lib;
    if (auto* version = static_cast<const char*>(::dlsym(lib, "MApiVersion"))) rec->apiVersion = version;
    s.log("host", "Loading " + rec->fileName + " (API version " +
                      (rec->apiVersion.empty() ? "unknown" : rec->apiVersion) + ")");
    s.plugins.push_back(rec);
    MStatus st = init(MObject(rec));
    if (!st) {
        // Like the application: the library stays mapped and what it registered stays registered.
        fail("initializePlugin function failed (" + rec->fileName + ")");
    }
}

void unloadPlugin(const std::string& name, bool force) {
    Scene& s = scene();
    PluginRec* pr = findLoaded(name);
    if (!pr) fail("Plug-in '" + name + "' is not loaded.");
    std::vector<NodeRec*> doomed;
    for (auto& n : s.nodes)
        if (n->nodeType->plugin == pr->path) doomed.push_back(n.get());
    if (!doomed.empty() && !force)
        fail("Plug-in '" + name + "' is in use (" + std::to_string(doomed.size()) + " nodes); use -f to force.");
    for (auto& n : std::vector<std::shared_ptr<NodeRec>>(s.nodes))
        if (n->alive && n->nodeType->plugin == pr->path) deleteNode(n.get());
    using Entry = MStatus (*)(MObject);
    auto uninit = reinterpret_cast<Entry>(::dlsym(pr->library, "uninitializePlugin"));
    std::shared_ptr<PluginRec> keep;
    for (auto& p : s.plugins)
        if (p.get() == pr) keep = p;
    MStatus st = uninit(MObject(keep));
    if (!st) fail("uninitializePlugin function failed (" + pr->fileName + ")");
    // Whatever the plug-in left registered would point into the unmapped library.
    std::erase_if(s.types, [&](const std::unique_ptr<NodeType>& t) { return t->plugin == pr->path; });
    std::erase_if(s.commands, [&](const CommandRec& c) { return c.plugin == pr->path; });
    std::erase_if(s.plugins, [&](const std::shared_ptr<PluginRec>& p) { return p.get() == pr; });
    ::dlclose(keep->library);
    keep->library = nullptr;
}

// ---- setAttr ----

double clampChecked(const AttrDef* a, double v, const std::string& plug) {
    double c = v;
    if (a->hasMin && c < a->minV) c = a->minV;
    if (a->hasMax && c > a->maxV) c = a->maxV;
    if (c != v)
        scene().log("warning", "'" + plug + "': value " + fmt(v) + " is outside the attribute's range; clamped to " +
                                   fmt(c) + ".");
    return c;
}

double scalarFor(const AttrDef* a, const std::string& text, const std::string& plug) {
    if (a->kind == AttrKind::Enum) {
        for (auto& f : a->fields)
            if (f.first == text) return f.second;
        const int v = integer(text);
        if (!a->fields.empty()) {
            bool known = false;
            for (auto& f : a->fields) known = known || f.second == v;
            if (!known) fail("'" + text + "' is not a field of " + plug);
        }
        return v;
    }
    if (a->kind == AttrKind::Unit) return number(text) * MTime::secondsPerUnit(scene().uiUnit);
    if (a->kind != AttrKind::Numeric) fail("'" + plug + "' does not take a number");
    if (a->numType == MFnNumericData::kBoolean) return truth(text) ? 1.0 : 0.0;
    double v =
        a->numType == MFnNumericData::kDouble || a->numType == MFnNumericData::kFloat ? number(text) : integer(text);
    return clampChecked(a, v, plug);
}

void setAttr(const Tokens& t) {
    std::string type;
    std::vector<std::string> vals;
    std::string plugText;
    for (size_t i = 1; i < t.size(); ++i) {
        if (isFlag(t[i]) && t[i].text == "-type") {
            if (i + 1 >= t.size()) fail("-type needs a value");
            type = t[++i].text;
        } else if (isFlag(t[i]) &&
                   (t[i].text == "-k" || t[i].text == "-keyable" || t[i].text == "-l" || t[i].text == "-lock")) {
            ++i; // keyable/lock state is not modelled
        } else if (plugText.empty()) {
            plugText = t[i].text;
        } else {
            vals.push_back(t[i].text);
        }
    }
    if (plugText.empty()) fail("setAttr: no attribute given");
    MPlug p = needPlug(plugText);
    NodeRec* n = nodeOf(p.nodeHandle());
    const AttrDef* a = attrOfPlug(p);
    if (isConnectedDst(keyOf(p)))
        fail("The attribute '" + plugText + "' is locked or connected and cannot be modified.");
    if (!a->writable || !a->top()->writable) fail("The attribute '" + plugText + "' is not writable.");
    if (arrayLevel(p)) fail("setAttr: give an element of the array '" + plugText + "'");
    PlugValue* pv = storage(n, p, true);
    if (!pv) fail("setAttr: cannot reach '" + plugText + "'");
    const std::string name = plugName(p);
    auto needCount = [&](size_t k) {
        if (vals.size() != k)
            fail("setAttr " + name + ": expected " + std::to_string(k) + " values, got " + std::to_string(vals.size()));
    };
    auto counted = [&](size_t per) {
        if (vals.empty()) fail("setAttr " + name + ": missing element count");
        const int count = integer(vals[0]);
        if (count < 0 || vals.size() != 1 + static_cast<size_t>(count) * per)
            fail("setAttr " + name + ": element count does not match the values");
        return static_cast<size_t>(count);
    };
    if (!a->children.empty()) {
        // Numeric compounds: one value per child.
        needCount(a->children.size());
        std::vector<double> v;
        for (size_t i = 0; i < vals.size(); ++i) v.push_back(scalarFor(a->children[i].get(), vals[i], name));
        for (size_t i = 0; i < v.size(); ++i) pv->children[i]->v.n = v[i];
    } else if (a->kind == AttrKind::Matrix || type == "matrix") {
        needCount(16);
        MMatrix m;
        for (int i = 0; i < 16; ++i)
            m(static_cast<unsigned>(i / 4), static_cast<unsigned>(i % 4)) = number(vals[static_cast<size_t>(i)]);
        if (a->kind == AttrKind::Matrix)
            pv->v.m = m;
        else {
            auto d = std::make_shared<MatrixData>();
            d->matrix = m;
            pv->v.data = d;
        }
    } else if (a->kind == AttrKind::Typed || a->kind == AttrKind::Generic) {
        const MFnData::Type want = a->kind == AttrKind::Typed ? a->dataType : MFnData::kAny;
        auto accepts = [&](MFnData::Type dt) {
            if (a->kind == AttrKind::Typed) return want == dt || want == MFnData::kAny;
            for (auto x : a->accepts)
                if (x == dt || x == MFnData::kAny) return true;
            return false;
        };
        // A typed array into d: the element count, then `per` values an element, element(at)
        // making one from the values from index at on.
        auto setArray = [&](auto d, const char* holds, size_t per, auto element) {
            if (!accepts(d->dataType())) fail("'" + name + "' does not hold " + holds);
            const size_t k = counted(per);
            for (size_t i = 0; i < k; ++i) d->values.push_back(element(1 + per * i));
            pv->v.data = d;
        };
        if (type == "string" || (type.empty() && accepts(MFnData::kString))) {
            if (!accepts(MFnData::kString)) fail("'" + name + "' does not hold a string");
            needCount(1);
            auto d = std::make_shared<StringData>();
            d->text = vals[0];
            pv->v.data = d;
        } else if (type == "doubleArray") {
            setArray(std::make_shared<DoubleArrayData>(), "a doubleArray", 1,
                     [&](size_t at) { return number(vals[at]); });
        } else if (type == "Int32Array") {
            setArray(std::make_shared<IntArrayData>(), "an Int32Array", 1,
                     [&](size_t at) { return integer(vals[at]); });
        } else if (type == "vectorArray") {
            setArray(std::make_shared<VectorArrayData>(), "a vectorArray", 3,
                     [&](size_t at) { return MVector(number(vals[at]), number(vals[at + 1]), number(vals[at + 2])); });
        } else {
            fail("setAttr " + name + ": give a -type (string, doubleArray, Int32Array, vectorArray, matrix)");
        }
    } else {
        needCount(1);
        pv->v.n = scalarFor(a, vals[0], name);
    }
    pv->dirty = false;
    valueChanged(p);
}

// ---- geometry helpers ----

std::shared_ptr<MeshData> gridMesh(double w, double h, int sx, int sy) {
    auto m = std::make_shared<MeshData>();
    UVSet uv{"map1", {}, {}, {}};
    for (int j = 0; j <= sy; ++j)
        for (int i = 0; i <= sx; ++i) {
            m->points.emplace_back(-w / 2 + w * i / sx, 0.0, h / 2 - h * j / sy);
            uv.u.push_back(static_cast<float>(static_cast<double>(i) / sx));
            uv.v.push_back(static_cast<float>(static_cast<double>(j) / sy));
        }
    for (int j = 0; j < sy; ++j)
        for (int i = 0; i < sx; ++i) {
            const int a = j * (sx + 1) + i;
            for (int v : {a, a + 1, a + sx + 2, a + sx + 1}) {
                m->fvVerts.push_back(v);
                uv.fvIds.push_back(v);
            }
            m->outerCount.push_back(4);
            m->faceStart.push_back(static_cast<int>(m->fvVerts.size()));
        }
    m->uvSets.push_back(std::move(uv));
    return m;
}

std::shared_ptr<MeshData> cubeMesh(double w, double h, double d) {
    auto m = std::make_shared<MeshData>();
    const double x = w / 2, y = h / 2, z = d / 2;
    m->points = {{-x, -y, z}, {x, -y, z}, {-x, y, z}, {x, y, z}, {-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}};
    const int faces[6][4] = {{0, 1, 3, 2}, {2, 3, 5, 4}, {4, 5, 7, 6}, {6, 7, 1, 0}, {1, 7, 5, 3}, {6, 0, 2, 4}};
    UVSet uv{"map1", {0, 1, 0, 1}, {0, 0, 1, 1}, {}};
    for (auto& f : faces) {
        for (int k = 0; k < 4; ++k) m->fvVerts.push_back(f[k]);
        for (int k : {0, 1, 3, 2}) uv.fvIds.push_back(k);
        m->outerCount.push_back(4);
        m->faceStart.push_back(static_cast<int>(m->fvVerts.size()));
    }
    m->uvSets.push_back(std::move(uv));
    return m;
}

std::string placeMesh(std::shared_ptr<MeshData> m, const std::string& shapeName) {
    std::string trName = shapeName;
    if (trName.size() > 5 && trName.compare(trName.size() - 5, 5, "Shape") == 0)
        trName.resize(trName.size() - 5);
    else
        trName = "transform1";
    MObject tr = createNode("transform", trName, nullptr, nullptr);
    MObject shape = createNode("mesh", shapeName, nodeOf(tr), nullptr);
    NodeRec* sn = nodeOf(shape);
    MPlug out = plugFor(sn, sn->nodeType->findAttr("outMesh"));
    PlugValue* pv = storage(sn, out, true);
    pv->v.data = std::move(m);
    markTree(*pv, false, false);
    valueChanged(out);
    return nodeOf(tr)->name;
}

MeshData* meshValue(const std::string& text) {
    std::string plug = text;
    if (plug.find('.') == std::string::npos) {
        NodeRec* n = needNode(plug);
        if (n->nodeType->apiType != MFn::kMesh) fail("'" + plug + "' is not a mesh shape");
        plug += ".outMesh";
    }
    PlugValue* pv = pull(needPlug(plug));
    auto* m = pv ? dynamic_cast<MeshData*>(pv->v.data.get()) : nullptr;
    if (!m) fail("'" + plug + "' holds no mesh");
    return m;
}

// ---- time and display ----

void setTime(double t, bool update) {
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
        if (!n->alive || n->nodeType->apiType != MFn::kMesh) continue;
        MPlug in = plugFor(n.get(), n->nodeType->findAttr("inMesh"));
        PlugValue* vis = storage(n.get(), plugFor(n.get(), n->nodeType->findAttr("visibility")), false);
        if (!isConnectedDst(keyOf(in)) || (vis && vis->v.n == 0.0)) continue;
        pull(plugFor(n.get(), n->nodeType->findAttr("outMesh")));
    }
}

void writeArray(const std::string& plugText, const std::string& path) {
    PlugValue* pv = pull(needPlug(plugText));
    const DataObj* d = pv ? pv->v.data.get() : nullptr;
    std::ofstream out(path);
    if (!out) fail("cannot write '" + path + "'");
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
    const size_t dot = text.find('.');
    const size_t open = text.find('[', dot);
    const size_t close = text.find(']', open == std::string::npos ? dot : open);
    if (open == std::string::npos || close != text.size() - 1) fail("No object matches name: " + text);
    NodeRec* n = needNode(text.substr(0, dot));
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
    const int first = integer(range.substr(0, colon));
    const int last = colon == std::string::npos ? first : integer(range.substr(colon + 1));
    PlugValue* pv = pull(plugFor(n, n->nodeType->findAttr("outMesh")));
    auto* m = pv ? dynamic_cast<MeshData*>(pv->v.data.get()) : nullptr;
    const int count = !m                                ? 0
                      : type == MFn::kMeshVertComponent ? static_cast<int>(m->points.size())
                      : type == MFn::kMeshEdgeComponent ? static_cast<int>(m->edges().size())
                                                        : m->numFaces();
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

std::string quoted(const std::string& text) {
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

std::string exact(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

struct SceneWriter {
    std::string path;
    std::ostringstream out;
    int meshFiles = 0;

    bool savedGeometry(NodeRec* n, const AttrDef* top) {
        // A mesh shape without input history keeps its geometry in outMesh.
        if (n->nodeType->apiType != MFn::kMesh || top->longName != "outMesh") return false;
        return !isConnectedDst(keyOf(plugFor(n, n->nodeType->findAttr("inMesh"))));
    }

    void leaf(const MPlug& p, const AttrDef* a, const PlugValue& pv, bool inArray) {
        if (isConnectedDst(keyOf(p))) return;
        const std::string name = quoted(plugName(p));
        switch (a->kind) {
        case AttrKind::Numeric:
        case AttrKind::Enum:
        case AttrKind::Unit: {
            if (!inArray && pv.v.n == a->defVal.n) return;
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
            const std::string file = path + "." + std::to_string(++meshFiles) + ".obj";
            std::string err;
            if (!writeObj(file, *mesh, err)) fail("file -save: " + err);
            // Absolute, so that reading the scene back does not depend on the workspace.
            out << "hostImportObj -attr " << name << " " << quoted(std::filesystem::absolute(file).string()) << "\n";
        }
    }

    void values(const MPlug& p, const AttrDef* a, const PlugValue& pv, bool arrayLevel, bool inArray) {
        if (a->array && arrayLevel) {
            for (auto& [i, e] : pv.elements)
                values(p.elementByLogicalIndex(static_cast<unsigned>(i)), a, *e, false, true);
            return;
        }
        if (!a->children.empty()) {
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
        if (n->parent) node(n->parent, done);
        done.insert(n);
        out << "createNode " << n->nodeType->name << " -n " << quoted(n->name);
        if (n->parent) out << " -p " << quoted(n->parent->name);
        out << "\n";
    }
};

void saveScene(const std::string& path) {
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
    const std::set<NodeRec*> defaults = done;
    for (auto& n : s.nodes) w.node(n.get(), done);
    for (auto& n : s.nodes) {
        if (defaults.count(n.get())) continue;
        for (auto& a : n->nodeType->attrs) {
            const bool geometry = w.savedGeometry(n.get(), a.get());
            if (!geometry && (!a->storable || !a->writable || a->computed)) continue;
            const size_t idx = static_cast<size_t>(n->nodeType->indexOf(a.get()));
            w.values(plugFor(n.get(), a.get()), a.get(), *n->values[idx], a->array, false);
        }
    }
    for (auto& [dst, src] : s.dstToSrc) {
        NodeRec* to = nodeOf(plugOf(dst).nodeHandle());
        if (to && to->name == kInitialShadingGroup && defaults.count(to)) continue;
        w.out << "connectAttr " << quoted(plugName(plugOf(src))) << " " << quoted(plugName(plugOf(dst))) << "\n";
    }
    PlugValue* now = storage(time, plugFor(time, time->nodeType->findAttr("outTime")), false);
    if (now) w.out << "currentTime " << exact(now->v.n / MTime::secondsPerUnit(s.uiUnit)) << " -update 0\n";
    std::ofstream file(path);
    if (!file) fail("file -save: cannot write '" + path + "'");
    file << w.out.str();
    if (!file) fail("file -save: write failed for '" + path + "'");
}

// ---- blind data: blindDataType, polyBlindData, polyQueryBlindData ----
// The application's blind-data commands over what this host keeps: templates scene-wide (as
// MFnMesh::createBlindDataType makes them, without a template node, so the commands return no
// node name) and int values on meshes, which travel with the mesh. Values of the other data
// types cannot be stored here and are refused with a message; components are given as
// arguments (node.vtx[a:b], node.e[i], node.f[i]).

// Every value of a multi-use flag, long and short spellings together, in the order given.
std::vector<std::string> allValues(const Args& a, const std::string& longName, const std::string& shortName) {
    std::vector<std::string> out;
    for (auto& [name, values] : a.flags)
        if (name == longName || name == shortName) out.insert(out.end(), values.begin(), values.end());
    return out;
}

MFn::Type associationType(const std::string& cmd, const Args& a) {
    const std::string at = a.str("associationType", "at", "");
    if (at == "vertex") return MFn::kMeshVertComponent;
    if (at == "edge") return MFn::kMeshEdgeComponent;
    if (at == "face") return MFn::kMeshPolygonComponent;
    if (at.empty()) fail(cmd + ": give -associationType (vertex, edge or face)");
    fail(cmd + ": association type '" + at + "' is not supported here (vertex, edge or face)");
}

const char* componentLabel(MFn::Type type) {
    return type == MFn::kMeshVertComponent ? "vtx" : type == MFn::kMeshEdgeComponent ? "e" : "f";
}

int blindTypeId(const std::string& cmd, const Args& a) {
    if (!a.has("typeId", "id")) fail(cmd + ": give -typeId");
    return integer(a.str("typeId", "id", ""));
}

const std::vector<std::array<std::string, 3>>& blindTemplate(const std::string& cmd, int id) {
    auto& templates = scene().blindTemplates;
    auto it = templates.find(id);
    if (it == templates.end()) fail(cmd + ": no blind data type with id " + std::to_string(id));
    return it->second;
}

// The template field named by a long or a short name.
const std::array<std::string, 3>& blindTemplateField(const std::string& cmd, int id, const std::string& name) {
    for (auto& field : blindTemplate(cmd, id))
        if (field[0] == name || field[1] == name) return field;
    fail(cmd + ": blind data type " + std::to_string(id) + " has no attribute '" + name + "'");
}

// The long names asked with -longDataName / -shortDataName, each once, in the order given.
std::vector<std::string> askedBlindNames(const std::string& cmd, const Args& a, int id) {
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
BlindComponents blindComponents(const std::string& cmd, const std::string& text, MFn::Type type) {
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

using Result = std::vector<std::string>;

// ---- the commands: one function per built-in command ----

Result createNodeCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"n", 1}, {"name", 1}, {"p", 1}, {"parent", 1}, {"ss", 0}, {"skipSelect", 0}});
    if (a.pos.size() != 1) fail("createNode: give one node type");
    NodeRec* parent = a.has("p", "parent") ? needNode(a.str("p", "parent", "")) : nullptr;
    MStatus st;
    MObject o = createNode(a.pos[0], a.str("n", "name", ""), parent, &st);
    if (o.isNull()) fail("createNode: cannot create a '" + a.pos[0] + "' node");
    r.push_back(nodeOf(o)->name);
    return r;
}

Result deleteCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    for (auto& n : a.pos) deleteNode(needNode(n));
    return {};
}

Result renameCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("rename: give the old and the new name");
    NodeRec* n = needNode(a.pos[0]);
    if (a.pos[1].empty() || a.pos[1].find_first_of(".|[] ") != std::string::npos)
        fail("rename: invalid name '" + a.pos[1] + "'");
    if (n->name != a.pos[1]) n->name = s.uniqueName(a.pos[1]);
    r.push_back(n->name);
    return r;
}

Result fileCommand(const Tokens& t) {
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
        std::ifstream in(a.pos[0]);
        if (!in) fail("file -open: cannot open '" + a.pos[0] + "'");
        std::stringstream text;
        text << in.rdbuf();
        resetScene(true);
        s.currentFile = a.pos[0];
        if (!runScript(text.str(), nullptr)) fail("file -open: '" + a.pos[0] + "' did not load completely");
        r.push_back(a.pos[0]);
    }
    if (a.has("q", "query")) r.push_back(MFileIO::currentFile().str());
    return r;
}

Result selectCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"r", 0}, {"replace", 0}, {"add", 0}, {"d", 0}, {"deselect", 0}, {"cl", 0}, {"clear", 0}});
    if (a.has("cl", "clear")) {
        s.selection.clear();
        return r;
    }
    const bool add = a.has("add"), remove = a.has("d", "deselect");
    if (!add && !remove) s.selection.clear();
    for (auto& pat : a.pos) {
        if (pat.find('.') != std::string::npos) {
            // A component list such as rock.vtx[3] or rockShape.f[0:5].
            auto [node, comp] = parseComponent(pat);
            std::erase_if(s.selection, [&](const auto& e) { return e.first == node && e.second == comp; });
            if (!remove) s.selection.emplace_back(node, comp);
            continue;
        }
        bool any = false;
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

Result lsCommand(const Tokens& t) {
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
            if (!type.empty() && n->nodeType->name != type) continue;
            bool match = a.pos.empty();
            for (auto& pat : a.pos) match = match || globMatch(pat, n->name);
            if (match) r.push_back(n->name);
        }
    }
    return r;
}

Result workspaceCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"q", 0}, {"query", 0}, {"fileRule", 0}, {"fr", 0}, {"rootDirectory", 0}, {"rd", 0}});
    if (a.has("q", "query")) {
        if (a.has("fileRule", "fr"))
            for (auto& [rule, value] : s.fileRules) {
                r.push_back(rule);
                r.push_back(value);
            }
        else
            r.push_back(s.workspace);
    } else if (a.has("fileRule", "fr")) {
        if (a.pos.size() != 2) fail("workspace -fileRule: give a rule and a value");
        bool found = false;
        for (auto& [rule, value] : s.fileRules)
            if (rule == a.pos[0]) {
                value = a.pos[1];
                found = true;
            }
        if (!found) s.fileRules.emplace_back(a.pos[0], a.pos[1]);
    } else if (a.pos.size() == 1) {
        s.workspace = a.pos[0];
    }
    return r;
}

Result currentTimeCommand(const Tokens& t) {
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
    setTime(number(a.pos[0]), a.has("update", "u") ? truth(a.str("update", "u", "1")) : s.displayUpdate);
    return r;
}

Result currentUnitCommand(const Tokens& t) {
    Scene& s = scene();
    Args a = parseArgs(t, {{"t", 1}, {"time", 1}});
    const std::string u = a.str("t", "time", "");
    const std::map<std::string, MTime::Unit> units = {{"film", MTime::kFilm},       {"ntsc", MTime::kNTSCFrame},
                                                      {"pal", MTime::kPALFrame},    {"sec", MTime::kSeconds},
                                                      {"ms", MTime::kMilliseconds}, {"game", MTime::kGames}};
    auto it = units.find(u);
    if (it == units.end()) fail("currentUnit: unknown time unit '" + u + "'");
    s.uiUnit = it->second;
    return {};
}

Result connectAttrCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"f", 0}, {"force", 0}, {"na", 0}, {"nextAvailable", 0}});
    if (a.pos.size() != 2) fail("connectAttr: give a source and a destination");
    MPlug src = needPlug(a.pos[0]);
    MPlug dst = needPlug(a.pos[1]);
    if (a.has("na", "nextAvailable")) {
        if (!arrayLevel(dst)) fail("connectAttr -na: '" + a.pos[1] + "' is not an array");
        PlugValue* pv = storage(nodeOf(dst.nodeHandle()), dst, true);
        const int next = pv->elements.empty() ? 0 : pv->elements.rbegin()->first + 1;
        dst = dst.elementByLogicalIndex(static_cast<unsigned>(next));
    }
    MStatus st = connect(src, dst, a.has("f", "force"));
    if (!st) fail("Connection not made: '" + a.pos[0] + "' -> '" + plugName(dst) + "'.");
    r.push_back("Connected " + plugName(src) + " to " + plugName(dst) + ".");
    return r;
}

Result disconnectAttrCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("disconnectAttr: give a source and a destination");
    MStatus st = disconnect(needPlug(a.pos[0]), needPlug(a.pos[1]));
    if (!st) fail("There is no connection from '" + a.pos[0] + "' to '" + a.pos[1] + "' to disconnect.");
    return {};
}

Result setAttrCommand(const Tokens& t) {
    setAttr(t);
    return {};
}

Result getAttrCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"size", 0}, {"s", 0}});
    if (a.pos.size() != 1) fail("getAttr: give one attribute");
    MPlug p = needPlug(a.pos[0]);
    if (a.has("size", "s")) {
        PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, false);
        r.push_back(std::to_string(pv && arrayLevel(p) ? pv->elements.size() : 0));
        return r;
    }
    PlugValue* pv = pull(p);
    if (!pv) fail("getAttr: cannot read '" + a.pos[0] + "'");
    formatValue(attrOfPlug(p), *pv, arrayLevel(p), r);
    return r;
}

Result isDirtyCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1) fail("isDirty: give one attribute");
    MPlug p = needPlug(a.pos[0]);
    PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, false);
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

Result dgdirtyCommand(const Tokens& t) {
    Args a = parseArgs(t, {{"a", 0}, {"allPlugs", 0}});
    for (auto& x : a.pos) {
        if (x.find('.') != std::string::npos) {
            dirtyPlug(needPlug(x));
            continue;
        }
        NodeRec* n = needNode(x);
        for (auto& at : std::vector<std::shared_ptr<AttrDef>>(n->nodeType->attrs)) dirtyPlug(plugFor(n, at.get()));
    }
    return {};
}

Result dgevalCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    for (auto& x : a.pos) pull(needPlug(x));
    return {};
}

Result attributeQueryCommand(const Tokens& t) {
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
    if (a.has("exists", "ex")) {
        b(at != nullptr);
        return r;
    }
    if (!at) fail("attributeQuery: no attribute '" + a.pos[0] + "' on " + n->name);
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

Result listConnectionsCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"s", 1}, {"source", 1}, {"d", 1}, {"destination", 1}, {"p", 1}, {"plugs", 1}});
    if (a.pos.size() != 1) fail("listConnections: give a node or an attribute");
    const bool asSrc = truth(a.str("s", "source", "1")), asDst = truth(a.str("d", "destination", "1"));
    std::vector<std::pair<PlugKey, PlugKey>> all;
    for (auto& [dst, src] : s.dstToSrc) all.emplace_back(src, dst);
    PlugKey k;
    if (a.pos[0].find('.') != std::string::npos)
        k = keyOf(needPlug(a.pos[0]));
    else
        k.node = needNode(a.pos[0])->serial;
    for (auto& [src, dst] : all) {
        if (asSrc && k.isPrefixOf(dst)) r.push_back(plugName(plugOf(src)));
        if (asDst && k.isPrefixOf(src)) r.push_back(plugName(plugOf(dst)));
    }
    return r;
}

Result loadPluginCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"quiet", 0}, {"qt", 0}});
    if (a.pos.size() != 1) fail("loadPlugin: give a library path");
    loadPlugin(a.pos[0]);
    r.push_back(fileNameOf(a.pos[0]));
    return r;
}

Result unloadPluginCommand(const Tokens& t) {
    Args a = parseArgs(t, {{"f", 0}, {"force", 0}});
    if (a.pos.size() != 1) fail("unloadPlugin: give a plug-in name");
    unloadPlugin(a.pos[0], a.has("f", "force"));
    return {};
}

Result polyPrimitiveCommand(const Tokens& t) {
    Scene& s = scene();
    const std::string& cmd = t[0].text;
    Result r;
    Args a =
        parseArgs(t, {{"w", 1}, {"h", 1}, {"d", 1}, {"sx", 1}, {"sy", 1}, {"sz", 1}, {"n", 1}, {"name", 1}, {"ch", 1}});
    const double w = number(a.str("w", "", "1")), h = number(a.str("h", "", "1")), d = number(a.str("d", "", "1"));
    const int sx = integer(a.str("sx", "", cmd == "polyPlane" ? "10" : "1")),
              sy = integer(a.str("sy", "", cmd == "polyPlane" ? "10" : "1"));
    if (!(w > 0 && h > 0 && d > 0) || sx < 1 || sy < 1)
        fail(cmd + ": sizes must be positive and subdivisions at least 1");
    if (sx > 4096 || sy > 4096) fail(cmd + ": at most 4096 subdivisions per side");
    if (cmd == "polyCube" && (sx != 1 || sy != 1 || integer(a.str("sz", "", "1")) != 1))
        fail("polyCube: only one subdivision per side is supported here");
    const std::string base = a.str("n", "name", cmd == "polyPlane" ? "pPlane1" : "pCube1");
    auto mesh = cmd == "polyPlane" ? gridMesh(w, h, sx, sy) : cubeMesh(w, h, d);
    r.push_back(placeMesh(mesh, s.uniqueName(base) + "Shape"));
    return r;
}

Result polyUVSetCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"create", 0},
                           {"cr", 0},
                           {"copy", 0},
                           {"cp", 0},
                           {"delete", 0},
                           {"d", 0},
                           {"rename", 0},
                           {"rn", 0},
                           {"currentUVSet", 0},
                           {"cuv", 0},
                           {"uvSet", 1},
                           {"uvs", 1},
                           {"newUVSet", 1},
                           {"nuv", 1},
                           {"q", 0},
                           {"query", 0},
                           {"allUVSets", 0},
                           {"auv", 0}});
    if (a.pos.size() != 1) fail("polyUVSet: give one mesh shape");
    MeshData* m = meshValue(a.pos[0]);
    const std::string name = a.str("uvSet", "uvs", "");
    const std::string next = a.str("newUVSet", "nuv", "");
    auto find = [&](const std::string& n) -> int {
        for (size_t i = 0; i < m->uvSets.size(); ++i)
            if (m->uvSets[i].name == n) return static_cast<int>(i);
        return -1;
    };
    if (a.has("q", "query")) {
        if (a.has("currentUVSet", "cuv")) {
            if (!m->uvSets.empty()) r.push_back(m->uvSets[static_cast<size_t>(m->currentUVSet)].name);
        } else
            for (auto& u : m->uvSets) r.push_back(u.name);
        return r;
    }
    if (a.has("create", "cr")) {
        const std::string n = name.empty() ? "uvSet1" : name;
        if (find(n) >= 0) fail("polyUVSet: UV set '" + n + "' exists");
        m->uvSets.push_back(UVSet{n, {}, {}, {}});
        r.push_back(n);
    } else if (a.has("copy", "cp")) {
        const int from =
            find(name.empty() && !m->uvSets.empty() ? m->uvSets[static_cast<size_t>(m->currentUVSet)].name : name);
        if (from < 0) fail("polyUVSet: no UV set '" + name + "'");
        const std::string n = next.empty() ? "uvSet1" : next;
        UVSet copy = m->uvSets[static_cast<size_t>(from)];
        copy.name = n;
        const int to = find(n);
        if (to >= 0)
            m->uvSets[static_cast<size_t>(to)] = copy;
        else
            m->uvSets.push_back(copy);
        r.push_back(n);
    } else if (a.has("delete", "d")) {
        const int at = find(name);
        if (at < 0 || m->uvSets.size() < 2) fail("polyUVSet: cannot delete UV set '" + name + "'");
        m->uvSets.erase(m->uvSets.begin() + at);
        if (m->currentUVSet >= at && m->currentUVSet > 0) --m->currentUVSet;
    } else if (a.has("rename", "rn")) {
        const int at = find(name);
        if (at < 0 || next.empty() || find(next) >= 0) fail("polyUVSet: cannot rename UV set '" + name + "'");
        m->uvSets[static_cast<size_t>(at)].name = next;
    } else if (a.has("currentUVSet", "cuv")) {
        const int at = find(name);
        if (at < 0) fail("polyUVSet: no UV set '" + name + "'");
        m->currentUVSet = at;
    } else {
        fail("polyUVSet: give -create, -copy, -delete, -rename or -currentUVSet");
    }
    std::string plug = a.pos[0].find('.') == std::string::npos ? a.pos[0] + ".outMesh" : a.pos[0];
    valueChanged(needPlug(plug));
    return r;
}

Result hostImportObjCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"n", 1}, {"name", 1}, {"attr", 1}});
    if (a.pos.size() != 1) fail("hostImportObj: give one .obj file");
    auto mesh = std::make_shared<MeshData>();
    std::string err;
    // Like the application's file commands, a relative path is taken from the workspace.
    const std::string file = a.pos[0].empty() || a.pos[0][0] == '/' ? a.pos[0] : s.workspace + "/" + a.pos[0];
    std::vector<std::string> warnings;
    if (!readObj(file, *mesh, err, warnings)) fail("hostImportObj: " + err);
    for (const std::string& w : warnings) s.log("warning", "hostImportObj: " + w);
    if (a.has("attr")) {
        MPlug p = needPlug(a.str("attr", "", ""));
        const AttrDef* at = attrOfPlug(p);
        if (at->kind != AttrKind::Typed && at->kind != AttrKind::Generic)
            fail("hostImportObj: '" + plugName(p) + "' does not hold a mesh");
        if (at->kind == AttrKind::Typed && at->dataType != MFnData::kMesh)
            fail("hostImportObj: '" + plugName(p) + "' does not hold a mesh");
        if (isConnectedDst(keyOf(p)))
            fail("The attribute '" + plugName(p) + "' is locked or connected and cannot be modified.");
        PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, true);
        pv->v.data = mesh;
        pv->dirty = false;
        valueChanged(p);
        r.push_back(plugName(p));
    } else {
        std::string shape = a.str("n", "name", "");
        if (shape.empty()) {
            std::string stem = fileNameOf(a.pos[0]);
            if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".obj") == 0) stem.resize(stem.size() - 4);
            shape = stem + "Shape";
        }
        r.push_back(placeMesh(mesh, shape));
    }
    return r;
}

Result hostExportObjCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("hostExportObj: give a mesh plug and a file");
    std::string err;
    if (!writeObj(a.pos[1], *meshValue(a.pos[0]), err)) fail("hostExportObj: " + err);
    return {};
}

Result hostWriteArrayCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("hostWriteArray: give an array plug and a file");
    writeArray(a.pos[0], a.pos[1]);
    return {};
}

Result hostPlayCommand(const Tokens& t) {
    Scene& s = scene();
    std::vector<std::string> pulls, prints;
    double from = 1, to = 1, step = 1;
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
    if (!(step > 0)) fail("hostPlay: -step must be positive");
    const double span = std::floor((to - from) / step + 1e-9) + 1.0;
    if (span > 1e6) fail("hostPlay: more than a million frames");
    const long frames = static_cast<long>(span);
    for (long k = 0; k < frames; ++k) {
        setTime(from + static_cast<double>(k) * step, true);
        for (auto& p : pulls) pull(needPlug(p));
        if (prints.empty()) continue;
        // One line per frame: "frame <time>: <plug> <values>, <plug> <values>".
        std::string line = "frame " + fmt(from + static_cast<double>(k) * step) + ":";
        for (size_t i = 0; i < prints.size(); ++i) {
            MPlug p = needPlug(prints[i]);
            PlugValue* pv = pull(p);
            if (!pv) fail("hostPlay: cannot read '" + prints[i] + "'");
            std::vector<std::string> values;
            formatValue(attrOfPlug(p), *pv, arrayLevel(p), values);
            line += (i ? ", " : " ") + prints[i];
            for (auto& v : values) line += " " + v;
        }
        s.log("print", line);
    }
    return {};
}

Result hostComputeCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1) fail("hostCompute: give one plug");
    MPlug p = needPlug(a.pos[0]);
    MStatus st = computePlug(nodeOf(p.nodeHandle()), p);
    r.push_back(std::to_string(static_cast<int>(st.statusCode())));
    return r;
}

Result hostMayaStateCommand(const Tokens& t) {
    Scene& s = scene();
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1 || (a.pos[0] != "batch" && a.pos[0] != "interactive"))
        fail("hostMayaState: batch or interactive");
    s.state = a.pos[0] == "batch" ? MGlobal::kBatch : MGlobal::kInteractive;
    return {};
}

Result hostFakePluginCommand(const Tokens& t) {
    Scene& s = scene();
    Args a = parseArgs(t, {});
    if (a.pos.size() != 1) fail("hostFakePlugin: give a plug-in name");
    s.fakePlugins.push_back(a.pos[0]);
    return {};
}

Result hostProgressCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"cancelAfter", 1}, {"failReserve", 0}, {"reset", 0}, {"dump", 0}});
    if (a.has("reset")) {
        s.progress = ProgressSim();
        s.faults.erase("MProgressWindow::reserve");
    }
    if (a.has("cancelAfter")) s.progress.cancelAfter = integer(a.str("cancelAfter", "", "0"));
    if (a.has("failReserve")) s.faults["MProgressWindow::reserve"] = -1;
    if (a.has("dump")) r = s.progress.log;
    return r;
}

Result hostFaultCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"count", 1}, {"clear", 0}});
    if (a.has("clear")) {
        s.faults.clear();
        return r;
    }
    if (a.pos.empty() || a.pos.size() > 2) fail("hostFault: give a fault point and optionally its argument");
    const std::string key = a.pos.size() == 2 ? a.pos[0] + " " + a.pos[1] : a.pos[0];
    s.faults[key] = a.has("count") ? integer(a.str("count", "", "1")) : -1;
    return r;
}

Result hostMessagesCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"clear", 0}, {"dump", 0}});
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

const std::map<std::string, Command>& builtinCommands() {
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
CommandOutcome runCommand(const Tokens& t) {
    Scene& s = scene();
    const std::string& cmd = t[0].text;

    for (auto& c : s.commands)
        if (c.name == cmd) {
            MArgList args;
            for (size_t i = 1; i < t.size(); ++i) args.addArg(MString(t[i].text));
            auto* obj = static_cast<MPxCommand*>(c.creator());
            if (!obj) fail(cmd + ": the command could not be created");
            MPxCommand::clearResult();
            MStatus st = obj->doIt(args);
            delete obj;
            Result r = s.commandResult;
            if (!st) fail(cmd + ": command failed");
            return {r};
        }

    const auto& commands = builtinCommands();
    if (auto it = commands.find(cmd); it != commands.end()) return {it->second.run(t), it->second.listing};

    std::string text = "Cannot find procedure \"" + cmd + "\".";
    if (s.state == MGlobal::kBatch && !s.plugins.empty())
        text += " (In batch mode a plug-in may leave its commands unregistered; run zelhost without --batch.)";
    fail(text);
}

int depth = 0;

const char* commandName(const Tokens& t) { return t.empty() ? "" : t[0].text.c_str(); }

// Runs one statement. As in the application, a command fails when it raises an error and also
// when it shows one while running (a node it evaluates showing an error counts too): the
// failure is what stops the script. Returns whether the command succeeded.
bool runStatement(const Tokens& t, std::vector<std::string>* lastResult, bool showResult) {
    Scene& s = scene();
    const int errorsBefore = s.errorsShown;
    try {
        auto saved = s.commandResult;
        const CommandOutcome outcome = runCommand(t);
        const Result& r = outcome.result;
        s.commandResult = saved;
        if (lastResult) *lastResult = r;
        if (s.errorsShown != errorsBefore) return false;
        if (outcome.listing) {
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
    return s.errorsShown == errorsBefore;
}

// A statement as it runs: the command's tokens and whether the script expects its failure.
struct Runnable {
    Tokens command;
    int line = 1;
    bool caught = false, quiet = false;
    std::string keyword; // "catch" or "catchQuiet" when caught
};

// The application's forms of catch: "catch <command>", "catch(`command`)", "catch (`command`)"
// and "catch (command)", the same for catchQuiet. A parenthesis or backquote left open is a
// syntax error of the script (thrown), not a failure for the catch to swallow.
Runnable toRunnable(const Statement& st) {
    Runnable r;
    r.line = st.line;
    r.command = st.tokens;
    const Token& head = st.tokens[0];
    if (head.quoted) return r;
    for (const char* keyword : {"catchQuiet", "catch"}) {
        const std::string kw = keyword;
        if (head.text == kw || head.text.rfind(kw + "(", 0) == 0) {
            r.keyword = kw;
            break;
        }
    }
    if (r.keyword.empty()) return r;
    r.caught = true;
    r.quiet = r.keyword == "catchQuiet";
    Tokens rest;
    if (head.text.size() > r.keyword.size()) rest.push_back({head.text.substr(r.keyword.size()), false});
    rest.insert(rest.end(), st.tokens.begin() + 1, st.tokens.end());
    if (!rest.empty() && !rest.front().quoted && rest.front().text[0] == '(') {
        const std::string form = "syntax error in " + r.keyword + "(...): ";
        auto trimFront = [&](char c) {
            if (rest.empty() || rest.front().quoted || rest.front().text[0] != c) return false;
            rest.front().text.erase(0, 1);
            if (rest.front().text.empty()) rest.erase(rest.begin());
            return true;
        };
        auto trimBack = [&](char c) {
            if (rest.empty() || rest.back().quoted || rest.back().text.back() != c) return false;
            rest.back().text.pop_back();
            if (rest.back().text.empty()) rest.pop_back();
            return true;
        };
        trimFront('(');
        const bool backquoted = trimFront('`');
        const char* closing = backquoted ? "`)" : ")";
        if (!trimBack(')') || (backquoted && !trimBack('`'))) fail(form + "no closing " + closing + " on its line");
        if (rest.empty()) fail(form + "no command inside");
    }
    r.command = std::move(rest);
    return r;
}

} // namespace

MStatus runScript(const std::string& script, std::vector<std::string>* lastResult) {
    Scene& s = scene();
    // As in the application, the whole script is read before any of it runs: a syntax error
    // anywhere runs nothing.
    std::vector<Runnable> runnables;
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
        if (quiet) ++s.quietErrors;
        const int errorsBefore = s.errorsShown, perrorsBefore = s.perrorsShown;
        std::vector<std::string> ignored;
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

void resetScene(bool keepPlugins) {
    Scene& s = scene();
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
    createNode("time", "time1", nullptr, nullptr);
    MObject shader = createNode("lambert", kDefaultShader, nullptr, nullptr);
    MObject group = createNode("shadingEngine", kInitialShadingGroup, nullptr, nullptr);
    connect(plugFor(nodeOf(shader), nodeOf(shader)->nodeType->findAttr("outColor")),
            plugFor(nodeOf(group), nodeOf(group)->nodeType->findAttr("surfaceShader")), false);
}

} // namespace mayaapi
