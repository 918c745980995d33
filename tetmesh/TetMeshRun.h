// Per-run state of genTetMesh, shared with the density refinement that runs inside it.
//
// Internal to the tetmesh library. Ownership: the run owns the arrays below and frees them in
// genTetMesh's clean-up; the records it links come from the context's pools and go back with
// TetMeshGen::releasePools. Threads: the calling thread only (the first-pass worker sees
// nothing of it but the netgen mesh and parameters).
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "TetMeshGen.h"
#include "netgenAdapter.h"
#include "recordList.h"

class Csurftri;

namespace tetmesh {

struct TetMeshRun {
    TetMeshGen* gen;
    NgMesh mesh;                               // current netgen mesh; the refinement may replace it
    NgParams params;                           // handed to every pass; the refinement changes maxh per group
    double maxh;                               // as given to genTetMesh
    bool identityMap;                          // both scales 1: positions are copied, never multiplied
    double forward[9];                         // meshing space -> model space
    double inverse[9];                         // model space -> meshing space
    double scale1, axis1[3], scale2, axis2[3]; // normalised axes, scales reset for zero axes

    int32_t numInputPoints;
    int32_t numInputTriangles;
    // Only while density regions exist: per input point model then meshing position (6
    // doubles); per input triangle its three point copies sorted by meshing position.
    double* pointCopies;
    const double** triangleCopies;

    TetMeshGen::Node* nodeHead; // main node list
    TetMeshGen::Node* nodeTail;
    int32_t numNodes;
    TetMeshGen::Tet* tetHead; // main tetrahedron list
    TetMeshGen::Tet* tetTail;
    int32_t numTets;

    TetMeshGen::Node** nodeTable; // netgen point number - 1 -> node
    int32_t nodeTableLength;
    TetMeshGen::Node** boundary; // 3 nodes per boundary triangle
    int32_t numBoundary;
    int32_t boundaryCapacity; // in triangles

    // Density refinement (only while regions exist).
    int32_t generation;           // node stamps; advanced before each use, fresh nodes carry 0
    int32_t groupCounter;         // tetrahedron group stamps; advanced per group
    TetMeshGen::Face* faceList;   // faces of removed tetrahedra awaiting their neighbour
    TetMeshGen::Tet* removedHead; // taken out of the main list, waiting for their group
    TetMeshGen::Tet* removedTail;
    TetMeshGen::Tet* groupHead; // the group being re-meshed
    TetMeshGen::Tet* groupTail;
    TetMeshGen::Tet* newTetHead; // tetrahedra of second passes
    TetMeshGen::Tet* newTetTail;
    TetMeshGen::SubcageFace* surfaceHead; // subcage faces on the input surface
    TetMeshGen::SubcageFace* surfaceTail;
    TetMeshGen::SubcageFace* interfaceHead; // subcage faces facing tetrahedra that stay
    TetMeshGen::SubcageFace* interfaceTail;
    TetMeshGen::Node* polygonVertices; // chained through vertexLink
    int32_t* triangleOrder;            // input triangles sorted by their copies' positions

    // Surface re-triangulation of the subcages.
    Csurftri* surftri;          // made on first use, destroyed with the run
    TetMeshGen::Edge* edgeHead; // edges of the group's surface faces
    TetMeshGen::Edge* edgeTail;
    TetMeshGen::EdgeRef* unsplitHead; // border edges the re-triangulation may divide
    TetMeshGen::EdgeRef* unsplitTail;
    TetMeshGen::SubcageFace* componentHead;
    TetMeshGen::SubcageFace* componentTail;
    TetMeshGen::Piece* pieces; // planar pieces of the current component, newest first
    int32_t passCounter;       // edge pass stamps
    int32_t idCounter;         // component and piece ids
    int32_t loopCounter;       // edge loop stamps
    // Polygon arrays handed to the re-triangulator; capacities (in entries) grow by 64 and are
    // kept for the run.
    double* polyVertices;
    int32_t numPolyVertices, polyVertexCapacity; // 3 doubles each
    int32_t* polyEdges;
    int32_t numPolyEdges, polyEdgeCapacity; // 2 vertex indices each
    int32_t* loopCounts;
    int32_t numPolygons, loopCountCapacity; // loop entries per polygon
    int32_t* loopEdges;
    int32_t numLoopEdges, loopEdgeCapacity; // polygon edge indices
    double* polyNormals;
    int32_t polyNormalCapacity; // 3 doubles per polygon
};

// Interval of the first pass's progress polls, 200 ms; tests shorten it to see the percentage
// climb without a run of many seconds. Set only while no run is in progress.
void setFirstPassPollIntervalMs(int32_t ms);
// Number of progress polls the first pass waits for before it starts, 0 (at once) by default;
// tests set it so that the polls and a cancel they see do not depend on how fast the machine
// meshes. Set only while no run is in progress.
void setFirstPassPollsBeforeStart(int32_t polls);

// Two points (x, y, z) in lexicographic order; sorting a triangle's corners by it makes the
// triangle's corner list the same however it was given.
inline bool lexLess(const double* a, const double* b) {
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// realloc of a run array to bytes; false after logging "ERROR: genTetMesh(): realloc(%p, %lu)
// failed" (the array stays as it was).
bool reallocLogged(TetMeshGen* gen, void** array, size_t bytes);
// Grows the node table to at least length entries and clears it.
bool resetNodeTable(TetMeshRun& run, int32_t length);

// Nodes of the polygon vertex list by their exact meshing-space position.
using NodesByPosition = std::map<std::array<double, 3>, TetMeshGen::Node*>;
NodesByPosition polygonVerticesByPosition(const TetMeshRun& run);
// The listed node exactly at q (*fresh false), or a new node at q with its model position,
// appended to the main node list (*fresh true); null when the node pool fails.
TetMeshGen::Node* nodeAt(TetMeshRun& run, const NodesByPosition& given, const double q[3], bool* fresh);

// Surface re-triangulation of one group's surface list at element size elementSize; 0 or -1.
int retriangulateSubcage(TetMeshRun& run, double elementSize);
// Frees what the re-triangulation keeps for the whole run (polygon arrays, re-triangulator).
void releaseSubcageState(TetMeshRun& run);

// Wall-clock split of the last density refinement: its whole time and the part spent in
// netgen's second passes (for the benchmark; the refinement's own work is the difference).
struct RefinementTiming {
    double totalSeconds;
    double netgenSeconds;
};
RefinementTiming lastRefinementTiming();

// Step 13 of a run: re-meshes the density regions finer. Called only when regions exist;
// returns 0 or -1 (message logged).
int refineDensityRegions(TetMeshRun& run);

} // namespace tetmesh
