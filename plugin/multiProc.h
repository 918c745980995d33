// The host's worker-thread pool that the engine runs its task groups on: at most 16 threads
// counting the caller (slot 0 stands for the caller and never gets a job), one waiting worker
// per other slot, and the six task callbacks handed to the engine root.
//
// The engine uses one pattern only: newGroup, runTask up to threadCount - 1 times, its own share
// on the calling thread, then waitGroup, which returns once every job of the group is done (a
// job keeps its group tag until its worker has returned from the task function).
// Ownership: all state is process-wide; the workers wait and hold no work when idle and are
// stopped and joined only when the library is unloaded or the process ends.
// Threads: groups are opened and jobs started by one thread (the one stepping the engine);
// workers only run and clear their own slot.
#pragma once

#include <cstdint>

// Starts the pool on the first call and returns the thread count (processors of the affinity
// mask, or `requested` when not 0, at most 16); later calls return the first result.
int multiProcInit(int requested);

// Hands task(data, arg) to the first idle worker and returns its job id (never 0). With no idle
// worker the task runs at once on the caller, "NO MORE THREADS\n" is printed and 0 returned.
int32_t multiProcRunTask(void (*task)(void* data, int32_t arg), void* data, int32_t arg);
bool multiProcIsTaskDone(int32_t jobId);
void multiProcWaitTask(int32_t jobId);
// Opens a new job group (the first id is 2); later jobs join it.
int32_t multiProcNewGroup();
bool multiProcIsGroupDone(int32_t groupId);
void multiProcWaitGroup(int32_t groupId);
