// Self-test object of single engine objects, made and released through the exported
// _TestObjectCreate/_TestObjectDestroy pair (zelSelfTest.h).
//
// Ownership: the test object owns its scene (destroyed with every object in it by destroy);
// operations add their objects to that scene and never remove them. Slots 0 to 9 keep the
// object they built and its first tetrahedron, replacing what an earlier slot kept.
// Threads: one harness thread. The only virtual members are the eleven operations, in slot
// order, so the object's first word is the operation table. Ten slots are smoke runs that rely
// on the engine's own assertions; slot 10 checks that friction stops two sliding tetrahedra.
#pragma once

#include "zel.h"

class TestObject final {
public:
    virtual void TestStep();          // slot 0
    virtual void TestClear();         // slot 1
    virtual void TestBounds();        // slot 2
    virtual void TestPositionArray(); // slot 3
    virtual void TestVelocityArray(); // slot 4
    virtual void TestTaggedTets();    // slot 5
    virtual void TestIslandBounds();  // slot 6
    virtual void TestNodeRange();     // slot 7
    virtual void TestMaterial();      // slot 8
    virtual void TestDisable();       // slot 9
    virtual void TestSliding();       // slot 10

    ~TestObject() = default; // not virtual: the table holds only the operations

    ZEL* root = nullptr;
    Scene* scene = nullptr;
    Object* object = nullptr; // object of the last slot 0-9 that built one, or null
    Tet* tet = nullptr;       // that object's first tetrahedron

private:
    // The one-tetrahedron object, stored in the fields; false (after one assertion) when the
    // scene could not make it.
    bool buildOneTet();
    bool buildTwoTet(bool makeStatic);
};
