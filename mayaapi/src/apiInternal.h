// Internal model of the host stand-in: what every MObject refers to, the node types, the data
// block storage and the scene with its registries. Private to the runtime library.
//
// Ownership: the Scene owns node types, plug-in records and the node list; MObject handles
// share ownership of nodes, attribute definitions and data values so that handles kept by a
// plug-in (static attributes, cached data) stay safe after deletion or deregistration.
// Threads: everything here is used from the host's main thread only.
#pragma once

#include <maya/MFn.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MGlobal.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPoint.h>
#include <maya/MFloatVector.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <maya/MTypeId.h>

#include <mayaapi/Host.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

class MPxNode;
class MDataBlock;

namespace mayaapi {

struct ApiObj : std::enable_shared_from_this<ApiObj> {
    virtual ~ApiObj() = default;
    MFn::Type type = MFn::kInvalid; // what apiType() answers
    std::vector<MFn::Type> fns;     // every function-set type hasFn() accepts (type included)
    bool hasFn(MFn::Type t) const;
};

// ---- data values ---------------------------------------------------------------------------

struct DataObj : ApiObj {
    virtual std::shared_ptr<DataObj> clone() const = 0;
    virtual MFnData::Type dataType() const = 0;
};

struct StringData : DataObj {
    StringData() {
        type = MFn::kStringData;
        fns = {MFn::kData, MFn::kStringData};
    }
    std::string text;
    std::shared_ptr<DataObj> clone() const override { return std::make_shared<StringData>(*this); }
    MFnData::Type dataType() const override { return MFnData::kString; }
};

template <typename T, MFn::Type FN, MFnData::Type DT>
struct ArrayData : DataObj {
    ArrayData() {
        type = FN;
        fns = {MFn::kData, FN};
    }
    std::vector<T> values;
    std::shared_ptr<DataObj> clone() const override { return std::make_shared<ArrayData>(*this); }
    MFnData::Type dataType() const override { return DT; }
};
using IntArrayData = ArrayData<int, MFn::kIntArrayData, MFnData::kIntArray>;
using DoubleArrayData = ArrayData<double, MFn::kDoubleArrayData, MFnData::kDoubleArray>;
using VectorArrayData = ArrayData<MVector, MFn::kVectorArrayData, MFnData::kVectorArray>;

struct MatrixData : DataObj {
    MatrixData() {
        type = MFn::kMatrixData;
        fns = {MFn::kData, MFn::kMatrixData};
    }
    MMatrix matrix;
    std::shared_ptr<DataObj> clone() const override { return std::make_shared<MatrixData>(*this); }
    MFnData::Type dataType() const override { return MFnData::kMatrix; }
};

struct ComponentObj : ApiObj {
    explicit ComponentObj(MFn::Type compType) : componentType(compType) {
        type = compType;
        fns = {MFn::kComponent, MFn::kSingleIndexedComponent, compType};
    }
    MFn::Type componentType;
    std::vector<int> elements; // in the order added; duplicates kept as given
};

struct UVSet {
    std::string name;
    std::vector<float> u, v;
    std::vector<int> fvIds; // per face vertex: uv id, -1 = none (empty vector: none assigned)
};

// One polygon mesh. Face vertex k of face f is fvVerts[faceStart[f] + k]; the first
// outerCount[f] corners are the outer loop, then the hole loops listed in holes.
struct MeshData : DataObj {
    MeshData() {
        type = MFn::kMeshData;
        fns = {MFn::kData, MFn::kGeometryData, MFn::kMeshData, MFn::kMesh};
    }
    std::shared_ptr<DataObj> clone() const override;
    MFnData::Type dataType() const override { return MFnData::kMesh; }

    struct Hole {
        int face;
        int start;
        int count;
    }; // start = corner index inside the face
    std::vector<MPoint> points;
    std::vector<int> faceStart{0}; // size numPolygons + 1
    std::vector<int> fvVerts;
    std::vector<int> outerCount;       // per face: corners of the outer loop
    std::vector<Hole> holes;           // ordered by face
    std::vector<MFloatVector> normals; // explicit normals; empty = smooth defaults
    std::vector<int> fvNormalIds;      // per face vertex, with explicit normals
    std::vector<UVSet> uvSets;
    int currentUVSet = 0;
    std::map<std::tuple<int, int, std::string>, std::map<int, int>> intBlind; // (compType, id, attr) -> comp -> value
    std::vector<std::pair<int, std::shared_ptr<ComponentObj>>> groups;        // object groups in order added
    MMatrix world;
    bool hasWorld = false;

    int numFaces() const { return static_cast<int>(faceStart.size()) - 1; }
    int faceSize(int f) const { return faceStart[f + 1] - faceStart[f]; }
    // Edges as vertex pairs in order of first appearance; built on demand.
    const std::vector<std::pair<int, int>>& edges() const;
    void invalidate() {
        edgeCache.reset();
        normalCache.reset();
    }
    // Corners of face f as loops (outer first).
    std::vector<std::vector<int>> loops(int f) const;
    MVector faceNormal(int f) const;
    // Smooth per-vertex normals (area-weighted); built on demand, dropped by invalidate().
    const std::vector<MFloatVector>& defaultVertexNormals() const;
    UVSet* findUVSet(const std::string& name);
    // Triangles of face f as corner indices into the face (ear clipping of the outer loop).
    std::vector<std::array<int, 3>> triangulate(int f) const;

    mutable std::shared_ptr<std::vector<std::pair<int, int>>> edgeCache;
    mutable std::shared_ptr<std::vector<MFloatVector>> normalCache;
};

// ---- attributes ------------------------------------------------------------------------------

enum class AttrKind { Numeric, Typed, Matrix, Unit, Enum, Compound, Generic, Message };

struct Value {
    double n = 0.0;                // bool, int, double, enum; time in seconds
    MMatrix m;                     // matrix attributes
    std::shared_ptr<DataObj> data; // typed and generic attributes; null = no value
};

struct NodeType;

struct AttrDef : ApiObj {
    std::string longName, shortName;
    AttrKind kind = AttrKind::Numeric;
    MFnNumericData::Type numType = MFnNumericData::kInvalid;
    MFnData::Type dataType = MFnData::kInvalid;
    Value defVal;
    bool hasMin = false, hasMax = false;
    double minV = 0.0, maxV = 0.0;
    std::vector<std::pair<std::string, short>> fields; // enum fields in order added
    std::vector<MFnData::Type> accepts;                // generic attributes
    bool readable = true, writable = true, connectable = true, storable = true, cached = true;
    bool array = false, indexMatters = true, keyable = false, hidden = false, channelBox = false;
    bool usesBuilder = false;
    MFnAttribute::DisconnectBehavior disconnect = MFnAttribute::kNothing;
    AttrDef* parent = nullptr;
    std::vector<std::shared_ptr<AttrDef>> children;
    int id = 0; // process-wide serial: identity in plug keys
    NodeType* owner = nullptr;
    bool computed = false; // target of attributeAffects or not writable (set on the top attribute)

    bool isComputed() const {
        const AttrDef* a = this;
        while (a->parent) a = a->parent;
        return a->computed;
    }
    const AttrDef* top() const {
        const AttrDef* a = this;
        while (a->parent) a = a->parent;
        return a;
    }
    int childPos(const AttrDef* c) const;
};

std::shared_ptr<AttrDef> newAttr(AttrKind kind, const std::string& longName, const std::string& shortName);
inline AttrDef* attrOf(const MObject& o) { return dynamic_cast<AttrDef*>(o.impl()); }
MObject handleOf(AttrDef* a); // handle sharing ownership of a definition

// ---- data block storage ------------------------------------------------------------------

struct PlugValue {
    Value v;
    double n3[3] = {0, 0, 0};                           // scratch for asDouble3
    bool dirty = false;                                 // must be recomputed or pulled before use
    bool changed = false;                               // set, dirtied or connected since last read (isClean)
    std::map<int, std::unique_ptr<PlugValue>> elements; // array level: by logical index
    std::vector<std::unique_ptr<PlugValue>> children;   // compound: parallel to attr children
};

// Makes storage for attribute a; arrayLevel = the whole array (elements empty).
std::unique_ptr<PlugValue> makeValue(const AttrDef* a, bool arrayLevel);
void copyValue(PlugValue& dst, const PlugValue& src, const AttrDef* a, bool arrayLevel);
void markTree(PlugValue& pv, bool dirty, bool changed);
bool treeClean(const PlugValue& pv);

// ---- node types and nodes --------------------------------------------------------------------

struct NodeRec;
using BuiltinCompute = std::function<MStatus(NodeRec&, const MPlug&, MDataBlock&)>;

struct NodeType {
    std::string name;
    MTypeId id;
    enum class Kind { Depend, PluginShape, Builtin } kind = Kind::Depend;
    MCreatorFunction creator = nullptr;
    MCreatorFunction uiCreator = nullptr;
    MInitializeFunction initialize = nullptr;
    std::vector<std::shared_ptr<AttrDef>> attrs;  // top-level, in add order
    std::map<int, std::vector<AttrDef*>> affects; // attr id -> attributes it affects
    MFn::Type apiType = MFn::kDependencyNode;
    std::vector<MFn::Type> fns;
    std::string plugin; // owning plug-in's path; empty for built-in types
    bool dag = false, shape = false;
    BuiltinCompute builtin; // host-side compute of built-in outputs (matrices, meshes)

    AttrDef* findAttr(const std::string& name) const; // long or short name, children included
    int indexOf(const AttrDef* top) const;
};

struct NodeRec : ApiObj {
    uint64_t serial = 0; // creation order; identity in plug keys
    std::string name;
    NodeType* nodeType = nullptr;
    MPxNode* user = nullptr;                        // owned; deleted with the node
    std::vector<std::unique_ptr<PlugValue>> values; // per top-level attribute
    NodeRec* parent = nullptr;                      // DAG parent (not owned)
    std::vector<NodeRec*> children;                 // DAG children (not owned)
    bool alive = true;
    ~NodeRec() override;
};

inline NodeRec* nodeOf(const MObject& o) { return dynamic_cast<NodeRec*>(o.impl()); }
MObject handleOf(NodeRec* n);

struct PluginRec : ApiObj {
    PluginRec() {
        type = MFn::kPlugin;
        fns = {MFn::kPlugin};
    }
    std::string path, fileName, name, vendor, version;
    std::string apiVersion; // the library's MApiVersion text; empty when it exports none
    void* library = nullptr;
    bool fake = false;
    std::vector<std::string> types, commands; // registered by this plug-in, in order
};

struct CommandRec {
    std::string name;
    MCreatorFunction creator = nullptr;
    std::string plugin; // empty for host commands
};

// ---- plugs as keys ---------------------------------------------------------------------------

struct PlugKey {
    uint64_t node = 0;
    std::vector<std::pair<int, int>> steps; // (attr id, logical index or -1)
    bool operator<(const PlugKey& o) const { return std::tie(node, steps) < std::tie(o.node, o.steps); }
    bool operator==(const PlugKey& o) const { return node == o.node && steps == o.steps; }
    bool isPrefixOf(const PlugKey& o) const; // o lies inside this plug (element, child) or equals it
};
PlugKey keyOf(const MPlug& p);
MPlug plugOf(const PlugKey& k); // null plug when the node is gone

struct ProgressSim {
    bool reserved = false, started = false;
    int minV = 0, maxV = 100, value = 0;
    std::string title, status;
    bool interruptable = false;
    int cancelAfter = -1; // isCancelled answers true from this query on; -1 = never
    int queries = 0;
    std::vector<std::string> log;                      // every call, in order
    std::chrono::steady_clock::time_point lastShown{}; // last live status line; epoch = none yet
};

struct Scene {
    std::vector<std::shared_ptr<NodeRec>> nodes;  // creation order, live nodes only
    std::vector<std::unique_ptr<NodeType>> types; // registration order (built-ins first)
    NodeType* initType = nullptr;                 // type whose initialize is running
    std::vector<CommandRec> commands;
    std::vector<std::shared_ptr<PluginRec>> plugins;
    std::vector<std::string> fakePlugins;
    std::map<PlugKey, PlugKey> dstToSrc;
    std::multimap<PlugKey, PlugKey> srcToDst;
    std::vector<PlugKey> evalStack;
    std::map<PlugKey, int> lastStatus;
    std::vector<Message> messages;
    bool echo = true;     // messages also go to stdout/stderr
    int errorsShown = 0;  // error messages shown so far; a command that shows one fails
    int perrorsShown = 0; // MStatus::perror reports shown so far (they fail no command)
    int quietErrors = 0;
    bool liveProgress =
        false; // progress-window state printed to stderr while it runs   // > 0 inside catchQuiet: error messages are recorded, not printed
    MGlobal::MMayaState state = MGlobal::kInteractive;
    std::string workspace = ".";
    std::vector<std::pair<std::string, std::string>> fileRules{{"scene", "scenes"}, {"images", "images"}};
    std::string currentFile;
    MTime::Unit uiUnit = MTime::kFilm;
    std::map<int, std::vector<std::array<std::string, 3>>> blindTemplates;
    std::map<std::string, int> faults; // "point" or "point arg" -> remaining failures (-1 always)
    ProgressSim progress;
    std::vector<std::pair<MObject, MObject>> selection; // (node, component)
    uint64_t nextSerial = 1;
    int nextAttrId = 1;
    bool displayUpdate = true;
    std::vector<std::string> commandResult; // result of the command being run
    bool resultIsList = false;

    NodeType* findType(const std::string& name) const;
    NodeType* findTypeId(unsigned int id) const;
    // Live nodes by name (names are unique), and per name stem the least number after which
    // uniqueName looks for a free one: every stem + i below it is taken.
    std::unordered_map<std::string, NodeRec*> byName;
    std::unordered_map<std::string, uint64_t> freeFrom;

    NodeRec* findNode(const std::string& name) const;
    std::string uniqueName(const std::string& base);
    void indexName(NodeRec* n);                       // n joined the live nodes under n->name
    void forgetName(NodeRec* n);                      // n leaves them (deleted or renamed)
    void rename(NodeRec* n, const std::string& base); // n->name becomes uniqueName(base)
    void log(const std::string& kind, const std::string& text);
    bool fault(const std::string& point, const std::string& arg = std::string());
};

Scene& scene();

// ---- graph operations (dependGraph.cpp) ------------------------------------------------------

// Storage of a plug; create = make missing elements. Null when absent or the plug is invalid.
PlugValue* storage(NodeRec* n, const MPlug& p, bool create);
PlugValue* storage(NodeRec* n, const PlugKey& k, bool create);
// Brings the plug's value up to date (pull) and returns its storage.
PlugValue* pull(const MPlug& p, MStatus* status = nullptr);
// The value changed: mark it changed and propagate dirtiness downstream.
void valueChanged(const MPlug& p);
void dirtyPlug(const MPlug& p); // as if an upstream value changed (dgdirty)
MStatus connect(const MPlug& src, const MPlug& dst, bool force);
MStatus disconnect(const MPlug& src, const MPlug& dst);
void removeNodeConnections(NodeRec* n);
MStatus computePlug(NodeRec* n, const MPlug& p); // calls compute directly; records the status
bool isConnectedDst(const PlugKey& k);
MPlug plugFor(NodeRec* n, const AttrDef* a, int index = -1); // plug of a (child attrs get parent steps)
MPlug parsePlug(const std::string& text, MStatus* status);   // "node.attr[3].child"
std::string plugName(const MPlug& p, bool longNames = true);
void dirtyDagBelow(NodeRec* n); // a transform moved: world matrices below it changed

// ---- scene operations (sceneGraph.cpp) -------------------------------------------------------

void registerBuiltinTypes();
void addDagAttributes(NodeType& t);
MObject createNode(const std::string& typeName, const std::string& name, NodeRec* parent, MStatus* status);
// The default nodes every scene has besides time1: the initial shading group and its shader.
inline constexpr const char* kInitialShadingGroup = "initialShadingGroup";
inline constexpr const char* kDefaultShader = "lambert1";
void assignInitialShadingGroup(NodeRec* mesh);
MStatus deleteNode(NodeRec* n);
MMatrix localMatrix(NodeRec* n);
MMatrix worldMatrix(NodeRec* n); // product of this node's and its DAG parents' local matrices
std::string fullPath(const NodeRec* n);
std::string partialPath(const NodeRec* n);
MStatus executeLine(const std::string& line, std::vector<std::string>* result);
// Reads a script or scene file and runs it (beforeRun, when given, first). Refused, with why
// set, for a path that is no regular file (a pipe passes with acceptPipe), a file being run already (one that opens itself),
// or one nested deeper than 16 files; otherwise why is empty and the result says whether the
// script ran to its end.
bool runScriptFile(const std::string& path, const std::function<void()>& beforeRun, std::string& why,
                   bool acceptPipe = false);
bool globMatch(const std::string& pattern, const std::string& text);

// Sets an API call's optional status: success, or kInvalidParameter when the call could not act.
inline void ok(MStatus* st, bool good = true) {
    if (st) *st = good ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

} // namespace mayaapi
