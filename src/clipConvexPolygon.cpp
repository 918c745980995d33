#include "clipConvexPolygon.h"

namespace {

Vec3 crossing(const Vec3& prev, const Vec3& cur, double sp, double sc) {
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

} // namespace

int clipConvexPolygon(const Vec3* in, int count, Vec3* out, int capacity, const double normal[3], double offset,
                      double tolerance) {
    return clipSequence<true>(
        count, [in](int i) -> const Vec3& { return in[i]; }, [&](int i) { return clipDistance(normal, offset, in[i]); },
        out, capacity, tolerance);
}

int clipRotatedPolygon(const Vec3* in, const double* distance, int count, int start, Vec3* out, int capacity,
                       double tolerance) {
    auto at = [count, start](int i) { return start + i < count ? start + i : start + i - count; };
    auto vertex = [&](int i) -> const Vec3& { return in[at(i)]; };
    auto distanceAt = [&](int i) { return distance[at(i)]; };
    if (2 * count <= capacity) return clipSequence<false>(count, vertex, distanceAt, out, capacity, tolerance);
    return clipSequence<true>(count, vertex, distanceAt, out, capacity, tolerance);
}
