// Random host call sequences (callSequenceDriver.h) run to the end and the scene is destroyed
// without a fault; under the sanitizers, without a report. Two seeds run here. Environment:
//   ZEL_CALL_SEQUENCES="seeds calls [first]"  a longer sweep, e.g. "100 1500" (run it in the
//                                             sanitizer build: about 6 minutes there)
//   ZEL_CALL_SEQUENCE_TRACE=1                 prints every call, to find a failing seed's last calls
//   ZEL_CALL_SEQUENCE_CHECK=1                 checks the scene's consistency after every call and
//                                             names the first call that broke it
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "scene/CScene.h"
#include "solve/SubStepper.h"
#include "callSequenceDriver.h"

namespace {

// Sub-step sizing charges every sub-step the wall time it took, so once a sequence sets a
// real-time budget (SetSubStepParams) its sub-steps, and the calls that follow, would depend on
// how fast the build and the machine run: a seed found in the sanitizer build would take another
// path in the Debug build, or under load. While it lives, the sweep's sub-steps take lap lengths
// drawn from the seed instead, 0-3000 us, on both sides of the 1000 us charged at least.
class SeededLaps {
public:
    explicit SeededLaps(uint64_t seed) {
        rng() = callSequence::Rng(~seed);
        SubStepper::setLapSourceForTest(&lap);
    }
    ~SeededLaps() { SubStepper::setLapSourceForTest(nullptr); }
    SeededLaps(const SeededLaps&) = delete;
    SeededLaps& operator=(const SeededLaps&) = delete;

private:
    static callSequence::Rng& rng() {
        static callSequence::Rng r(0);
        return r;
    }
    static float lap() { return float(rng().uniform(0, 3000)); }
};

struct SweepRange {
    uint64_t first;
    int32_t seeds;
    int32_t calls;
};

SweepRange sweepRange() {
    SweepRange r{0, 2, 1500};
    if (const char* env = std::getenv("ZEL_CALL_SEQUENCES")) {
        unsigned long long first = 0;
        int seeds = 0, calls = 0;
        const int n = std::sscanf(env, "%d %d %llu", &seeds, &calls, &first);
        if (n >= 2 && seeds > 0 && calls > 0) r = {n >= 3 ? first : 0, seeds, calls};
    }
    return r;
}

TEST(HostCallSequence, RandomCallOrdersRunAndTheSceneIsDestroyed) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    ASSERT_NE(zel, nullptr);
    const SweepRange r = sweepRange();
    const char* trace = std::getenv("ZEL_CALL_SEQUENCE_TRACE");
    const bool tracing = trace && *trace == '1';
    const char* check = std::getenv("ZEL_CALL_SEQUENCE_CHECK");
    const bool checking = check && *check == '1';
    callSequence::Driver::Tally total;
    for (uint64_t seed = r.first; seed < r.first + uint64_t(r.seeds); ++seed) {
        const SeededLaps laps(seed);
        callSequence::Driver driver(zel, seed, tracing);
        ASSERT_TRUE(driver.ready()) << seed;
        if (checking) {
            // Stops at the first call after which the scene breaks one of its rules.
            bool reported = false;
            EXPECT_TRUE(driver.run(r.calls, [&](Scene* scene, int32_t call) {
                char message[256] = "";
                if (reported || static_cast<CScene*>(scene)->checkConsistency(message, sizeof message)) return;
                reported = true;
                ADD_FAILURE() << "seed " << seed << " call " << call << ": " << message;
            })) << seed;
        } else {
            EXPECT_TRUE(driver.run(r.calls)) << seed;
        }
        const callSequence::Driver::Tally& t = driver.tally();
        total.steps += t.steps;
        total.objects += t.objects;
        total.glued += t.glued;
        total.fractures += t.fractures;
        total.removals += t.removals;
        total.disabled += t.disabled;
        total.refusedAdds += t.refusedAdds;
        driver.finish();
        EXPECT_EQ(zel->GetNumScenes(), 0) << seed;
    }
    std::printf(
        "seeds %llu..%llu x %d calls: %lld Steps, %lld objects, %lld glued pairs, %lld fractures, "
        "%lld removals, %lld disables, %lld refused adds\n",
        (unsigned long long)r.first, (unsigned long long)(r.first + uint64_t(r.seeds) - 1), r.calls,
        (long long)total.steps, (long long)total.objects, (long long)total.glued, (long long)total.fractures,
        (long long)total.removals, (long long)total.disabled, (long long)total.refusedAdds);
}

} // namespace
