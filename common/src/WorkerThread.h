// A thread that can park itself and be resumed, with a Windows-style suspend count.
//
// Ownership: the creator owns the object. A pool keeps its workers for the whole process and
// never destroys them (hold them through plain pointers, not static objects with destructors,
// so that no static destructor frees state a parked worker still waits on). Destroying the
// object joins the thread, so destroy it only after its entry function has returned.
// Threads: suspendSelf() only on the worker itself; resume() and suspendCount() from any thread.
// resume() on a thread that is not parked returns 0 and does nothing: a caller that must wake
// the worker repeats resume() until it reports a non-zero previous count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    using Entry = void (*)(WorkerThread* self, void* arg);

    // Starts a thread running entry(this, arg) at once. started() tells whether it runs.
    WorkerThread(Entry entry, void* arg);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool started() const { return thread_.joinable(); }

    // Parks the calling worker until resume() brings the suspend count back to 0. Returns false
    // (without parking) when called from any other thread.
    bool suspendSelf();

    // Decrements a non-zero suspend count, waking the worker when it reaches 0. Returns the
    // count as it was before the call.
    uint32_t resume();

    uint32_t suspendCount() const;

    // Waits for the entry function to return.
    void join();

private:
    mutable std::mutex mutex_; // protects suspendCount_ and workerId_
    std::condition_variable resumed_;
    uint32_t suspendCount_ = 0; // 0 while running; 1 while parked
    std::thread::id workerId_;  // set by the worker itself before its entry function runs
    std::thread thread_;
};
