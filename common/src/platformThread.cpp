/*
 * Wraps Linux scheduling and thread calls and builds two waits on an atomic word from them.
 * waitWhileEqual spins, then sleeps in the atomic's own wait until wakeWaiters; spinWhileEqual
 * never sleeps and gives up at its deadline.
 */
#include "platformThread.h"

#include <sched.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

void threadYield() { sched_yield(); }

void processorPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

namespace {

int64_t monotonicNanoseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

uint32_t waitWhileEqual(const std::atomic<uint32_t>& word, uint32_t seen, int spinMicroseconds) {
    uint32_t value = word.load();
    if (value != seen) return value;
    // A few looks with a processor pause, then looks that give the processor to any other ready
    // thread, the clock read once per 16 looks.
    const int64_t until = monotonicNanoseconds() + int64_t(spinMicroseconds) * 1000;
    for (uint32_t i = 1;; ++i) {
        if (i < 64)
            processorPause();
        else
            sched_yield();
        value = word.load();
        if (value != seen) return value;
        // The loop first reads the clock at look 16, so a spin time of 0 still makes 16 looks
        // before sleeping.
        if ((i & 15) == 0 && monotonicNanoseconds() >= until) break;
    }
    for (;;) {
        // wait compares the word with seen before it sleeps, so a change made after the last look
        // is not missed; the loop sleeps again if the word holds seen after a wake-up.
        word.wait(seen);
        value = word.load();
        if (value != seen) return value;
    }
}

bool spinWhileEqual(const std::atomic<uint64_t>& word, uint64_t seen, int spinMicroseconds) {
    if (word.load() != seen) return true;
    const int64_t until = monotonicNanoseconds() + int64_t(spinMicroseconds) * 1000;
    for (uint32_t i = 1;; ++i) {
        processorPause();
        if (word.load() != seen) return true;
        if ((i & 63) == 0 && monotonicNanoseconds() >= until) return false;
    }
}

void wakeWaiters(std::atomic<uint32_t>& word) { word.notify_all(); }

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int processorCountFromAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    int count = 0;
    for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) ++count;
    return count > 0 ? count : 1;
}
