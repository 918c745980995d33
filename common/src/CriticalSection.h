// Recursive lock with a short spin before blocking, the engine's and the pool's only lock type.
//
// Ownership: the object owns its mutex; it must outlive every thread that may enter it.
// Threads: any thread; the owning thread may enter again (recursive), and must leave as often.
// The spin count mirrors the Windows critical section: enter() first tries that many times
// without sleeping, because the guarded sections are a few bookkeeping instructions long.
#pragma once

#include <cstdint>
#include <mutex>

class CriticalSection {
public:
    static constexpr uint32_t kDefaultSpinCount = 1024;

    explicit CriticalSection(uint32_t spinCount = kDefaultSpinCount) : spinCount_(spinCount) {}
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    void leave() { mutex_.unlock(); }
    uint32_t spinCount() const { return spinCount_; }

    // BasicLockable, so std::lock_guard / std::scoped_lock work.
    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex_;
    uint32_t spinCount_; // tries before blocking; 0 blocks at once
};

// Scoped enter/leave.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~CriticalSectionLock() { cs_.leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& cs_;
};
