// The exported self-test pairs through which an outside harness runs the engine's built-in
// tests: each create function returns a new test object, or null when it cannot be made; the
// object's first word is the table of its test operations, which the harness calls by slot
// with the object as the only argument; each destroy function takes the object back.
//
// Ownership: the harness owns a test object from create to destroy; destroy ignores null and
// releases everything the object made (scenes, Sap). Threads: one harness thread per object.
// Failed checks go to the engine's assertion handler (setAssertHandler) and the operation goes
// on. libzelselftest.so and the plug-in library export exactly these sixteen functions.
#pragma once

#define ZEL_SELFTEST_EXPORT __attribute__((visibility("default")))

extern "C" {
ZEL_SELFTEST_EXPORT void* _TestZELCreate(void);
ZEL_SELFTEST_EXPORT void _TestZELDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestClusteringCreate(void);
ZEL_SELFTEST_EXPORT void _TestClusteringDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestSceneCreate(void);
ZEL_SELFTEST_EXPORT void _TestSceneDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestTriTriCreate(void);
ZEL_SELFTEST_EXPORT void _TestTriTriDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestSubStepperCreate(void);
ZEL_SELFTEST_EXPORT void _TestSubStepperDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestSapCreate(void);
ZEL_SELFTEST_EXPORT void _TestSapDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestObjectCreate(void);
ZEL_SELFTEST_EXPORT void _TestObjectDestroy(void* test);
ZEL_SELFTEST_EXPORT void* _TestTetCreate(void);
ZEL_SELFTEST_EXPORT void _TestTetDestroy(void* test);
}
