// The demo's stand-in for the host's worker pool: a fixed set of threads running the engine's
// tasks, with the six task callbacks the engine root takes (run, is-done and wait for tasks and
// for groups).
//
// Ownership: one process-wide pool, started once and stopped before exit; the threads belong to
// it. Threads: the callbacks may be called from any thread; a task runs on one pool thread.
// The engine opens a group, starts its tasks in it, runs its own share and waits for the group,
// so a group counts the tasks started since the last newGroup call.
// A worker that finds no task, and a caller waiting for its group, look again for a short while
// before they sleep on the pool's conditions: the engine's rounds of tasks follow each other a
// few hundred microseconds apart, and a wake-up from sleep costs tens of microseconds at each end.
#pragma once

#include <cstdint>

class ZEL;

class DemoTaskPool {
public:
    // Starts workers threads (0 runs every task on the calling thread at once) and installs the
    // six callbacks and the thread count (workers + 1) on the root.
    static void start(ZEL* zel, int32_t workers);
    static void stop();
};
