// The scene node's per-evaluation driver of the engine. The node builds one on its stack for
// each simulated evaluation of outputTetNodes, fills its glue regions and force counters, calls
// updateObject once per connected drivenTetMesh element in element order, then applyGlue and
// simulate, and lets it go.
//
// Ownership: the evaluation owns only its lists (new objects, driven-node moves, node forces,
// glue regions, tetrahedron counts, force counters). The four per-object tables belong to the
// scene node, which keeps them between evaluations; the driver reads and changes them in place.
// Everything created in the engine belongs to the engine scene. Threads: the host's evaluation
// thread; the engine is idle except inside simulate's Scene::Step.
#pragma once

#include "GlueRegion.h"
#include "OnceMessages.h"
#include "SceneScale.h"
#include "xmlRecords.h"
#include "zel.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <maya/MVectorArray.h>

#include <cfloat>
#include <cstdint>
#include <optional>
#include <vector>

class SceneCache;

// The node's lastTime while no simulation runs.
inline constexpr double kNoSimulationTime = DBL_MAX;

// Per tetrahedron of an object, kept by the scene node from one evaluation to the next.
struct TetRecord {
    uint32_t faceFlags = 0; // sticky union of the change bits fracture reported (bits 0-3)
    Node* nodes[4] = {};    // the nodes the tetrahedron was created with, corners 0 to 3
};

// One kinematic node move, replayed at every sub-step of the evaluation that made it.
struct DrivenNode {
    Node* node = nullptr;
    double start[3] = {};    // the node's engine position when the record was made
    double velocity[3] = {}; // engine units per second towards this evaluation's target
    bool released = false;   // the node has just stopped being driven
};

// A force applied to one node at every sub-step.
struct NodeForce {
    Node* node = nullptr;
    double force[3] = {}; // engine force units
};

// One force field of the scene node: its group number and the force vectors it hands out, in
// order, to the nodes of the objects in that group.
struct ForceField {
    int group = 0;
    MVectorArray forces;
};

// The scene node's per-object tables, indexed by driven index (the logical index of the
// object's drivenTetMesh element).
using EngineObjectTable = std::vector<Object*>;             // null where no object exists
using MaterialIdTable = std::vector<std::vector<int>>;      // ids last pushed, by material position
using TetRecordTable = std::vector<std::vector<TetRecord>>; // one record per tetrahedron
using DrivenFlagTable = std::vector<std::vector<uint8_t>>;  // per model node: driven last time

// The scene node's per-object arrays, each positioned on the element of the object to update,
// and the output array the rest pose is written to. The region arrays are read only when
// regionsAvailable (both have an element at this index).
struct ObjectElements {
    MArrayDataHandle& meshes;
    MArrayDataHandle& transforms;
    MArrayDataHandle& materials;
    MArrayDataHandle& states;
    MArrayDataHandle& outputTetNodes;
    bool regionsAvailable;
    MArrayDataHandle& regionMaterials;
    MArrayDataHandle& regionIndices;
};

// What every object of one evaluation shares.
struct EvaluationSettings {
    double time;                                // seconds, the evaluated time
    bool cacheOn;                               // outputs are also stored in the cache
    SceneScale scale;                           // scene units to engine units
    const std::vector<ForceField>& forceFields; // the scene node's force fields, by field index
};

class SceneEvaluation {
public:
    SceneEvaluation(ZEL* root, Scene* scene, double lastTime, SceneCache* cache, EngineObjectTable& engineObjects,
                    MaterialIdTable& materialIds, TetRecordTable& tetRecords, DrivenFlagTable& drivenFlags);
    ~SceneEvaluation();
    SceneEvaluation(const SceneEvaluation&) = delete;
    SceneEvaluation& operator=(const SceneEvaluation&) = delete;

    // Builds or updates the engine object of the element the handles are positioned on (its
    // driven index is the mesh element's logical index). On the first evaluation of a
    // simulation only the rest pose is output. False only when the value of the mesh,
    // transform, material or state element cannot be read; every reported problem returns true.
    bool updateObject(const ObjectElements& elements, const EvaluationSettings& settings);

    // Destroys the engine object of every driven index whose element was not met with a mesh
    // by updateObject in this evaluation (its object was disconnected), and empties its table
    // entries. Call only after updateObject ran for every element.
    void removeAbsentObjects();

    // Glues every object created in this evaluation to all other objects (glueAll) and to the
    // other members of the glue regions it belongs to; empties newObjects.
    void applyGlue(bool glueAll, double strength, double springConstant, double dampeningCoeff);

    // Steps the scene from lastTime to time in subSteps equal sub-steps and writes every
    // object's state to outputTetNodes (and the cache). Failure only after a fatal engine error.
    MStatus simulate(MArrayDataHandle& outputTetNodes, double time, double subSteps, bool cacheOn,
                     const SceneScale& scale);

private:
    // updateObject's steps, in order (their numbers in the comments of SceneEvaluation.cpp). A
    // step that ends the update returns updateObject's result; an empty result goes on.
    struct ObjectUpdate;
    std::optional<bool> readElements(const ObjectElements& elements, ObjectUpdate& u);
    std::optional<bool> readGeometry(ObjectUpdate& u);
    void readMaterials(const ObjectElements& elements, ObjectUpdate& u);
    void detectMaterialChange(ObjectUpdate& u);
    void readStates(ObjectUpdate& u);
    void replaceGrownObject(ObjectUpdate& u);
    int nodeCountBuilt(size_t slot, Object* object) const;
    std::optional<bool> readTetrahedra(ObjectUpdate& u);
    std::optional<bool> writeRestPose(const ObjectElements& elements, const EvaluationSettings& settings,
                                      const ObjectUpdate& u);
    std::optional<bool> createOrUpdateObject(const EvaluationSettings& settings, ObjectUpdate& u);
    void applyObjectState(ObjectUpdate& u);

    Object* createObject(unsigned index, const MPointArray& points, const MMatrix& matrix, const SceneScale& scale,
                         const std::vector<int>& tets, const std::vector<int>& driven,
                         const std::vector<MaterialRecord>& materialList, bool regionsAvailable,
                         const std::vector<int>& regionIndex, bool& propagate);
    void updateExisting(unsigned index, Object* object, const MPointArray& points, const MMatrix& matrix, double time,
                        const SceneScale& scale, const std::vector<int>& driven,
                        const std::vector<MaterialRecord>& materialList, bool materialsChanged, bool regionsAvailable,
                        const std::vector<int>& regionIndex, const std::vector<ForceField>& forceFields,
                        const std::vector<int>& forceGroups, bool& propagate, bool& released);
    // Gives the material to every tetrahedron k of the object whose region index is `region`;
    // tetrahedra past the end of the index array keep theirs.
    static void assignRegionMaterial(Object* object, Material* material, int region,
                                     const std::vector<int>& regionIndex);

public:
    ZEL* root;
    Scene* scene;      // may be null
    double lastTime;   // seconds; kNoSimulationTime while none runs
    SceneCache* cache; // may be null
    EngineObjectTable& engineObjects;
    MaterialIdTable& materialIds;
    TetRecordTable& tetRecords;
    DrivenFlagTable& drivenFlags;

    std::vector<int> tetCounts;      // per driven index: tetrahedra whose state is output; sized by the node
    std::vector<uint8_t> present;    // per driven index: 1 when updateObject met its element with a mesh
    std::vector<Object*> newObjects; // objects created in this evaluation, in creation order
    std::vector<DrivenNode> drivenNodes;
    std::vector<GlueRegion> glueRegions; // read by the node before the per-object loop
    std::vector<NodeForce> nodeForces;
    std::vector<int> forceCounters; // per force field: vectors handed out so far; sized by the node
    OnceMessages* once = nullptr;   // the node's record of causes shown this run; null: show every time
};

// ((p2 - p0) x (p1 - p0)) . (p3 - p0) over the rest positions of the tetrahedron's nodes:
// six times its signed rest volume, positive for a well-formed tetrahedron.
double tetDeterminant(Tet* tet);

// Makes the scene hold a material matching the record and makes it the default for tetrahedra
// added next. An existing material of the same name is returned unchanged unless update is
// set. Out-of-range values are clamped, each change reported. Values that leave an object
// frozen or unphysical (no density, a missing or undefined value, a negative Young's modulus)
// are warned about once per material and field through `once` (every time when null).
// Null without a scene.
Material* pushMaterial(ZEL* root, Scene* scene, const MaterialRecord& record, bool update,
                       OnceMessages* once = nullptr);

// Glues every overlapping pair of tetrahedra of different objects of the list (restricted to
// tetrahedra with a corner inside the region when the region has members); returns the number
// of pairs handed to the engine.
int glueObjects(const std::vector<Object*>& objects, const GlueRegion& region);

// The rest pose an evaluation outputs (and caches) on an object's first frame: the TetNodesData
// of the tetrahedral mesh's corners under the matrix, state records zero. False when the mesh
// has no points or its triangles do not form tetrahedra.
bool restPoseTetNodes(const MObject& mesh, const MMatrix& matrix, MDoubleArray& values);

// Fills the T state records of a TetNodesData buffer whose corners are written, from the live
// object and its creation records (which gain the newly reported face bits).
void writeTetFlags(double* data, Object* object, TetRecord* records);
