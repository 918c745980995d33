#include "multiProc.h"

#include "CriticalSection.h"
#include "platformThread.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int kMaxThreads = 16;

using Task = void (*)(void* data, int32_t arg);

struct Slot {
    std::thread* thread = nullptr; // the slot's worker
    int index = 0;
    uint32_t jobId = 0;      // 0 while idle
    uint32_t jobGroupId = 0; // 0 while idle
    Task task = nullptr;
    void* data = nullptr;
    int32_t arg = 0;
    std::condition_variable_any wake; // signalled when a job is stored; waited on under the pool lock
};

// Held through pointers and never destroyed: idle workers wait on these until the process ends.
struct Pool {
    CriticalSection lock{0}; // guards every slot field and both counters; no spin count
    int threadCount = 0;
    Slot slots[kMaxThreads];
    uint32_t nextJobId = 1;
    uint32_t currentGroupId = 1;
    bool stopping = false; // set once, when the library goes: every worker returns
};

bool started = false;
Pool* pool = nullptr;

uint32_t nonZeroSuccessor(uint32_t id) { return id + 1 == 0 ? 1 : id + 1; }

// An idle worker waits for its slot's task under the pool lock, so a job stored at any moment
// wakes it: the check and the wait are one step for the thread that stores the job. (Parking
// the thread and making the starter resume it until the park has happened would make the
// starter wait for a worker that took the job before parking, and a job that waits for its
// starter, such as an engine assist loop waiting for its owner, would then never end.)
void workerLoop(Slot* slot) {
    std::unique_lock<CriticalSection> held(pool->lock);
    for (;;) {
        slot->wake.wait(held, [slot] { return slot->task != nullptr || pool->stopping; });
        if (pool->stopping) return;
        const Task task = slot->task;
        void* const data = slot->data;
        const int32_t arg = slot->arg;
        held.unlock();
        task(data, arg);
        held.lock();
        slot->task = nullptr;
        slot->jobId = 0;
        slot->jobGroupId = 0;
    }
}

// The workers run this library's code, also while they wait (the wait's own bookkeeping), so
// they must be gone before the host unmaps the library: its unload (and the process's end)
// stops and joins them. Nothing is running then: the host unloads between evaluations.
struct StopWorkersAtUnload {
    ~StopWorkersAtUnload() {
        if (!pool) return;
        pool->lock.enter();
        pool->stopping = true;
        pool->lock.leave();
        for (Slot& slot : pool->slots) {
            if (!slot.thread) continue;
            slot.wake.notify_all();
            slot.thread->join();
            delete slot.thread;
            slot.thread = nullptr;
        }
    }
} stopWorkersAtUnload;

} // namespace

int multiProcInit(int requested) {
    if (started) return pool->threadCount;
    started = true;
    pool = new Pool;
    int count = processorCountFromAffinity();
    if (count > kMaxThreads) count = kMaxThreads;
    if (requested != 0) {
        if (requested > count)
            std::printf(
                "multiProcInit warning: Number of threads requested (%d) exceeds core count figured by "
                "multiProcInit (%d).",
                requested, count);
        if (requested <= kMaxThreads) {
            count = requested;
        } else {
            std::printf(
                "multiProcInit warning: Number of threads requested (%d) clamped to max allowed by "
                "multiProcInit (%d).",
                requested, kMaxThreads);
            count = kMaxThreads;
        }
        std::fflush(stdout);
    }
    // chosen: a non-positive request leaves a pool of the caller alone rather than a negative count.
    if (count < 1) count = 1;
    pool->threadCount = count;
    for (int j = 1; j < count; ++j) {
        Slot& slot = pool->slots[j];
        slot.index = j;
        slot.thread = new std::thread(workerLoop, &slot);
    }
    return count;
}

int32_t multiProcRunTask(Task task, void* data, int32_t arg) {
    if (!started) multiProcInit(0);
    pool->lock.enter();
    Slot* idle = nullptr;
    for (int j = 1; j < pool->threadCount && !idle; ++j)
        if (pool->slots[j].jobId == 0) idle = &pool->slots[j];
    if (!idle) {
        pool->lock.leave();
        task(data, arg);
        std::printf("NO MORE THREADS\n");
        std::fflush(stdout);
        return 0;
    }
    idle->task = task;
    idle->data = data;
    idle->arg = arg;
    const uint32_t id = pool->nextJobId;
    pool->nextJobId = nonZeroSuccessor(pool->nextJobId);
    idle->jobId = id;
    idle->jobGroupId = pool->currentGroupId;
    pool->lock.leave();
    idle->wake.notify_one();
    return int32_t(id);
}

bool multiProcIsTaskDone(int32_t jobId) {
    if (!started || jobId == 0) return true;
    bool done = true;
    pool->lock.enter();
    for (int j = 1; j < pool->threadCount && done; ++j) done = pool->slots[j].jobId != uint32_t(jobId);
    pool->lock.leave();
    return done;
}

// The waits yield between polls, so a caller spinning on a machine with fewer cores than pool
// threads does not hold a core its workers need.
void multiProcWaitTask(int32_t jobId) {
    while (!multiProcIsTaskDone(jobId)) threadYield();
}

int32_t multiProcNewGroup() {
    if (!started) multiProcInit(0);
    pool->lock.enter();
    pool->currentGroupId = nonZeroSuccessor(pool->currentGroupId);
    const uint32_t id = pool->currentGroupId;
    pool->lock.leave();
    return int32_t(id);
}

bool multiProcIsGroupDone(int32_t groupId) {
    if (!started) return true;
    bool done = true;
    pool->lock.enter();
    for (int j = 1; j < pool->threadCount && done; ++j) done = pool->slots[j].jobGroupId != uint32_t(groupId);
    pool->lock.leave();
    return done;
}

void multiProcWaitGroup(int32_t groupId) {
    if (!started) multiProcInit(0);
    while (!multiProcIsGroupDone(groupId)) threadYield();
}
