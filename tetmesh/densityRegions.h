// Density regions of the mesh generator: convex point sets with an element-size scale,
// registered in a TetMeshGen before genTetMesh runs; overlapping sets merge into one region,
// whose tetrahedra a run re-meshes at maxh / cubeRoot(scale).
//
// Ownership: the context owns every region and part (freed by releaseDensityRegions or its
// destruction); registration copies the caller's points. Threads: the context's caller thread.
#pragma once

#include <cstdint>

#include "TetMeshGen.h"

// 0 on success; -1 with a logged message for 3 or fewer points, a scale that is not positive
// and finite, or an allocation failure, nothing registered then.
int registerConvexDensityRegion(TetMeshGen* gen, double scale, int32_t numPoints, const double* points);

// A zero-filled region at the head of the context's list (from the free list when possible),
// or null after logging "ERROR: getDensityRegion(): malloc(%lu) failed".
TetMeshGen::DensityRegion* getDensityRegion(TetMeshGen* gen);

// The tetrahedron's model-space box from its four corners.
void computeTetBox(TetMeshGen::Tet* tet);

namespace tetmesh {
// Cube root to within a few ulps; zero, infinities and NaN come back unchanged. (The engine has
// a cubeRoot of its own with other rounding.)
double cubeRoot(double x);
} // namespace tetmesh
