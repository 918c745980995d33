// Self-test object of the sub-stepper, created and destroyed through the exported
// _TestSubStepperCreate/_TestSubStepperDestroy pair for an outside harness.
//
// Ownership: the harness owns the object between create and destroy.
// Threads: one harness thread; failing checks go to the engine assertion handler (source file
// "SubStepper") and the operation carries on. The only virtual member is the test operation, so
// the object's first word is the operation table.
#pragma once

class TestSubStepper final {
public:
    // Slot 0: the three sizing cases (too little time, lots of time, empirical time).
    virtual void Run();

    ~TestSubStepper() = default;
};

extern "C" {
__attribute__((visibility("default"))) void* _TestSubStepperCreate();
__attribute__((visibility("default"))) void _TestSubStepperDestroy(void* test);
}
