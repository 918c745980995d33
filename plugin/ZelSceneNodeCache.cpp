// The scene node's simulation cache: naming and opening the cache file, playing frames back
// with the optional playback tweaks, and finding the scene nodes of the scene.
#include "ZelSceneNode.h"

#include "SceneCache.h"
#include "TetNodesData.h"
#include "cacheFailure.h"
#include "fileSystem.h"
#include "recordedCracks.h"
#include "safeFileName.h"
#include "xmlRecords.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFileIO.h>
#include <maya/MFileObject.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MGlobal.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MStringArray.h>
#include <maya/MTime.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Settings of a cache the node creates: unsaved frames beyond 10 MiB are written out, and the
// file is mapped for writing in views of at least 1 MiB.
constexpr uint32_t kUnsavedByteLimit = 0xA00000;
constexpr uint64_t kWriteViewBytes = 0x100000;
constexpr double kTimeTolerance = 1e-6;

bool hasVisibleByte(const std::string& text) {
    for (unsigned char c : text)
        if (c > 0x20) return true;
    return false;
}

// The workspace's folder for scene files ("" when the rule is missing).
std::string sceneFolderRule() {
    MStringArray rules;
    MGlobal::executeCommand("workspace -query -fileRule", rules, false, false);
    for (unsigned i = 0; i + 1 < rules.length(); i += 2)
        if (rules[i] == "scene") return rules[i + 1].asChar();
    return std::string();
}

// A batch render's scene copy ends in two underscores and four digits ("shot__0042").
std::string withoutBatchSuffix(const std::string& name) {
    const size_t u = name.rfind('_');
    if (u == std::string::npos || u <= 1 || name.size() != u + 5 || name[u - 1] != '_') return name;
    for (size_t k = u + 1; k < name.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(name[k]))) return name;
    return name.substr(0, u - 1);
}

// Another scene node whose cache is the file at path, or null.
ZelSceneNode* otherNodeWithCacheFile(const ZelSceneNode* self, const std::wstring& path) {
    for (ZelSceneNode* other : findSceneNodes()) {
        if (other == self || !other->cache) continue;
        if (other->cache->path() == path || sameFile(wideToUtf8(other->cache->path()), wideToUtf8(path))) return other;
    }
    return nullptr;
}

// The cache's TetNodesData of the object at slot k at time t; empty when unsound or missing.
void copyCachedFrame(SceneCache& cache, double t, unsigned k, std::vector<double>& out) {
    MeshDataView view = cache.getMesh(t, k, nullptr);
    if (!isSoundTetNodesData(view.data, view.count)) view.count = 0;
    out.resize(view.count);
    view.copyTo(out.data());
}

} // namespace

std::string ZelSceneNode::cacheFilePath(const MString& cachePathnameText, bool* absolutePath) {
    const bool batch = MGlobal::mayaState() == MGlobal::kBatch;
    const std::string text = hasVisibleByte(cachePathnameText.str()) ? cachePathnameText.str() : std::string("./");

    MFileObject given, sceneFile, target;
    given.setRawFullName(MString(text.c_str()));
    sceneFile.setRawFullName(MFileIO::currentFile());

    const std::string folder = given.expandedPath().asChar();
    const bool absolute = (!folder.empty() && folder[0] == '/') || (folder.size() > 1 && folder[1] == ':');
    if (absolute) {
        target.setRawPath(MString(folder.c_str()));
    } else {
        std::string tail = folder;
        if (!tail.empty()) {
            if (tail[0] == '.') tail.erase(0, 1);
            if (tail.empty() || tail[0] != '/') tail.insert(0, "/");
        }
        target.setRawPath(MString(("./" + sceneFolderRule() + tail).c_str()));
    }

    std::string base = given.resolvedName().asChar();
    if (!base.empty()) {
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            std::string extension = base.substr(dot + 1);
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (extension == "zel_cache") base.erase(dot);
        }
    } else {
        base = sceneFile.resolvedName().asChar();
        const size_t dot = base.find('.');
        if (dot != std::string::npos && dot > 0) base.erase(dot);
        if (batch) base = withoutBatchSuffix(base);
        base += std::string(".") + name().asChar();
    }
    target.setRawName(MString((base + ".zel_cache").c_str()));
    if (absolutePath) *absolutePath = absolute;
    return target.resolvedFullName().asChar();
}

bool ZelSceneNode::openCache(const MString& cachePathnameText) {
    const bool batch = MGlobal::mayaState() == MGlobal::kBatch;
    bool absolute = false;
    const std::string resolved = cacheFilePath(cachePathnameText, &absolute);
    // A relative name lies in the workspace's scene folder, which a new workspace (a fresh
    // folder) does not have yet: it is made, as the application makes its workspace folders. An
    // absolute folder is the user's own and is never created here.
    if (!absolute && !batch && !cache) makeDirectories(folderOf(resolved));

    try {
        const std::wstring path = makeSafeFileNameW(utf8ToWide(resolved));
        const MString shown(wideToUtf8(path).c_str());
        // Two nodes writing one file would each flush over the other's frames: the node that
        // asks second gets no cache there and keeps the one it has, if any.
        if (ZelSceneNode* other = otherNodeWithCacheFile(this, path)) {
            MGlobal::displayError(MString("ZEL: Cache file '") + shown + "' is already used by scene node '" +
                                  other->name() + "'");
            return cache != nullptr;
        }
        if (cache) {
            if (cache->path() != path) {
                if (cache->changePathname(path))
                    MGlobal::displayInfo(MString("ZEL: Cache file changed to '") + shown + "'");
                else
                    errorOnce(&shownThisRun, MString("ZEL: Cache file cannot be changed to '") + shown + "'");
            }
            return true;
        }
        cache = new SceneCache(path, batch, kUnsavedByteLimit, kWriteViewBytes);
        cacheCompared = false;
        cacheOfAnotherScene = false;
        recordedMaterials.clear();
        MGlobal::displayInfo(MString("ZEL: Cache file '") + shown + "' opened");
        return true;
    } catch (...) {
        const std::string cause = currentFailureCause();
        delete cache;
        cache = nullptr;
        // A batch run only reads caches (several renders of one scene may run at once and must
        // not write one file); without a file it simulates every frame, as with the cache off.
        // That is no fault of the run, so it is a warning: an error would stop the batch run.
        if (batch && !fileExists(resolved)) {
            warnOnce(&shownThisRun, MString("ZEL: No cache file '") + resolved.c_str() +
                                        "' to play: a batch run only reads a cache, so every frame is simulated "
                                        "and nothing is written to the cache");
            return false;
        }
        MString message =
            MString("ZEL: Error ") + (batch ? "opening" : "creating") + " cache file '" + resolved.c_str() + "'";
        // The folder hint only where the folder is missing; an existing file that cannot be
        // opened is in use, damaged, no cache, or not writable.
        const size_t slash = resolved.find_last_of('/');
        const std::string folderPath = slash == std::string::npos ? std::string(".") : resolved.substr(0, slash);
        if (fileExists(resolved) && !isRegularFile(resolved))
            message += ": it is no regular file (a folder, a FIFO or a device); choose another cachePathname";
        else if (fileLockedElsewhere(resolved))
            message +=
                ": another process (a second session playing this scene) has it open; close that session "
                "or give " +
                name() + ".cachePathname another file";
        else if (fileExists(resolved))
            message += MString(": the file exists but cannot be used as a cache (") + cause.c_str() +
                       "); delete it or choose another cachePathname";
        else if (!batch && !fileExists(folderPath + "/."))
            message += ", make sure that the containing folder exists";
        else if (!batch)
            message += ": the folder exists but the file cannot be created there (is it writable?)";
        // Frames simulated now could be kept nowhere: the evaluation stops here instead.
        if (!batch)
            message += ". Nothing is simulated while the cache cannot be created (or turn " + name() + ".zelCache off)";
        errorOnce(&shownThisRun, message);
        return false;
    }
}

void ZelSceneNode::emptyCacheFile(const MString& cachePathnameText) {
    if (cache || MGlobal::mayaState() == MGlobal::kBatch) return;
    const std::wstring path = makeSafeFileNameW(utf8ToWide(cacheFilePath(cachePathnameText, nullptr)));
    const MString shown(wideToUtf8(path).c_str());
    // Another node's cache is that node's to empty.
    if (!isRegularFile(shown.asChar()) || otherNodeWithCacheFile(this, path)) return;
    try {
        cache = new SceneCache(path, false, kUnsavedByteLimit, kWriteViewBytes);
    } catch (...) {
        // With caching off nothing needs the file: what stands in the way is only told.
        warnOnce(&shownThisRun, MString("ZEL: Cache file '") + shown + "' cannot be emptied (" +
                                    currentFailureCause().c_str() + "); delete it to start over");
        return;
    }
    cacheCompared = false;
    cacheOfAnotherScene = false;
    recordedMaterials.clear();
    cache->clear();
    MGlobal::displayInfo(MString("ZEL: Cache file '") + shown + "' emptied (" + name() + ".zelCache is off)");
}

MStatus ZelSceneNode::playFromCache(MDataBlock& block, bool* played) {
    if (!played) return MStatus::kFailure;
    *played = false;

    MStatus s;
    MDataHandle timeValue = block.inputValue(time, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error time handle\n", s);
    const double t = timeValue.asTime().as(MTime::kSeconds);
    MArrayDataHandle meshes = block.inputArrayValue(drivenTetMesh, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error driven tet mesh handle\n", s);
    MArrayDataHandle out = block.outputArrayValue(outputTetNodes, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error output tet nodes handle\n", s);
    MDataHandle disableValue = block.inputValue(disable, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error disable handle\n", s);
    MDataHandle tweaksValue = block.inputValue(enableCacheTweaks, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error enable cache tweaks handle\n", s);
    MDataHandle settlingValue = block.inputValue(cacheSettling, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error cache settling handle\n", s);
    MDataHandle cutOffValue = block.inputValue(cacheCutOff, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error cache cutOff handle\n", s);
    MDataHandle offsetValue = block.inputValue(cacheOffset, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error cache offset handle\n", s);
    MDataHandle pathValue = block.inputValue(cachePathname, &s);
    if (s != MStatus::kSuccess) return reportFailure("Error cache pathname handle\n", s);

    // A batch run only reads a cache; without one it simulates as with the cache off.
    if (!openCache(pathValue.asString()))
        return MGlobal::mayaState() == MGlobal::kBatch ? MStatus::kSuccess : MStatus::kFailure;

    // A damaged frame or index met while comparing is reported; playback goes on and shows the
    // same damage frame by frame.
    try {
        compareCacheWithScene(block, t);
    } catch (...) {
        warnOnce(&shownThisRun, MString("ZEL: Cache file '") + wideToUtf8(cache->path()).c_str() +
                                    "' cannot be compared with the scene: " + currentFailureCause().c_str());
    }
    const bool tweaks = tweaksValue.asBool();
    // The cache plays only the span it holds: before its first frame the node simulates, as it
    // does past the last one (a held node plays whatever the time).
    if (!cache || cache->numFrames() == 0 ||
        !(disableValue.asBool() || (cache->coversTime(t) && !timeLess(t, cache->firstTime())))) {
        // Simulating past the cached span turns the playback tweaks off.
        MDataHandle tweaksOut = block.outputValue(enableCacheTweaks);
        tweaksOut.set(false);
        tweaksOut.setClean();
        return MStatus::kSuccess;
    }

    const double first = cache->firstTime();
    const double last = cache->lastTime();
    double tc = tweaks ? t - offsetValue.asDouble() : t;
    // Playing from the start again: the frames simulated so far go to the file now. A flush that
    // fails keeps them in memory (the file stays as it was), so the frame still plays.
    if (tc <= first + kTimeTolerance) {
        try {
            cache->flush(false);
        } catch (...) {
            errorOnce(&shownThisRun, MString("ZEL: Cannot flush cache '") + wideToUtf8(cache->path()).c_str() +
                                         "': " + currentFailureCause().c_str());
        }
    }
    if (tweaks) {
        const double settling = settlingValue.asDouble();
        const double cutOff = cutOffValue.asDouble();
        if (settling > 0 && tc <= first + settling + kTimeTolerance) tc = first + settling;
        if (cutOff > 0 && tc > last - cutOff + kTimeTolerance) tc = last - cutOff;
        if (first + settling > last - cutOff && !cache->isEmpty())
            MGlobal::displayWarning("ZEL: Cache Cut Off and Settling times are overlapping");
    }

    std::vector<double> scratch;
    const unsigned count = meshes.elementCount();
    for (unsigned j = 0; j < count; ++j) {
        if (meshes.jumpToArrayElement(j) != MStatus::kSuccess) break;
        const unsigned k = meshes.elementIndex();
        const MeshDataView view = cache->getMesh(tc, k, &scratch);
        if (view.count == 0) continue;
        // A damaged frame is not played: the object keeps the output it had.
        if (!isSoundTetNodesData(view.data, view.count)) {
            cache->reportDamagedFrame(tc);
            continue;
        }
        if (out.jumpToElement(k) != MStatus::kSuccess) continue;
        MDoubleArray values(static_cast<unsigned>(view.count), 0.0);
        view.copyTo(values.items().data());
        MFnDoubleArrayData data;
        out.outputValue().set(data.create(values));
    }
    *played = true;
    out.setAllClean();
    return MStatus::kSuccess;
}

namespace {

// The name of the node feeding an element of an array input ("index k" when nothing is).
MString elementSourceName(const MObject& node, const MObject& attribute, unsigned k) {
    MPlugArray sources;
    MPlug(node, attribute).elementByLogicalIndex(k).connectedTo(sources, true, false);
    if (sources.length() > 0) return MString("'") + MFnDependencyNode(sources[0].node()).name() + "'";
    return MString("at index ") + k;
}

using ObjectMaterials = std::vector<std::array<double, kMaterialParamCount>>;

// Per driven index the material values of the object's drivenTetMaterials text (the ids the
// writers stamp change with every write and are left out).
std::vector<std::pair<unsigned, ObjectMaterials>> drivenMaterials(MDataBlock& block) {
    std::vector<std::pair<unsigned, ObjectMaterials>> all;
    MStatus s;
    MArrayDataHandle materials = block.inputArrayValue(ZelSceneNode::drivenTetMaterials, &s);
    if (s != MStatus::kSuccess) return all;
    for (unsigned j = 0; j < materials.elementCount(); ++j) {
        if (materials.jumpToArrayElement(j) != MStatus::kSuccess) break;
        std::vector<MaterialRecord> records;
        readMaterialList(records, materials.inputValue().asString().asChar());
        ObjectMaterials values;
        for (const MaterialRecord& r : records) values.push_back(materialParamValues(r));
        all.emplace_back(materials.elementIndex(), std::move(values));
    }
    return all;
}

// The same value, a NaN counting as equal to a NaN (an unreadable value stays unreadable).
bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameMaterials(const ObjectMaterials& a, const ObjectMaterials& b) {
    if (a.size() != b.size()) return false;
    for (size_t m = 0; m < a.size(); ++m)
        for (int k = 0; k < kMaterialParamCount; ++k)
            if (!sameValue(a[m][k], b[m][k])) return false;
    return true;
}

// The cache's scene stamp of the objects' materials: FNV-1a over every slot and value (a NaN
// and -0 taken as one value each), never 0, which stands for a cache without a stamp.
uint32_t materialStamp(const std::vector<std::pair<unsigned, ObjectMaterials>>& all) {
    uint32_t hash = 2166136261u;
    auto add = [&hash](const void* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            hash ^= static_cast<const unsigned char*>(bytes)[i];
            hash *= 16777619u;
        }
    };
    for (const auto& [slot, materials] : all) {
        const uint32_t s = slot, count = uint32_t(materials.size());
        add(&s, sizeof s);
        add(&count, sizeof count);
        for (const auto& values : materials)
            for (double v : values) {
                const double canonical = std::isnan(v) ? std::nan("") : v == 0.0 ? 0.0 : v;
                add(&canonical, sizeof canonical);
            }
    }
    return hash == 0 ? 1 : hash;
}

// Rest positions agree when no corner differs by more than this share of the object's extent
// (or of one unit, for an object smaller than that): the cache stores the rest pose it was
// given, so only a changed scene differs by more than rounding.
constexpr double kRestTolerance = 1e-6;

} // namespace

void ZelSceneNode::compareCacheWithScene(MDataBlock& block, double t) {
    // Only at the first frame's own time: an animated transform puts the rest pose elsewhere
    // at other times.
    if (cacheCompared || !cache || cache->numFrames() == 0 || !timeEqual(t, cache->firstTime())) return;
    cacheCompared = true;
    MStatus s;
    MArrayDataHandle meshes = block.inputArrayValue(drivenTetMesh, &s);
    if (s != MStatus::kSuccess) return;
    MArrayDataHandle transforms = block.inputArrayValue(drivenTetTransform, &s);
    if (s != MStatus::kSuccess) return;
    const double first = cache->firstTime();
    char number[64];
    MString difference;
    std::vector<unsigned> sceneSlots;
    for (unsigned j = 0; j < meshes.elementCount() && difference.length() == 0; ++j) {
        if (meshes.jumpToArrayElement(j) != MStatus::kSuccess || transforms.jumpToArrayElement(j) != MStatus::kSuccess)
            return;
        const unsigned k = meshes.elementIndex();
        MDoubleArray rest;
        if (transforms.elementIndex() != k ||
            !restPoseTetNodes(meshes.inputValue().asMesh(), transforms.inputValue().asMatrix(), rest))
            continue;
        sceneSlots.push_back(k);
        const MString object = MString("object ") + elementSourceName(thisMObject(), drivenTetMesh, k);
        if (!cache->hasObject(first, k)) {
            difference = object + " is not in it";
            break;
        }
        const MeshDataView view = cache->getMesh(first, k, nullptr);
        if (view.count != rest.length()) {
            difference = object + " has " + unsigned(view.count / kTetNodesDoublesPerTet) + " tetrahedra there and " +
                         unsigned(rest.length() / kTetNodesDoublesPerTet) + " in the scene";
            break;
        }
        const uint64_t corners = tetCornerDoubleCount(view.count / kTetNodesDoublesPerTet);
        double extent = 1.0, largest = 0.0;
        for (uint64_t i = 0; i < corners; ++i) {
            extent = std::max(extent, std::fabs(rest[unsigned(i)]));
            const double d = std::fabs(view.at(i) - rest[unsigned(i)]);
            if (!(d <= largest)) largest = d; // a NaN counts as a difference
        }
        if (!(largest <= kRestTolerance * extent)) {
            std::snprintf(number, sizeof number, "%g", largest);
            difference = object + " starts " + number + " units away from its place there (largest corner distance)";
        }
    }
    if (difference.length() == 0 && !recordedMaterials.empty()) {
        // Materials changed since this process recorded the frames: they were simulated with
        // the old ones.
        for (const auto& [slot, values] : drivenMaterials(block)) {
            const auto was = std::find_if(recordedMaterials.begin(), recordedMaterials.end(),
                                          [&](const auto& r) { return r.first == slot; });
            if (was == recordedMaterials.end() || sameMaterials(was->second, values)) continue;
            MString change;
            if (was->second.size() == values.size()) {
                for (size_t m = 0; m < values.size() && change.length() == 0; ++m)
                    for (int k = 0; k < kMaterialParamCount; ++k) {
                        if (sameValue(values[m][k], was->second[m][k])) continue;
                        char text[160];
                        std::snprintf(text, sizeof text, " (%s %g, recorded with %g)", materialParamNames()[size_t(k)],
                                      values[m][k], was->second[m][k]);
                        change = text;
                        break;
                    }
            }
            difference = MString("object ") + elementSourceName(thisMObject(), drivenTetMesh, slot) +
                         " has other materials than the frames were simulated with" + change;
            break;
        }
    }
    if (difference.length() == 0 && recordedMaterials.empty() && cache->sceneStamp() != 0 &&
        cache->sceneStamp() != materialStamp(drivenMaterials(block))) {
        // Recorded by another session: the file holds only a stamp of the materials.
        difference = "its objects' materials are not those its frames were simulated with";
    }
    if (difference.length() == 0) {
        // Objects the cache holds that the scene no longer has.
        const unsigned cached = cache->objectCount(first);
        if (cached != sceneSlots.size())
            difference = MString("it holds ") + cached + " objects and the scene " + unsigned(sceneSlots.size());
    }
    if (difference.length() == 0) return;
    cacheOfAnotherScene = true;
    std::snprintf(number, sizeof number, "%g", first);
    MGlobal::displayWarning(MString("ZEL: Cache file '") + wideToUtf8(cache->path()).c_str() +
                            "' was recorded for another scene: at its first frame (" + number + " s) " + difference +
                            ". Its frames play as recorded, and past its last frame the simulation goes on from the "
                            "recorded positions. To start over with the scene as it is now, evaluate one frame with " +
                            name() + ".zelCache off (which empties the cache) or delete the file");
}

void ZelSceneNode::noteRecordedMaterials(MDataBlock& block, double t) {
    if (!cache || cache->isReadOnly() || cache->numFrames() == 0 || !timeEqual(t, cache->firstTime())) return;
    recordedMaterials = drivenMaterials(block);
    cache->setSceneStamp(materialStamp(recordedMaterials));
}

std::vector<ZelSceneNode*> findSceneNodes() {
    std::vector<ZelSceneNode*> nodes;
    for (MItDependencyNodes it; !it.isDone(); it.next()) {
        MObject node = it.thisNode();
        if (!node.hasFn(MFn::kPluginDependNode)) continue;
        MFnDependencyNode fn(node);
        if (fn.typeId() != ZelSceneNode::id) continue;
        nodes.push_back(static_cast<ZelSceneNode*>(fn.userNode()));
    }
    return nodes;
}

std::vector<unsigned> ZelSceneNode::rebuildRecordedCracks(SceneEvaluation& evaluation, double from) {
    std::vector<unsigned> placing;
    std::vector<double> now;
    for (unsigned k = 0; k < engineObjects.size(); ++k) {
        Object* object = engineObjects[k];
        if (!object || std::find(evaluation.newObjects.begin(), evaluation.newObjects.end(), object) ==
                           evaluation.newObjects.end())
            continue;
        const int tets = object->GetNumTets();
        const char* why = nullptr;
        copyCachedFrame(*cache, from, k, now);
        if (tets <= 0 || now.size() != tetNodesDoubleCount(size_t(tets)) || k >= tetRecords.size())
            why = "the frame does not hold it";
        else if (!applyRecordedCracks(object, now.data(), now.size(), tetRecords[k]))
            why = "its cracks cannot be rebuilt";
        if (why) {
            MGlobal::displayWarning(MString("ZEL: object at index ") + k + " cannot go on from the cached frame at " +
                                    from + " s (" + why + "); it starts from its rest pose");
            continue;
        }
        placing.push_back(k);
    }
    return placing;
}

void ZelSceneNode::placeAtRecordedFrame(const std::vector<unsigned>& slots, double from, const SceneScale& scale) {
    const double previous = cache->prevTime(from);
    std::vector<double> now, before;
    for (unsigned k : slots) {
        Object* object = k < engineObjects.size() ? engineObjects[k] : nullptr;
        if (!object) continue;
        const int tets = object->GetNumTets();
        copyCachedFrame(*cache, from, k, now);
        if (tets <= 0 || now.size() != tetNodesDoubleCount(size_t(tets))) continue;
        if (previous != -DBL_MAX) copyCachedFrame(*cache, previous, k, before);
        const bool moving = previous != -DBL_MAX && before.size() == now.size() && from > previous;
        const double perSecond = moving ? scale.enginePerScene() / (from - previous) : 0.0;
        int n = 0;
        for (Tet** it = object->TetsBegin(); it != object->TetsEnd() && n < tets; ++it, ++n)
            for (int c = 0; c < 4; ++c) {
                const size_t at = tetCornerIndex(size_t(n), size_t(c));
                Node* node = (*it)->GetNode(c);
                node->SetPosition(
                    Vec3(scale.toEngine(now[at]), scale.toEngine(now[at + 1]), scale.toEngine(now[at + 2])));
                node->SetVelocity(moving ? Vec3((now[at] - before[at]) * perSecond,
                                                (now[at + 1] - before[at + 1]) * perSecond,
                                                (now[at + 2] - before[at + 2]) * perSecond)
                                         : Vec3(0, 0, 0));
            }
    }
}
