// The host-side front end of one simulation cache: picks the open mode from its arguments,
// uses temporary files, bounds the bytes held in unsaved frames, plays back between stored
// frames by interpolation, stores unchanged objects as links, and moves its file.
//
// Ownership: a scene node owns its cache; caches nobody owns (made by zelAnimLoad) are
// destroyed when the library unloads (destroyOpenSceneCaches). A temporary cache's file (one
// it named itself) is deleted with it, any other is flushed and kept.
// Threads: the host's evaluation thread and commands, one at a time; nothing is locked.
// The operations that catch every failure show "ZEL: ..." errors followed by the cache file and
// the cause; the constructor and the inherited CacheFile operations pass failures on as
// exceptions (CacheFailure, whose what() is the cause).
#pragma once

#include "CacheFile.h"

#include <maya/MDoubleArray.h>

#include <cstdint>
#include <string>
#include <vector>

class SceneCache : public CacheFile {
public:
    // Empty path and not read-only: a new temporary file. Otherwise an existing file is opened
    // (read-only when asked), a missing one created; a missing read-only one throws.
    SceneCache(const std::wstring& path, bool readOnly, uint32_t unsavedByteLimit, uint64_t writeViewBytes);
    ~SceneCache();

    static std::wstring tempFileName(); // a new empty file in it, or the fixed fallback name

    void clear();
    bool createFrame(double t);
    void addMesh(double t, uint32_t slot, const MeshDataView& view);
    void addMeshArray(double t, uint32_t slot, const MDoubleArray& values);
    void addEmptyMesh(double t, uint32_t slot);
    MeshDataView getMeshAtIndex(uint32_t frameIndex, uint32_t slot);
    // The slot's doubles at t; between frames, with a scratch vector, the corner coordinates
    // (the first 12 of every 14 doubles) interpolated and the state records of the earlier frame.
    MeshDataView getMesh(double t, uint32_t slot, std::vector<double>* scratch);
    double getMeshRefFrameTime(double t, uint32_t slot);
    bool changePathname(const std::wstring& newPath);
    // At least one frame, and the last is not before t.
    bool coversTime(double t);

    uint32_t unsavedByteLimit() const { return unsavedByteLimit_; }

    // Shows, the first time only for this cache, that its data at time t (seconds) is damaged
    // and is not played; later damaged frames of the same file pass without a message.
    void reportDamagedFrame(double t);

private:
    uint32_t unsavedByteLimit_;
    // The file is one the cache named itself (tempFileName) and goes with the cache. A path
    // somebody gave is never deleted here, even inside the temporary folder, where scratch
    // scenes commonly live.
    bool temporary_ = false;
    bool damageReported_ = false; // reportDamagedFrame has shown its message
};

// Destroys every live scene cache, in order of construction (the library's unload).
void destroyOpenSceneCaches();
// The live scene caches, in order of construction (tests).
const std::vector<SceneCache*>& openSceneCaches();
