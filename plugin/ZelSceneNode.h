// "ZELScene": the simulation scene node. One node drives one engine scene: every connected
// object shape sits at one logical index (its driven index) of the per-object array inputs and
// reads its simulated state back from outputTetNodes at the same index; outputForceFieldData
// hands force-field nodes the engine nodes of the objects in their groups.
//
// Ownership: the host creates and deletes instances. Unlike the other nodes this one keeps its
// simulation in members: the engine scene (owned through the engine root, destroyed by
// resetSimulation), the objects it holds, the per-object tables and the owned cache.
// The type id and the 37 attribute handles are static, filled by initialize() at registration.
// Threads: the host's evaluation thread only; the engine step fans out to the worker pool.
#pragma once

#include "GlueRegion.h"
#include "SceneEvaluation.h"
#include "SceneScale.h"
#include "zel.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SceneCache;

class ZelSceneNode : public MPxNode {
public:
    ZelSceneNode();
    ~ZelSceneNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    // Looks for the process-wide engine root (see engineStartup.h); without one the evaluation
    // goes on and only rest poses are output.
    static void initEngine();

    MStatus computeTetNodes(const MPlug& plug, MDataBlock& block);
    // computeTetNodes' steps, in order. True (the error shown once a run) when one of the m
    // drivenTetMesh elements is a failed mesher's placeholder.
    bool reportFailedMeshInput(MArrayDataHandle& meshes, unsigned m);
    // Resets the simulation where time went back or a cache's last frame is to be resumed, and
    // clears a cache whose frames cannot follow this one; the time (seconds) a simulation goes
    // on from, or kNoSimulationTime.
    double prepareSimulationStart(double t, bool caching, bool disabled);
    // The handles and settings of one computeTetNodes, shared by the frames it simulates.
    struct FrameArrays {
        MArrayDataHandle &meshes, &transforms, &materials, &states, &out, &regionMaterials, &regionIndices;
        unsigned m;      // drivenTetMesh elements
        double subSteps; // sub-steps per frame
        SceneScale scale;
    };
    // One simulated evaluation at t (seconds): objects built or updated from the inputs, glue,
    // the scene stepped from lastTime, outputs (and, when caching, the cache) written. With
    // resumeTime set the objects just built are placed at the cache's frame there.
    MStatus simulateFrame(const MPlug& plug, MDataBlock& block, const FrameArrays& frame, double t, bool caching,
                          bool disabled, double resumeTime);
    // Going on past the last frame of a cache this engine does not hold (a new process, a
    // reopened cache): the cached frames up to `last` are simulated again, unrecorded, so that
    // the engine holds the whole state (velocities, contacts, resting islands, cracks) the
    // recording run had there; lastTime is then `last`. When the result is not the recorded
    // frame (the scene or its animation changed) the simulation is reset (lastTime none), for
    // the caller to place the objects at the recorded frame instead, and a warning says so
    // unless compareCacheWithScene has already warned of this cache.
    MStatus replayCachedFrames(const MPlug& plug, MDataBlock& block, const FrameArrays& frame, double last);
    // Capture mode set and the engine scene created (when missing) for a simulation that starts.
    void startEngineScene(MDataBlock& block);
    // The per-object tables to n driven indices; engine objects past them destroyed.
    void sizeObjectTables(SceneEvaluation& evaluation, unsigned n);
    // updateObject for the first m elements in order (arrays' regionsAvailable is not read).
    // False when an element of the connected arrays cannot be reached; everyElementMet false
    // when an update ended the walk early.
    bool updateObjects(SceneEvaluation& evaluation, const ObjectElements& arrays, unsigned m,
                       const EvaluationSettings& settings, bool& everyElementMet);
    MStatus applyGlueAll(MDataBlock& block, SceneEvaluation& evaluation);
    MStatus computeForceFieldData(const MPlug& plug, MDataBlock& block);

    // Cache use. openCache is false only when the cache could not be opened or created; a
    // relative name's folder (in the workspace) is made first when missing.
    bool openCache(const MString& cachePathname);
    // The file openCache opens for that cachePathname text (absolutePath: whether the text
    // named an absolute folder).
    std::string cacheFilePath(const MString& cachePathname, bool* absolutePath);
    // Caching off empties the cache. A node that has not opened its cache yet (a new process)
    // opens the file a play with caching on would use, when there is one, and empties it, so
    // that the next play with caching on starts over. Nothing is done in batch mode.
    void emptyCacheFile(const MString& cachePathname);
    // kFailure (outside batch mode) when caching is on and no cache could be opened: the
    // evaluation then refuses the frame.
    MStatus playFromCache(MDataBlock& block, bool* played);
    // Going on from the cache's frame at `from` (seconds), in two parts around the glue: first
    // the objects just built get the cracks that frame shows, still in their rest pose, and
    // their slots are returned; an object the frame cannot describe (another tetrahedron count,
    // no sound data) is left out and keeps its rest pose, and a warning says so.
    std::vector<unsigned> rebuildRecordedCracks(SceneEvaluation& evaluation, double from);
    // Then those objects are placed: node positions from that frame, velocities from it and the
    // frame before.
    void placeAtRecordedFrame(const std::vector<unsigned>& slots, double from, const SceneScale& scale);
    // Once per run (and per newly opened cache), at the time of the cache's first frame (t,
    // seconds), that frame against the scene's rest poses: a cache recorded for another scene
    // (objects missing or added, another tetrahedron count, rest positions moved) is still
    // played as recorded, but a warning names the first difference and how to start over.
    // A difference of materials counts too: against the materials this process recorded the
    // first frame with, or else against the stamp of them the file holds.
    void compareCacheWithScene(MDataBlock& block, double t);
    // After a simulated evaluation at t (seconds): when that stored the cache's first frame,
    // keeps the objects' materials for compareCacheWithScene and stamps the cache with them.
    void noteRecordedMaterials(MDataBlock& block, double t);
    // Drops the node's cache, if any, and takes the given one (or none).
    void setCache(SceneCache* newCache);

    // Destroys the engine scene (ending the capture log when it was the last scene) and forgets
    // every engine object; the tables keep their lengths, the material ids are zeroed so that
    // the next build applies the materials again.
    void resetSimulation();

    MStatus readGlueRegions(MDataBlock& block, std::vector<GlueRegion>& regions, const SceneScale& scale);
    // The scene node's "scale" attribute as the converter every evaluation uses.
    MStatus readSceneScale(MDataBlock& block, SceneScale& out);
    MStatus readForceFields(MDataBlock& block, std::vector<ForceField>& fields);

    static MTypeId id; // 0x10D480

    // Attributes, in creation order.
    static MObject subStep, zelCache, zelCapture, glueAll, scale, gravity, time;
    static MObject drivenTetMesh, drivenTetTransform, drivenTetMaterials, drivenTetStates;
    static MObject glueAllStrength, glueAllSpringConstant, glueAllDampeningCoeff;
    static MObject glueRegions, glueRegionTransforms, glueStrength, glueSpringConstant, glueDampeningCoeff,
        glueRegionParameters, glueRegionGroups;
    static MObject cachePathname, enableCacheTweaks, cacheSettling, cacheCutOff, cacheOffset, disable;
    static MObject inputForce, forceFieldGroups, materialRegionsMaterials, materialRegionsIndices;
    static MObject outputTetNodes;
    static MObject fieldPositions, fieldVelocities, fieldMasses, fieldDeltaTime, outputForceFieldData;

    // The text through MStatus::perror with the failed status; kFailure.
    static MStatus reportFailure(const char* text, MStatus status);

    // Simulation state, kept between evaluations. The four tables are indexed by driven index
    // and resized together at every simulated evaluation.
    Scene* engineScene = nullptr;        // null while idle, after a reset or a fatal error
    EngineObjectTable engineObjects;     // null where no object was built
    double lastTime = kNoSimulationTime; // seconds of the last simulated frame; DBL_MAX: none
    SceneCache* cache = nullptr;         // owned; null until caching is first used
    OnceMessages shownThisRun;           // causes reported since time last went back
    bool cacheCompared = false;          // compareCacheWithScene ran in this run for this cache
    bool cacheOfAnotherScene = false;    // it warned that the cache's frames are another scene's
    // Per driven index (slot) the material values of the object when this process stored the
    // cache's first frame; empty when it did not (a cache opened from a file).
    std::vector<std::pair<unsigned, std::vector<std::array<double, kMaterialParamCount>>>> recordedMaterials;
    double lastEvaluatedTime = -DBL_MAX; // seconds of the last evaluated frame, played or simulated
    MaterialIdTable materialIds;         // ids of the materials last applied, per object
    TetRecordTable tetRecords;           // per object one record per tetrahedron
    DrivenFlagTable drivenFlags;         // per object one byte per node: driven last time
};

// Every scene node of the host's scene, in the host's node order.
std::vector<ZelSceneNode*> findSceneNodes();
