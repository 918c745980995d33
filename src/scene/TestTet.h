// Self-test object of single tetrahedra, made and released through the exported
// _TestTetCreate/_TestTetDestroy pair (zelSelfTest.h): rest-shape weights of a fixed point,
// strains of a stretched tetrahedron, and the timing of the polar decomposition over the
// matrices of the file "game:\mats.dat" (opened by that exact name in the working folder).
//
// Ownership: the test object owns its scene; every operation adds one one-tetrahedron object
// to it and keeps it (and its tetrahedron) in the fields. Threads: one harness thread. The only
// virtual members are the operations, in slot order; output goes to the standard output.
#pragma once

#include "zel.h"

class TestTet final {
public:
    virtual void PrintRestWeights(); // slot 0: "bary %d=%f\n" four times
    virtual void TestStrains();      // slot 1
    virtual void TimeRotations();    // slot 2: "num Mats=%d\n", "time = %0.2f ms\n"

    ~TestTet() = default; // not virtual: the table holds only the operations

    ZEL* root = nullptr;
    Scene* scene = nullptr;
    Object* object = nullptr; // the one-tetrahedron object of the last operation, or null
    Tet* tet = nullptr;       // its tetrahedron

    // The point whose rest weights slot 0 prints.
    static constexpr double kWeightPoint[3] = {-0.0082, 4.5234, 7.8538};

private:
    bool buildOneTet();
};
