// Triangulates one simple polygon outline with GLU's sweep tessellator, in O(n log n), for the
// clipper's polygons too large for its best-diagonal search (which is cubic per diagonal).
//
// Ownership: writes into the caller's triangle array; keeps nothing. Threads: any; each call
// makes and frees its own tessellator.
// Triangles use the outline's own corners only and keep its winding about the given normal.
// Corners at one position are merged by GLU (one of them stands for both); an outline that
// crosses itself, where GLU would need a new corner, is refused.
#pragma once

#include "clipRecords.h"

// pts: n corners in order (x, y, z read). normal: the outline's unit normal (the side it winds
// counter-clockwise about). tris: room for 3 * (n - 2) corner positions 0..n-1.
// Returns the triangle count, or -1 when the outline crosses itself or GLU failed.
int tessellateLoop(ntc::PolyPoint* const* pts, int n, const double normal[3], int* tris);
