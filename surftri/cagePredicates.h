// Distance and intersection tests of the cage mesher: closest points of segments, point to
// triangle distance, segment against triangle, triangle against triangle, and "closer than g".
//
// Ownership: pure functions; optional output arrays belong to the caller and may be null.
// Threads: any thread.
// Every test uses the absolute tolerance 1e-12: the mesher works in a normalised space of about
// [-1, 1]^3, so the tolerance is not scaled by the model's size. Distance tests are strict
// (closer than g); edge-plane tests accept their boundary (value <= 0).
// A triangle is its three corner pointers; a triangle record's first field is exactly that.
#pragma once

#include "cageVector.h"

namespace autotet {

constexpr double kCageTolerance = 1e-12;

inline bool isZero(double x) { return x < kCageTolerance && x > -kCageTolerance; }

// Distance between segments (p0, p1) and (q0, q1); `closest` receives 6 doubles: the closest
// point on the first segment, then on the second. Degenerate segments act as points.
double segmentDistance(const double* p0, const double* p1, const double* q0, const double* q1,
                       double* closest = nullptr);

// Distance from p to the triangle; `closest` receives p's pair: 6 doubles (p or the foot,
// then the nearest point of the triangle).
double pointTriangleDistance(const double* const* tri, const double* p, double* closest = nullptr);

bool segmentTriangleIntersection(const double* p, const double* q, const double* const* tri, double* point = nullptr);

// Five segment tests: t1's three edges against t2, then t2's first two against t1 (any meeting
// of two triangles also meets one of these five edges).
bool trianglesIntersect(const double* const* t1, const double* const* t2, double* point = nullptr);

// True when the triangles meet or come closer than g; `pair` receives a point on t1, then t2.
bool trianglesWithin(const double* const* t1, const double* const* t2, double g, double* pair = nullptr);

// The plane through p and q perpendicular to triangle (p, q, r), with r on its negative side.
CagePlane triangleEdgePlane(const double* p, const double* q, const double* r);
CagePlane trianglePlane(const double* const* tri);

// For x in the triangle's plane: inside unless more than 1e-12 beyond one of the edge planes.
bool pointInTriangle(const double* x, const double* const* tri);

} // namespace autotet
