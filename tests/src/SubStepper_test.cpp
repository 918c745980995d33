/*
 * Checks how a time step is cut into sub-steps from a time budget, the scene's load and measured
 * lap times. A scripted list of laps replaces the timer, which makes every sub-step length
 * predictable. The tests cover worked cases, a zero cost, and the rule that the sub-steps add up
 * to the whole step; the last one runs the engine's own self-test and collects its assertions.
 */
#include "solve/SubStepper.h"

#include <gtest/gtest.h>

#include <vector>

#include "solve/TestSubStepper.h"
#include "zel.h"

namespace {

// Lap lengths handed to the sub-stepper in place of the timer, in call order.
std::vector<float> gLaps;
size_t gLapIndex = 0;
// Returns 0 once the list is used up, so a test may ask for more laps than it scripted.
float nextLap() { return gLapIndex < gLaps.size() ? gLaps[gLapIndex++] : 0.0f; }

struct SubStepperTest : testing::Test {
    void useLaps(std::vector<float> laps) {
        gLaps = std::move(laps);
        gLapIndex = 0;
        SubStepper::setLapSourceForTest(nextLap);
    }
    // The lap source is shared by all SubSteppers, so it is reset even when a test stops early.
    ~SubStepperTest() override { SubStepper::setLapSourceForTest(nullptr); }
};

constexpr double kDt = 1.0 / 30.0;
constexpr int32_t kDivisor = 200;

struct SizingCase {
    const char* name;
    float budgetSeconds;
    int32_t contacts, activeTets, threads;
    std::vector<float> laps;
    std::vector<double> expectedFractions; // of the starting remaining; 0 = nothing left
};

TEST_F(SubStepperTest, WorkedCases) {
    // The remaining time starts as kDt rounded to float, while the shortest sub-step comes from
    // the double. minFraction is therefore not exactly 1 / 200.
    const double start = double(float(kDt));
    const double minFraction = (kDt / kDivisor) / start;
    const std::vector<SizingCase> cases = {
        {"no budget, no work", 0.0f, 0, 0, 1, {0, 0}, {1.0, 0.0}},
        {"budget 100000 us, first lap 5000 us", 0.1f, 100, 1000, 1, {5000}, {0.5}},
        {"cost equals the budget left", 0.025f, 1000, 2400, 6, {500, 1000}, {1.0, 0.0}},
        {"lots of time, cheap scene", 1.0f, 1, 1, 1, {0, 0, 0}, {minFraction, minFraction, minFraction}},
    };
    for (const SizingCase& c : cases) {
        useLaps(c.laps);
        SubStepper s(kDt, c.budgetSeconds, kDivisor);
        s.contacts = c.contacts;
        s.activeTets = c.activeTets;
        // A fraction of 0 stands for a call after the step is used up; it returns 0 and still
        // counts in subSteps().
        for (double f : c.expectedFractions) EXPECT_NEAR(s.getNextSubStep(c.threads), f * start, 1e-15) << c.name;
        EXPECT_EQ(s.subSteps(), int32_t(c.expectedFractions.size())) << c.name;
    }
}

TEST_F(SubStepperTest, ZeroCostTakesTheShortestSubStepInsteadOfDividingByZero) {
    // 128 tetrahedra on 3 threads cost exactly the 1000 us overhead.
    useLaps({0, 0});
    SubStepper s(kDt, 1.0f, kDivisor);
    s.activeTets = 128;
    // With no net cost there is nothing to divide the budget by, so the result is 1/30 / 200, or
    // 1/6000 s.
    EXPECT_DOUBLE_EQ(s.getNextSubStep(3), kDt / kDivisor);
    EXPECT_TRUE(s.isSimTimeRemaining());
}

TEST_F(SubStepperTest, SubStepsCoverTheStepAndNeverLeaveLessThanTheShortest) {
    for (int budgetMs : {0, 5, 40, 400, 4000}) {
        std::vector<float> laps;
        // Gives uneven but repeatable laps from 300 to 4299.
        for (int i = 0; i < 400; ++i) laps.push_back(float(300 + (i * 7919) % 4000));
        useLaps(laps);
        SubStepper s(kDt, budgetMs * 1e-3f, kDivisor);
        s.contacts = 40;
        s.activeTets = 300;
        const double start = s.remaining;
        double sum = 0.0;
        int guard = 0;
        // The guard ends the loop if the remaining time never reaches zero; at 1/200 of the step
        // or more each, about 200 rounds are enough.
        while (s.isSimTimeRemaining() && guard++ < 1000) {
            const double before = s.remaining;
            const double step = s.getNextSubStep(2);
            // A sub-step shorter than minStep is allowed only when it takes all that is left.
            EXPECT_TRUE(step >= s.minStep || step == before) << budgetMs;
            sum += step;
        }
        // Exact zero: the last sub-step must take the remainder itself, with no rounding residue.
        EXPECT_EQ(s.remaining, 0.0);
        EXPECT_NEAR(sum, start, 1e-12) << budgetMs;
    }
}

std::vector<std::string> gFailures;
// Keeps only reports that carry a message.
void recordFailure(const char* file, int32_t line, const char* expression, const char* message, void*) {
    if (message) gFailures.push_back(std::string(file) + ":" + std::to_string(line) + " " + expression);
}

TEST(TestSubStepper, SelfTestReportsNoFailure) {
    AssertHandler oldHandler = nullptr;
    void* oldData = nullptr;
    setAssertHandler(recordFailure, nullptr, &oldHandler, &oldData);
    gFailures.clear();
    void* test = _TestSubStepperCreate();
    ASSERT_NE(test, nullptr);
    static_cast<TestSubStepper*>(test)->Run();
    _TestSubStepperDestroy(test);
    // Restores the handler saved above, since it is global to the process.
    setAssertHandler(oldHandler, oldData, nullptr, nullptr);
    EXPECT_TRUE(gFailures.empty()) << (gFailures.empty() ? "" : gFailures[0]);
}

} // namespace
