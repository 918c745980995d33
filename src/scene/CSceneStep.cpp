// The scene's step sequence: Step with its sub-steps (collision phase, sub-step sizing, solver
// phase), PreStep and BuildIslands, the temporary memory of a step, the memory tests that gate
// the phases, their capture records and the end-of-step clean-up.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "core/CZEL.h"
#include "solve/SubStepper.h"
#include "core/captureLog.h"
#include "core/engineMemory.h"
#include "krvtimer.h"

namespace {

struct BufferPayload {
    uint32_t sceneId;
    uint32_t bufferLow; // low 32 bits of the caller's buffer address
    int32_t size;
};
static_assert(sizeof(BufferPayload) == 12);

void journalBuffer(uint16_t type, int32_t sceneId, const void* buffer, int32_t size) {
    BufferPayload rec{static_cast<uint32_t>(sceneId), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), size};
    ::captureRecord(type, sizeof rec, &rec);
}

// A refused test sets error 2; a size of 0 means no test.
bool memoryTest(uint64_t size, const char* label) {
    if (size == 0 || engineMallocTest(size, 16, label)) return true;
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    return false;
}

// Debug and sanitizer builds check the scene's structures after every Step, so that every test
// that steps a scene also checks the bookkeeping; release builds leave the call out.
#if !defined(NDEBUG) || defined(ZEL_SANITIZED)
constexpr bool kSceneChecksAfterStep = true;
#else
constexpr bool kSceneChecksAfterStep = false;
#endif

// Free heap pages go back to the system after every 4th Step. The free space they stand
// for builds up over the many Steps of an impact: this keeps the peak as low as releasing after
// every Step, at a quarter of its cost; every 16th Step lets it rise (docs/step.md).
constexpr int32_t kReleaseFreePagesEvery = 4;

} // namespace

void CScene::Step(double dt, void* tempBuffer, int32_t tempSize) {
    // An infinite or undefined step would never finish its sub-steps: treated like dt <= 0.
    if (!(dt > 0) || !std::isfinite(dt)) return;
    subSteps_.clear();
    phaseTimes_ = StepPhaseTimes();
    // A divisor below 1 would make the shortest sub-step negative or infinite.
    const int32_t divisor = subStepDivisor_ < 1 ? 1 : subStepDivisor_;
    SubStepper stepper(dt, subStepBudget_, divisor);
    SubStepper::timer().startTimer();
    beginStep(tempBuffer, tempSize);
    double t = dt;
    while (stepper.remaining > 0) {
        if (!collisionPhase(t)) break;
        stepper.contacts = contactTable_.size() >> 1;
        stepper.activeTets = activeTetCount();
        const double s = stepper.getNextSubStep(CZEL::instance().numThreads());
        t = s;
        lastSubStep_ = !(stepper.remaining > 0);
        if (!subSteps_.pushBack(s)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        if (!solverStep(s)) break;
    }
    endStep();
    if (stepCount_ % kReleaseFreePagesEvery == 0) engineReleaseFreePages();
    if constexpr (kSceneChecksAfterStep) {
        char message[256];
        if (!checkConsistency(message, sizeof message)) {
            // A broken rule stops the process while the fault is still close to its cause.
            std::fprintf(stderr, "zel: scene %d is inconsistent after Step %d: %s\n", id_, stepCount_, message);
            std::abort();
        }
    }
}

void CScene::beginStep(void* tempBuffer, int32_t tempSize) {
    journalBuffer(kCaptureSceneStep, id_, tempBuffer, tempSize);
    ++stepCount_;
    if (!partitionQueue_.empty() && memoryTest(kMemoryTestPartitionMeshes, "MallocTest_Scene_partitionMeshes"))
        partitionMeshes();
    setupTempMemory(tempBuffer, tempSize);
}

void CScene::setupTempMemory(void* tempBuffer, int32_t tempSize) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(tempBuffer);
    const uintptr_t skip = (16 - (address & 15)) & 15;
    // chosen: a caller's buffer too small to hold one aligned byte counts as no buffer, so the
    // pool never sees a negative size.
    if (tempBuffer && tempSize > 0 && uint64_t(tempSize) > skip) {
        if (ownTempMemory_) {
            engineFree(ownTempMemory_);
            ownTempMemory_ = nullptr;
            ownTempMemorySize_ = 0;
        }
        const int32_t size = tempSize - static_cast<int32_t>(skip);
        appliedTempMemoryLimit_ = size;
        solver_->resetTempMemory(reinterpret_cast<void*>(address + skip), size);
        return;
    }
    if (!ownTempMemory_ || ownTempMemorySize_ < tempMemoryLimit_) {
        engineFree(ownTempMemory_);
        ownTempMemory_ = nullptr;
        const uint64_t bytes = tempMemoryLimit_ > 0 ? uint64_t(tempMemoryLimit_) : 0;
        ownTempMemory_ = bytes ? engineAlloc(bytes, 16, "TempMemory") : nullptr;
        if (!ownTempMemory_) {
            ownTempMemorySize_ = 0;
            if (bytes) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            solver_->resetTempMemory(nullptr, 0);
            return;
        }
        ownTempMemorySize_ = tempMemoryLimit_;
    }
    if (ownTempMemorySize_ < appliedTempMemoryLimit_) appliedTempMemoryLimit_ = ownTempMemorySize_;
    solver_->resetTempMemory(ownTempMemory_, ownTempMemorySize_);
}

bool CScene::preparePhases() {
    if (!neighborFixList_.empty()) {
        // 128 bytes per listed node, as a 32-bit signed size: a list so long that it wraps
        // skips the test.
        const int32_t size = static_cast<int32_t>(128u * neighborFixList_.size());
        if (size > 0 && !memoryTest(uint64_t(size), "MallocTest_Scene_fixNeighbors")) return false;
        fixNeighbors();
    }
    if (!memoryTest(kMemoryTestLazyDelete, "MallocTest_Scene_lazyDelete")) return false;
    lazyDelete();
    if (mallocTestSizes_[0] != 0 && !memoryTest(uint32_t(mallocTestSizes_[0]), "MallocTest_Scene_solverPreStep"))
        return false;
    solver_->preStep();
    if (!memoryTest(kMemoryTestComputeMeshNumbers, "MallocTest_Scene_solverComputeMeshNumbers")) return false;
    solver_->computeMeshNumbers();
    return true;
}

bool CScene::collisionPhase(double t) {
    struct {
        uint32_t sceneId;
        uint8_t pad[4];
        double t;
    } rec{static_cast<uint32_t>(id_), {}, t};
    static_assert(sizeof(rec) == 16);
    ::captureRecord(kCaptureSceneStepCollision, sizeof rec, &rec);
    solverPhase_ = 0;
    PhaseClock clock;
    const bool prepared = preparePhases();
    clock.lap(phaseTimes_.prepare);
    if (!prepared) return false;
    collisionHorizon_ = t;
    solvedContacts_.clear();
    collisionEvents_.clear();
    // A refused test skips this sub-step's collision detection; the solver still runs.
    if (mallocTestSizes_[1] != 0 && !memoryTest(uint32_t(mallocTestSizes_[1]), "MallocTest_Scene_collisionDetection"))
        return true;
    collisionDetection();
    clock.lap(phaseTimes_.collision);
    return true;
}

bool CScene::solverStep(double s) {
    struct {
        uint32_t sceneId;
        uint8_t pad0[4];
        double s;
        uint32_t last;
        uint8_t pad1[4];
    } rec{static_cast<uint32_t>(id_), {}, s, lastSubStep_ ? 1u : 0u, {}};
    static_assert(sizeof(rec) == 24);
    ::captureRecord(kCaptureSceneStepSolve, sizeof rec, &rec);
    solverPhase_ = 1;
    if (s > 0) {
        if (mallocTestSizes_[2] != 0 && !memoryTest(uint32_t(mallocTestSizes_[2]), "MallocTest_Scene_solverStep"))
            return false;
        solver_->step(s);
        wakePulledFrozenNodes(s);
    }
    PhaseClock clock;
    solver_->updateIslands();
    clock.lap(phaseTimes_.update);
    return true;
}

void CScene::endStep() {
    uint32_t rec129 = static_cast<uint32_t>(id_);
    ::captureRecord(kCaptureSceneStepEnd, sizeof rec129, &rec129);
    // A step cut short by a refused memory test leaves the mark of its last sub-step run;
    // outside a Step every solver pass counts as a step's last sub-step.
    lastSubStep_ = true;
    islandIdMark2_ = islandIdMark1_;
    islandIdMark1_ = nextIslandId_;
    for (Object* o : objects_) {
        auto* object = static_cast<CObject*>(o);
        object->flags &= ~kObjectDriven;
        object->clearAxisConstraints();
    }
    // Nothing taken from the step's temporary memory outlives the step.
    solver_->resetTempMemory(nullptr, 0);
    uint32_t rec117[2] = {static_cast<uint32_t>(id_), 0u};
    ::captureRecord(kCaptureSceneStepDone, sizeof rec117, rec117, true);
}

bool CScene::PreStep(void* tempBuffer, int32_t tempSize) {
    journalBuffer(kCaptureScenePreStep, id_, tempBuffer, tempSize);
    solverPhase_ = 0;
    if (!partitionQueue_.empty() && memoryTest(kMemoryTestPartitionMeshes, "MallocTest_Scene_partitionMeshes"))
        partitionMeshes();
    setupTempMemory(tempBuffer, tempSize);
    return preparePhases();
}

void CScene::BuildIslands(void* tempBuffer, int32_t tempSize) {
    journalBuffer(kCaptureSceneBuildIslands, id_, tempBuffer, tempSize);
    partitionMeshes();
    setupTempMemory(tempBuffer, tempSize);
    fixNeighbors();
    solver_->rebuildIslandsForFrame();
}

void CScene::UpdateIslands() {
    uint32_t rec = static_cast<uint32_t>(id_);
    ::captureRecord(kCaptureSceneUpdateIslands, sizeof rec, &rec);
    solver_->updateIslands();
}
