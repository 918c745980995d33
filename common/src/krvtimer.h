// Named interval timer on the performance counter, with lap statistics.
//
// Ownership: plain value; the name pointer is borrowed and must outlive the timer.
// Threads: one thread per timer; the counter frequency is read once per process (thread-safe).
// A frequency query that fails is reported once through the platform report hook; the timer
// keeps counting and reports 0 elapsed microseconds rather than dividing by zero.
#pragma once

#include <cstdint>

class krvtimer {
public:
    explicit krvtimer(const char* name = "") : name_(name) {}

    void startTimer();
    void restart() { startTimer(); }
    // Ends a lap at the current counter: adds it to elapsed and the totals.
    void lap();
    // Elapsed ticks / frequency in microseconds (single precision).
    float elapsedMicroseconds() const;

    const char* name() const { return name_; }
    int64_t elapsedTicks() const { return elapsed_; }
    int64_t totalTicks() const { return total_; }
    int64_t laps() const { return laps_; }
    uint64_t shortestLap() const { return shortest_; }
    int64_t longestLap() const { return longest_; }

    // Counter ticks per second as read once per process; 0 when the query failed.
    static int64_t frequency();
    // Tests: replace the frequency query (null restores it) and forget the cached value.
    using FrequencyQuery = int64_t (*)();
    static void setFrequencyQueryForTest(FrequencyQuery query);

private:
    int64_t start_ = 0;   // counter value at the last restart, ticks
    int64_t elapsed_ = 0; // ticks since the last restart, summed over laps
    const char* name_;
    int64_t total_ = 0; // ticks over all laps
    int64_t laps_ = 0;
    uint64_t shortest_ = UINT64_MAX; // shortest lap, ticks (unsigned minimum)
    int64_t longest_ = 0;            // longest lap, ticks
};
