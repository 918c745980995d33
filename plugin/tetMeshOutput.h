// Output side shared by the nodes that emit a tetrahedral mesh in polygon form (four triangles a
// tetrahedron) with its tetrahedron count: making the mesh data, and the placeholder protocol
// that replaces a failed compute's output with one tetrahedron.
// Ownership: new mesh data belongs to the handle it is set on. Threads: evaluation thread only.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

// New mesh data of the points and triangleCount triangles (3 indices each) and the tetrahedron
// count set on the outputs, the plug marked clean. On failure shows the error "<prefix>mesh
// create failed: <status text>" and returns the failed status, outputs unchanged.
MStatus setTetOutputs(MDataBlock& block, const MPlug& plug, MDataHandle& meshOut, MDataHandle& countOut,
                      const MPointArray& points, int triangleCount, const int* triangles, int tetCount,
                      const char* prefix);

// End of a compute: a failed status is replaced by the one-tetrahedron placeholder on meshOut,
// a count of 1 and the plug marked clean, and becomes success; when the placeholder cannot be
// written the failed status stands. A success passes through.
MStatus finishTetOutput(MStatus status, MDataBlock& block, const MPlug& plug, MDataHandle& meshOut,
                        MDataHandle& countOut);

// A request for the count: computes the mesh first when it is out of date (that compute writes
// the count), then marks the count clean, so the count read is always that of the current mesh,
// also before anything pulled the mesh. A failed mesh compute is reported once, as the failed
// evaluation of the mesh; the count then keeps what the failure left.
MStatus computeTetCount(MDataBlock& block, const MPlug& countPlug, const MObject& tetMesh);

// The two outputs of such a node, "tetMesh" ("tet", mesh) and "numTets" ("nts", int, 0), neither
// storable nor writable. False after reporting the failed creation with its text.
bool createTetOutputAttributes(MObject* tetMesh, const char* meshFailureText, MObject* numTets,
                               const char* countFailureText);
