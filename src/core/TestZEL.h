// Self-test object of the engine root, created and destroyed through the exported
// _TestZELCreate/_TestZELDestroy pair for an outside harness.
//
// Ownership: the harness owns the object between create and destroy; scenes made by slots 1
// and 4 stay alive in the root (the harness destroys them or the process ends).
// Threads: one harness thread; failing checks go to the engine assertion handler and the
// operation carries on. The only virtual members are the test operations, in slot order, so
// the object's first word is the operation table.
#pragma once

#include "zel.h"

class TestZEL final {
public:
    // Slot 0: initialises the root as the first GetZEL does and returns it.
    virtual ZEL* InitRoot();
    // Slot 1: initialises the root, installs the aligned allocators, creates a scene.
    virtual Scene* UseAlignedAllocators();
    // Slot 2: prints the in-memory sizes of the main engine records.
    virtual void PrintRecordSizes();
    // Slot 3: prints the build configuration and checks it against the compiled switches.
    virtual void CheckConfiguration();
    // Slot 4: writes two capture files, the second left open with a live scene.
    virtual void ExerciseCapture();

    // Not virtual: the table holds only the test operations.
    ~TestZEL() = default;
};

extern "C" {
__attribute__((visibility("default"))) void* _TestZELCreate();
__attribute__((visibility("default"))) void _TestZELDestroy(void* test);
}
