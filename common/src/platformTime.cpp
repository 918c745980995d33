/*
 * Reads the monotonic clock in nanoseconds, which makes perfFrequency a constant, and lets an
 * installed source replace the millisecond tick.
 */
#include "platformTime.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<TickCountSource> gTickSource{nullptr};

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

int64_t perfCounter() { return monotonicNs(); }

int64_t perfFrequency() { return 1000000000; }

uint32_t tickCountMs() {
    if (TickCountSource source = gTickSource.load()) return source();
    return static_cast<uint32_t>(static_cast<uint64_t>(monotonicNs() / 1000000));
}

void setTickCountSource(TickCountSource source) { gTickSource.store(source); }

void sleepMs(uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in ts, so the next pass sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {}
}
