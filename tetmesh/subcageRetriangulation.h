// Helpers of the subcage surface re-triangulation, internal to the tetmesh library (exposed
// here for its tests). Meshing-space geometry; pure except splitTetsAtEdge, which takes
// records from the context's pools. Threads: the genTetMesh caller's thread.
#pragma once

#include "TetMeshGen.h"

namespace tetmesh {

// Divides (x, y, z) by its length. A vector whose squared length underflows to 0 is scaled by
// 2^86 first; a vector still null becomes (0, 0, 1).
void normalizeVector(double v[3]);

// True when v lies strictly inside the segment a-b, off its line by an angle whose tangent is
// below 2^-32 seen from either end.
bool isBetween(const double v[3], const double a[3], const double b[3]);

// Splits every tetrahedron of the list (head, tail) having both e0 and e1 as corners at node:
// a copy with node in place of e0 is appended to the list, the original gets node in place of
// e1, and both boxes are recomputed. Returns the number of tetrahedra split, -1 when a record
// cannot be had (the allocator has logged).
int32_t splitTetsAtEdge(TetMeshGen* gen, TetMeshGen::Tet*& head, TetMeshGen::Tet*& tail, TetMeshGen::Node* node,
                        const TetMeshGen::Node* e0, const TetMeshGen::Node* e1);

} // namespace tetmesh
