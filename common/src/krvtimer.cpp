/*
 * Adds up laps as differences of the performance counter and converts them to microseconds with a
 * frequency cached for the process. startTimer must run before the first lap, because lap measures
 * from start_.
 */
#include "krvtimer.h"

#include <mutex>

#include "platformReport.h"
#include "platformTime.h"

namespace {

std::mutex& frequencyLock() {
    // Never deleted, so timers used during static destruction can still lock it.
    static auto* m = new std::mutex;
    return *m;
}
krvtimer::FrequencyQuery gQuery = nullptr;
bool gFrequencyRead = false;
int64_t gFrequency = 0;

} // namespace

int64_t krvtimer::frequency() {
    std::lock_guard<std::mutex> lock(frequencyLock());
    if (!gFrequencyRead) {
        // Set before the query, so a failed one is not repeated or reported again.
        gFrequencyRead = true;
        gFrequency = gQuery ? gQuery() : perfFrequency();
        if (gFrequency <= 0) {
            gFrequency = 0;
            platformReport("krvtimer", 145, "Error getting timer frequency\n");
        }
    }
    return gFrequency;
}

void krvtimer::setFrequencyQueryForTest(FrequencyQuery query) {
    std::lock_guard<std::mutex> lock(frequencyLock());
    gQuery = query;
    gFrequencyRead = false;
    gFrequency = 0;
}

void krvtimer::startTimer() {
    elapsed_ = 0;
    start_ = perfCounter();
}

void krvtimer::lap() {
    int64_t now = perfCounter();
    int64_t lapTicks = now - start_;
    start_ = now; // the next lap starts where this one ended, so elapsed is the sum of laps
    total_ += lapTicks;
    elapsed_ += lapTicks;
    ++laps_;
    // A negative lap turns into a huge unsigned value and leaves the minimum alone.
    if (static_cast<uint64_t>(lapTicks) < shortest_) shortest_ = static_cast<uint64_t>(lapTicks);
    if (lapTicks > longest_) longest_ = lapTicks;
}

float krvtimer::elapsedMicroseconds() const {
    int64_t f = frequency();
    if (f == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(elapsed_) / static_cast<double>(f) * 1e6);
}
