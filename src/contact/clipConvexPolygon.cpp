/*
 * Runs clipSequence over a point array, computing vertex distances on demand and checking each
 * output write against capacity.
 */
#include "contact/clipConvexPolygon.h"

int clipConvexPolygon(const Vec3* in, int count, Vec3* out, int capacity, const double normal[3], double offset,
                      double tolerance) {
    return clipDetail::clipSequence<true>(
        count, [in](int i) -> const Vec3& { return in[i]; }, [&](int i) { return clipDistance(normal, offset, in[i]); },
        out, capacity, tolerance);
}
