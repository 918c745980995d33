// The placeholder output of a failed meshing node: one tetrahedron as four triangles, so that
// downstream nodes still receive a valid tetrahedral mesh. The placeholder carries a mark (int
// blind data "zelFailed" on its vertices) that travels with copies of the mesh, so the scene
// node can refuse to simulate it rather than take it for the object.
// Ownership: the new mesh data belongs to the handle once set. Threads: evaluation thread only.
#pragma once

#include <maya/MDataHandle.h>

// Points (0,0,0) (0,1,0) (1,0,0) (0,0,1); triangles (0,1,2) (0,2,3) (1,3,2) (0,3,1), each
// wound outward. True when the mesh was made and stored; on false the handle is unchanged.
// Shows nothing and cleans no plug.
bool setUnitTetOutput(MDataHandle& output);

// Blind data type of the placeholder's mark.
constexpr int kFailedMeshBlindDataId = 2004;

// The mesh is a placeholder of setUnitTetOutput, or a copy of one (the mark is set).
bool isFailedMeshPlaceholder(const MObject& mesh);
