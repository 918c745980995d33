// The project's only door to the Triangle library (two-dimensional quality triangulation).
//
// Ownership: inputs are borrowed for the call; outputs are copied into the caller's
// TriangleOutput (its vectors are replaced) or lent to the caller's consumer for the length of
// the call, so nothing allocated by Triangle outlives a call.
// Threads: any thread may call; Triangle keeps process-wide state, so calls are serialised by
// one process-wide mutex. An internal error of Triangle (which would end the process) fails
// only the call that raised it: the result is -1 and every block Triangle allocated is freed.
// The switch text goes to Triangle unchanged, so point and segment numbers follow it: 1-based
// unless the switches hold "z". Voronoi output is never produced.
#pragma once

#include <cstddef>
#include <vector>

struct TriangleInput {
    int numPoints = 0;                   // >= 0
    const double* points = nullptr;      // 2 doubles a point (x, y)
    const int* pointMarkers = nullptr;   // one per point, or null for none
    int numSegments = 0;                 // >= 0
    const int* segments = nullptr;       // 2 point numbers a segment, numbered as the switches say
    const int* segmentMarkers = nullptr; // one per segment, or null for none
    int numHoles = 0;                    // >= 0
    const double* holes = nullptr;       // 2 doubles a hole point
};

struct TriangleOutput {
    std::vector<double> points;    // 2 doubles a point; input points first, in input order
    std::vector<int> pointMarkers; // one per point; empty when the switches suppress markers
    std::vector<int> triangles;    // cornersPerTriangle point numbers a triangle
    int cornersPerTriangle = 3;    // 3, or 6 with the "o2" switch

    int numPoints() const { return static_cast<int>(points.size() / 2); }
    int numTriangles() const { return static_cast<int>(triangles.size() / cornersPerTriangle); }
    void clear();
};

// The text a failed call stands for; callers put it into their own message buffers.
inline constexpr const char* kTriangulationFailedMessage = "ERROR: triangulation failed";

// Triangulates `in` under `switches`: 0 with `out` filled, -1 when Triangle failed (out is then
// empty). Goes to the installed test triangulator when there is one.
int triangulatePlanar(const char* switches, const TriangleInput& in, TriangleOutput& out);

// The guarded call of the real library, bypassing any test triangulator (so that a scripted
// one can delegate to it).
int triangulateWithTriangle(const char* switches, const TriangleInput& in, TriangleOutput& out);

// Triangle's output arrays as the library returned them, valid only while the consumer runs.
struct TriangleOutputView {
    int numPoints = 0;
    const double* points = nullptr;    // 2 doubles a point; input points first, in input order
    const int* pointMarkers = nullptr; // one per point; null when the switches suppress markers
    int numTriangles = 0;
    int cornersPerTriangle = 3;     // 3, or 6 with the "o2" switch
    const int* triangles = nullptr; // cornersPerTriangle point numbers a triangle
};
using TriangleOutputConsumer = void (*)(void* context, const TriangleOutputView& output);

// triangulatePlanar for callers that keep the output in arrays of their own: on success the
// consumer sees Triangle's arrays before they are released (one copy instead of two). -1 when
// Triangle failed (the consumer is then not called). An exception from the consumer leaves
// nothing held and goes on to the caller. With a test triangulator installed, the consumer sees
// its TriangleOutput.
int triangulatePlanarInto(const char* switches, const TriangleInput& in, TriangleOutputConsumer consume, void* context);

// Test seam: a stand-in that triangulatePlanar calls instead of Triangle. Install {} to go
// back to the library. Returns the previous one. Not synchronised with running calls: install
// it while no triangulation runs.
using TriangulatorFn = int (*)(void* context, const char* switches, const TriangleInput& in, TriangleOutput& out);
struct TriangulatorOverride {
    TriangulatorFn fn = nullptr;
    void* context = nullptr;
};
TriangulatorOverride setTriangulatorForTests(TriangulatorOverride replacement);

// Test hooks on the guarded allocator: after `count` more successful allocations the next one
// fails as if the heap were exhausted (-1 switches this off). blocksHeldByTriangle() counts the
// blocks Triangle holds now; it is 0 between calls.
void failTriangleAllocationAfter(int count);
std::size_t blocksHeldByTriangle();
