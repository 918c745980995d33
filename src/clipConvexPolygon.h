// One Sutherland-Hodgman step with a dead band, shared by the overlap finder and the contact
// measurement: keeps the part of a convex polygon where normal . p - offset >= -tolerance.
//
// Ownership: writes only the caller's output buffer. Threads: any.
// Vertices inside the band [-tolerance, tolerance] stay as they are and never make crossing
// points; an edge gets a crossing point only when it runs from beyond +tolerance to beyond
// -tolerance or back. Fewer than 3 kept vertices give an empty result.
// The step starts its output at the input's last vertex: a polygon kept whole comes out turned
// by one place (in[count - 1], in[0], ..., in[count - 2]).
#pragma once

#include "zel.h"

// The signed distance the step compares with the band.
inline double clipDistance(const double normal[3], double offset, const Vec3& p) {
    return normal[0] * p.x + normal[1] * p.y + normal[2] * p.z - offset;
}

// Returns the number of output vertices (0 when fewer than 3 were kept), or -1 when the result
// would not fit into `capacity` (only possible with non-finite input; the output is then empty).
int clipConvexPolygon(const Vec3* in, int count, Vec3* out, int capacity, const double normal[3], double offset,
                      double tolerance);

// The same step for the polygon in[(start + i) % count], i = 0 .. count - 1, whose vertices'
// distances are already known (distance[j] = clipDistance(normal, offset, in[j])): for callers
// that look at the distances first, and keep a polygon that the plane leaves whole in place with
// only its start moved, instead of copying it. 0 <= start < count.
int clipRotatedPolygon(const Vec3* in, const double* distance, int count, int start, Vec3* out, int capacity,
                       double tolerance);
