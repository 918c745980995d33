// One Sutherland-Hodgman step with a dead band, for the overlap finder (the contact measurement
// clips by the same rule, carrying its vertices' distances): keeps the part of a convex polygon
// where normal . p - offset >= -tolerance.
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

// The step itself.
namespace clipDetail {

inline Vec3 crossing(const Vec3& prev, const Vec3& cur, double sp, double sc) {
    const double t = sp / (sp - sc);
    return Vec3(prev.x + (cur.x - prev.x) * t, prev.y + (cur.y - prev.y) * t, prev.z + (cur.z - prev.z) * t);
}

// The step over the polygon vertex(0) .. vertex(count - 1), with distance(i) the distance of
// vertex(i). `Checked` guards every write against `capacity`; a polygon of at most capacity / 2
// vertices cannot overflow (each edge writes at most its start and one crossing) and may skip the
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
