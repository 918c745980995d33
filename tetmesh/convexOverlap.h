// Convex overlap test of the density regions: do the convex hulls of two point sets meet?
//
// Gilbert-Johnson-Keerthi on the Minkowski difference A - B with an explicit case analysis of
// the simplex; exact double arithmetic, no tolerance, touching counts as meeting. Pure: reads
// its arguments only, allocates nothing; any thread may call it.
#pragma once

#include "TetMeshGen.h"

// 1 when the hull of a meets the hull of b, or, when b is null, the hull of tet's four corners
// (model-space positions); 0 when they are apart. gen is not read. a and b hold >= 1 point.
int gjkIntersect(TetMeshGen* gen, const TetMeshGen::ConvexDensityRegion* a, const TetMeshGen::ConvexDensityRegion* b,
                 const TetMeshGen::Tet* tet);
