/*
 * Runs whole scene steps and checks what they leave behind: capture records, sub-step lengths,
 * temporary memory, contacts, events and phase times. A normal one-sub-step Step journals 126,
 * 127, 128, 129 and 117 in that order, and the tests use this sequence to tell how far a step
 * came. Limits, divisors and memory callbacks are set before the Step they are meant for. Part of
 * that state carries over from one Step to the next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "solve/CSolver.h"
#include "tetPairFixture.h"

namespace {

struct StepTest : TetPairFixture {
    // A failed ASSERT leaves the test body early and could leave a refusing callback installed.
    // This destructor runs before the base fixture's, so the callback is gone by then.
    ~StepTest() override { zel->SetMallocTestCallback(nullptr); }
    // Keeps only record types 110 to 129, which drops those written while bodies are built, such
    // as 208 and 215, and leaves the step's own sequence in order.
    static std::vector<uint16_t> stepRecords(const Capture& cap) {
        std::vector<uint16_t> out;
        for (uint16_t t : typesAfter(cap, 0))
            if (t >= 110 && t <= 129) out.push_back(t);
        return out;
    }
};

// NaN is listed because it compares false with everything: a check written as dt <= 0 would let it
// through.
const double kNotSteps[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

TEST_F(StepTest, StepsThatAreNotPositiveAndFiniteJournalAndChangeNothing) {
    Capture cap;
    startCapture(cap);
    buildCube();
    for (double dt : kNotSteps) {
        scene->Step(dt, nullptr, 0);
        EXPECT_EQ(scene->frameNumber(), 0) << dt;
        EXPECT_EQ(scene->GetSubSteps(nullptr, 0), 0) << dt;
    }
    stopCapture(zel, cap);
    EXPECT_TRUE(stepRecords(cap).empty());
    // The cube is built while the capture runs so that the last record is known; if it is still
    // last, the five calls wrote nothing at all.
    EXPECT_EQ(cap.records.back().type, 215); // the cube's last tetrahedron
}

TEST_F(StepTest, ADefaultStepIsOneSubStepWithItsFiveRecords) {
    Capture cap;
    startCapture(cap);
    const double dt = 1.0 / 30.0;
    scene->Step(dt, nullptr, 0);
    stopCapture(zel, cap);
    EXPECT_EQ(stepRecords(cap), (std::vector<uint16_t>{126, 127, 128, 129, 117}));
    const uint32_t id = uint32_t(scene->GetId());
    std::vector<const CaptureRecordRead*> r;
    for (const auto& rec : cap.records)
        if (rec.type >= 117 && rec.type <= 129) r.push_back(&rec);
    ASSERT_EQ(r.size(), 5u);
    ASSERT_EQ(r[0]->payload.size(), 12u);
    EXPECT_EQ(r[0]->u32(0), id);
    EXPECT_EQ(r[0]->u32(4), 0u);
    EXPECT_EQ(r[0]->u32(8), 0u);
    ASSERT_EQ(r[1]->payload.size(), 16u);
    EXPECT_EQ(r[1]->f64(8), dt); // the first collision phase covers the whole step
    ASSERT_EQ(r[2]->payload.size(), 24u);
    // The sub-step length passes through float, and 1/30 has no exact value in either type, so the
    // expected number is rounded the same way. Record 127 above keeps the unrounded double.
    EXPECT_EQ(r[2]->f64(8), double(float(dt)));
    EXPECT_EQ(r[2]->u32(16), 1u); // last sub-step
    ASSERT_EQ(r[3]->payload.size(), 4u);
    EXPECT_EQ(r[3]->u32(0), id);
    ASSERT_EQ(r[4]->payload.size(), 8u);
    EXPECT_EQ(r[4]->u32(0), id);
    EXPECT_EQ(r[4]->u32(4), 0u);

    double lengths[2] = {0, 0};
    EXPECT_EQ(scene->GetSubSteps(lengths, 2), 1);
    EXPECT_EQ(lengths[0], double(float(dt)));
    EXPECT_EQ(scene->frameNumber(), 1);
    EXPECT_TRUE(scene->isLastSubStep());
    EXPECT_EQ(scene->solverPhase(), 1);
    EXPECT_EQ(scene->collisionHorizon(), dt);
    EXPECT_EQ(scene->solver()->tempPool().base(), nullptr); // nothing outlives the step
}

TEST_F(StepTest, ADivisorBelowOneStillGivesPositiveSubSteps) {
    for (int32_t divisor : {0, -3}) {
        // Used as they are, 0 would divide by zero and -3 would give negative lengths, so the step
        // has to replace them with something usable.
        scene->SetSubStepParams(0.0, divisor);
        scene->Step(0.02, nullptr, 0);
        double s = 0;
        ASSERT_GE(scene->GetSubSteps(&s, 1), 1) << divisor;
        EXPECT_GT(s, 0.0) << divisor;
    }
}

// With an unbounded real-time budget a Step takes as many sub-steps as the divisor allows: a
// divisor above the documented bound is refused with its error and the scene keeps splitting
// its Steps as before.
struct DivisorCase {
    int32_t divisor;
    bool accepted;
};
// The bound itself is the largest accepted value and the bound plus one the smallest refused; the
// others lie far beyond it.
constexpr DivisorCase kDivisors[] = {
    {2, true},
    {ZEL_MAX_SUB_STEP_DIVISOR, true},
    {ZEL_MAX_SUB_STEP_DIVISOR + 1, false},
    {1000000, false},
    {std::numeric_limits<int32_t>::max(), false},
};

TEST_F(StepTest, ADivisorAboveTheBoundIsRefusedAndTheStepsKeepTheirSplit) {
    const double unbounded = std::numeric_limits<double>::infinity();
    buildCube();
    // Reading the error also clears it, so the first read in the loop reports on the divisor
    // alone.
    zel->GetError();
    for (const DivisorCase& c : kDivisors) {
        // A known divisor goes in first. If the refused call changed nothing, the Step below still
        // splits into at most three.
        scene->SetSubStepParams(unbounded, 3);
        scene->SetSubStepParams(unbounded, c.divisor);
        EXPECT_EQ(zel->GetError(), c.accepted ? 0 : ZEL_ERROR_INVALID_ARGUMENT) << c.divisor;
        // Accepted divisors are not stepped: with an unbounded budget the largest one could make a
        // single Step very long.
        if (c.accepted) continue;
        scene->Step(1.0 / 24, nullptr, 0);
        ASSERT_LE(scene->GetSubSteps(nullptr, 0), 3) << c.divisor;
    }
}

TEST_F(StepTest, ACallersBufferIsAlignedAndBecomesTheAppliedLimit) {
    alignas(16) static unsigned char buffer[1024 + 16];
    scene->Step(0.01, nullptr, 0); // makes the own block first
    EXPECT_EQ(scene->ownTempMemorySize(), 0x4000000);
    // The start lies 8 bytes past a 16-byte boundary, so it moves up to buffer + 16. That costs 8
    // of the 1000 bytes and leaves 992, which is 62 * 16.
    EXPECT_TRUE(scene->PreStep(buffer + 8, 1000));
    EXPECT_EQ(scene->GetAppliedTempMemoryLimit(), 992);
    EXPECT_EQ(scene->ownTempMemorySize(), 0); // given back for the caller's buffer
    EXPECT_EQ(scene->solver()->tempPool().base(), buffer + 16);
    EXPECT_EQ(scene->solver()->tempPool().freeSpace(), 992);
    EXPECT_EQ(scene->frameNumber(), 1); // PreStep is no step
}

TEST_F(StepTest, TheOwnBlockGrowsWithTheLimitAndNeverShrinks) {
    struct {
        int32_t limit, expected;
    } cases[] = {{4096, 4096}, {8192, 8192}, {1024, 8192}};
    // The cases share one scene and must run in this order: the last one asks for 1024 and still
    // finds the 8192 bytes of the case before.
    for (const auto& c : cases) {
        scene->SetTempMemoryLimit(c.limit);
        scene->Step(0.01, nullptr, 0);
        EXPECT_EQ(scene->ownTempMemorySize(), c.expected) << c.limit;
    }
    EXPECT_EQ(scene->GetAppliedTempMemoryLimit(), 4096); // lowered once, never raised by a step
}

TEST_F(StepTest, TheEndOfAStepClearsPerStepObjectState) {
    Cube cube = buildCube();
    auto* object = static_cast<CObject*>(cube.object);
    // The flag is set by hand and the spring added through the interface, so two kinds of per-step
    // state are present before the Step has to clear them.
    object->flags |= 0x800000;
    cube.nodes[0]->AddAxisSpring(Vec3(1, 0, 0), 0.0, 10.0, 1.0);
    ASSERT_GT(object->axisConstraints.size(), 0);
    scene->Step(0.01, nullptr, 0);
    EXPECT_FALSE(object->flags & 0x800000);
    EXPECT_EQ(object->axisConstraints.size(), 0);
}

// The memory-test callback refuses one label; everything else passes.
std::string gRefused;
// The callback gets no user pointer, so the label to refuse is handed over in the variable above.
// Returning false means refused.
bool refuseOne(uint64_t, uint64_t, const char* label) { return gRefused != label; }

struct GateCase {
    const char* label;
    std::vector<uint16_t> records;
};
// Where 128 is missing, the refusal ended the work before that record. Records 129 and 117 are
// written in each case, so a refused step is still closed in the capture.
const GateCase kGates[] = {
    {"MallocTest_Scene_partitionMeshes", {126, 127, 128, 129, 117}},
    {"MallocTest_Scene_fixNeighbors", {126, 127, 129, 117}},
    {"MallocTest_Scene_lazyDelete", {126, 127, 129, 117}},
    {"MallocTest_Scene_solverPreStep", {126, 127, 129, 117}},
    {"MallocTest_Scene_solverComputeMeshNumbers", {126, 127, 129, 117}},
    {"MallocTest_Scene_collisionDetection", {126, 127, 128, 129, 117}},
    {"MallocTest_Scene_solverStep", {126, 127, 128, 129, 117}},
};

TEST_F(StepTest, EachRefusedGateGivesItsRecordsAndErrorAndTheNextStepIsWhole) {
    for (const GateCase& g : kGates) {
        SCOPED_TRACE(g.label);
        Capture cap;
        startCapture(cap);
        Cube cube = buildCube();
        // The sizes must not be 0, because a memory test of size 0 is not run and its gate could
        // not refuse.
        scene->SetMallocTestSizes(4096, 4096, 4096);
        // Both queues get an entry so that the partition and neighbour gates have work to ask
        // memory for.
        scene->queuePartition(static_cast<CObject*>(cube.object));
        scene->queueFixNeighbors(static_cast<CNode*>(cube.nodes[0]));
        ASSERT_GT(scene->neighborFixCount(), 0u);
        gRefused = g.label;
        zel->SetMallocTestCallback(refuseOne);
        scene->Step(0.01, nullptr, 0);
        EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
        // The callback has to go before the second Step, which must run whole and leave no error.
        zel->SetMallocTestCallback(nullptr);
        scene->Step(0.01, nullptr, 0);
        EXPECT_EQ(zel->GetError(), ZEL_ERROR_NONE);
        stopCapture(zel, cap);
        std::vector<uint16_t> expected = g.records;
        // The capture spans both Steps, so the refused one's records are followed by a full set of
        // five.
        for (uint16_t t : {126, 127, 128, 129, 117}) expected.push_back(t);
        EXPECT_EQ(stepRecords(cap), expected);
        EXPECT_EQ(scene->neighborFixCount(), 0u);
        EXPECT_EQ(scene->partitionQueueCount(), 0u);
    }
}

TEST_F(StepTest, PreStepAndBuildIslandsJournalTheirBuffers) {
    alignas(16) static unsigned char buffer[256];
    Capture cap;
    startCapture(cap);
    EXPECT_TRUE(scene->PreStep(buffer, 256));
    scene->BuildIslands(nullptr, 0);
    scene->UpdateIslands();
    stopCapture(zel, cap);
    EXPECT_EQ(stepRecords(cap), (std::vector<uint16_t>{115, 125, 124}));
    const CaptureRecordRead* pre = nullptr;
    for (const auto& r : cap.records)
        if (r.type == 115) pre = &r;
    ASSERT_NE(pre, nullptr);
    // The record holds only the low 32 bits of the buffer's address, so the pointer is cut down
    // before comparing.
    EXPECT_EQ(pre->u32(4), uint32_t(reinterpret_cast<uintptr_t>(buffer)));
    EXPECT_EQ(pre->u32(8), 256u);
    EXPECT_EQ(scene->frameNumber(), 0);
}

TEST_F(StepTest, TwoBodiesMeetingInAStepGiveAContactAndAnEvent) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.1, 0.1));
    // The pair overlaps from the start. Moving b towards a, with gravity off, makes this velocity
    // the only source of the approach speed that the event reports.
    for (int i = 0; i < 4; ++i) b->GetNode(i)->SetVelocity(Vec3(-2, -2, -2));
    scene->SetGravity(Vec3(0, 0, 0));
    scene->Step(1.0 / 60.0, nullptr, 0);
    EXPECT_EQ(scene->contactTable().size(), 1);
    int32_t count = 0;
    CollisionEvent* events = scene->GetCollisionEvents(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].count, 1);
    EXPECT_GT(events[0].maxSpeed, 0.0);
    EXPECT_EQ(events[0].tet0, a);
    // The event list belongs to the caller once fetched and goes back through the scene.
    scene->FreeCollisionEvents(events);
}

TEST_F(StepTest, AStepRecordsItsPhaseTimesAndTheNextStepStartsThemAfresh) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    tetAt(Vec3(0.1, 0.1, 0.1));
    for (int i = 0; i < 4; ++i) a->GetNode(i)->SetVelocity(Vec3(2, 2, 2));
    scene->Step(1.0 / 60.0, nullptr, 0);
    const StepPhaseTimes first = scene->phaseTimes();
    for (double t :
         {first.prepare, first.collision, first.islands, first.contacts, first.solve, first.fracture, first.update})
        EXPECT_GE(t, 0.0);
    // A single phase may be too short for the clock to show, so only the sum has to be above zero.
    EXPECT_GT(first.total(), 0.0);
    // A Step that does nothing (not a positive length) leaves the record alone; the next real
    // one replaces it instead of adding to it.
    scene->Step(0.0, nullptr, 0);
    EXPECT_EQ(scene->phaseTimes().total(), first.total());
    // No real phase lasts this long, so a value still at or above 1e9 after the next Step would
    // mean that times are added up instead of replaced.
    scene->phaseTimes().solve = 1e9;
    scene->Step(1.0 / 60.0, nullptr, 0);
    EXPECT_LT(scene->phaseTimes().solve, 1e9);
}

} // namespace
