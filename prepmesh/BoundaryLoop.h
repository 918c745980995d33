// The boundary of a triangle patch as one closed loop: the edges used by exactly one triangle,
// chained in the direction the triangles traverse them. A boundary that is not one simple
// loop (a hole, two pieces, a pinched corner) is a failure, and the caller keeps its triangles.
//
// Ownership: owns loop (malloc'd) and its edge tables until the next extract() or destruction.
// Threads: one thread at a time.
#pragma once

#include "IntHash.h"

#include <cstddef>

class BoundaryLoop {
public:
    BoundaryLoop() = default;
    ~BoundaryLoop();
    BoundaryLoop(const BoundaryLoop&) = delete;
    BoundaryLoop& operator=(const BoundaryLoop&) = delete;

    // corners: three vertex indices per triangle. 0 when the boundary edges form exactly one
    // closed loop (then loop holds loopLength vertices; an empty boundary gives length 0);
    // -1 otherwise, with loopLength the number of boundary edges and loop partly filled.
    int extract(int numTriangles, const int* corners);

    int loopLength = 0;
    int* loop = nullptr;

private:
    // One edge: its vertices sorted, its vertices as the first triangle using it gave them,
    // and how many triangles use it.
    struct EdgeRecord {
        int lo, hi, first, second, uses;
    };
    void addEdge(int a, int b);
    void reset();

    IntHash* edgeTable_ = nullptr; // smaller vertex -> owned IntHash of its EdgeRecords by 0, 1, ...
    IntHash* edgeList_ = nullptr;  // 0, 1, ... in creation order -> EdgeRecord (not owned)
};
