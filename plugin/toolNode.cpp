/*
 * Gives mesh tool nodes their common frame: deciding whether to run, reading the mesh, showing
 * progress and writing the result. A run passes toolRunGate, then toolProgressSetUp reserves the
 * window, toolProgressStep answers the tool's callbacks, and toolProgressTearDown releases the
 * window and tells whether the user cancelled. Those three communicate only through the
 * ToolProgressState, so the set-up's return value must reach the tear-down. The remaining
 * functions convert between Maya meshes and flat arrays, create attributes and report errors.
 */
#include "toolNode.h"

#include "platformThread.h"
#include "platformTime.h"

#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MProgressWindow.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The strings are matched to the ToolTexts fields by position. statusFormat must take exactly one
// double, and its %% prints a single per cent sign.
const ToolTexts kSurftriTexts = {"surftri", "surftri progress: %.2f %%", "surftri progress interrupted!",
                                 "progress window already in use", "unable to release progress window"};
const ToolTexts kAutotetTexts = {"autotet", "autotet progress: %.2f %%", "autotet cancelled",
                                 "progress window already in use", "unable to release progress window"};
const ToolTexts kNetgenTexts = {"netgenmesh", "netgenmesh progress: %.2f %%", "netgenmesh progress interrupted!",
                                "progress window already in use", "unable to release progress window"};
const ToolTexts kPrepMeshTexts = {"prepareMesh", "prepareMesh progress: %.2f %%",
                                  "ZEL: prepareMesh progress interrupted!", "ZEL: progress window already in use",
                                  "ZEL: unable to release progress window"};

namespace {
// Any status but kFailure counts as success for the window calls.
bool failed(const MStatus& s) { return s == MStatus::kFailure; }

// Callers pass quiet as !started, so that a failure to end a window that never opened is not shown
// to the user.
void endWindow(ToolProgressState& state, bool quiet) {
    if (failed(MProgressWindow::endProgress()) && !quiet) MGlobal::displayInfo(state.texts->releaseText);
}
} // namespace

ToolRun toolRunGate(const MPxNode& node, MDataBlock& block, const MObject& runAttr, const MPlug& plug,
                    bool cleanOnWait) {
    const short run = block.inputValue(runAttr).asShort();
    if (run == 1) {
        if (cleanOnWait) block.setClean(plug);
        return ToolRun::Wait;
    }
    // Setting run to 1 before the compute makes "once" a single shot: this call still returns
    // Compute, while the next evaluation finds 1 and waits. The last false keeps the setAttr out
    // of the undo queue.
    if (run == 2) {
        char command[512];
        std::snprintf(command, sizeof command, "setAttr %s.run %d", node.name().asChar(), 1);
        MGlobal::executeCommand(command, false, false);
    }
    return ToolRun::Compute;
}

bool toolProgressSetUp(ToolProgressState& state) {
    // A state already reserved belongs to a run still under way. The second run gets false and
    // works without a window, leaving the first run's flags untouched.
    if (state.reserved || MGlobal::mayaState() != MGlobal::kInteractive) return false;
    state.reserved = MProgressWindow::reserve();
    if (!state.reserved) {
        MGlobal::displayInfo(state.texts->inUseText);
        return false;
    }
    const bool ok = !failed(MProgressWindow::setProgressRange(kToolProgressStart, kToolProgressEnd)) &&
                    !failed(MProgressWindow::setTitle(state.texts->title)) &&
                    !failed(MProgressWindow::setInterruptable(true)) && !failed(MProgressWindow::setProgress(0));
    if (!ok) {
        // The reservation is given back even though the window was never shown.
        endWindow(state, !state.started);
        state.started = false;
        state.reserved = false;
        return false;
    }
    // The tear-down leaves started and cancelled as they were, so a cancel from the previous run
    // would stop this one at its first step if they were not cleared here.
    state.started = false;
    state.cancelled = false;
    state.polled = false;
    state.startTick = tickCountMs();
    return true;
}

int toolProgressStep(ToolProgressState& state, int value) {
    if (!state.reserved) return 0;
    // Tested before the time limit so that a cancel sticks: every later call returns 1 at once,
    // even within the same 50 ms.
    if (state.cancelled) return 1;
    // The tools call this on every small step. Asking the window and yielding the processor
    // at each of them costs a window round trip and, on a busy core, a whole time slice of
    // the other process per step: the run crawled at a few per cent of a processor. So both
    // happen at most once per kToolPollMs; a cancel is seen within that time.
    const uint32_t now = tickCountMs();
    // With a last poll at 4294967286 and now at 20, the difference is 30, so the call still
    // returns early. polled lets the first call of a run through whatever lastPollTick holds.
    if (state.polled && now - state.lastPollTick < kToolPollMs) return 0; // unsigned: a wrap does no harm
    state.polled = true;
    state.lastPollTick = now;
    if (state.started && MProgressWindow::isCancelled()) {
        state.cancelled = true;
        return 1;
    }
    const uint32_t elapsed = now - state.startTick; // unsigned: a wrap does no harm
    // Runs of up to a second never open a window. If startProgress fails, lastValue stays as it
    // was, so a later poll tries again.
    if (value != state.lastValue && elapsed > 1000u) {
        if (!state.started && !failed(MProgressWindow::startProgress())) state.started = true;
        if (state.started) {
            char status[128];
            // The factor 100.0 moves the product into double, where an int product could overflow:
            // value 250000 gives 25.00.
            std::snprintf(status, sizeof status, state.texts->statusFormat, value * 100.0 / kToolProgressEnd);
            MProgressWindow::setProgressStatus(status);
            MProgressWindow::setProgress(value);
            state.lastValue = value;
        }
    }
    threadYield();
    return 0;
}

bool toolProgressTearDown(ToolProgressState& state, bool setUp, bool endAgain) {
    // A run that did not set the window up must not end it or read cancelled, since both may
    // belong to another run.
    if (!setUp) return true;
    if (state.reserved) endWindow(state, !state.started);
    state.reserved = false;
    if (endAgain) MProgressWindow::endProgress();
    if (state.cancelled) {
        MGlobal::displayInfo(state.texts->cancelText);
        return false;
    }
    return true;
}

void resetToolProgress(ToolProgressState& state) {
    // The assignment replaces the whole record, including lastValue, which goes back to -1; only
    // the texts pointer has to be carried over.
    const ToolTexts* texts = state.texts;
    state = ToolProgressState(*texts);
}

bool readToolMesh(const MObject& meshData, ToolMesh& mesh) {
    MFnMesh fn;
    if (fn.setObject(meshData) != MStatus::kSuccess) return false;
    mesh.vertexCount = fn.numVertices();
    mesh.edgeCount = fn.numEdges();
    mesh.polygonCount = fn.numPolygons();
    fn.getPoints(mesh.points, MSpace::kObject);
    if (static_cast<int>(mesh.points.length()) != mesh.vertexCount) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "INCONSISTENCY: getPoints() returned %d vertices, but numVertices() returned %d",
                      static_cast<int>(mesh.points.length()), mesh.vertexCount);
        MGlobal::displayInfo(text);
        // flatPolygons indexes points up to vertexCount, so the count must follow the array
        // actually read.
        mesh.vertexCount = static_cast<int>(mesh.points.length());
    }
    return true;
}

// Points come from mesh but polygons from fn, so both must describe the same mesh for the corner
// indices to fit. Point 2 lands at entries 6, 7 and 8.
FlatPolygons flatPolygons(const MFnMesh& fn, const ToolMesh& mesh) {
    FlatPolygons flat;
    flat.points.resize(size_t(mesh.vertexCount) * 3);
    for (int i = 0; i < mesh.vertexCount; ++i) {
        const MPoint& p = mesh.points[unsigned(i)];
        flat.points[3 * size_t(i)] = p.x, flat.points[3 * size_t(i) + 1] = p.y, flat.points[3 * size_t(i) + 2] = p.z;
    }
    MIntArray counts, corners;
    fn.getVertices(counts, corners);
    flat.counts.assign(counts.length(), 0);
    flat.corners.assign(corners.length(), 0);
    for (unsigned i = 0; i < counts.length(); ++i) flat.counts[i] = counts[i];
    for (unsigned i = 0; i < corners.length(); ++i) flat.corners[i] = corners[i];
    return flat;
}

MStatus writeTriangleMesh(MDataBlock& block, const MPlug& plug, MDataHandle& output, int pointCount,
                          const double* points, int triangleCount, const int* triangles) {
    MPointArray pts(static_cast<unsigned>(pointCount));
    for (int i = 0; i < pointCount; ++i)
        pts[static_cast<unsigned>(i)] = MPoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    // Every polygon has 3 corners, so 2 triangles give counts {3, 3} and take 6 indices from
    // triangles.
    MIntArray counts(static_cast<unsigned>(triangleCount), 3);
    MIntArray connects(triangles, static_cast<unsigned>(3 * triangleCount));
    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MFnMesh meshFn;
    MStatus status;
    meshFn.create(pointCount, triangleCount, pts, counts, connects, data, &status);
    if (status != MStatus::kSuccess) {
        MGlobal::displayError(MString("mesh create failed: ") + status.errorString());
        return status;
    }
    // Reached only after a successful creation, so a failure leaves the earlier output in place
    // and the plug not marked clean here.
    output.set(data);
    block.setClean(plug);
    return MStatus::kSuccess;
}

bool creationFailed(const MStatus& status, const char* text) {
    if (status == MStatus::kSuccess) return false;
    status.perror(text);
    return true;
}

MObject createRunAttribute(MStatus* status) {
    MFnEnumAttribute enumeration;
    // The default is 0, so a new node computes without being told to. The field numbers below are
    // the ones toolRunGate tests.
    MObject run = enumeration.create("run", "run", 0, status);
    if (*status != MStatus::kSuccess) return run;
    enumeration.addField("auto", 0);
    enumeration.addField("wait", 1);
    enumeration.addField("once", 2);
    enumeration.setStorable(true);
    return run;
}

bool addAttributesInOrder(const AttributeAddition* list, size_t count) {
    // Stops at the first failure; attributes added before it stay added.
    for (size_t i = 0; i < count; ++i) {
        if (creationFailed(MPxNode::addAttribute(*list[i].attr), list[i].failureText)) return false;
    }
    return true;
}

void showToolError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MGlobal::displayError(text);
}

void* callocOrShowError(size_t bytes, const char* prefix) {
    // calloc may return null for a size of zero, which would look like a failed allocation, so at
    // least one byte is requested.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) showToolError("%smalloc(%u) failed", prefix, static_cast<unsigned>(bytes));
    return p;
}

int readCheckedPoints(const MFnMesh& mesh, MPointArray& points, const char* prefix) {
    const int vertexCount = mesh.numVertices();
    mesh.getPoints(points, MSpace::kObject);
    if (int(points.length()) == vertexCount) return vertexCount;
    char text[1024];
    std::snprintf(text, sizeof text, "%sINCONSISTENCY: getPoints() returned %d vertices, but numVertices() returned %d",
                  prefix, int(points.length()), vertexCount);
    MGlobal::displayWarning(text);
    // The array's length is returned so that loops over the points stay within what was read.
    return int(points.length());
}
