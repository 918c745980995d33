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

// The step itself, shared by the functions above and the inline form below.
namespace clipDetail {

inline Vec3 crossing(const Vec3& prev, const Vec3& cur, double sp, double sc) {
    const double t = sp / (sp - sc);
    return Vec3(prev.x + (cur.x - prev.x) * t, prev.y + (cur.y - prev.y) * t, prev.z + (cur.z - prev.z) * t);
}

// The step over the polygon vertex(0) .. vertex(count - 1), with distance(i) the distance of
// vertex(i). `Checked` guards every write against `capacity`; a polygon of at most capacity / 2
// vertices cannot overflow (each edge writes at most its start and one crossing) and skips the
// guard.
template <bool Checked, class VertexAt, class DistanceAt>
int clipSequence(int count, const VertexAt& vertex, const DistanceAt& distance, Vec3* out, int capacity,
                 double tolerance) {
    if (count <= 0) return 0;
    int emitted = 0;
    auto emit = [&](const Vec3& p) {
        if (!Checked || emitted < capacity) out[emitted] = p;
        ++emitted;
    };
    const Vec3* prev = &vertex(count - 1);
    double sp = distance(count - 1);
    for (int i = 0; i < count; ++i) {
        const Vec3* cur = &vertex(i);
        const double sc = distance(i);
        if (sp >= -tolerance) {
            emit(*prev);
            if (sp > tolerance && sc < -tolerance) emit(crossing(*prev, *cur, sp, sc));
        } else if (sc > tolerance) {
            emit(crossing(*prev, *cur, sp, sc));
        }
        prev = cur;
        sp = sc;
    }
    if (Checked && emitted > capacity) return -1;
    return emitted < 3 ? 0 : emitted;
}

} // namespace clipDetail

// clipRotatedPolygon for a polygon of Count vertices, written out where it is called: a caller
// that cuts many triangles and quadrilaterals saves the call and the loop over an unknown count.
// Same output, to the last bit. `out` has room for at least 2 * Count vertices.
template <int Count>
int clipRotatedPolygonOf(const Vec3* in, const double* distance, int start, Vec3* out, double tolerance) {
    auto at = [start](int i) {
        if constexpr ((Count & (Count - 1)) == 0) return (start + i) & (Count - 1);
        return start + i < Count ? start + i : start + i - Count;
    };
    return clipDetail::clipSequence<false>(
        Count, [&](int i) -> const Vec3& { return in[at(i)]; }, [&](int i) { return distance[at(i)]; }, out, 2 * Count,
        tolerance);
}
