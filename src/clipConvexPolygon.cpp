/*
 * Feeds the shared clipping step from two kinds of input: a plain vertex array whose distances are
 * computed as they are asked for, and a polygon read from a shifted start with distances supplied.
 */
#include "clipConvexPolygon.h"

int clipConvexPolygon(const Vec3* in, int count, Vec3* out, int capacity, const double normal[3], double offset,
                      double tolerance) {
    return clipDetail::clipSequence<true>(
        count, [in](int i) -> const Vec3& { return in[i]; }, [&](int i) { return clipDistance(normal, offset, in[i]); },
        out, capacity, tolerance);
}

int clipRotatedPolygon(const Vec3* in, const double* distance, int count, int start, Vec3* out, int capacity,
                       double tolerance) {
    // One subtraction wraps the index: count 5 and start 3 read 3, 4, 0, 1, 2.
    auto at = [count, start](int i) { return start + i < count ? start + i : start + i - count; };
    auto vertex = [&](int i) -> const Vec3& { return in[at(i)]; };
    auto distanceAt = [&](int i) { return distance[at(i)]; };
    if (2 * count <= capacity)
        return clipDetail::clipSequence<false>(count, vertex, distanceAt, out, capacity, tolerance);
    return clipDetail::clipSequence<true>(count, vertex, distanceAt, out, capacity, tolerance);
}
