// The scene: node types (built-in and plug-in), node creation and deletion, DAG matrices,
// names, the message log and fault points.
#include "apiInternal.h"

#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMessageAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnUnitAttribute.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <thread>

namespace mayaapi {

// Returns the one scene, which the first call creates and fills with the built-in types before
// handing it out.
Scene& scene() {
    // Never destroyed: plug-in statics may reach the scene while the process unloads them.
    static Scene* s = new Scene();
#ifndef NDEBUG
    // Every API call comes from the thread that first touched the host; engine workers and tool
    // threads must never call it.
    static const std::thread::id owner = std::this_thread::get_id();
    assert(std::this_thread::get_id() == owner && "host API called from a second thread");
#endif
    // registerBuiltinTypes and resetScene are run from inside the first call, and the former calls
    // scene() again. The flag is set before they start, so that nested call skips the block and
    // gets the scene, instead of recursing without end.
    static bool building = false;
    if (!building) {
        building = true;
        registerBuiltinTypes();
        resetScene(true);
    }
    return *s;
}

NodeType* Scene::findType(const std::string& name) const {
    for (auto& t : types)
        if (t->name == name) return t.get();
    return nullptr;
}
// An id of 0 counts as no id: it finds nothing, even when a type carries 0 itself.
NodeType* Scene::findTypeId(unsigned int id) const {
    for (auto& t : types)
        if (t->id.id() == id && id != 0) return t.get();
    return nullptr;
}
namespace {
// A name without its DAG path (the part after the last '|').
std::string leafName(const std::string& name) {
    // "|group1|mesh1" gives "mesh1"; a name without a bar comes back whole.
    const size_t bar = name.rfind('|');
    return bar == std::string::npos ? name : name.substr(bar + 1);
}
} // namespace

// The index holds bare names, so only the last part of a path decides: "|a|b" and "b" find the
// same node, and the parents in the path are not compared.
NodeRec* Scene::findNode(const std::string& name) const {
    auto it = byName.find(leafName(name));
    return it == byName.end() ? nullptr : it->second;
}
// A free name is returned as it is. A taken one loses its trailing digits and gets a new number:
// with nm3 taken and nm1 free, asking for nm3 gives nm1. The name is not reserved here; that
// happens when indexName enters it.
std::string Scene::uniqueName(const std::string& base) {
    if (!findNode(base)) return base;
    std::string stem = base;
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
    // The name is stem + the smallest i >= 1 no node holds. Numbers below the stem's freeFrom
    // are all taken, so the search starts there: n unnamed nodes of one type cost O(n) in all.
    const std::string key = leafName(stem);
    // A reference into the map, so that each step of the search also moves the stored start. It
    // stops on the number handed out, not past it, because the caller may still drop the name.
    uint64_t& i = freeFrom.try_emplace(key, 1).first->second;
    while (byName.count(key + std::to_string(i))) ++i;
    return stem + std::to_string(i);
}
void Scene::indexName(NodeRec* n) { byName[n->name] = n; }
void Scene::forgetName(NodeRec* n) {
    auto it = byName.find(n->name);
    // The entry may belong to another node or be gone already; only n's own entry may be removed.
    if (it == byName.end() || it->second != n) return;
    byName.erase(it);
    // A freed stem + i lets uniqueName hand out i again, as the application does.
    const std::string& name = n->name;
    // Becomes the index of the first trailing digit: 2 for "nm12", which splits into "nm" and
    // "12".
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    // Only numbers that uniqueName could form matter: no digits or a leading zero ("nm05") leaves
    // the hint alone. At most 18 digits are converted, which always fits the 64 bits of stoull, so
    // it cannot throw for range.
    if (digits == name.size() || name[digits] == '0' || name.size() - digits > 18) return;
    auto hint = freeFrom.find(name.substr(0, digits));
    // The hint only ever moves down here. With a hint of 7, freeing nm4 sets it to 4, while
    // freeing nm9 leaves it at 7. A stem without a hint needs none, since its search starts at 1.
    if (hint != freeFrom.end()) hint->second = std::min<uint64_t>(hint->second, std::stoull(name.substr(digits)));
}
void Scene::rename(NodeRec* n, const std::string& base) {
    // The new name is found while n still holds its old one (renaming nm3 to nm gives nm5,
    // not nm3 again), as the application does.
    const std::string name = uniqueName(base);
    forgetName(n);
    n->name = name;
    // A deleted node may still be renamed through its record, but must not enter the index, where
    // findNode would return it.
    if (n->alive) indexName(n);
}
void Scene::log(const std::string& kind, const std::string& text) {
    // Recording and counting come before the echo test below, so a message that is not printed is
    // still kept and still counted.
    messages.push_back({kind, text});
    // An error message fails the command that shows it; an MStatus::perror report does not
    // (the application prints it to its output and goes on) but still fails the host's run.
    const bool error = kind == "error" || kind == "perror";
    if (kind == "error") ++errorsShown;
    if (kind == "perror") ++perrorsShown;
    // Commands run by the plug-in are recorded, not echoed (they run with display off).
    if (!echo || kind == "command" || (error && quietErrors > 0)) return;
    // As in the application's batch output: errors and warnings on stderr, the rest on stdout.
    if (kind == "error")
        std::fprintf(stderr, "// Error: %s\n", text.c_str());
    else if (kind == "perror")
        std::fprintf(stderr, "%s\n", text.c_str());
    else if (kind == "warning")
        std::fprintf(stderr, "// Warning: %s\n", text.c_str());
    else if (kind == "info")
        std::printf("// Info: %s\n", text.c_str());
    else if (kind == "result")
        std::printf("// Result: %s //\n", text.c_str());
    else if (kind == "print")
        std::printf("%s\n", text.c_str());
    else
        std::printf("// %s\n", text.c_str());
    // Both streams flushed, so that the two keep their order on one terminal or in one log.
    std::fflush(stdout);
    std::fflush(stderr);
}
// Tells whether a fault point fires now. A positive count is used up by one on each hit, so 2
// fires twice and then stays silent; a negative count is never reduced and fires every time.
bool Scene::fault(const std::string& point, const std::string& arg) {
    // The entry for this argument goes before the general one. If it is absent or used up, the
    // general entry may still fire.
    for (const std::string& key : {point + " " + arg, point}) {
        auto it = faults.find(key);
        if (it == faults.end() || it->second == 0) continue;
        if (it->second > 0) --it->second;
        return true;
    }
    return false;
}

// Searches depth first, each attribute before its children, and takes the first whose long or
// short name fits. Children of compounds are therefore found by their bare name, and null means
// that no level has it.
AttrDef* NodeType::findAttr(const std::string& name) const {
    std::function<AttrDef*(AttrDef*)> walk = [&](AttrDef* a) -> AttrDef* {
        if (a->longName == name || a->shortName == name) return a;
        for (auto& c : a->children)
            if (AttrDef* r = walk(c.get())) return r;
        return nullptr;
    };
    for (auto& a : attrs)
        if (AttrDef* r = walk(a.get())) return r;
    return nullptr;
}
// Position among the top-level attributes; a child of a compound gives -1. createNode adds one
// value per attribute in this same order, so the order of attrs must not change once nodes of the
// type exist.
int NodeType::indexOf(const AttrDef* top) const {
    for (size_t i = 0; i < attrs.size(); ++i)
        if (attrs[i].get() == top) return static_cast<int>(i);
    return -1;
}

// deleteNode clears `user` before it deletes the object, so for a node deleted that way this
// deletes null and does nothing.
NodeRec::~NodeRec() { delete user; }
// The record must already be held by a shared_ptr, as createNode makes it; otherwise
// shared_from_this throws. A null record gives a null object.
MObject handleOf(NodeRec* n) { return n ? MObject(n->shared_from_this()) : MObject(); }

// ---- DAG matrices ----

namespace {
// Reads one number of a compound such as translate. A missing attribute, no value or too few
// children reads as 0.
double childValue(NodeRec* n, const char* attr, int child) {
    AttrDef* a = n->nodeType->findAttr(attr);
    if (!a) return 0.0;
    PlugValue* pv = pull(plugFor(n, a));
    return pv && child < static_cast<int>(pv->children.size()) ? pv->children[static_cast<size_t>(child)]->v.n : 0.0;
}
} // namespace

// Points are row vectors, so the product applies from left to right: scale, rotation about X, Y
// and Z, then translation. With scale 2 and translate 5 in x, the point x = 1 goes to 2 and then
// to 7. Nodes other than transforms, shapes among them, add nothing and give the identity.
MMatrix localMatrix(NodeRec* n) {
    if (n->nodeType->apiType != MFn::kTransform) return MMatrix();
    const double deg = 3.14159265358979323846 / 180.0;
    MMatrix S, Rx, Ry, Rz, T;
    for (int i = 0; i < 3; ++i) S(i, i) = childValue(n, "scale", i);
    // The rotate values are in degrees, while sin and cos take radians: 90 becomes about 1.571.
    const double rx = childValue(n, "rotate", 0) * deg, ry = childValue(n, "rotate", 1) * deg,
                 rz = childValue(n, "rotate", 2) * deg;
    // The sign of each sine follows from the row-vector form. For 90 degrees about Z the first row
    // becomes (0, 1, 0), so the X axis turns to Y; swapping the signs would turn it the other way.
    Rx(1, 1) = std::cos(rx);
    Rx(1, 2) = std::sin(rx);
    Rx(2, 1) = -std::sin(rx);
    Rx(2, 2) = std::cos(rx);
    Ry(0, 0) = std::cos(ry);
    Ry(0, 2) = -std::sin(ry);
    Ry(2, 0) = std::sin(ry);
    Ry(2, 2) = std::cos(ry);
    Rz(0, 0) = std::cos(rz);
    Rz(0, 1) = std::sin(rz);
    Rz(1, 0) = -std::sin(rz);
    Rz(1, 1) = std::cos(rz);
    // For row vectors the translation belongs in the last row, not the last column.
    for (int i = 0; i < 3; ++i) T(3, i) = childValue(n, "translate", i);
    return S * Rx * Ry * Rz * T;
}

// Walks from the node up to the root, putting each parent's matrix on the right, so that the
// node's own matrix applies first. A node moved by 1 in x under a parent with scale 2 has its
// origin at x = 2. Nothing is cached here: every call reads the whole chain again.
MMatrix worldMatrix(NodeRec* n) {
    MMatrix m;
    for (NodeRec* x = n; x; x = x->parent) m = m * localMatrix(x);
    return m;
}

// Built from the leaf upwards by putting each parent in front, as in "|group1|mesh1". Null gives
// an empty string.
std::string fullPath(const NodeRec* n) {
    std::string s;
    for (const NodeRec* x = n; x; x = x->parent) s = "|" + x->name + s;
    return s;
}
std::string partialPath(const NodeRec* n) { return n->name; }

// ---- built-in types ----

namespace {
// Makes an attribute part of the type. The whole tree below it gets the type as its owner, since
// findAttr also hands out children, and the type shares ownership, so the attribute outlives the
// function set and the MObject that made it.
void addTop(NodeType& t, const MObject& o) {
    AttrDef* a = attrOf(o);
    a->owner = &t;
    std::function<void(AttrDef*)> own = [&](AttrDef* x) {
        x->owner = &t;
        for (auto& c : x->children) own(c.get());
    };
    own(a);
    t.attrs.push_back(std::static_pointer_cast<AttrDef>(a->shared_from_this()));
}

// Records that `from` feeds `to` and flags `to` as computed. createNode reads that flag when it
// sets up the values of a new node, so these calls must come before the first node of the type is
// made.
void affects(NodeType& t, const MObject& from, const MObject& to) {
    t.affects[attrOf(from)->id].push_back(attrOf(to));
    attrOf(to)->computed = true;
}

// Not writable and not stored, because dagCompute derives the matrix from the transform values.
MObject matrixAttr(const char* ln, const char* sn, bool array) {
    MFnMatrixAttribute fn;
    MObject o = fn.create(ln, sn);
    fn.setWritable(false);
    fn.setStorable(false);
    fn.setArray(array);
    return o;
}

MObject double3(const char* ln, const char* sn, double dv) {
    MFnNumericAttribute fn;
    MObject o = fn.create(ln, sn, MFnNumericData::k3Double, dv);
    fn.setKeyable(true);
    return o;
}

// Writes element 0 only: a node has a single parent here, hence a single path and a single world
// matrix. The attribute must exist on the type.
MStatus setMatrixElement(NodeRec& n, const char* attr, const MMatrix& m, MDataBlock& block) {
    AttrDef* a = n.nodeType->findAttr(attr);
    PlugValue* pv = storage(&n, plugFor(&n, a, 0), true);
    if (!pv) return MStatus::kFailure;
    pv->v.m = m;
    (void)block;
    return MStatus::kSuccess;
}

// Computes the attributes that DAG nodes share and those of the built-in mesh. The choice is by
// the top attribute of the plug, so an element or a child leads to the same branch as its parent.
// A name not handled gives kUnknownParameter, which the wrapper set in addDagAttributes relies on
// to try the type's earlier function.
MStatus dagCompute(NodeRec& n, const MPlug& p, MDataBlock& block) {
    const AttrDef* a = attrOf(p.steps().front().attr);
    const std::string& nm = a->longName;
    if (nm == "matrix") {
        if (PlugValue* pv = storage(&n, plugFor(&n, a), true)) pv->v.m = localMatrix(&n);
        return MStatus::kSuccess;
    }
    if (nm == "worldMatrix") return setMatrixElement(n, "worldMatrix", worldMatrix(&n), block);
    // A node at the root has no parent, and its parent matrix is the identity.
    if (nm == "parentMatrix")
        return setMatrixElement(n, "parentMatrix", n.parent ? worldMatrix(n.parent) : MMatrix(), block);
    if (nm == "worldInverseMatrix") return setMatrixElement(n, "worldInverseMatrix", worldMatrix(&n).inverse(), block);
    if (n.nodeType->apiType == MFn::kMesh) {
        AttrDef* in = n.nodeType->findAttr("inMesh");
        AttrDef* out = n.nodeType->findAttr("outMesh");
        if (nm == "outMesh") {
            // Without history the shape's geometry lives in outMesh itself.
            MPlug inPlug = plugFor(&n, in);
            // With history the incoming mesh is cloned, so that later changes to this shape's data
            // do not reach the node that made it. Incoming empty data empties outMesh too; without
            // a connection the stored geometry stays.
            if (isConnectedDst(keyOf(inPlug))) {
                PlugValue* src = pull(inPlug);
                PlugValue* dst = storage(&n, plugFor(&n, out), true);
                if (src && dst) dst->v.data = src->v.data ? src->v.data->clone() : nullptr;
            }
            // Done on both paths, as the value is current whether it was copied or was there
            // already.
            if (PlugValue* dst = storage(&n, plugFor(&n, out), true)) markTree(*dst, false, false);
            return MStatus::kSuccess;
        }
        if (nm == "boundingBoxMin" || nm == "boundingBoxMax") {
            // Object-space bounds of the shape's geometry; an empty shape has a zero box.
            PlugValue* src = pull(plugFor(&n, out));
            auto* m = src ? dynamic_cast<MeshData*>(src->v.data.get()) : nullptr;
            MPoint lo, hi;
            if (m && !m->points.empty()) {
                // Starting from the first point, not from the origin, keeps the box tight: points
                // at x = 4 and x = 6 give 4 to 6, where a zero start would give 0 to 6.
                lo = hi = m->points[0];
                for (const MPoint& q : m->points) {
                    lo.x = std::min(lo.x, q.x), lo.y = std::min(lo.y, q.y), lo.z = std::min(lo.z, q.z);
                    hi.x = std::max(hi.x, q.x), hi.y = std::max(hi.y, q.y), hi.z = std::max(hi.z, q.z);
                }
            }
            // One pass over the points yields both corners, so both are stored and marked
            // whichever was asked for.
            for (const auto& [name, corner] : {std::pair{"boundingBoxMin", lo}, std::pair{"boundingBoxMax", hi}}) {
                PlugValue* dst = storage(&n, plugFor(&n, n.nodeType->findAttr(name)), true);
                if (!dst || dst->children.size() != 3) return MStatus::kFailure;
                dst->children[0]->v.n = corner.x;
                dst->children[1]->v.n = corner.y;
                dst->children[2]->v.n = corner.z;
                markTree(*dst, false, false);
            }
            return MStatus::kSuccess;
        }
        if (nm == "worldMesh") {
            PlugValue* src = pull(plugFor(&n, out));
            AttrDef* wm = n.nodeType->findAttr("worldMesh");
            PlugValue* dst = storage(&n, plugFor(&n, wm, 0), true);
            if (!dst) return MStatus::kFailure;
            if (src && src->v.data) {
                // The world matrix is set on a copy, because outMesh must stay in object space.
                // The points themselves are not moved here; the matrix travels with the mesh, and
                // hasWorld says that it is there.
                auto copy = std::static_pointer_cast<MeshData>(src->v.data->clone());
                copy->world = worldMatrix(&n);
                copy->hasWorld = true;
                dst->v.data = copy;
            } else {
                // Drops the mesh of an earlier evaluation, which would otherwise stay visible
                // after the shape became empty.
                dst->v.data.reset();
            }
            return MStatus::kSuccess;
        }
    }
    return MStatus::kUnknownParameter;
}

// Adds a type to the scene and returns it for its attributes to be filled in. The scene holds it
// by pointer, so the reference stays good when later types make the list grow.
NodeType& newBuiltin(const std::string& name, MFn::Type api, std::vector<MFn::Type> fns, bool dag, bool shape) {
    auto t = std::make_unique<NodeType>();
    t->name = name;
    t->kind = NodeType::Kind::Builtin;
    t->apiType = api;
    t->fns = std::move(fns);
    t->dag = dag;
    t->shape = shape;
    NodeType& r = *t;
    scene().types.push_back(std::move(t));
    return r;
}
} // namespace

// Gives a DAG type its common attributes and puts dagCompute before its own compute function. Each
// attribute is added only if its name is not found, so a type that declares one keeps its own.
void addDagAttributes(NodeType& t) {
    MFnNumericAttribute num;
    if (!t.findAttr("visibility")) {
        MObject vis = num.create("visibility", "v", MFnNumericData::kBoolean, 1.0);
        num.setKeyable(true);
        addTop(t, vis);
    }
    if (!t.findAttr("worldMatrix")) addTop(t, matrixAttr("worldMatrix", "wm", true));
    if (!t.findAttr("parentMatrix")) addTop(t, matrixAttr("parentMatrix", "pm", true));
    if (!t.findAttr("worldInverseMatrix")) addTop(t, matrixAttr("worldInverseMatrix", "wim", true));
    // Builds instObjGroups[i].objectGroups[j] with a component list and a group id below it.
    // Shapes need it to join a shading group: assignInitialShadingGroup connects from element 0.
    if (t.shape && !t.findAttr("instObjGroups")) {
        MFnNumericAttribute idFn;
        MObject gid = idFn.create("objectGroupId", "gid", MFnNumericData::kInt, 0.0);
        MFnMessageAttribute msg;
        MObject comp = msg.create("objectGrpCompList", "gcl");
        MFnCompoundAttribute og;
        MObject groups = og.create("objectGroups", "iog_og");
        og.addChild(comp);
        og.addChild(gid);
        og.setArray(true);
        og.setIndexMatters(false);
        // kDelete removes the array element when its connection is broken, so that no empty
        // entries pile up.
        og.setDisconnectBehavior(MFnAttribute::kDelete);
        MFnCompoundAttribute iog;
        MObject inst = iog.create("instObjGroups", "iog");
        iog.addChild(groups);
        iog.setArray(true);
        iog.setDisconnectBehavior(MFnAttribute::kDelete);
        addTop(t, inst);
    }
    // Copied before t.builtin is replaced, since the new function has to call the old one. Only
    // kUnknownParameter passes on to it; a failure in dagCompute is returned as it is.
    auto prev = t.builtin;
    t.builtin = [prev](NodeRec& n, const MPlug& p, MDataBlock& b) {
        MStatus s = dagCompute(n, p, b);
        if (s == MStatus::kUnknownParameter && prev) s = prev(n, p, b);
        return s;
    };
}

void registerBuiltinTypes() {
    Scene& s = scene();
    // Types are registered once; a second call would otherwise add each of them again under the
    // same name.
    if (!s.types.empty()) return;
    {
        NodeType& t = newBuiltin("time", MFn::kTime, {MFn::kDependencyNode, MFn::kTime}, false, false);
        MFnUnitAttribute u;
        addTop(t, u.create("outTime", "o", MTime(0.0, MTime::kSeconds)));
    }
    {
        NodeType& t = newBuiltin("transform", MFn::kTransform, {MFn::kDependencyNode, MFn::kDagNode, MFn::kTransform},
                                 true, false);
        addTop(t, double3("translate", "t", 0.0));
        addTop(t, double3("rotate", "r", 0.0));
        // Scale starts at 1 and the others at 0, so that a new transform has the identity as its
        // matrix.
        addTop(t, double3("scale", "s", 1.0));
        addTop(t, matrixAttr("matrix", "m", false));
        addDagAttributes(t);
    }
    {
        NodeType& t =
            newBuiltin("mesh", MFn::kMesh, {MFn::kDependencyNode, MFn::kDagNode, MFn::kShape, MFn::kMesh}, true, true);
        MFnTypedAttribute ty;
        MObject in = ty.create("inMesh", "i", MFnData::kMesh);
        // A function set acts on the attribute it created last, so this line concerns inMesh, and
        // the three calls after worldMesh concern worldMesh. outMesh gets no such call and keeps
        // its defaults. Moving a create call would change which attribute is set.
        ty.setStorable(false);
        MObject out = ty.create("outMesh", "o", MFnData::kMesh);
        MObject world = ty.create("worldMesh", "w", MFnData::kMesh);
        ty.setWritable(false);
        ty.setStorable(false);
        ty.setArray(true);
        // The application nests these two under boundingBox; here they are top-level.
        MFnNumericAttribute num;
        MObject boxMin =
            num.create("boundingBoxMin", "bbmn", num.create("boundingBoxMinX", "bbnx", MFnNumericData::kDouble),
                       num.create("boundingBoxMinY", "bbny", MFnNumericData::kDouble),
                       num.create("boundingBoxMinZ", "bbnz", MFnNumericData::kDouble));
        MObject boxMax =
            num.create("boundingBoxMax", "bbmx", num.create("boundingBoxMaxX", "bbxx", MFnNumericData::kDouble),
                       num.create("boundingBoxMaxY", "bbxy", MFnNumericData::kDouble),
                       num.create("boundingBoxMaxZ", "bbxz", MFnNumericData::kDouble));
        for (const MObject& box : {boxMin, boxMax}) {
            // After the two create calls the function set points at boxMax, so each box has to be
            // selected before it is changed.
            num.setObject(box);
            num.setWritable(false);
            num.setStorable(false);
        }
        addTop(t, in);
        addTop(t, out);
        addTop(t, world);
        addTop(t, boxMin);
        addTop(t, boxMax);
        affects(t, in, out);
        // The boxes depend on both: on inMesh when there is history, and on outMesh when the
        // geometry is changed there directly.
        for (const MObject& box : {boxMin, boxMax}) {
            affects(t, in, box);
            affects(t, out, box);
        }
        addDagAttributes(t);
    }
    {
        NodeType& t =
            newBuiltin("shadingEngine", MFn::kShadingEngine, {MFn::kDependencyNode, MFn::kShadingEngine}, false, false);
        MFnMessageAttribute m;
        addTop(t, m.create("surfaceShader", "ss"));
        MObject members = m.create("dagSetMembers", "dsm");
        m.setArray(true);
        // Members have no meaningful order; assignInitialShadingGroup just takes the next index.
        m.setIndexMatters(false);
        m.setDisconnectBehavior(MFnAttribute::kDelete);
        addTop(t, members);
    }
    // The two types differ in their input, a file name for one and a color for the other, and
    // share outColor and message.
    for (const char* name : {"lambert", "file"}) {
        const bool isFile = std::string(name) == "file";
        NodeType& t = newBuiltin(name, isFile ? MFn::kFileTexture : MFn::kLambert,
                                 {MFn::kDependencyNode, isFile ? MFn::kFileTexture : MFn::kLambert}, false, false);
        MFnNumericAttribute n;
        if (isFile) {
            MFnTypedAttribute ty;
            addTop(t, ty.create("fileTextureName", "ftn", MFnData::kString));
        } else {
            addTop(t, n.create("color", "c", MFnNumericData::k3Float, 0.5));
        }
        addTop(t, n.create("outColor", "oc", MFnNumericData::k3Float, 0.0));
        MFnMessageAttribute m;
        addTop(t, m.create("message", "msg"));
    }
}

// Checks the request, builds the record with its values, and only then links it into the parent,
// the node list and the name index. Plug-in code in postConstructor runs last but for the shading
// group, so it sees a complete, named node.
MObject createNode(const std::string& typeName, const std::string& name, NodeRec* parent, MStatus* status) {
    Scene& s = scene();
    NodeType* t = s.findType(typeName);
    if (!t) {
        s.log("error", "Unknown object type: " + typeName);
        if (status) *status = MStatus::kInvalidParameter;
        return MObject();
    }
    // Only DAG types can have a parent, and only a transform can be one.
    if (parent && (!t->dag || parent->nodeType->apiType != MFn::kTransform)) {
        s.log("error", "A '" + typeName + "' node cannot be parented under '" + parent->name + "'.");
        if (status) *status = MStatus::kInvalidParameter;
        return MObject();
    }
    // A shape cannot stand at the root, so it gets a transform of its own first. The inner call
    // goes no deeper, since a transform is no shape.
    if (t->shape && !parent) {
        MObject tr = createNode("transform", "transform1", nullptr, status);
        if (tr.isNull()) return tr;
        parent = nodeOf(tr);
    }
    auto rec = std::make_shared<NodeRec>();
    rec->serial = s.nextSerial++;
    rec->nodeType = t;
    rec->type = t->apiType;
    rec->fns = t->fns;
    // Without a name the type name plus 1 is tried: the first mesh is mesh1, and the next mesh2.
    rec->name = s.uniqueName(name.empty() ? typeName + "1" : name);
    for (auto& a : t->attrs) {
        auto pv = makeValue(a.get(), a->array);
        if (a->computed) markTree(*pv, true, false);
        rec->values.push_back(std::move(pv));
    }
    if (t->creator) {
        rec->user = static_cast<MPxNode*>(t->creator());
        // The record is in no list yet, so returning here simply frees it.
        if (!rec->user) {
            if (status) *status = MStatus::kFailure;
            return MObject();
        }
        rec->user->attachRecord(rec.get());
    }
    if (parent) {
        rec->parent = parent;
        parent->children.push_back(rec.get());
    }
    s.nodes.push_back(rec);
    s.indexName(rec.get());
    if (t->dag) {
        // Element 0 of these arrays is made at once, so that it exists before anything has been
        // computed.
        for (const char* nm : {"worldMatrix", "parentMatrix", "worldMesh"})
            if (AttrDef* a = t->findAttr(nm)) storage(rec.get(), plugFor(rec.get(), a, 0), true);
    }
    if (rec->user) rec->user->postConstructor();
    if (t->apiType == MFn::kMesh) assignInitialShadingGroup(rec.get());
    if (status) *status = MStatus::kSuccess;
    return MObject(rec);
}

// Like the application, every new mesh is a member of the initial shading group, so that it
// renders (and exports) with the default material until it is given another.
void assignInitialShadingGroup(NodeRec* mesh) {
    Scene& s = scene();
    NodeRec* group = s.findNode(kInitialShadingGroup);
    AttrDef* groups = mesh->nodeType->findAttr("instObjGroups");
    // Without a live group of the right type, or on a mesh type without group attributes, the mesh
    // is left unassigned and nothing is reported.
    if (!group || !group->alive || group->nodeType->apiType != MFn::kShadingEngine || !groups) return;
    MPlug members = plugFor(group, group->nodeType->findAttr("dagSetMembers"));
    PlugValue* pv = storage(group, members, true);
    // One past the highest index in use, or 0 for an empty group. Gaps are not filled: members 0
    // and 3 give 4.
    const int next = !pv || pv->elements.empty() ? 0 : pv->elements.rbegin()->first + 1;
    connect(plugFor(mesh, groups, 0), members.elementByLogicalIndex(static_cast<unsigned>(next)), false);
}

// Deletes the node with everything below it. A null or already deleted node is refused, so a
// second call on a record that is still held does no harm.
MStatus deleteNode(NodeRec* n) {
    Scene& s = scene();
    if (!n || !n->alive) return MStatus::kInvalidParameter;
    // A copy, because each child removes itself from n->children while this loop runs.
    std::vector<NodeRec*> kids = n->children;
    for (NodeRec* c : kids) deleteNode(c);
    // Has to come before the values are cleared and the node leaves the scene, while its plugs can
    // still be resolved.
    removeNodeConnections(n);
    if (n->parent) std::erase(n->parent->children, n);
    n->parent = nullptr;
    std::erase_if(s.selection, [&](const auto& sel) { return sel.first.impl() == n; });
    MPxNode* user = n->user;
    // Cleared before the delete, so that neither code reached from the destructor nor ~NodeRec
    // finds a pointer to an object being destroyed.
    n->user = nullptr;
    delete user; // the plug-in's destructor may still look at the scene
    n->alive = false;
    n->values.clear();
    s.forgetName(n);
    // May release the last owner of the record, so n must not be used after this. Whoever still
    // holds the record can tell from `alive` that the node is gone.
    std::erase_if(s.nodes, [&](const std::shared_ptr<NodeRec>& r) { return r.get() == n; });
    return MStatus::kSuccess;
}

// Matches the whole text without recursion, keeping just one point to return to. For "a*bc" and
// "abbc" the first b fits, then c fails against the second b; the star takes one more character,
// and the rest "bc" fits.
bool globMatch(const std::string& pat, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pat.size() && pat[p] == '*') {
            // Remembers where the star is and where its run begins, which is empty at first. A
            // later star replaces an earlier one, which never needs another try.
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // On a mismatch the last star swallows one more character, and the pattern resumes
            // right behind it.
            p = star + 1;
            t = ++mark;
        } else
            return false;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // Stars left over match nothing, while any other remainder means the text was too short. An
    // empty pattern fits only an empty text.
    return p == pat.size();
}

} // namespace mayaapi
