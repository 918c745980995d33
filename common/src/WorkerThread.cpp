/*
 * Runs an entry function on its own thread, which parks on a condition variable until resume()
 * calls bring its suspend count back to 0. One mutex guards the count and the worker's id.
 */
#include "WorkerThread.h"

#include <system_error>

WorkerThread::WorkerThread(Entry entry, void* arg) {
    try {
        thread_ = std::thread([this, entry, arg] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                workerId_ = std::this_thread::get_id();
            }
            entry(this, arg);
        });
    } catch (const std::system_error&) {
        // started() stays false; the caller decides what a missing worker means.
    }
}

WorkerThread::~WorkerThread() { join(); }

bool WorkerThread::suspendSelf() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() != workerId_) return false;
    ++suspendCount_;
    resumed_.wait(lock, [this] { return suspendCount_ == 0; });
    return true;
}

uint32_t WorkerThread::resume() {
    uint32_t previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = suspendCount_;
        if (suspendCount_ > 0) --suspendCount_;
    }
    // Only the step from 1 to 0 can end the wait, so other counts wake nobody.
    if (previous == 1) resumed_.notify_all();
    return previous;
}

uint32_t WorkerThread::suspendCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return suspendCount_;
}

void WorkerThread::join() {
    // A worker joining itself would wait for its own end, so that call returns at once.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}
