// Exact convex hull of one convex cage piece, for the splinterizer's piece planes.
//
// build() snaps the piece's points to an integer lattice of at most 32767 in magnitude, drops
// points that fall together and wraps the hull face by face: an edge stack holds the hull edges
// whose outer face is still unknown, and each one is turned into a face by rotating a plane about
// it until no point lies in front. Every side and coplanarity test is exact. Points on one face
// plane are closed into a convex polygon and cut into a strip of triangles. When an attempt makes
// the same triangle twice the hull is wrapped again from another start point.
//
// Ownership: the hull owns its record pools and work buffers, which only grow, and keeps the faces
// of the last build until the next one starts. Diagnostics go to the standard output.
// Threads: one caller at a time; no locks.
#pragma once

#include "exactGeometry.h"

#include <cstdint>
#include <vector>

class exactHull {
public:
    exactHull();
    ~exactHull();
    exactHull(const exactHull&) = delete;
    exactHull& operator=(const exactHull&) = delete;

    // points: 3 doubles per point; indices: n point indices, the piece's i-th point being
    // points[3*indices[i]]. Returns the face count (also left in nfaces), or -1 after
    // "sort failed\n", an internal inconsistency that ends the caller's whole run.
    // Corners handed out are positions 0 .. n-1 in `indices`, the first occurrence of the point.
    // A piece with a non-finite coordinate, no spread, or a spread so small that the lattice
    // scale is infinite gives 0 faces with no message.
    int build(const double* points, const int* indices, int n);
    // dst null: the number of faces not yet handed out. Otherwise copies min(max, remaining)
    // faces (three ints each, counter-clockwise seen from outside, newest first) and returns
    // how many were copied.
    int getFaces(int* dst, int max);

private:
    struct hullEdge {
        hullEdge* stackNext;
        hullEdge* stackPrev;
        hullEdge* bucketNext;
        hullEdge* bucketPrev;
        int32_t bucket; // 0 .. 255
        int32_t a, b;   // point numbers; asks for the face running a -> b counter-clockwise from outside
    };
    struct hullFace {
        hullFace* next;
        int32_t corner[3]; // point numbers during a build, caller positions after it
    };
    struct planarPoint {
        int32_t u, v;   // coordinates in the face plane's projection
        int32_t dx, dy; // u, v minus the pivot's
    };
    // What a wrap attempt ended with, beyond its faces.
    enum class WrapEnd { Done, NoHullPoint, SortFailed, AllSame };

    static constexpr int kBuckets = 256;

    void reset();
    void setPoints();
    WrapEnd wrap(int rule);
    int extremePoint(int rule) const;
    int secondPoint(int b0) const;
    // Fills the work list with the points of the face over edge (a, b); returns their count.
    int findHullPoint(int a, int b, FractionVector& n);
    // Planar step over the first `count` work-list entries with the face normal; leaves the
    // polygon (clockwise seen from outside) in `polygon` and its corner count in `corners`.
    WrapEnd planarHull(int count, const FractionVector& n, int& corners);
    bool comesBefore(int p, int q) const;
    void mergeSort(int lo, int len);
    void addFaceStrip(const int32_t* w, int m);
    void addFace(int x, int y, int z);
    static int edgeHash(int x, int y);
    hullEdge* takeEdge();
    void pushEdge(int x, int y);
    void unlinkEdge(hullEdge* e);
    void popEdge(int& a, int& b);
    void toggleEdge(int x, int y);
    void printPointLine(int p) const;

    hullEdge* edgeStack = nullptr;     // head of the stack list
    std::vector<LatticePoint> lattice; // kept points of the current build
    int32_t pointCount = 0;            // k
    hullFace* faceList = nullptr;      // newest first
public:
    int nfaces = 0; // faces of the last build
private:
    hullEdge* edgePool = nullptr;       // retired edges, linked through stackNext
    hullFace* facePool = nullptr;       // retired faces, linked through next
    hullEdge* edgeTable[kBuckets] = {}; // bucket chain heads
    TestPlane planeProbe;               // kept for the probe interface; never set or probed
    hullFace* faceCursor = nullptr;     // next face getFaces hands out
    int32_t facesRemaining = 0;
    bool failed = false;         // an added face repeated an existing one
    int32_t* workList = nullptr; // face search points, then the sorted planar list
    int32_t workCount = 0;
    int32_t capacity = 0;                 // entries of workList, polygon and planar
    int32_t* polygon = nullptr;           // merge buffer, then the planar polygon
    planarPoint* planar = nullptr;        // one per point number
    int32_t pivot = 0;                    // position of the planar pivot in the work list
    std::vector<int32_t> firstOccurrence; // per kept point: its first position in the index list
};
