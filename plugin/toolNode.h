// What every tool node shares (the nodes that drive a mesh tool): the `run` gate, the
// progress-window protocol around a tool run, reading the input mesh and writing a triangle
// mesh output.
//
// Progress window: set up before the tool runs (interactive mode only), opened by the callback
// only after more than 1000 ms and a new value, torn down after the tool returns. One
// ToolProgressState per node type (a static of the node's file) is shared by all its nodes.
// Ticks come from the platform's tickCountMs() (tests replace its source); the callback
// yields with threadYield() on every call that does not report a cancel.
// Ownership: nothing is kept beyond the state records. Threads: the evaluation thread only;
// the states are unsynchronised, which holds while the host evaluates tool nodes serially.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnMesh.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Texts of one node type's window and messages.
struct ToolTexts {
    const char* title;        // window title, e.g. "surftri"
    const char* statusFormat; // printf format of the status line, one double (per cent)
    const char* cancelText;   // shown as information after a cancel
    const char* inUseText;    // shown when the window is reserved elsewhere
    const char* releaseText;  // shown when ending the window fails
};
extern const ToolTexts kSurftriTexts;  // ZELSurfTri
extern const ToolTexts kAutotetTexts;  // ZELAutoCage
extern const ToolTexts kNetgenTexts;   // ZELNetgen
extern const ToolTexts kPrepMeshTexts; // ZELPrepMesh

struct ToolProgressState {
    explicit ToolProgressState(const ToolTexts& t) : texts(&t) {}
    const ToolTexts* texts;
    bool reserved = false;     // this node type holds the window for the current run
    bool started = false;      // the window was opened during the current run
    bool cancelled = false;    // the user cancelled the current run
    uint32_t startTick = 0;    // tickCountMs() when the current run set the window up
    bool polled = false;       // the current run asked the window at least once
    uint32_t lastPollTick = 0; // tickCountMs() when the current run last asked the window
    int lastValue = -1;        // value shown last; kept across runs for the life of the library
};

// Least time between two looks at the window (cancel, progress) and two yields of the
// processor within one tool run, ms.
inline constexpr uint32_t kToolPollMs = 50;

// The tool range every node hands to its tool's progress callback.
inline constexpr int kToolProgressStart = 0;
inline constexpr int kToolProgressEnd = 1000000;

// `run`: 0 "auto" computes, 1 "wait" leaves the output (cleanOnWait: and marks the plug
// clean, the cage node's rule), 2 "once" sets `run` to 1 by command and computes.
enum class ToolRun { Compute, Wait };
ToolRun toolRunGate(const MPxNode& node, MDataBlock& block, const MObject& runAttr, const MPlug& plug,
                    bool cleanOnWait);

// Sets the window up when the type does not hold it and the host is interactive. True when
// this run set it up (then toolProgressTearDown must follow the tool run and the callback
// may be handed to the tool).
bool toolProgressSetUp(ToolProgressState& state);
// Body of a node type's progress callback: 0 go on, 1 stop.
int toolProgressStep(ToolProgressState& state, int value);
// Ends a window this run set up and gives the reservation back, also when it was never shown
// (a reservation kept past its run would lock every later run out). endAgain: one more
// endProgress whose status is ignored (the cage node's rule). False after a user cancel, whose
// text has then been shown.
bool toolProgressTearDown(ToolProgressState& state, bool setUp, bool endAgain = false);
// Puts a state back to its load-time values (tests).
void resetToolProgress(ToolProgressState& state);

// The input mesh as the tools take it: counts and object-space points.
struct ToolMesh {
    int vertexCount = 0;
    int edgeCount = 0;
    int polygonCount = 0;
    MPointArray points; // when getPoints and numVertices disagree, the points win
};
// False when no mesh can be read from the object.
bool readToolMesh(const MObject& meshData, ToolMesh& mesh);

// A mesh's points and polygons as flat arrays (3 doubles a point, corners per polygon, the
// corners in order), for the host-free checks and estimates.
struct FlatPolygons {
    std::vector<double> points;
    std::vector<int> counts;
    std::vector<int> corners;
};
FlatPolygons flatPolygons(const MFnMesh& fn, const ToolMesh& mesh);

// Creates a triangle mesh (points as x, y, z doubles, 3 indices per triangle) in new mesh
// data, sets it on the output handle and marks the plug clean. On failure shows the error
// "mesh create failed: <error text>" and returns the failed status, output unchanged.
MStatus writeTriangleMesh(MDataBlock& block, const MPlug& plug, MDataHandle& output, int pointCount,
                          const double* points, int triangleCount, const int* triangles);

// Initialisation of a node type's attributes.
// False, after MStatus::perror with `text`, when the creation status failed.
bool creationFailed(const MStatus& status, const char* text);
// `run`: enum "auto" 0, "wait" 1, "once" 2, storable.
MObject createRunAttribute(MStatus* status);
struct AttributeAddition {
    const MObject* attr;
    const char* failureText; // reported through MStatus::perror when the addition fails
};
// Adds the attributes in order; false after reporting the first failed addition.
bool addAttributesInOrder(const AttributeAddition* list, size_t count);

// The input mesh's points in object space; when their number differs from numVertices shows
// the warning "<prefix>INCONSISTENCY: getPoints() returned %d vertices, but numVertices()
// returned %d" and the points win. Returns the vertex count to use.
int readCheckedPoints(const MFnMesh& mesh, MPointArray& points, const char* prefix);

// An error formatted printf-style into 1024 bytes (a longer text is cut), e.g. a node's
// refusal to run a tool whose element estimate is over elementLimit().
void showToolError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A zero-filled block of `bytes` (at least one byte), or null after the error
// "<prefix>malloc(%u) failed". The caller frees it with std::free.
void* callocOrShowError(size_t bytes, const char* prefix);

// Clamps a value read from an input into [lo, hi]; a changed value is written back into the
// input (and, with markClean, the input marked clean) so the user sees what was used.
template <class T>
T clampInput(MDataBlock& block, const MObject& attr, T value, T lo, T hi, bool markClean = true) {
    const T clamped = value < lo ? lo : value > hi ? hi : value;
    if (clamped != value) {
        block.inputValue(attr).set(clamped);
        if (markClean) block.setClean(attr);
    }
    return clamped;
}
