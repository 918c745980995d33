/*
 * Runs the self-test operations of an outside harness against the process-wide engine root. The
 * object has no fields: what one operation leaves behind, such as swapped allocators, live scenes
 * or an open capture, stays in the root for the next. Outcomes go to the engine log and the
 * assertion handler, not into a pass or fail result.
 */
#include "core/TestZEL.h"

#include <new>

#include "core/CZEL.h"
#include "core/assertion.h"
#include "core/engineLog.h"
#include "core/engineMemory.h"
#include "core/engineRecordSizes.h"

// The configuration CheckConfiguration expects; a build with other flags has to change these two
// as well.
#define KRV_ZEL_CAPTURE 1
#define KRV_ZEL_ACCURACY 1

ZEL* TestZEL::InitRoot() {
    CZEL& root = CZEL::instance();
    root.initialise();
    return &root;
}

Scene* TestZEL::UseAlignedAllocators() {
    CZEL& root = CZEL::instance();
    root.initialise();
    // Blocks of the current allocator still live would later reach alignedFree, which would
    // read an offset that was never stored: swap only when none is live.
    const bool alreadyAligned = root.mallocCallback() == alignedMalloc;
    const bool noLiveBlocks = engineLiveBlocks() == 0;
    ZEL_ASSERT(alreadyAligned || noLiveBlocks, "%lld engine blocks live: allocators not swapped",
               static_cast<long long>(engineLiveBlocks()));
    // The three callbacks change together, since a block from one allocator must not reach the
    // other's free or realloc.
    if (alreadyAligned || noLiveBlocks) {
        root.SetMallocCallback(alignedMalloc);
        root.SetFreeCallback(alignedFree);
        root.SetReallocCallback(alignedRealloc);
    }
    // Reached even when the swap was refused; the scene then uses the allocators already
    // installed.
    return root.CreateScene();
}

void TestZEL::PrintRecordSizes() {
    engineLog("TetSolverData = %d\n", kTetSolverDataSize);
    engineLog("Island = %d\n", kIslandSize);
    engineLog("Collider = %d\n", kColliderSize);
    engineLog("Object = %d\n", kObjectSize);
    engineLog("Contact = %d\n", kContactSize);
}

void TestZEL::CheckConfiguration() {
    const int32_t flags = CZEL::instance().GetBuildFlags();
    const bool captureSupport = (flags & ZEL_BUILD_CAPTURE) != 0;
    const bool accuracy = (flags & ZEL_BUILD_ACCURACY) != 0;
    engineLog("Configuration = captures: %s accuracy: %s\n", captureSupport ? "on" : "off", accuracy ? "on" : "off");
    // Called directly instead of through ZEL_ASSERT so that the handler gets this fixed file, line
    // and expression. With the switch at 1 and captures on, formatAssertMessage returns null and
    // nothing is reported.
    reportAssert("CZEL", 644, "( (captureSupport && KRV_ZEL_CAPTURE) || (!captureSupport && !KRV_ZEL_CAPTURE) )",
                 formatAssertMessage((captureSupport && KRV_ZEL_CAPTURE) || (!captureSupport && !KRV_ZEL_CAPTURE)));
    reportAssert("CZEL", 645, "( (accuracy && KRV_ZEL_ACCURACY) || (!accuracy && !KRV_ZEL_ACCURACY) )",
                 formatAssertMessage((accuracy && KRV_ZEL_ACCURACY) || (!accuracy && !KRV_ZEL_ACCURACY)));
}

namespace {

// A scene with one object of capacity 4 nodes and 1 tetrahedron holding two nodes at the origin.
Scene* sceneWithTwoNodes(ZEL& root) {
    Scene* scene = root.CreateScene();
    if (!scene) return nullptr;
    if (Object* object = scene->CreateObject(4, 1)) {
        object->AddNode(Vec3(0, 0, 0));
        object->AddNode(Vec3(0, 0, 0));
    }
    return scene;
}

} // namespace

void TestZEL::ExerciseCapture() {
    ZEL& root = *InitRoot();
    root.SetCaptureMode(1, nullptr);
    for (int i = 0; i < 2; ++i) {
        if (Scene* scene = sceneWithTwoNodes(root)) root.DestroyScene(scene);
    }
    root.SetCaptureMode(0, nullptr);
    // File names are stamped to the second, so the prefix keeps this file apart from one started
    // within the same second.
    root.SetCaptureMode(1, "second");
    sceneWithTwoNodes(root);
}

// Gives null when memory runs out, so no exception crosses the C interface.
void* _TestZELCreate() { return new (std::nothrow) TestZEL; }

void _TestZELDestroy(void* test) { delete static_cast<TestZEL*>(test); }
