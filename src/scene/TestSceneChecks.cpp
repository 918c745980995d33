// The test operations of TestScene: glue between tetrahedra of different objects, and the freeze
// flag of nodes through pre-step, island updates and steps.
#include "scene/TestScene.h"

#include "selftest/selfTestFixtures.h"

namespace {

// Checks are reported from the scene's source file, like the scene's own assertions.
constexpr const char* kFile = "CScene.cpp";

constexpr double kGlueSpring = 4905.0;
constexpr double kGlueDamping = 2452.5; // half the spring constant
constexpr double kFreezeStep = double(0.01f);
// Equals kWorkAreaSize (1048576) and must not exceed it, because the steps are given workArea with
// this size.
constexpr int32_t kStepScratchBytes = 0x100000;

} // namespace

// Glues three overlapping tetrahedra pair by pair and checks the counts after each pair. The
// objects' x offsets are what decide whether a pair overlaps, so the moves have to stay in this
// order.
void TestScene::TestGlue() {
    const FixtureObject a = buildOneTetObject(*scene);
    const FixtureObject b = buildOneTetObject(*scene);
    SELFTEST_ASSERT(kFile, a.tet && b.tet, "glue test objects could not be made");
    if (!a.tet || !b.tet) return;
    Tet* tet1 = a.tet;
    Tet* tet2 = b.tet;
    moveObjectAlongX(*b.object, 10.0);

    bool success = scene->GlueTets(tet1, tet2, kGlueSpring, kGlueDamping, 0);
    SELFTEST_ASSERT(kFile, success == false, "Failed to return false when glueing two non-overlapping tets");
    // A null buffer with size 0 asks for the count alone. The refused glue must not have left an
    // entry behind.
    int n = tet1->GetGluedTets(NULL, 0);
    SELFTEST_ASSERT(kFile, n == 0, "Should be no glue, but found %d glued to tet1.", n);

    // B now overlaps A shifted by 0.1 along x.
    moveObjectAlongX(*b.object, -10.0);
    moveObjectAlongX(*b.object, 0.1);
    success = scene->GlueTets(tet1, tet2, kGlueSpring, kGlueDamping, 0);
    SELFTEST_ASSERT(kFile, success == true, "Failed to return true when glueing two overlapping tets");

    Tet* tets[2] = {nullptr, nullptr};
    n = tet1->GetGluedTets(tets, 2);
    // One GlueTets call has to show up on both tetrahedra, whichever of them was passed first.
    SELFTEST_ASSERT(kFile, (n == 1) && (tets[0] == tet2), "Should have found tet2 glued to tet1.");
    n = tet2->GetGluedTets(tets, 2);
    SELFTEST_ASSERT(kFile, (n == 1) && (tets[0] == tet1), "Should have found tet1 glued to tet2.");

    const FixtureObject c = buildOneTetObject(*scene);
    SELFTEST_ASSERT(kFile, c.tet != nullptr, "third glue test object could not be made");
    if (!c.tet) return;
    Tet* tet3 = c.tet;
    // C lies 0.1 from A and 0.2 from B, on the other side of A, so it still overlaps both.
    moveObjectAlongX(*c.object, -0.1);
    SELFTEST_ASSERT(kFile, tet3->GetGluedTets(NULL, 0) == 0);
    SELFTEST_ASSERT(kFile, tet1->GetGluedTets(NULL, 0) == 1);

    success = scene->GlueTets(tet1, tet3, kGlueSpring, kGlueDamping, 0);
    SELFTEST_ASSERT(kFile, success);
    n = tet3->GetGluedTets(tets, 2);
    SELFTEST_ASSERT(kFile, n == 1);
    SELFTEST_ASSERT(kFile, tets[0] == tet1);
    // Glue is counted per pair: joining C to A raises A to 2 but leaves B at 1, although B is
    // glued to A as well.
    SELFTEST_ASSERT(kFile, tet1->GetGluedTets(NULL, 0) == 2);
    SELFTEST_ASSERT(kFile, tet2->GetGluedTets(NULL, 0) == 1);

    success = scene->GlueTets(tet2, tet3, kGlueSpring, kGlueDamping, 0);
    n = tet3->GetGluedTets(tets, 2);
    SELFTEST_ASSERT(kFile, success);
    SELFTEST_ASSERT(kFile, n == 2);
    // The order of the returned tetrahedra is not part of the check, so each partner may be in
    // either entry.
    SELFTEST_ASSERT(kFile, tets[0] == tet1 || tets[1] == tet1);
    SELFTEST_ASSERT(kFile, tets[0] == tet2 || tets[1] == tet2);

    SELFTEST_ASSERT(kFile, tet2->GetGluedTets(tets, 2) == 2);
    // A buffer smaller than the glue count still gets the full count back.
    n = tet2->GetGluedTets(tets, 1);
    SELFTEST_ASSERT(kFile, n == 2);
}

Material* TestScene::CreateMaterial() { return scene->CreateMaterial(); }

// Follows the frozen flag through alternating island updates and steps. The flag must survive two
// of each and be gone from some corner after the third update, so adding or dropping a call shifts
// the expected results.
void TestScene::TestFreeze() {
    const FixtureObject made = buildOneTetObject(*scene);
    SELFTEST_ASSERT(kFile, made.tet != nullptr, "freeze test object could not be made");
    if (!made.tet) return;
    spare[0] = made.object;
    spare[1] = made.tet;
    Tet* tet = made.tet;
    for (int c = 0; c < 4; ++c) tet->GetNode(c)->SetFlags(NODE_FROZEN);
    // True only when all four corners carry the flag; the lambda reads the flags afresh at each
    // call.
    auto allFrozen = [tet] {
        for (int c = 0; c < 4; ++c)
            if ((tet->GetNode(c)->GetFlags() & NODE_FROZEN) == 0) return false;
        return true;
    };

    SELFTEST_ASSERT(kFile, scene->GetNumIslands() == 0);
    scene->PreStep(workArea, kStepScratchBytes);
    // Building the object makes no island; the pre-step does, which takes the count from 0 to 1.
    SELFTEST_ASSERT(kFile, scene->GetNumIslands() == 1);
    scene->UpdateIslands();
    SELFTEST_ASSERT(kFile, allFrozen());
    scene->Step(kFreezeStep, workArea, kStepScratchBytes);
    SELFTEST_ASSERT(kFile, allFrozen());
    scene->UpdateIslands();
    SELFTEST_ASSERT(kFile, allFrozen());
    scene->Step(kFreezeStep, workArea, kStepScratchBytes);
    SELFTEST_ASSERT(kFile, allFrozen());
    // After the third island update at least one corner has lost the flag.
    scene->UpdateIslands();
    // One thawed corner is enough to pass; the check does not ask for all four.
    SELFTEST_ASSERT(kFile, !allFrozen());
}
