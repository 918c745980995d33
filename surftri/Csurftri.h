// Surface re-triangulator: re-meshes a polygon surface into quality triangles with Triangle,
// each polygon (with its holes) in its own plane, conforming along every edge that two
// polygons share.
//
// Ownership: the object owns its worker and the output arrays (the re-triangulator's scratch
// memory: never free them yourself); outputs
// stay zero/null until a pass reaches its output stage, are meaningful only after a result of
// 0, are replaced by the next surftri() call and freed by the destructor. Input arrays are
// borrowed for the call. Threads: one thread at a time per object; separate objects share
// nothing (Triangle itself is serialised inside its adapter).
#pragma once

#include "ProgressCallback.h"

class Csurftri {
public:
    Csurftri();
    ~Csurftri();
    Csurftri(const Csurftri&) = delete;
    Csurftri& operator=(const Csurftri&) = delete;

    // Stores the callback (null means the default, which never cancels) and its range; the
    // re-triangulation node passes 0 and 1,000,000. Returns 0.
    int setProgress(ProgressCallback cb, int start, int end);

    // Most points one pass may add (Triangle's Steiner points over all polygons together); a
    // pass that needs more fails with a message naming the face. 0 (the default) means none.
    void setPointLimit(long limit);
    bool pointLimitReached() const; // the last surftri() failed on that limit

    // Re-triangulates. nverts points (3 doubles each); nedges edges (2 vertex indices each,
    // any order inside a pair), numbered 0.. in array order; npolys polygons, each with
    // loopEdgeCounts[i] entries of loopEdges (global edge indices: outer and hole boundaries in
    // any order and direction); normals: a unit normal per polygon that orients its triangles;
    // switches: Triangle's switch text, at most 511 characters; two anisotropic scale pairs
    // (a pair takes part when its scale is not 1 and its axis not zero); watertight bit 0:
    // every edge must border two polygons.
    // Returns 0 with the outputs filled, -1 with message() saying why, or -2 when the switches
    // hold no "-q" and the single pass did not converge.
    int surftri(int nverts, const double* points, int nedges, const int* edges, int npolys, const int* loopEdgeCounts,
                const int* loopEdges, const double* normals, const char* switches, double scale1, double axis1x,
                double axis1y, double axis1z, double scale2, double axis2x, double axis2y, double axis2z,
                int watertight);

    // The worker's last message; "" when there is none.
    const char* message() const;

    class worker;

private:
    worker* worker_;            // the pass engine, created by the constructor
    ProgressCallback progress_; // defaultProgress unless setProgress installed one
    int progressStart_;         // start of the caller's progress range
    int progressEnd_;           // end of the caller's progress range
    int progressCursor_;        // start of the part of the range no pass consumed yet

public:
    int numOutPoints;              // output point count
    double* outPoints;             // 3 doubles a point
    int numOutTriangles;           // output triangle count
    int* outTriangles;             // 3 0-based indices into outPoints a triangle
    int* outPolygonTriangleCounts; // one per input polygon: triangles it produced, in order

private:
    friend class worker;
    void freeOutputs();
};
