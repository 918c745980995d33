// The scene node's frame evaluation: playing the cache, holding, resetting or simulating one
// frame of outputTetNodes, with the engine scene created on the first simulated frame.
#include "ZelSceneNode.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "engineStartup.h"
#include "fileSystem.h"
#include "unitTetOutput.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFileIO.h>
#include <maya/MFileObject.h>
#include <maya/MGlobal.h>
#include <maya/MTime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Temporary memory of the node's engine scene, instead of the engine's default.
constexpr int32_t kSceneTempMemoryLimit = 0x1800000;

// The first inconsistency between the element counts of the per-object array inputs (m
// drivenTetMesh elements), or null.
const char* elementCountMismatch(unsigned m, const MArrayDataHandle& transforms, const MArrayDataHandle& materials,
                                 const MArrayDataHandle& states) {
    return transforms.elementCount() != m
               ? "ZEL: SceneNode has a different number of driven TetMeshes and Tet Transforms"
           : materials.elementCount() < m ? "ZEL: SceneNode has more driven TetMeshes than Tet Materials"
           : states.elementCount() != m ? "ZEL: SceneNode has a different number of driven TetMeshes and driven States"
                                        : nullptr;
}

} // namespace

MStatus ZelSceneNode::computeTetNodes(const MPlug& plug, MDataBlock& block) {
    MStatus s;
    MDataHandle timeValue = block.inputValue(time, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error time handle\n", s);
    const double t = timeValue.asTime().as(MTime::kSeconds);
    // A run starts when time goes back (a rewind, a replay); its causes are reported afresh.
    if (!(t >= lastEvaluatedTime)) {
        shownThisRun.clear();
        cacheCompared = false;
    }
    lastEvaluatedTime = t;
    MDataHandle subStepValue = block.inputValue(subStep, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error sub-step handle\n", s);
    const double subSteps = std::max(subStepValue.asInt(), 0);
    SceneScale sceneScale(1.0);
    s = readSceneScale(block, sceneScale);
    if (s != MStatus::kSuccess) return s;
    MArrayDataHandle meshes = block.inputArrayValue(drivenTetMesh, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet mesh handle\n", s);
    MArrayDataHandle transforms = block.inputArrayValue(drivenTetTransform, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet transform handle\n", s);
    MArrayDataHandle materials = block.inputArrayValue(drivenTetMaterials, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet materials handle\n", s);
    MArrayDataHandle states = block.inputArrayValue(drivenTetStates, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet states handle\n", s);
    MArrayDataHandle out = block.outputArrayValue(outputTetNodes, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error output tet nodes handle\n", s);
    MArrayDataHandle regionMaterials = block.inputArrayValue(materialRegionsMaterials, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error material regions tet materials handle\n", s);
    MArrayDataHandle regionIndices = block.inputArrayValue(materialRegionsIndices, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error material regions indices handle\n", s);
    MDataHandle disableValue = block.inputValue(disable, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error disable handle\n", s);
    const bool disabled = disableValue.asBool();
    const bool caching = block.inputValue(zelCache).asBool();

    // Inconsistent element counts are reported once and the plug is marked clean, so that the
    // host does not ask again in a loop; the outputs keep their values.
    const unsigned m = meshes.elementCount();
    if (const char* mismatch = elementCountMismatch(m, transforms, materials, states)) {
        block.setClean(plug);
        MGlobal::displayError(mismatch);
        return MStatus::kSuccess;
    }

    if (!caching && !cache) emptyCacheFile(block.inputValue(cachePathname).asString());
    if (!caching && cache && !cache->isEmpty()) {
        cache->clear();
        recordedMaterials.clear();
        cacheOfAnotherScene = false;
    }
    if (caching) {
        bool played = false;
        const MStatus playStatus = playFromCache(block, &played);
        if (played) {
            block.setClean(plug);
            return playStatus;
        }
        // Caching on without a cache (it could be neither opened nor created, and the reason
        // has been shown): the frame is refused rather than simulated into nowhere.
        if (playStatus != MStatus::kSuccess) {
            out.setAllClean();
            block.setClean(plug);
            return MStatus::kFailure;
        }
    }

    if (reportFailedMeshInput(meshes, m)) {
        out.setAllClean();
        block.setClean(plug);
        return MStatus::kFailure;
    }

    const double resumeTime = prepareSimulationStart(t, caching, disabled);
    if (disabled && lastTime != kNoSimulationTime) {
        // Held: the outputs keep their values and the next enabled frame simulates only the
        // span from here.
        lastTime = t;
        block.setClean(plug);
        return MStatus::kSuccess;
    }

    const FrameArrays frame{meshes,          transforms,    materials, states,   out,
                            regionMaterials, regionIndices, m,         subSteps, sceneScale};
    double placeFrom = resumeTime;
    if (resumeTime != kNoSimulationTime) {
        s = replayCachedFrames(plug, block, frame, resumeTime);
        if (s != MStatus::kSuccess) return s;
        if (lastTime == resumeTime) placeFrom = kNoSimulationTime; // the engine holds that frame
    }
    return simulateFrame(plug, block, frame, t, caching, disabled, placeFrom);
}

MStatus ZelSceneNode::simulateFrame(const MPlug& plug, MDataBlock& block, const FrameArrays& frame, double t,
                                    bool caching, bool disabled, double resumeTime) {
    MStatus s;
    MArrayDataHandle& meshes = frame.meshes;
    MArrayDataHandle& out = frame.out;
    const unsigned m = frame.m;
    const SceneScale& sceneScale = frame.scale;
    SceneEvaluation evaluation(engineRoot, engineScene, lastTime, cache, engineObjects, materialIds, tetRecords,
                               drivenFlags);
    evaluation.once = &shownThisRun;
    s = readGlueRegions(block, evaluation.glueRegions, sceneScale);
    if (s != MStatus::kSuccess) return s;
    std::vector<ForceField> forceFields;
    s = readForceFields(block, forceFields);
    if (s != MStatus::kSuccess) return s;
    evaluation.forceCounters.assign(forceFields.size(), 0);

    if (lastTime == kNoSimulationTime) startEngineScene(block);

    if (resumeTime != kNoSimulationTime && engineScene) {
        evaluation.scene = engineScene;
        evaluation.lastTime = resumeTime;
    }

    if (engineScene) {
        MDataHandle gravityValue = block.inputValue(gravity, &s);
        if (s != MStatus::kSuccess) return reportFailure("Error gravity handle\n", s);
        const double3& g = gravityValue.asDouble3();
        // The engine keeps its previous gravity when given one whose length is not finite
        // (1e308 on two axes overflows): the user is told instead of left guessing.
        const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        if (!std::isfinite(length)) {
            char text[160];
            std::snprintf(text, sizeof text, "' is out of range (%g %g %g): its length is not finite", g[0], g[1],
                          g[2]);
            warnOnce(&shownThisRun,
                     MString("ZEL: The gravity of '") + name() + text + "; the simulation keeps its previous gravity");
        }
        engineScene->SetGravity(Vec3(g[0], g[1], g[2]));
    }

    unsigned n = 1;
    if (m > 0) {
        if (meshes.jumpToArrayElement(m - 1) != MStatus::kSuccess) {
            MGlobal::displayError("ZEL: can't jump to last driven tet mesh");
            out.setAllClean();
            block.setClean(plug);
            return MStatus::kFailure;
        }
        n = meshes.elementIndex() + 1;
    }
    if (caching && m > 0 && cache && !cache->isReadOnly()) cache->setNumMeshes(n);
    sizeObjectTables(evaluation, n);

    const ObjectElements arrays{meshes, frame.transforms,      frame.materials,    frame.states, out,
                                false,  frame.regionMaterials, frame.regionIndices};
    bool everyElementMet = true;
    if (!updateObjects(evaluation, arrays, m, {t, caching && !disabled, sceneScale, forceFields}, everyElementMet)) {
        MGlobal::displayError("ZEL: inconsistencies with objects connections to the scene node");
        out.setAllClean();
        block.setClean(plug);
        return MStatus::kFailure;
    }

    // An object whose element lost its mesh was disconnected: it leaves the simulation now.
    if (everyElementMet) evaluation.removeAbsentObjects();
    // Glue joins the tetrahedra of new objects that overlap in the rest pose, as it did in the
    // run that recorded the frames; made at the recorded positions instead, it would glue
    // bodies that landed on each other at their contact's depth, and the glue would hold them
    // there in place of the contact, sinking.
    const bool resuming = evaluation.lastTime == resumeTime && resumeTime != kNoSimulationTime;
    const std::vector<unsigned> placing =
        resuming ? rebuildRecordedCracks(evaluation, resumeTime) : std::vector<unsigned>();
    s = applyGlueAll(block, evaluation);
    if (s != MStatus::kSuccess) return s;
    if (resuming) placeAtRecordedFrame(placing, resumeTime, sceneScale);

    if (evaluation.simulate(out, t, frame.subSteps, caching, sceneScale) != MStatus::kSuccess) {
        // The engine may be in any state after a fatal error: the scene is abandoned, not
        // destroyed, and the root is looked up again at the next evaluation.
        engineRoot = nullptr;
        engineScene = nullptr;
        out.setAllClean();
        block.setClean(plug);
    }
    if (!disabled) lastTime = t;
    if (caching && !disabled) noteRecordedMaterials(block, t);
    out.setAllClean();
    block.setClean(plug);
    return MStatus::kSuccess;
}

namespace {

// A frame simulated again agrees with the recorded one when no corner differs by more than this
// share of the object's extent (or of one unit), and every tetrahedron has the same fracture
// bits: the engine is deterministic, so only a changed scene or animated inputs differ.
constexpr double kReplayTolerance = 1e-9;

// The first difference between a frame just simulated and the recorded one, "" when none.
std::string frameDifference(const MDoubleArray& output, const MeshDataView& recorded) {
    if (recorded.count != output.length() || recorded.count % kTetNodesDoublesPerTet != 0)
        return "another tetrahedron count";
    const int tets = int(recorded.count / kTetNodesDoublesPerTet);
    std::vector<double> stored(recorded.count), simulated(recorded.count);
    recorded.copyTo(stored.data());
    for (size_t i = 0; i < simulated.size(); ++i) simulated[i] = output[unsigned(i)];
    const uint64_t corners = tetCornerDoubleCount(uint64_t(tets));
    double extent = 1.0, largest = 0.0;
    for (uint64_t i = 0; i < corners; ++i) {
        extent = std::max(extent, std::fabs(stored[i]));
        const double d = std::fabs(simulated[i] - stored[i]);
        if (!(d <= largest)) largest = d; // a NaN counts as a difference
    }
    if (!(largest <= kReplayTolerance * extent)) {
        char number[64];
        std::snprintf(number, sizeof number, "%g", largest);
        return std::string("a corner ") + number + " units away";
    }
    for (int n = 0; n < tets; ++n)
        if (readTetState(simulated.data(), tets, n).faceFlags != readTetState(stored.data(), tets, n).faceFlags)
            return "other cracks";
    return std::string();
}

} // namespace

MStatus ZelSceneNode::replayCachedFrames(const MPlug& plug, MDataBlock& block, const FrameArrays& frame, double last) {
    std::vector<double> times;
    try {
        for (uint32_t i = 0; i < cache->numFrames(); ++i) {
            const double at = cache->frameTime(i);
            if (timeLess(last, at)) break;
            times.push_back(at);
        }
    } catch (...) {
        times.clear(); // an unreadable index: the objects are placed at the last frame as far as it reads
    }
    char number[64];
    std::snprintf(number, sizeof number, "%g", last);
    if (!times.empty())
        MGlobal::displayInfo(MString("ZEL: going on from the cache's last frame (") + number + " s): its " +
                             unsigned(times.size()) +
                             " frames are simulated again, unrecorded, so that the simulation goes on from its "
                             "whole state there");
    for (double at : times) {
        const MStatus s = simulateFrame(plug, block, frame, at, false, false, kNoSimulationTime);
        if (s != MStatus::kSuccess) return s;
        if (!engineScene) return MStatus::kSuccess; // a fatal engine error, shown; nothing to go on from
    }
    const char* unreadable = "its frames cannot be read";
    std::string difference = times.empty() ? unreadable : "";
    unsigned differing = 0;
    try {
        for (unsigned k = 0; k < engineObjects.size() && difference.empty(); ++k) {
            if (!engineObjects[k] || !cache->hasObject(last, k) || frame.out.jumpToElement(k) != MStatus::kSuccess)
                continue;
            const MDoubleArray simulated = MFnDoubleArrayData(frame.out.outputValue().data()).array();
            difference = frameDifference(simulated, cache->getMesh(last, k, nullptr));
            differing = k;
        }
    } catch (...) {
        difference = unreadable;
    }
    if (difference.empty()) return MStatus::kSuccess;
    // The recorded frames are what the user has seen: the objects are placed there instead, and
    // what that placing cannot carry over is said plainly, once: a cache already found to be
    // another scene's was warned of with what happens now.
    const std::string why = difference == unreadable
                                ? difference
                                : std::string("at ") + number + " s the object at index " + std::to_string(differing) +
                                      " differs: " + difference +
                                      "; the scene or its animation changed since they were recorded";
    if (cacheOfAnotherScene)
        MGlobal::displayInfo(MString("ZEL: the simulation goes on from the recorded positions at ") + number + " s");
    else
        MGlobal::displayWarning(
            MString("ZEL: Cache file '") + wideToUtf8(cache->path()).c_str() +
            "': its frames could not be simulated again as recorded (" + why.c_str() +
            "). The simulation goes on from the recorded positions, with velocities from the last two frames but "
            "without the contacts and resting state of the recording run, so it differs from a run that never "
            "stopped. To start over with the scene as it is now, evaluate one frame with " +
            name() + ".zelCache off (which empties the cache) or delete the file");
    resetSimulation();
    lastTime = kNoSimulationTime;
    return MStatus::kSuccess;
}

// An object whose mesher failed arrives as the failure's one-tetrahedron placeholder: the
// frame is refused, so that nothing is simulated from it or kept in the cache.
bool ZelSceneNode::reportFailedMeshInput(MArrayDataHandle& meshes, unsigned m) {
    for (unsigned j = 0; j < m; ++j) {
        if (meshes.jumpToArrayElement(j) != MStatus::kSuccess) break;
        if (!isFailedMeshPlaceholder(meshes.inputValue().asMesh())) continue;
        errorOnce(&shownThisRun, MString("ZEL: the object at index ") + meshes.elementIndex() + " of " + name() +
                                     " has no tetrahedral mesh: the node that makes it failed (see its error). "
                                     "Nothing is simulated until that node is mended; then go back to the first "
                                     "frame");
        return true;
    }
    return false;
}

double ZelSceneNode::prepareSimulationStart(double t, bool caching, bool disabled) {
    // Past the end of a cache whose last frame the engine does not hold (a reopened cache, a
    // loaded animation, or frames simulated since a rewind elsewhere), the simulation goes on
    // from that last frame instead of starting again from the rest pose.
    double resumeTime = kNoSimulationTime;
    if (caching && cache && !disabled && engineRoot && cache->numFrames() > 0) {
        const double last = cache->lastTime();
        if (timeLess(last, t) && (lastTime == kNoSimulationTime || timeLess(lastTime, last))) {
            resetSimulation();
            lastTime = kNoSimulationTime;
            resumeTime = last;
        }
    }
    if (lastTime != kNoSimulationTime && lastTime > t) {
        resetSimulation();
        lastTime = kNoSimulationTime;
    }
    // A step before the cache's first frame belongs to a simulation that started earlier than
    // the one the cache holds: those frames cannot follow this one and make way for it.
    if (caching && cache && !cache->isReadOnly() && !disabled && lastTime != kNoSimulationTime &&
        cache->numFrames() > 0 && timeLess(t, cache->firstTime())) {
        MGlobal::displayWarning(MString("ZEL: Cache file '") + wideToUtf8(cache->path()).c_str() +
                                "' held frames of a simulation that started later; they make way for this one");
        cache->clear();
        cacheOfAnotherScene = false;
    }
    return resumeTime;
}

void ZelSceneNode::startEngineScene(MDataBlock& block) {
    const bool capture = block.inputValue(zelCapture).asBool();
    MFileObject sceneFile;
    sceneFile.setRawFullName(MFileIO::currentFile());
    const MString folder = sceneFile.resolvedPath();
    if (engineRoot) {
        engineRoot->SetCaptureMode(capture ? 2 : 0, folder.asChar());
        if (!engineScene) {
            engineScene = engineRoot->CreateScene();
            if (engineScene && engineScene->GetTempMemoryLimit() != 0)
                engineScene->SetTempMemoryLimit(kSceneTempMemoryLimit);
        }
    }
}

// Objects past the last element are gone from the node: they leave the engine before the
// tables shrink past them.
void ZelSceneNode::sizeObjectTables(SceneEvaluation& evaluation, unsigned n) {
    if (engineScene)
        for (size_t k = n; k < engineObjects.size(); ++k)
            if (engineObjects[k]) engineScene->DestroyObject(engineObjects[k]);
    evaluation.tetCounts.resize(n, 0);
    evaluation.present.assign(n, 0);
    engineObjects.resize(n, nullptr);
    tetRecords.resize(n);
    materialIds.resize(n);
    drivenFlags.resize(n);
}

bool ZelSceneNode::updateObjects(SceneEvaluation& evaluation, const ObjectElements& arrays, unsigned m,
                                 const EvaluationSettings& settings, bool& everyElementMet) {
    for (unsigned j = 0; j < m; ++j) {
        if (arrays.meshes.jumpToArrayElement(j) != MStatus::kSuccess ||
            arrays.transforms.jumpToArrayElement(j) != MStatus::kSuccess ||
            arrays.materials.jumpToArrayElement(j) != MStatus::kSuccess)
            return false;
        const bool regionsAvailable = arrays.regionMaterials.jumpToArrayElement(j) == MStatus::kSuccess &&
                                      arrays.regionIndices.jumpToArrayElement(j) == MStatus::kSuccess;
        if (arrays.states.jumpToArrayElement(j) != MStatus::kSuccess) return false;
        const ObjectElements elements{arrays.meshes,          arrays.transforms,     arrays.materials,
                                      arrays.states,          arrays.outputTetNodes, regionsAvailable,
                                      arrays.regionMaterials, arrays.regionIndices};
        if (!evaluation.updateObject(elements, settings)) {
            everyElementMet = false;
            break;
        }
    }
    return true;
}

MStatus ZelSceneNode::applyGlueAll(MDataBlock& block, SceneEvaluation& evaluation) {
    MStatus s;
    MDataHandle glueAllValue = block.inputValue(glueAll, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue all handle\n", s);
    MDataHandle strengthValue = block.inputValue(glueAllStrength, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue all strength handle\n", s);
    MDataHandle springValue = block.inputValue(glueAllSpringConstant, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue all spring constant handle\n", s);
    MDataHandle dampingValue = block.inputValue(glueAllDampeningCoeff, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error glue all dampening coeff handle\n", s);
    evaluation.applyGlue(glueAllValue.asBool(), strengthValue.asDouble(), springValue.asDouble(),
                         dampingValue.asDouble());
    return MStatus::kSuccess;
}
