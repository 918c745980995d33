// Building and updating one engine object per connected element.
#include "SceneEvaluation.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "TetPolyConverter.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>

#include <algorithm>
#include <optional>

namespace {

// Blind-data type of the "driven" vertex values; a mesh listing -1 means this type.
constexpr int kDrivenBlindDataType = 2003;
// Object flag word bits set at creation besides the named ones: kept by the engine for the host.
constexpr uint32_t kObjectCreatedFlag = 0x2000;
constexpr uint32_t kObjectAccuracyFlag = 0x8000;

// Per-object problems repeat on every frame: each is shown once per run.
void warn(OnceMessages* once, const char* text, unsigned index) { warnOnce(once, MString(text) + index); }

double det3(const MMatrix& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Engine position of a model point: the transformed point in engine units, each coordinate
// rounded to single precision (the engine's nodes start from float data).
Vec3 enginePosition(const MPoint& point, const MMatrix& matrix, const SceneScale& scale) {
    const MPoint p = point * matrix;
    return Vec3(static_cast<float>(scale.toEngine(p.x)), static_cast<float>(scale.toEngine(p.y)),
                static_cast<float>(scale.toEngine(p.z)));
}

// Tetrahedra of a mesh in the four-triangles-per-tetrahedron form: the first three vertices of
// every polygon. False when the triangles do not form tetrahedra or name a vertex the mesh
// does not have.
bool readTets(const MFnMesh& mesh, int pointCount, std::vector<int>& tets) {
    const int polygons = mesh.numPolygons();
    if (polygons < 0) return false;
    std::vector<int> triangles;
    triangles.reserve(3 * static_cast<size_t>(polygons));
    MIntArray vertices;
    for (int p = 0; p < polygons; ++p) {
        if (!mesh.getPolygonVertices(p, vertices) || vertices.length() < 3) return false;
        for (unsigned k = 0; k < 3; ++k) triangles.push_back(vertices[k]);
    }
    TetPolyConverter converter;
    if (converter.reverseAsPolyMesh(polygons, triangles.data()) != 0) return false;
    tets.assign(converter.tets, converter.tets + 4 * static_cast<size_t>(converter.tetCount));
    converter.release();
    return std::all_of(tets.begin(), tets.end(), [&](int v) { return v >= 0 && v < pointCount; });
}

// Per model point its driven value (0 = free), from the mesh's first vertex blind-data type.
std::vector<int> readDrivenValues(const MFnMesh& mesh, int pointCount) {
    std::vector<int> driven(static_cast<size_t>(pointCount), 0);
    MIntArray types;
    if (!mesh.getBlindDataTypes(MFn::kMeshVertComponent, types) || types.length() == 0) return driven;
    const int type = types[0] == -1 ? kDrivenBlindDataType : types[0];
    if (type <= 0) return driven;
    MIntArray vertices, values;
    if (!mesh.getIntBlindData(MFn::kMeshVertComponent, type, "driven", vertices, values)) return driven;
    const unsigned listed = std::min(vertices.length(), values.length());
    for (unsigned k = 0; k < listed; ++k)
        if (vertices[k] >= 0 && vertices[k] < pointCount) driven[static_cast<size_t>(vertices[k])] = values[k];
    return driven;
}

// The TetNodesData of a rest pose: every tetrahedron's corners transformed, state records zero.
MDoubleArray restPoseValues(const MPointArray& points, const std::vector<int>& tets, const MMatrix& matrix) {
    const size_t tetCount = tets.size() / 4;
    MDoubleArray values(static_cast<unsigned>(tetNodesDoubleCount(tetCount)), 0.0);
    for (size_t n = 0; n < tetCount; ++n)
        for (size_t c = 0; c < 4; ++c) {
            const MPoint p = points[static_cast<unsigned>(tets[4 * n + c])] * matrix;
            const unsigned at = static_cast<unsigned>(tetCornerIndex(n, c));
            values[at] = p.x;
            values[at + 1] = p.y;
            values[at + 2] = p.z;
        }
    return values;
}

void setOutputElement(MArrayDataHandle& output, unsigned index, const MDoubleArray& values, const char* failText) {
    if (!output.jumpToElement(index)) {
        warn(nullptr, failText, index);
        return;
    }
    MFnDoubleArrayData data;
    output.outputValue().set(data.create(values));
}

} // namespace

SceneEvaluation::SceneEvaluation(ZEL* root_, Scene* scene_, double lastTime_, SceneCache* cache_,
                                 EngineObjectTable& engineObjects_, MaterialIdTable& materialIds_,
                                 TetRecordTable& tetRecords_, DrivenFlagTable& drivenFlags_)
    : root(root_), scene(scene_), lastTime(lastTime_), cache(cache_), engineObjects(engineObjects_),
      materialIds(materialIds_), tetRecords(tetRecords_), drivenFlags(drivenFlags_) {}

SceneEvaluation::~SceneEvaluation() = default;

double tetDeterminant(Tet* tet) {
    const Vec3& p0 = tet->GetNode(0)->GetRestPosition();
    const Vec3& p1 = tet->GetNode(1)->GetRestPosition();
    const Vec3& p2 = tet->GetNode(2)->GetRestPosition();
    const Vec3& p3 = tet->GetNode(3)->GetRestPosition();
    const double a[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const double b[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double c[3] = {p3.x - p0.x, p3.y - p0.y, p3.z - p0.z};
    return (a[1] * b[2] - a[2] * b[1]) * c[0] + (a[2] * b[0] - a[0] * b[2]) * c[1] + (a[0] * b[1] - a[1] * b[0]) * c[2];
}

// What updateObject's steps hand on to each other for one object.
struct SceneEvaluation::ObjectUpdate {
    unsigned index = 0; // the driven index
    size_t slot = 0;    // the same, as an index into the tables
    MDataHandle meshValue, transformValue, materialValue, stateValue;
    MFnMesh mesh;
    MPointArray points;
    int pointCount = 0;
    MMatrix matrix;
    std::vector<MaterialRecord> materialList; // the object's materials, then the region materials
    bool regionsAvailable = false;
    std::vector<int> regionIndex;
    bool materialsChanged = false;
    ObjectFlags flags;
    std::vector<int> glueGroups, forceGroups;
    std::vector<int> driven;
    Object* object = nullptr;
    bool destroyed = false; // the object was destroyed in this evaluation (step 7)
    bool noObject = false;
    std::vector<int> tets;
    int tetCount = 0;
    bool propagate = false; // the object's tetrahedron groups are to be propagated
    bool released = false;  // driven nodes were released: every tetrahedron gets its own group
};

bool SceneEvaluation::updateObject(const ObjectElements& elements, const EvaluationSettings& settings) {
    ObjectUpdate u;
    if (auto done = readElements(elements, u)) return *done;            // 1
    if (auto done = readGeometry(u)) return *done;                      // 2
    readMaterials(elements, u);                                         // 3
    detectMaterialChange(u);                                            // 4
    readStates(u);                                                      // 5
    u.driven = readDrivenValues(u.mesh, u.pointCount);                  // 6
    replaceGrownObject(u);                                              // 7
    if (auto done = readTetrahedra(u)) return *done;                    // 8
    if (auto done = writeRestPose(elements, settings, u)) return *done; // 9
    if (auto done = createOrUpdateObject(settings, u)) return *done;    // 9-12
    applyObjectState(u);                                                // 13
    return true;
}

// 1. The four elements must belong to one driven index.
std::optional<bool> SceneEvaluation::readElements(const ObjectElements& elements, ObjectUpdate& u) {
    MStatus status;
    u.meshValue = elements.meshes.inputValue(&status);
    if (!status) return false;
    const unsigned i = elements.meshes.elementIndex();
    u.index = i;
    u.transformValue = elements.transforms.inputValue(&status);
    if (!status) return false;
    if (elements.transforms.elementIndex() != i) {
        warn(once, "ZEL: scene has mismatching input indexes (transform) for index ", i);
        return true;
    }
    u.materialValue = elements.materials.inputValue(&status);
    if (!status) return false;
    if (elements.materials.elementIndex() != i) {
        warn(once, "ZEL: scene has mismatching input indexes (material) for index ", i);
        return true;
    }
    u.stateValue = elements.states.inputValue(&status);
    if (!status) return false;
    if (elements.states.elementIndex() != i) {
        warn(once, "ZEL: scene has mismatching input indexes (states) for index ", i);
        return true;
    }
    // chosen: the node sizes its tables to the last index + 1 before the loop; a caller that did
    // not gets them grown here rather than written past their end.
    const size_t slot = i;
    u.slot = slot;
    if (engineObjects.size() <= slot) engineObjects.resize(slot + 1, nullptr);
    if (materialIds.size() <= slot) materialIds.resize(slot + 1);
    if (tetRecords.size() <= slot) tetRecords.resize(slot + 1);
    if (drivenFlags.size() <= slot) drivenFlags.resize(slot + 1);
    if (tetCounts.size() <= slot) tetCounts.resize(slot + 1, 0);
    if (present.size() <= slot) present.resize(slot + 1, 0);
    return std::nullopt;
}

// 2. Geometry.
std::optional<bool> SceneEvaluation::readGeometry(ObjectUpdate& u) {
    u.mesh.setObject(u.meshValue.asMesh());
    u.mesh.getPoints(u.points, MSpace::kObject);
    u.pointCount = static_cast<int>(u.points.length());
    if (u.pointCount == 0) {
        warn(once, "ZEL: no tet mesh found for index ", u.index);
        return true;
    }
    present[u.slot] = 1;
    u.matrix = u.transformValue.asMatrix();
    if (!(det3(u.matrix) > 0.0)) {
        warn(once, "ZEL: negative scaling for object at index ", u.index);
        return true;
    }
    return std::nullopt;
}

// 3. Materials, then the region materials after them.
void SceneEvaluation::readMaterials(const ObjectElements& elements, ObjectUpdate& u) {
    const unsigned i = u.index;
    if (!readMaterialList(u.materialList, u.materialValue.asString().asChar()))
        warn(once, "ZEL: unexpected dataBlock reading materials for index ", i);
    else if (u.materialList.empty())
        warnOnce(once, MString("ZEL: no material found for index ") + i);
    u.regionsAvailable = elements.regionsAvailable;
    if (u.regionsAvailable) {
        MStatus status;
        MDataHandle regionMaterialValue = elements.regionMaterials.inputValue(&status);
        MStatus indexStatus;
        MDataHandle regionIndexValue = elements.regionIndices.inputValue(&indexStatus);
        // chosen: region elements whose values cannot be read count as no regions at all.
        if (!status || !indexStatus) {
            u.regionsAvailable = false;
        } else {
            if (!readMaterialList(u.materialList, regionMaterialValue.asString().asChar()))
                warn(once, "ZEL: unexpected dataBlock reading region materials for index ", i);
            MFnIntArrayData indexData(regionIndexValue.data());
            const MIntArray values = indexData.array();
            u.regionIndex.resize(values.length());
            for (unsigned k = 0; k < values.length(); ++k) u.regionIndex[k] = values[k];
        }
    }
}

// 4. Material change test; an object never built yet is not compared.
void SceneEvaluation::detectMaterialChange(ObjectUpdate& u) {
    std::vector<int>& ids = materialIds[u.slot];
    if (ids.empty()) return;
    for (size_t p = 0; p < u.materialList.size(); ++p) {
        if (ids.size() < p + 1 || ids[p] != u.materialList[p].id) {
            if (ids.size() < p + 1) ids.resize(p + 1, 0);
            ids[p] = u.materialList[p].id;
            u.materialsChanged = true;
        }
    }
}

// 5. Object state.
void SceneEvaluation::readStates(ObjectUpdate& u) {
    if (!readObjectState(u.stateValue.asString().asChar(), &u.flags, &u.glueGroups, &u.forceGroups))
        warn(once, "ZEL: can't read states for index ", u.index);
}

// 7. A mesh that gained points needs a new object. A disabled object is held compressed by
// the engine and reports no nodes at all; comparing with that would re-create every
// disabled object at every evaluation (losing its state and its disabled-for-good mark), so
// it is compared with the number of points it was built from (one driven flag per point).
void SceneEvaluation::replaceGrownObject(ObjectUpdate& u) {
    // A scene node that lost its engine keeps its table entries; they are never touched then.
    u.object = scene ? engineObjects[u.slot] : nullptr;
    if (u.object && u.pointCount > nodeCountBuilt(u.slot, u.object)) {
        engineObjects[u.slot] = nullptr;
        scene->DestroyObject(u.object);
        u.object = nullptr;
        u.destroyed = true;
    }
    u.noObject = engineObjects[u.slot] == nullptr;
}

// The nodes an object has; for a disabled object, the points it was built from.
int SceneEvaluation::nodeCountBuilt(size_t slot, Object* object) const {
    if (!(object->GetFlags() & OBJECT_DISABLED)) return object->GetNumNodes();
    return slot < drivenFlags.size() ? static_cast<int>(drivenFlags[slot].size()) : 0;
}

// 8. Tetrahedra, read when an object is to be made or the rest pose written.
std::optional<bool> SceneEvaluation::readTetrahedra(ObjectUpdate& u) {
    if (u.destroyed || lastTime == kNoSimulationTime || u.noObject) {
        if (!readTets(u.mesh, u.pointCount, u.tets)) {
            MGlobal::displayError(MString("ZEL: Can't get Tets from input Tet Mesh for index ") + u.index);
            return true;
        }
        u.tetCount = static_cast<int>(u.tets.size() / 4);
    }
    tetCounts[u.slot] = u.tetCount;
    return std::nullopt;
}

// 9. Rest pose: on the first evaluation of a simulation, or at its start time while the
// object does not exist, only the tetrahedron corners' positions are output.
std::optional<bool> SceneEvaluation::writeRestPose(const ObjectElements& elements, const EvaluationSettings& settings,
                                                   const ObjectUpdate& u) {
    const double time = settings.time;
    if (!(lastTime == kNoSimulationTime || (time == lastTime && u.noObject))) return std::nullopt;
    const MDoubleArray values = restPoseValues(u.points, u.tets, u.matrix);
    // Before the frames of a cache (a simulation that started later) the rest pose is not
    // stored: the cache would interpolate from it to frames of that other simulation.
    if (settings.cacheOn && cache && !cache->isReadOnly() &&
        !(cache->numFrames() > 0 && timeLess(time, cache->firstTime())))
        cache->addMeshArray(time, u.index, values);
    setOutputElement(elements.outputTetNodes, u.index, values, "ZEL: invalid index for ZEL Object at index ");
    return true;
}

// 9. Nothing without an engine scene; otherwise creation (10-11) or update (12).
std::optional<bool> SceneEvaluation::createOrUpdateObject(const EvaluationSettings& settings, ObjectUpdate& u) {
    if (!scene) return true;
    u.propagate = false;
    u.released = false;
    if (u.noObject) {
        if (u.tetCount == 0) return true;
        u.object = createObject(u.index, u.points, u.matrix, settings.scale, u.tets, u.driven, u.materialList,
                                u.regionsAvailable, u.regionIndex, u.propagate);
        if (!u.object) return true;
    } else if (!u.flags.disabled && u.object->GetUserData() == 0) {
        updateExisting(u.index, u.object, u.points, u.matrix, settings.time, settings.scale, u.driven, u.materialList,
                       u.materialsChanged, u.regionsAvailable, u.regionIndex, settings.forceFields, u.forceGroups,
                       u.propagate, u.released);
    }
    return std::nullopt;
}

// 13. Tail: tetrahedron groups, glue regions and the object's flags.
void SceneEvaluation::applyObjectState(ObjectUpdate& u) {
    Object* object = u.object;
    const ObjectFlags& flags = u.flags;
    if (object->GetFlags() & OBJECT_DISABLED) return;
    if (u.released) {
        int32_t k = 0;
        for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t, ++k) (*t)->SetGroup(-1 - k);
    }
    if (u.propagate) object->PropagateTetGroups();
    for (int g : u.glueGroups) {
        auto region =
            std::find_if(glueRegions.begin(), glueRegions.end(), [g](const GlueRegion& r) { return r.groupId == g; });
        if (region == glueRegions.end())
            MGlobal::displayWarning(MString("ZEL: object at index ") + u.index + " requires glue region with id " + g);
        else
            region->members.push_back(object);
    }
    const uint32_t current = object->GetFlags();
    if (flags.kickStand && !(current & OBJECT_KICKSTAND)) object->SetFlags(OBJECT_KICKSTAND);
    if (!flags.kickStand && (current & OBJECT_KICKSTAND)) object->ClearFlags(OBJECT_KICKSTAND);
    if (flags.selfCollision && !(current & OBJECT_SELF_COLLISION)) object->SetFlags(OBJECT_SELF_COLLISION);
    if (!flags.selfCollision && (current & OBJECT_SELF_COLLISION)) object->ClearFlags(OBJECT_SELF_COLLISION);
    if (flags.internalCollision)
        object->SetFlags(OBJECT_INTERNAL_COLLISION);
    else
        object->ClearFlags(OBJECT_INTERNAL_COLLISION);
    if (flags.disabled) object->SetFlags(OBJECT_DISABLED);
}

void SceneEvaluation::removeAbsentObjects() {
    if (!scene) return;
    for (size_t k = 0; k < engineObjects.size(); ++k) {
        if (!engineObjects[k] || (k < present.size() && present[k])) continue;
        scene->DestroyObject(engineObjects[k]);
        engineObjects[k] = nullptr;
        if (k < materialIds.size()) materialIds[k].clear();
        if (k < tetRecords.size()) tetRecords[k].clear();
        if (k < drivenFlags.size()) drivenFlags[k].clear();
        if (k < tetCounts.size()) tetCounts[k] = 0;
    }
}

Object* SceneEvaluation::createObject(unsigned i, const MPointArray& points, const MMatrix& matrix,
                                      const SceneScale& scale, const std::vector<int>& tets,
                                      const std::vector<int>& driven, const std::vector<MaterialRecord>& materialList,
                                      bool regionsAvailable, const std::vector<int>& regionIndex, bool& propagate) {
    const size_t slot = i;
    const int tetCount = static_cast<int>(tets.size() / 4);
    Object* object = scene->CreateObject(4 * tetCount, tetCount);
    if (!object) return nullptr;
    object->SetFlags(OBJECT_PARTITION);
    object->SetFlags(OBJECT_SELF_COLLISION);
    object->SetFlags(kObjectCreatedFlag);
    object->SetFlags(OBJECT_INTERNAL_COLLISION);
    if (root && (root->GetBuildFlags() & ZEL_BUILD_ACCURACY)) object->SetFlags(kObjectAccuracyFlag);
    newObjects.push_back(object);
    engineObjects[slot] = object;

    const unsigned pointCount = points.length();
    tetRecords[slot].assign(static_cast<size_t>(tetCount), TetRecord{});
    drivenFlags[slot].assign(pointCount, 0);
    for (unsigned k = 0; k < pointCount; ++k) drivenFlags[slot][k] = static_cast<uint8_t>(driven[k] & 0xff);

    std::vector<Node*> nodes;
    nodes.reserve(pointCount);
    for (unsigned k = 0; k < pointCount; ++k) {
        Node* node = object->AddNode(enginePosition(points[k], matrix, scale));
        if (!node) {
            MGlobal::displayError("Internal error while creating ZEL object");
            nodes.clear();
            break;
        }
        nodes.push_back(node);
    }

    if (!materialList.empty()) {
        // Becomes the scene's default, which the tetrahedra added below take.
        pushMaterial(root, scene, materialList[0], false, once);
        std::vector<int>& ids = materialIds[slot];
        if (ids.empty()) ids.resize(1, 0);
        ids[0] = materialList[0].id;
    }

    if (tetCount > 0 && !nodes.empty()) {
        for (int n = 0; n < tetCount; ++n) {
            Node* corners[4];
            for (int c = 0; c < 4; ++c)
                corners[c] = nodes[static_cast<size_t>(tets[4 * static_cast<size_t>(n) + static_cast<size_t>(c)])];
            if (!object->AddTet(corners)) break;
            std::copy(corners, corners + 4, tetRecords[slot][static_cast<size_t>(n)].nodes);
        }
        if (regionsAvailable) {
            for (size_t p = 1; p < materialList.size(); ++p) {
                Material* material = pushMaterial(root, scene, materialList[p], true, once);
                assignRegionMaterial(object, material, static_cast<int>(p), regionIndex);
            }
        }
        int32_t k = 0;
        for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t, ++k) {
            (*t)->SetTag(0);
            (*t)->SetUserData(static_cast<uint64_t>(k));
        }
        for (size_t v = 0; v < nodes.size(); ++v)
            if (driven[v] != 0) {
                nodes[v]->SetFlags(NODE_FIXED);
                propagate = true;
            }
    }

    if (!(object->GetFlags() & (OBJECT_DISABLED | OBJECT_STATIC))) {
        for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t) {
            const double d = tetDeterminant(*t);
            if (d > 1e-9) continue;
            const char* kind = d > 1e-15 ? "too small" : (d < -1e-15 ? "inverted" : "flat");
            MGlobal::displayError(MString("ZEL: found at least one ") + kind + " tetrahedra for ZEL Object at index " +
                                  i);
            object->SetFlags(OBJECT_DISABLED);
            object->SetUserData(1);
            break;
        }
    }
    return object;
}

void SceneEvaluation::assignRegionMaterial(Object* object, Material* material, int region,
                                           const std::vector<int>& regionIndex) {
    if (!material) return;
    size_t k = 0;
    for (Tet** t = object->TetsBegin(); t != object->TetsEnd() && k < regionIndex.size(); ++t, ++k)
        if (regionIndex[k] == region) (*t)->SetMaterial(material);
}

void SceneEvaluation::updateExisting(unsigned i, Object* object, const MPointArray& points, const MMatrix& matrix,
                                     double time, const SceneScale& scale, const std::vector<int>& driven,
                                     const std::vector<MaterialRecord>& materialList, bool materialsChanged,
                                     bool regionsAvailable, const std::vector<int>& regionIndex,
                                     const std::vector<ForceField>& forceFields, const std::vector<int>& forceGroups,
                                     bool& propagate, bool& released) {
    const size_t slot = i;
    if (object->GetFlags() & OBJECT_DISABLED) object->ClearFlags(OBJECT_DISABLED);
    tetCounts[slot] = object->GetNumTets();

    if (materialsChanged && !materialList.empty()) {
        if (regionsAvailable) {
            for (size_t p = 0; p < materialList.size(); ++p)
                assignRegionMaterial(object, pushMaterial(root, scene, materialList[p], true, once),
                                     static_cast<int>(p), regionIndex);
        } else if (Material* material = pushMaterial(root, scene, materialList[0], true, once)) {
            for (Tet** t = object->TetsBegin(); t != object->TetsEnd(); ++t) (*t)->SetMaterial(material);
        }
    }

    if (!forceGroups.empty()) {
        if (forceCounters.size() < forceFields.size()) forceCounters.resize(forceFields.size(), 0);
        for (Node** node = object->NodesBegin(); node != object->NodesEnd(); ++node) {
            for (int g : forceGroups) {
                auto field = std::find_if(forceFields.begin(), forceFields.end(),
                                          [g](const ForceField& f) { return f.group == g; });
                if (field == forceFields.end()) {
                    warnOnce(once, MString("ZEL: object at index ") + i + " requires force field with id " + g);
                    continue;
                }
                const size_t q = static_cast<size_t>(field - forceFields.begin());
                const int used = forceCounters[q]++;
                // chosen: a field with fewer vectors than the nodes drawing from it gives the
                // remaining nodes no force instead of being read past its end.
                if (used < 0 || static_cast<unsigned>(used) >= field->forces.length()) continue;
                const MVector& f = field->forces[static_cast<unsigned>(used)];
                nodeForces.push_back(NodeForce{*node, {f.x, f.y, f.z}});
            }
        }
    }

    const double span = time - lastTime;
    const double inverse = span > 0.0 ? static_cast<float>(1.0 / span) : 0.0;
    std::vector<uint8_t>& flagsOfNodes = drivenFlags[slot];
    const size_t pointCount = points.length();
    size_t k = 0;
    for (Node** it = object->NodesBegin(); it != object->NodesEnd() && k < pointCount; ++it, ++k) {
        Node* node = *it;
        const bool wasDriven = k < flagsOfNodes.size() && flagsOfNodes[k] != 0;
        if (driven[k] != 0 || wasDriven) {
            const Vec3& start = node->GetPosition();
            const Vec3 target = enginePosition(points[static_cast<unsigned>(k)], matrix, scale);
            DrivenNode move{
                node,
                {start.x, start.y, start.z},
                {(target.x - start.x) * inverse, (target.y - start.y) * inverse, (target.z - start.z) * inverse},
                false};
            drivenNodes.push_back(move);
            if (driven[k] != 0) {
                if (!(node->GetFlags() & NODE_FIXED)) {
                    node->SetFlags(NODE_FIXED);
                    propagate = true;
                }
                if (released) propagate = true;
            } else if (node->GetFlags() & NODE_FIXED) {
                drivenNodes.back().released = true;
                node->ClearFlags(NODE_FIXED);
                released = true;
            }
        }
        if (k < flagsOfNodes.size()) flagsOfNodes[k] = static_cast<uint8_t>(driven[k] & 0xff);
    }
}

bool restPoseTetNodes(const MObject& mesh, const MMatrix& matrix, MDoubleArray& values) {
    MFnMesh fn(mesh);
    MPointArray points;
    fn.getPoints(points, MSpace::kObject);
    std::vector<int> tets;
    if (points.length() == 0 || !readTets(fn, static_cast<int>(points.length()), tets)) return false;
    values = restPoseValues(points, tets, matrix);
    return true;
}
