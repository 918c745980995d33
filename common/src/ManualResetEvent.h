// Manual-reset event: once set it stays signalled, releasing every waiter, until reset.
//
// Ownership: the object owns its mutex and condition; it must outlive every waiter.
// Threads: set(), reset(), wait() and isSet() may be called from any thread at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void set();
    void reset();
    bool isSet() const;
    // Blocks until the event is signalled.
    void wait();
    // Waits at most timeoutMs milliseconds; true when the event was signalled.
    bool waitFor(uint32_t timeoutMs);

private:
    mutable std::mutex mutex_; // protects set_
    std::condition_variable changed_;
    bool set_;
};
