// The engine root: the one process-wide implementation of ZEL. It keeps the host's memory and
// worker-pool callbacks, the thread count, the first error code and the list of live scenes.
//
// Ownership: a single static object, constructed on first use (by GetZEL or by the first
// engine allocation) and never destroyed before exit. It lists the scenes but the host owns
// their lifetime (DestroyScene).
// Threads: the slots are called from the host's thread; setError and the callback getters may
// be called from worker tasks during a step (the setters must not run during a step).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "zel.h"

class CZEL final : public ZEL {
public:
    static constexpr uint32_t CAPTURE_BUFFER_SIZE = 0x80000;
    static constexpr int32_t kBuildFlags = ZEL_BUILD_ACCURACY | ZEL_BUILD_CAPTURE;

    static CZEL& instance();

    ~CZEL() override;
    int32_t GetBuildFlags() override;
    int32_t GetError() override;
    int32_t GetNumScenes() override;
    Scene** ScenesBegin() override;
    Scene** ScenesEnd() override;
    Scene* CreateScene() override;
    void DestroyScene(Scene* scene) override;
    void SetMallocCallback(MallocCallback callback) override;
    void SetFreeCallback(FreeCallback callback) override;
    void SetReallocCallback(ReallocCallback callback) override;
    void SetMallocTestCallback(MallocTestCallback callback) override;
    void SetMallocTestMargin(float factor, int64_t extra) override;
    void SetCaptureMode(int32_t mode, const char* prefix) override;
    void InsertString(const char* text) override;
    void SetNumThreads(int32_t count) override;
    void SetRunTaskCallback(RunTaskCallback callback) override;
    void SetIsTaskDoneCallback(IsTaskDoneCallback callback) override;
    void SetWaitTaskCallback(WaitTaskCallback callback) override;
    void SetNewGroupCallback(NewGroupCallback callback) override;
    void SetIsGroupDoneCallback(IsGroupDoneCallback callback) override;
    void SetWaitGroupCallback(WaitGroupCallback callback) override;

    // First code wins until GetError reads it; every call is journalled and flushed.
    void setError(int32_t code);
    // The same without the capture text: for the allocator, whose refusal text is the record.
    void setErrorUnjournalled(int32_t code);
    // A host call refused for an argument outside its range: the text (printf-style, naming
    // the call and the value) goes to the capture log, then error ZEL_ERROR_INVALID_ARGUMENT.
    void refuseArgument(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Owner thread and the empty bounds, once; GetZEL and the self-test call it.
    void initialise();
    bool initialised() const { return initialised_; }

    MallocCallback mallocCallback() const { return malloc_.load(std::memory_order_acquire); }
    FreeCallback freeCallback() const { return free_.load(std::memory_order_acquire); }
    ReallocCallback reallocCallback() const { return realloc_.load(std::memory_order_acquire); }
    MallocTestCallback mallocTestCallback() const { return mallocTest_.load(std::memory_order_acquire); }
    float mallocTestFactor() const { return mallocTestFactor_; }
    int64_t mallocTestExtra() const { return mallocTestExtra_; }

    RunTaskCallback runTask() const { return runTask_; }
    NewGroupCallback newGroup() const { return newGroup_; }
    WaitGroupCallback waitGroup() const { return waitGroup_; }
    IsTaskDoneCallback isTaskDone() const { return isTaskDone_; }
    WaitTaskCallback waitTask() const { return waitTask_; }
    IsGroupDoneCallback isGroupDone() const { return isGroupDone_; }
    int32_t numThreads() const { return numThreads_; }

    // nextSceneId: each scene constructor takes it and increments it.
    int32_t takeNextSceneId() { return nextSceneId_++; }

    // Engine-wide empty box (DBL_MAX, -DBL_MAX), written when the root is initialised.
    static const Vec3& emptyBoundsMin();
    static const Vec3& emptyBoundsMax();

private:
    CZEL();
    void rebuildSceneThreadData();
    // A null callback restores the built-in one; the scenes' per-thread data follows the change.
    template <class Callback>
    void replaceTaskCallback(Callback& slot, Callback callback, Callback builtIn) {
        slot = callback ? callback : builtIn;
        rebuildSceneThreadData();
    }

    RunTaskCallback runTask_;
    IsTaskDoneCallback isTaskDone_; // stored only
    WaitTaskCallback waitTask_;     // stored only
    NewGroupCallback newGroup_;
    IsGroupDoneCallback isGroupDone_; // stored only
    WaitGroupCallback waitGroup_;
    // Read by worker tasks through the allocator front end, hence atomic.
    std::atomic<MallocCallback> malloc_;
    std::atomic<FreeCallback> free_;
    std::atomic<ReallocCallback> realloc_;
    std::atomic<MallocTestCallback> mallocTest_;
    float mallocTestFactor_ = 1.0f;     // scale of the size estimates of some memory tests
    int64_t mallocTestExtra_ = 0;       // bytes added to those estimates
    uint32_t ownerThreadId_ = 0;        // thread of the first GetZEL; recorded, never compared
    int32_t numThreads_ = 1;            // threads of the parallel phases, caller included
    std::atomic<int32_t> errorCode_{0}; // first error since the last GetError; 0 = none
    Array<Scene*> scenes_;              // live scenes in creation order

    bool initialised_ = false;
    int32_t nextSceneId_ = 1;
};
