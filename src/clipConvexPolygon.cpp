#include "clipConvexPolygon.h"

namespace {

double distance(const double n[3], double offset, const Vec3& p) {
    return n[0] * p.x + n[1] * p.y + n[2] * p.z - offset;
}

Vec3 crossing(const Vec3& prev, const Vec3& cur, double sp, double sc) {
    const double t = sp / (sp - sc);
    return Vec3(prev.x + (cur.x - prev.x) * t, prev.y + (cur.y - prev.y) * t, prev.z + (cur.z - prev.z) * t);
}

} // namespace

int clipConvexPolygon(const Vec3* in, int count, Vec3* out, int capacity, const double normal[3], double offset,
                      double tolerance) {
    if (count <= 0) return 0;
    int emitted = 0;
    auto emit = [&](const Vec3& p) {
        if (emitted < capacity) out[emitted] = p;
        ++emitted;
    };
    Vec3 prev = in[count - 1];
    double sp = distance(normal, offset, prev);
    for (int i = 0; i < count; ++i) {
        const Vec3 cur = in[i];
        const double sc = distance(normal, offset, cur);
        if (sp >= -tolerance) {
            emit(prev);
            if (sp > tolerance && sc < -tolerance) emit(crossing(prev, cur, sp, sc));
        } else if (sc > tolerance) {
            emit(crossing(prev, cur, sp, sc));
        }
        prev = cur;
        sp = sc;
    }
    if (emitted > capacity) return -1;
    return emitted < 3 ? 0 : emitted;
}
