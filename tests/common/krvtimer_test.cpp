/*
 * Checks lap bookkeeping with real sleeps, then the error path with a frequency query that returns
 * zero. The assert handler and the query are shared by the whole program, so the second test puts
 * both back.
 */
#include <gtest/gtest.h>

#include <string>

#include "krvtimer.h"
#include "platformTime.h"
#include "zel.h"

namespace {

int gAsserts = 0;
std::string gMessage;
void countAsserts(const char* file, int32_t, const char*, const char* message, void*) {
    ++gAsserts;
    gMessage = std::string(file) + ":" + message;
}
int64_t failingFrequency() { return 0; }

} // namespace

TEST(krvtimer, LapsAccumulateSinceRestart) {
    krvtimer t("subStep");
    EXPECT_STREQ(t.name(), "subStep");
    t.startTimer();
    sleepMs(1);
    t.lap();
    sleepMs(1);
    t.lap();
    EXPECT_EQ(t.laps(), 2);
    EXPECT_EQ(t.totalTicks(), t.elapsedTicks());
    EXPECT_LE(t.shortestLap(), static_cast<uint64_t>(t.longestLap()));
    // Two sleeps of at least 1 ms each lie between the start and the last lap.
    EXPECT_GT(t.elapsedMicroseconds(), 1000.0f);
    t.restart();
    EXPECT_EQ(t.elapsedTicks(), 0);
    // Restarting clears the elapsed ticks but not the lap count.
    EXPECT_EQ(t.laps(), 2);
}

TEST(krvtimer, FailedFrequencyIsReportedOnceAndGivesZero) {
    AssertHandler old;
    void* oldData;
    setAssertHandler(countAsserts, nullptr, &old, &oldData);
    krvtimer::setFrequencyQueryForTest(failingFrequency);
    gAsserts = 0;
    krvtimer t("x");
    t.startTimer();
    t.lap();
    EXPECT_EQ(t.elapsedMicroseconds(), 0.0f);
    // Asked again on purpose: the count of asserts must stay at one.
    EXPECT_EQ(t.elapsedMicroseconds(), 0.0f);
    EXPECT_EQ(gAsserts, 1);
    EXPECT_EQ(gMessage, "krvtimer:Error getting timer frequency\n");
    krvtimer::setFrequencyQueryForTest(nullptr);
    setAssertHandler(old, oldData, nullptr, nullptr);
    EXPECT_GT(krvtimer::frequency(), 0);
}
