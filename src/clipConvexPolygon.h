// One Sutherland-Hodgman step with a dead band, shared by the overlap finder and the contact
// measurement: keeps the part of a convex polygon where normal . p - offset >= -tolerance.
//
// Ownership: writes only the caller's output buffer. Threads: any.
// Vertices inside the band [-tolerance, tolerance] stay as they are and never make crossing
// points; an edge gets a crossing point only when it runs from beyond +tolerance to beyond
// -tolerance or back. Fewer than 3 kept vertices give an empty result.
#pragma once

#include "zel.h"

// Returns the number of output vertices (0 when fewer than 3 were kept), or -1 when the result
// would not fit into `capacity` (only possible with non-finite input; the output is then empty).
int clipConvexPolygon(const Vec3* in, int count, Vec3* out, int capacity, const double normal[3], double offset,
                      double tolerance);
