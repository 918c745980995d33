/*
 * Runs the sub-step sizing through three budgets and reports each comparison through the assertion
 * handler. Each case restarts the shared timer before building its record, since the first call
 * charges the lap measured since then.
 */
#include "solve/TestSubStepper.h"

#include <new>

#include "solve/SubStepper.h"
#include "core/assertion.h"
#include "krvtimer.h"

namespace {

constexpr double kTimeStep = 1.0 / 30.0;
constexpr int32_t kDivisor = 200;

// Reports on every call, whether or not the check holds; line is a number the caller passes.
void check(int line, const char* expression, bool holds) {
    reportAssert("SubStepper", line, expression, formatAssertMessage(holds));
}

} // namespace

void TestSubStepper::Run() {
    // Each case's record starts from the step length the engine would hand it.
    const double timeStep = double(float(kTimeStep));

    SubStepper::timer().restart();
    // Contacts and activeTets stay 0, so the first call takes the whole step whatever the budget.
    SubStepper tooLittleTime(kTimeStep, 0.0f, kDivisor);
    check(80, "( tooLittleTime.isSimTimeRemaining() )", tooLittleTime.isSimTimeRemaining());
    check(81, "( tooLittleTime.getNextSubStep() == timeStep )", tooLittleTime.getNextSubStep() == timeStep);
    check(82, "( tooLittleTime.isSimTimeRemaining() == false )", tooLittleTime.isSimTimeRemaining() == false);
    check(83, "( tooLittleTime.getNextSubStep() == 0 )", tooLittleTime.getNextSubStep() == 0);

    SubStepper::timer().restart();
    // With a lap under 1000 us, 999000 us remain against a cost of 117.1875 - 1000 = -882.8125;
    // the negative quotient is raised to minStep, 1/200 of the step.
    SubStepper lotsOfTime(kTimeStep, 1.0f, kDivisor);
    lotsOfTime.contacts = 1;
    lotsOfTime.activeTets = 1;
    for (int i = 0; i < 3; ++i) {
        check(90, "( lotsOfTime.isSimTimeRemaining() )", lotsOfTime.isSimTimeRemaining());
        const double substep = lotsOfTime.getNextSubStep();
        check(92, "( substep < timeStep )", substep < timeStep);
        check(93, "( substep > 0 )", substep > 0);
    }
    check(95, "( lotsOfTime.subSteps() == 3 )", lotsOfTime.subSteps() == 3);

    SubStepper::timer().restart();
    // 25000 - 1000 = 24000 us meets the cost 150000 / 6 - 1000 = 24000, so n is 1; a longer lap
    // also takes the whole step.
    SubStepper empiricalTime(kTimeStep, 0.025f, kDivisor);
    empiricalTime.contacts = 1000;
    empiricalTime.activeTets = 2400;
    check(100, "( empiricalTime.getNextSubStep(6) == timeStep )", empiricalTime.getNextSubStep(6) == timeStep);
    SubStepper::timer().restart();
    // The first call left nothing remaining, so this one returns 0.
    check(105, "( empiricalTime.getNextSubStep(6) < 0.5*timeStep )", empiricalTime.getNextSubStep(6) < 0.5 * timeStep);
}

void* _TestSubStepperCreate() { return new (std::nothrow) TestSubStepper; }

void _TestSubStepperDestroy(void* test) { delete static_cast<TestSubStepper*>(test); }
