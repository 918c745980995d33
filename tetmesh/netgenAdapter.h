// The mesh generator's only door to netgen: mesh handles, points and triangles in, volume
// meshing with this system's settings, points, tetrahedra and surface triangles out, and
// netgen's process-wide switches (messages, terminate flag, debug stream).
//
// Ownership: a handle from ngNewMesh belongs to the caller until ngDeleteMesh. Point numbers
// are 1-based, as netgen counts them. Threads: netgen keeps process-wide state, so one meshing
// run at a time; ngSetTerminate may be called from another thread while a pass runs.
#pragma once

#include <cstdint>

namespace tetmesh {

using NgMesh = void*;

// The parameters this system hands to netgen's volume meshing; everything else keeps
// netgen's defaults.
struct NgParams {
    double maxh;         // global maximal element size, meshing space
    double fineness;     // 0 coarse .. 1 fine; clamped by ngGenerateVolumeMesh
    int32_t secondOrder; // copied into netgen's record, no further effect
};

// Warnings off, system errors on, progress dots off, and no message of netgen's own
// importance scale printed, so passes that run without silencing stay quiet.
void ngSetMessageSwitches();
// netgen ready; its debug stream goes to a stream that writes nowhere (no debug file).
void ngInit();
// Leaves netgen's debug stream on the discard stream: netgen code running later writes to it
// without checking, so it must never become null.
void ngExit();

NgMesh ngNewMesh();
void ngDeleteMesh(NgMesh mesh);
void ngAddPoint(NgMesh mesh, const double p[3]);
// One boundary triangle from three 1-based point numbers, vertex order kept.
void ngAddTriangle(NgMesh mesh, const int32_t points[3]);

// Clamps fineness into [0, 1], sets segments per edge and curvature safety to 0.3 + 5 f,
// then computes the local mesh size, meshes the volume, removes illegal elements and
// optimises. netgen reports no failure here: an unfillable surface gives few or no elements.
void ngGenerateVolumeMesh(NgMesh mesh, const NgParams& params);

int32_t ngNumPoints(NgMesh mesh);
int32_t ngNumTets(NgMesh mesh);
int32_t ngNumTriangles(NgMesh mesh);
void ngGetPoint(NgMesh mesh, int32_t number, double p[3]);
void ngGetTet(NgMesh mesh, int32_t number, int32_t points[4]);
void ngGetTriangle(NgMesh mesh, int32_t number, int32_t points[3]);

// netgen's global terminate flag, polled by its meshing loops; non-zero makes them give up.
void ngSetTerminate(int32_t value);
int32_t ngTerminate();

} // namespace tetmesh
