// Self-test object of the sweep-and-prune broad phase, made and released through the exported
// _TestSapCreate/_TestSapDestroy pair (zelSelfTest.h). Its six operations drive a Sap through
// SapBatch with a fixed pair of tetrahedra and random sets of 100 that are added, moved,
// thinned out and rebuilt under many seeds; faults show through the Sap's own assertions.
//
// Ownership: the test object owns its Sap (engine allocator, category "Sap") and the boxes
// registered in it; slots 3 and 4 replace the Sap after every seed. Sets are released by the
// operation that made them, their boxes stay registered. When a replacement Sap cannot be
// allocated the object holds none and every later operation reports one assertion and returns.
// Threads: one harness thread. The only virtual members are the operations, in slot order.
#pragma once

#include <cstdint>

#include "core/LaggedRng.h"

class Sap;
class SapBatch;
class IntHashSet;
struct Vec3;

class TestSap final {
public:
    virtual void WalkFreeBoxes();     // slot 0
    virtual void AddTwoTets();        // slot 1
    virtual void MakeAndFreeBatch();  // slot 2
    virtual void TestRemovals();      // slot 3
    virtual void TestRestarts();      // slot 4
    virtual void TestMovingBatches(); // slot 5

    TestSap();
    ~TestSap(); // not virtual: the table holds only the operations
    TestSap(const TestSap&) = delete;
    TestSap& operator=(const TestSap&) = delete;

    // One client's set of tetrahedron boxes: the batch owns the three arrays; the pointers here
    // stay valid until the set is released (removals move entries within the same blocks).
    struct BoxSet {
        SapBatch* batch = nullptr;
        Vec3* points = nullptr;      // four corners per tetrahedron
        uint16_t* indices = nullptr; // four per box
        Vec3* velocities = nullptr;  // one per box, null for the two-tetrahedron set
    };

    // Slot 5's work with a mirror set supplied by the caller (slot 5 passes an empty one and
    // frees it afterwards): after the run it holds every pair the Sap reported as added and not
    // since removed.
    void runMovingBatches(IntHashSet& mirror);

    // n random tetrahedra drawn from the test's generator; null set (after one assertion) when
    // memory runs out.
    BoxSet makeRandomBatch(int32_t n);
    BoxSet makeTwoTetBatch();
    static void releaseBatch(BoxSet& set);
    // Adds each tetrahedron's velocity to its corners; turns a velocity component around when a
    // corner is above 10 or not at least -10 on that axis.
    static void moveBatch(BoxSet& set);
    void mirrorPairChanges(IntHashSet& mirror) const;
    // Releases the Sap and makes a new one over the world box; false (one assertion, no Sap
    // held) when it cannot be allocated.
    bool rebuildSap();

    Sap* sap() const { return sap_; }
    LaggedRng& rng() { return rng_; }
    // The next shuffled value as a unit value in single precision.
    float nextUnit();

private:
    // False (one assertion) when no Sap is held.
    bool haveSap() const;
    void releaseSap();

    Sap* sap_ = nullptr;
    LaggedRng rng_;
};
