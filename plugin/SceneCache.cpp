#include "SceneCache.h"

#include "TetNodesData.h"
#include "cacheFailure.h"
#include "fileSystem.h"

#include <maya/MGlobal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

// A pointer, not an object, so that no static destructor can run before the caches are
// destroyed: made on first use, freed by the unload guard below once the caches left open are
// gone (a library loaded and unloaded again keeps nothing behind).
std::vector<SceneCache*>* liveCacheList = nullptr;

std::vector<SceneCache*>& liveCaches() {
    if (!liveCacheList) liveCacheList = new std::vector<SceneCache*>;
    return *liveCacheList;
}

// "ZEL: ..." of a lookup that found nothing, with the file, the time and the object slot.
void missing(const char* text, const std::wstring& path, double t, uint32_t slot) {
    char where[96];
    std::snprintf(where, sizeof where, "' at %g s, object slot %u", t, slot);
    MGlobal::displayError(MString(text) + " '" + wideToUtf8(path).c_str() + where);
}

// "ZEL: ..." of an operation, the cache file and the cause of the failure being handled (call
// only inside a catch block): "ZEL: Cannot add mesh to cache '/scenes/a.zel_cache': cannot
// write: No space left on device".
void failed(const char* text, const std::wstring& path) {
    const std::string cause = currentFailureCause();
    MGlobal::displayError(MString(text) + " '" + wideToUtf8(path).c_str() + "': " + cause.c_str());
}

// When the library is unloaded every cache nobody destroyed goes: temporary files are deleted,
// the others flushed.
struct UnloadGuard {
    ~UnloadGuard() {
        if (!liveCacheList) return;
        destroyOpenSceneCaches();
        delete liveCacheList;
        liveCacheList = nullptr;
    }
} unloadGuard;

} // namespace

const std::vector<SceneCache*>& openSceneCaches() { return liveCaches(); }

void destroyOpenSceneCaches() {
    const std::vector<SceneCache*> copy = liveCaches();
    for (SceneCache* cache : copy) delete cache;
}

std::wstring SceneCache::tempFileName() {
    const std::string folder = tempFolder();
    const std::string name = folder.empty() ? std::string() : makeTempFileName(folder, "zel");
    // chosen: the fixed fallback lies in this platform's temporary folder.
    return utf8ToWide(name.empty() ? "/tmp/zel_cache" : name);
}

SceneCache::SceneCache(const std::wstring& path, bool readOnly, uint32_t unsavedByteLimit, uint64_t writeViewBytes)
    : CacheFile(writeViewBytes, 204800), unsavedByteLimit_(unsavedByteLimit) {
    if (!readOnly && path.empty()) {
        open(tempFileName(), 0);
        temporary_ = true;
    } else if (fileExists(wideToUtf8(path))) {
        open(path, readOnly ? 2 : 1);
    } else if (!readOnly) {
        open(path, 0);
    } else {
        throw CacheFailure("no cache file to read there");
    }
    auto& list = liveCaches();
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

SceneCache::~SceneCache() {
    try {
        if (temporary_)
            close(0);
        else if (isOpen())
            close(1);
        else if (unsavedFrameCount() > 0) // a failed clear or move closed it: nowhere to write them
            throw CacheFailure("the file is not open");
    } catch (...) {
        // chosen: a flush that fails at destruction is reported with the frames it loses; the
        // file of a kept cache is never deleted here.
        const std::string cause = currentFailureCause();
        MString text = MString("ZEL: Cannot flush cache '") + wideToUtf8(path()).c_str() + "': " + cause.c_str();
        if (const uint32_t lost = unsavedFrameCount()) {
            char span[96];
            std::snprintf(span, sizeof span, "%u frame%s (%g to %g s)", lost, lost == 1 ? "" : "s", firstUnsavedTime(),
                          lastUnsavedTime());
            text += MString("; ") + span + " simulated since the last flush are lost";
        }
        MGlobal::displayError(text);
    }
    auto& list = liveCaches();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void SceneCache::clear() {
    try {
        reset(0);
    } catch (...) {
        failed("ZEL: Cannot clear cache", path());
    }
}

bool SceneCache::createFrame(double t) {
    try {
        if (hasFrame(t)) return true;
        if (unsavedBytes() >= unsavedByteLimit_) flush(false);
        return addFrame(t);
    } catch (...) {
        failed("ZEL: Cannot create frame in cache", path());
        return false;
    }
}

void SceneCache::addMesh(double t, uint32_t slot, const MeshDataView& view) {
    try {
        createFrame(t);
        const double p = prevTime(t);
        if (p != -DBL_MAX) {
            const ObjectData previous = getObjectData(p, slot);
            if (previous.found && previous.view.count == view.count &&
                (view.count == 0 || std::memcmp(previous.view.data, view.data, 8 * size_t(view.count)) == 0)) {
                linkObjectToPrevious(t, slot);
                return;
            }
        }
        setObjectData(t, slot, static_cast<const double*>(view.data), uint32_t(view.count));
    } catch (...) {
        failed("ZEL: Cannot add mesh to cache", path());
    }
}

void SceneCache::addMeshArray(double t, uint32_t slot, const MDoubleArray& values) {
    std::vector<double> copy(values.length());
    for (unsigned i = 0; i < values.length(); ++i) copy[i] = values[i];
    MeshDataView view;
    view.data = copy.data();
    view.count = copy.size();
    addMesh(t, slot, view);
}

void SceneCache::addEmptyMesh(double t, uint32_t slot) {
    try {
        createFrame(t);
        linkObjectToPrevious(t, slot);
    } catch (...) {
        failed("ZEL: Cannot add mesh (with no data) to cache", path());
    }
}

MeshDataView SceneCache::getMeshAtIndex(uint32_t frameIndex, uint32_t slot) {
    try {
        const ObjectData data = getObjectData(frameTime(frameIndex), slot);
        if (data.found) return data.view;
    } catch (...) {
        failed("ZEL: Cannot get mesh (with frame index) from cache", path());
    }
    return MeshDataView();
}

MeshDataView SceneCache::getMesh(double t, uint32_t slot, std::vector<double>* scratch) {
    MeshDataView result;
    try {
        if (hasFrame(t)) {
            const ObjectData data = getObjectData(t, slot);
            if (data.found) result = data.view;
        } else if (numFrames() > 0) {
            const double first = firstTime();
            if (timeLess(t, first)) {
                const ObjectData data = getObjectData(first, slot);
                if (data.found) result = data.view;
            } else if (scratch && numFrames() > 1) {
                const double p = prevTime(t), n = nextTime(t);
                const ObjectData a = getObjectData(p, slot);
                if (!a.found) {
                    scratch->clear();
                    missing("ZEL: Failed to interpolate mesh from cache", path(), t, slot);
                } else {
                    // A points into a mapped view that the next read may replace: copy it first.
                    scratch->resize(size_t(a.view.count));
                    a.view.copyTo(scratch->data());
                    const ObjectData b = getObjectData(n, slot);
                    if (b.found && b.view.count == a.view.count) {
                        const double w = (n - t) / (n - p);
                        const uint64_t corners = tetCornerDoubleCount(a.view.count / kTetNodesDoublesPerTet);
                        for (uint64_t i = 0; i < corners; ++i)
                            (*scratch)[i] = w * (*scratch)[i] + (1 - w) * b.view.at(i);
                    }
                }
                result.data = scratch->data();
                result.count = scratch->size();
            }
        }
        if (result.count == 0) missing("ZEL: Failed to retrieve mesh from cache", path(), t, slot);
    } catch (...) {
        if (scratch) scratch->clear();
        failed("ZEL: Cannot get mesh from cache", path());
        return MeshDataView();
    }
    return result;
}

double SceneCache::getMeshRefFrameTime(double t, uint32_t slot) {
    try {
        if (hasFrame(t) && hasObject(t, slot)) return objectTime(t, slot);
    } catch (...) {
        failed("ZEL: Cannot get mesh ref frame time", path());
    }
    return t;
}

// The file is copied under a temporary name next to the target, renamed onto it and opened
// there before the old file is removed; until then the old file stays open and unchanged, so
// any failure leaves the cache as it was. Another spelling of the same file (".", "..", "//")
// is not copied onto itself: the cache only takes the new name.
bool SceneCache::changePathname(const std::wstring& newPath) {
    try {
        if (newPath == path()) return false;
        const std::string target = wideToUtf8(newPath);
        // Another process's open cache is not replaced under it (it would go on writing to a
        // file nobody can find any more).
        if (fileLockedElsewhere(target) && !sameFile(wideToUtf8(path()), target)) return false;
        const std::string folder = folderOf(target);
        if (folder.size() > 1 && !makeDirectory(folder)) return false;
        const std::wstring oldPath = path();
        const std::string old = wideToUtf8(oldPath);
        if (!isOpen()) throw std::exception();
        flush(false);
        if (sameFile(old, target)) {
            close(1);
            try {
                open(newPath, 1);
            } catch (...) {
                open(oldPath, 1);
                return false;
            }
            temporary_ = false;
            return true;
        }
        const std::string copy = makeTempFileName(folder.empty() ? std::string("./") : folder, "zel");
        if (copy.empty()) return false;
        if (!copyFile(old, copy, false) || !renameFile(copy, target)) {
            deleteFile(copy);
            return false;
        }
        close(1);
        try {
            open(newPath, 1);
        } catch (...) {
            deleteFile(target);
            open(oldPath, 1);
            return false;
        }
        deleteFile(old);
        temporary_ = false;
        return true;
    } catch (...) {
        failed("ZEL: Error while changing cache file pathname", path());
        return false;
    }
}

void SceneCache::reportDamagedFrame(double t) {
    if (damageReported_) return;
    damageReported_ = true;
    char time[32];
    std::snprintf(time, sizeof time, "%g", t);
    MGlobal::displayWarning(MString("ZEL: Cache file '") + wideToUtf8(path()).c_str() +
                            "' holds damaged data at time " + time + " s; damaged frames are not played");
}

bool SceneCache::coversTime(double t) { return numFrames() > 0 && !timeLess(lastTime(), t); }
