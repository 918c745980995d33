/*
 * Implements the engine root: GetZEL hands it out, scenes are created and destroyed through its
 * list, and the host installs its memory and task callbacks here. The callback slots start with
 * built-in functions, so the engine runs without a host worker pool. Scene creation and
 * destruction are written to the capture log before they happen. Scene ids start again at 1
 * whenever the list is empty. A change of thread count or task callback makes the live scenes
 * rebuild their per-thread data.
 */
#include "core/CZEL.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "scene/CScene.h"
#include "core/captureLog.h"
#include "core/engineMemory.h"
#include "platformThread.h"

namespace {

// Runs the task on the calling thread, so the work is finished before the handle 1 is returned.
// That is why the default done queries below answer true and the default waits do nothing.
int32_t defaultRunTask(TaskFunction fn, void* data, int32_t arg) {
    fn(data, arg);
    return 1;
}
bool defaultIsTaskDone(int32_t) { return true; }
void defaultWaitTask(int32_t) {}
int32_t defaultNewGroup() { return 1; }
bool defaultIsGroupDone(int32_t) { return true; }
void defaultWaitGroup(int32_t) {}

// Minimum above maximum on each axis, so the first point merged into such a box replaces both
// corners.
Vec3 gEmptyMin(DBL_MAX, DBL_MAX, DBL_MAX);
Vec3 gEmptyMax(-DBL_MAX, -DBL_MAX, -DBL_MAX);

} // namespace

CZEL& CZEL::instance() {
    static CZEL root;
    return root;
}

CZEL::CZEL()
    : runTask_(defaultRunTask), isTaskDone_(defaultIsTaskDone), waitTask_(defaultWaitTask), newGroup_(defaultNewGroup),
      isGroupDone_(defaultIsGroupDone), waitGroup_(defaultWaitGroup), malloc_(defaultMalloc), free_(defaultFree),
      realloc_(defaultRealloc), mallocTest_(defaultMallocTest) {}

CZEL::~CZEL() { scenes_.clearAndFree(); }

const Vec3& CZEL::emptyBoundsMin() { return gEmptyMin; }
const Vec3& CZEL::emptyBoundsMax() { return gEmptyMax; }

void CZEL::initialise() {
    if (initialised_) return;
    ownerThreadId_ = currentThreadId();
    initialised_ = true;
    // Written here as well, which covers a call made during static initialisation, before this
    // file's own globals are constructed.
    gEmptyMin = Vec3(DBL_MAX, DBL_MAX, DBL_MAX);
    gEmptyMax = Vec3(-DBL_MAX, -DBL_MAX, -DBL_MAX);
}

// Returns null on a version mismatch, with no error code set. When capture is requested, the log
// is opened only if the root is not yet initialised, and before initialise runs; later calls
// return the root and leave the log as it is.
ZEL* GetZEL(int32_t version, int32_t captureMode, const char* capturePrefix) {
    if (version != ZEL_VERSION) return nullptr;
    CZEL& root = CZEL::instance();
    if (captureMode != 0) {
        if (root.initialised()) return &root;
        captureOpen(captureMode, capturePrefix);
    }
    root.initialise();
    return &root;
}

int32_t CZEL::GetBuildFlags() { return kBuildFlags; }

// Reads and resets in one atomic step, so a code set by a worker at the same moment is either
// returned now or kept for the next call.
int32_t CZEL::GetError() { return errorCode_.exchange(0); }

void CZEL::setError(int32_t code) {
    setErrorUnjournalled(code);
    captureTextFlush("setError to %d\n", code);
}

void CZEL::refuseArgument(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Text longer than 255 characters is cut, never written past the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    captureText("%s\n", text);
    setError(ZEL_ERROR_INVALID_ARGUMENT);
}

// The exchange succeeds only while the stored code is 0: if 2 is held and another code arrives, 2
// stays until GetError clears it.
void CZEL::setErrorUnjournalled(int32_t code) {
    int32_t none = 0;
    errorCode_.compare_exchange_strong(none, code);
}

int32_t CZEL::GetNumScenes() { return static_cast<int32_t>(scenes_.size()); }
Scene** CZEL::ScenesBegin() { return scenes_.begin(); }
Scene** CZEL::ScenesEnd() { return scenes_.end(); }

Scene* CZEL::CreateScene() {
    if (scenes_.empty()) nextSceneId_ = 1;
    uint32_t newId = static_cast<uint32_t>(nextSceneId_);
    // Records the id that the constructor is about to take from the counter, so nothing may
    // advance the counter between here and the construction.
    captureRecord(kCaptureCreateScene, 4, &newId);
    void* block = engineAlloc(sizeof(CScene), 16, "CScene");
    if (!block) {
        if (scenes_.empty()) nextSceneId_ = 1;
        return nullptr; // error 2 set by the allocator
    }
    CScene* scene = new (block) CScene();
    // A scene missing one of its parts would fail later in unpredictable places: refuse it.
    if (!scene->constructedWhole() || !scenes_.pushBack(scene)) {
        // chosen: a scene the root cannot list could never be destroyed through it.
        delete scene;
        setError(ZEL_ERROR_OUT_OF_MEMORY);
        // The constructor has already advanced the counter. With no scene alive it goes back to 1;
        // otherwise the id is skipped, so after scene 1 and one failed attempt the next scene gets
        // 3.
        if (scenes_.empty()) nextSceneId_ = 1;
        return nullptr;
    }
    return scene;
}

void CZEL::DestroyScene(Scene* scene) {
    Scene** it = scenes_.begin();
    while (it != scenes_.end() && *it != scene) ++it;
    // A pointer this root does not list is ignored: destroying it would free foreign memory.
    if (!scene || it == scenes_.end()) return;
    // The id has to be read before the delete, and the record is written while the scene still
    // exists.
    uint32_t id = static_cast<uint32_t>(scene->GetId());
    captureRecord(kCaptureDestroyScene, 4, &id);
    delete scene;
    scenes_.eraseAt(static_cast<uint32_t>(it - scenes_.begin()));
    if (scenes_.empty()) {
        nextSceneId_ = 1;
        scenes_.clearAndFree();
    }
}

// A null callback would crash the next request; it restores the default instead.
void CZEL::SetMallocCallback(MallocCallback callback) {
    // The release store pairs with the acquire load in the getter: a worker that sees the new
    // pointer also sees what the host wrote before installing it.
    malloc_.store(callback ? callback : defaultMalloc, std::memory_order_release);
}
void CZEL::SetFreeCallback(FreeCallback callback) {
    free_.store(callback ? callback : defaultFree, std::memory_order_release);
}
void CZEL::SetReallocCallback(ReallocCallback callback) {
    realloc_.store(callback ? callback : defaultRealloc, std::memory_order_release);
}
void CZEL::SetMallocTestCallback(MallocTestCallback callback) {
    mallocTest_.store(callback ? callback : defaultMallocTest, std::memory_order_release);
}

void CZEL::SetMallocTestMargin(float factor, int64_t extra) {
    // Unlike the callbacks, these are plain fields, so no other thread may be reading them during
    // the change.
    mallocTestFactor_ = factor;
    mallocTestExtra_ = extra;
}

// From mode 0 a log opens only while no scene exists; otherwise the request is ignored without an
// error. Switching between 1 and 2 keeps the current log and ignores the prefix. Unknown modes
// change nothing.
void CZEL::SetCaptureMode(int32_t mode, const char* prefix) {
    const int32_t m = captureMode();
    switch (mode) {
    case 2:
        if (m == 1) {
            captureFlush();
            captureSetMode(2);
        } else if (m == 0 && scenes_.empty()) {
            captureOpen(2, prefix);
        }
        break;
    case 1:
        if (m == 2)
            captureSetMode(1);
        else if (m == 0 && scenes_.empty())
            captureOpen(1, prefix);
        break;
    case 0:
        if (m != 0) {
            captureClose();
            captureSetMode(0);
        }
        break;
    default:
        break;
    }
}

void CZEL::InsertString(const char* text) {
    if (text && text[0] != '\0') {
        // The length includes the terminating zero, as sizeof does for the fixed text below.
        captureRecord(kCaptureText, static_cast<uint32_t>(std::strlen(text) + 1), text);
    } else {
        static const char kEmpty[] = "InsertString (empty or null string)\n";
        captureRecord(kCaptureText, sizeof kEmpty, kEmpty);
    }
}

void CZEL::rebuildSceneThreadData() {
    // The downcast holds because CreateScene lists only CScene objects.
    for (Scene* s : scenes_) static_cast<CScene*>(s)->rebuildThreadData();
}

void CZEL::SetNumThreads(int32_t count) {
    // chosen: fewer than one thread cannot run anything; such a count is ignored.
    if (count < 1 || count == numThreads_) return;
    // Every scene allocates a record per thread: a count beyond any machine would fail that
    // allocation and leave the scenes without collision data.
    if (count > ZEL_MAX_THREADS) {
        refuseArgument("SetNumThreads(%d) refused: more than %d threads", count, ZEL_MAX_THREADS);
        return;
    }
    // Stored before the rebuild, so that scenes reading the count get the new one.
    numThreads_ = count;
    rebuildSceneThreadData();
}

// Installing the same callback again still rebuilds every scene's thread data, unlike
// SetNumThreads, which returns early on an unchanged count.
void CZEL::SetRunTaskCallback(RunTaskCallback callback) { replaceTaskCallback(runTask_, callback, defaultRunTask); }
void CZEL::SetIsTaskDoneCallback(IsTaskDoneCallback callback) {
    replaceTaskCallback(isTaskDone_, callback, defaultIsTaskDone);
}
void CZEL::SetWaitTaskCallback(WaitTaskCallback callback) { replaceTaskCallback(waitTask_, callback, defaultWaitTask); }
void CZEL::SetNewGroupCallback(NewGroupCallback callback) { replaceTaskCallback(newGroup_, callback, defaultNewGroup); }
void CZEL::SetIsGroupDoneCallback(IsGroupDoneCallback callback) {
    replaceTaskCallback(isGroupDone_, callback, defaultIsGroupDone);
}
void CZEL::SetWaitGroupCallback(WaitGroupCallback callback) {
    replaceTaskCallback(waitGroup_, callback, defaultWaitGroup);
}
