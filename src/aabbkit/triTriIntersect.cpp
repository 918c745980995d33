/*
 * Decides whether two triangles meet by comparing the stretches they cover along the line where
 * their planes cross. triTriIntersect takes one pair through the plane side tests, which can end
 * it early, and hands the corner distances to intervalsOverlap. intervalsOverlapLanes does that
 * last stage for four pairs at once, from normals and distances its caller has already filled in.
 * The scalar and lane forms pick the same cases in the same order, so a change to one must be made
 * in the other to keep their answers alike.
 */
#include "triTriIntersect.h"

#include <cmath>
#include <utility>

namespace aabbkit {

namespace {

// out must not be a or b: out[0] is written before a[0] and b[0] are read.
inline void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The interval of one triangle on the line of the planes, kept as A + (B, C) / (X0, X1) so that
// no division is needed. False when all three distances are zero (coplanar).
bool interval(float p0, float p1, float p2, float d0, float d1, float d2, float& A, float& B, float& C, float& X0,
              float& X1) {
    // With p = (0, 4, 2) and d = (1, 1, -1), A = 2, B = 2, C = -2 and X0 = X1 = -2, so the ends
    // are 2 - 1 = 1 and 2 + 1 = 3, halfway along the two edges that cross the plane.
    if (d0 * d1 > 0.0f) { // vertex 2 alone on its side
        A = p2;
        B = (p0 - p2) * d2;
        C = (p1 - p2) * d2;
        X0 = d2 - d0;
        X1 = d2 - d1;
    } else if (d0 * d2 > 0.0f) { // vertex 1 alone
        A = p1;
        B = (p0 - p1) * d1;
        C = (p2 - p1) * d1;
        X0 = d1 - d0;
        X1 = d1 - d2;
    } else if (d1 * d2 > 0.0f || d0 != 0.0f) { // vertex 0 alone
        // Neither other distance shares d0's sign here, so X0 and X1 both take the sign of the
        // lone vertex's side; the callers rely on their product being positive.
        A = p0;
        B = (p1 - p0) * d0;
        C = (p2 - p0) * d0;
        X0 = d0 - d1;
        X1 = d0 - d2;
    } else if (d1 != 0.0f) {
        A = p1;
        B = (p0 - p1) * d1;
        C = (p2 - p1) * d1;
        X0 = d1 - d0;
        X1 = d1 - d2;
    } else if (d2 != 0.0f) {
        // Only vertex 2 is off the plane: X0 = X1 = d2, and the ends come out as p0 and p1, the
        // edge lying in the plane.
        A = p2;
        B = (p0 - p2) * d2;
        C = (p1 - p2) * d2;
        X0 = d2 - d0;
        X1 = d2 - d1;
    } else {
        return false;
    }
    return true;
}

// m ? a : b, lane by lane (bits, so NaN and signed zeros pass unchanged).
FloatLanes select(IntLanes m, FloatLanes a, FloatLanes b) {
    return reinterpret_cast<FloatLanes>((reinterpret_cast<IntLanes>(a) & m) | (reinterpret_cast<IntLanes>(b) & ~m));
}

// interval() lane by lane; valid: the lanes where it returns true.
struct IntervalLanes {
    FloatLanes a, b, c, x0, x1;
    IntLanes valid;
};

[[gnu::always_inline]] inline IntervalLanes intervalLanes(FloatLanes p0, FloatLanes p1, FloatLanes p2, FloatLanes d0,
                                                          FloatLanes d1, FloatLanes d2) {
    const FloatLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    // interval()'s tests in its order: the first that holds picks the vertex alone on its side.
    const IntLanes t1 = d0 * d1 > zero, t2 = d0 * d2 > zero, t3 = (d1 * d2 > zero) | (d0 != zero);
    const IntLanes t4 = d1 != zero, t5 = d2 != zero;
    // alone1 and alone2 never hold in the same lane. A lane with neither falls to vertex 0, which
    // also covers coplanar lanes; their values mean nothing and valid masks them out.
    const IntLanes alone2 = t1 | (~t2 & ~t3 & ~t4 & t5);
    const IntLanes alone1 = ~t1 & (t2 | (~t3 & t4));
    IntervalLanes r;
    r.a = select(alone2, p2, select(alone1, p1, p0));
    r.b = select(alone2, (p0 - p2) * d2, select(alone1, (p0 - p1) * d1, (p1 - p0) * d0));
    r.c = select(alone2, (p1 - p2) * d2, select(alone1, (p2 - p1) * d1, (p2 - p0) * d0));
    r.x0 = select(alone2, d2 - d0, select(alone1, d1 - d0, d0 - d1));
    r.x1 = select(alone2, d2 - d1, select(alone1, d1 - d2, d0 - d2));
    r.valid = t1 | t2 | t3 | t4 | t5;
    return r;
}

FloatLanes absLanes(FloatLanes x) {
    return reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(x) &
                                        IntLanes{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff});
}

} // namespace

unsigned intervalsOverlapLanes(const IntervalSideLanes& v, const IntervalSideLanes& u) {
    const FloatLanes* a = v.normal;
    const FloatLanes* b = u.normal;
    const FloatLanes dir[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const IntLanes axis1 = absLanes(dir[1]) > absLanes(dir[0]);
    // Compared with the larger of the first two, as the scalar code does, so axis2 overrides axis1
    // and a tie keeps the earlier axis.
    const IntLanes axis2 = absLanes(dir[2]) > select(axis1, absLanes(dir[1]), absLanes(dir[0]));
    auto projected = [&](const FloatLanes(&corner)[3]) {
        return select(axis2, corner[2], select(axis1, corner[1], corner[0]));
    };
    const IntervalLanes iv = intervalLanes(projected(v.corner[0]), projected(v.corner[1]), projected(v.corner[2]),
                                           v.distance[0], v.distance[1], v.distance[2]);
    const IntervalLanes iu = intervalLanes(projected(u.corner[0]), projected(u.corner[1]), projected(u.corner[2]),
                                           u.distance[0], u.distance[1], u.distance[2]);
    // The products are formed in the scalar version's order; regrouping them could round
    // differently and split the two on triangles that barely touch.
    const FloatLanes xx = iv.x0 * iv.x1, yy = iu.x0 * iu.x1, xxyy = xx * yy;
    FloatLanes t = iv.a * xxyy;
    const FloatLanes i10 = t + iv.b * iv.x1 * yy, i11 = t + iv.c * iv.x0 * yy;
    t = iu.a * xxyy;
    const FloatLanes i20 = t + iu.b * xx * iu.x1, i21 = t + iu.c * xx * iu.x0;
    const IntLanes swap1 = i10 > i11, swap2 = i20 > i21;
    const FloatLanes low1 = select(swap1, i11, i10), high1 = select(swap1, i10, i11);
    const FloatLanes low2 = select(swap2, i21, i20), high2 = select(swap2, i20, i21);
    return trueLanes(~((high1 < low2) | (high2 < low1)) & iv.valid & iu.valid);
}

bool intervalsOverlap(const float v0[3], const float v1[3], const float v2[3], const TrianglePlane& planeV,
                      const float dv[3], const float u0[3], const float u1[3], const float u2[3],
                      const TrianglePlane& planeU, const float du[3]) {
    // Project onto the axis of the largest component of the intersection line's direction.
    float dir[3];
    cross(planeV.normal, planeU.normal, dir);
    int axis = 0;
    float largest = std::fabs(dir[0]);
    if (std::fabs(dir[1]) > largest) {
        largest = std::fabs(dir[1]);
        axis = 1;
    }
    if (std::fabs(dir[2]) > largest) axis = 2;

    float a, b, c, x0, x1, d, e, f, y0, y1;
    if (!interval(v0[axis], v1[axis], v2[axis], dv[0], dv[1], dv[2], a, b, c, x0, x1)) return false;
    if (!interval(u0[axis], u1[axis], u2[axis], du[0], du[1], du[2], d, e, f, y0, y1)) return false;

    // Both intervals are scaled by xxyy instead of divided. It is a product of two positive
    // factors, so order is kept: a = 2, b = 2, c = -2, x0 = x1 = -2 with yy = 1 gives 4 and 12,
    // four times the interval 1 to 3.
    const float xx = x0 * x1, yy = y0 * y1, xxyy = xx * yy;
    float t = a * xxyy;
    float i1[2] = {t + b * x1 * yy, t + c * x0 * yy};
    t = d * xxyy;
    float i2[2] = {t + e * xx * y1, t + f * xx * y0};
    if (i1[0] > i1[1]) std::swap(i1[0], i1[1]);
    if (i2[0] > i2[1]) std::swap(i2[0], i2[1]);
    // Intervals that share just an end count as overlapping, and a NaN end, failing both
    // comparisons, does too.
    return !(i1[1] < i2[0] || i2[1] < i1[0]);
}

bool triTriIntersect(const float v0[3], const float v1[3], const float v2[3], const float u0[3], const float u1[3],
                     const float u2[3]) {
    TrianglePlane planeV, planeU;
    float du[3], dv[3];
    trianglePlane(v0, v1, v2, planeV);
    if (!sidesOfPlane(planeV, u0, u1, u2, du)) return false; // U on one side of V's plane
    trianglePlane(u0, u1, u2, planeU);
    // dv holds V's corners against U's plane and du the reverse; intervalsOverlap needs each
    // triangle paired with its own distances.
    if (!sidesOfPlane(planeU, v0, v1, v2, dv)) return false;
    return intervalsOverlap(v0, v1, v2, planeV, dv, u0, u1, u2, planeU, du);
}

} // namespace aabbkit
