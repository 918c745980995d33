// Self-test fixture of a scene, created and destroyed through the exported
// _TestSceneCreate/_TestSceneDestroy pair for an outside harness: the engine root, one scene
// made from it and a work area that the scene test operations hand to the step as caller-owned
// temporary memory.
//
// Ownership: the harness owns the object between create and destroy; destroy destroys the
// fixture's scene through the root. Threads: one harness thread per object.
#pragma once

#include <cstdint>

#include "zel.h"

class TestScene final {
public:
    static constexpr int32_t kWorkAreaSize = 1048576; // bytes

    // The test operations (TestSceneChecks.cpp), the only virtual members, in slot order: the
    // object's first word is their table. Checks are reported from the scene's source file.
    virtual void TestGlue();            // slot 0: glue between tetrahedra of three objects
    virtual Material* CreateMaterial(); // slot 1: a new material with the engine defaults
    virtual void TestFreeze();          // slot 2: the freeze flag through pre-step and steps;
                                        // its island counts hold only on an empty scene

    TestScene();
    ~TestScene();
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

    ZEL* root = nullptr;
    Scene* scene = nullptr;              // null when the root could not make one
    void* spare[2] = {nullptr, nullptr}; // the object and the tetrahedron of the last TestFreeze;
                                         // null until it runs
    alignas(16) unsigned char workArea[kWorkAreaSize];
};

extern "C" {
__attribute__((visibility("default"))) void* _TestSceneCreate();
__attribute__((visibility("default"))) void _TestSceneDestroy(void* test);
}
