// Single-precision triangle-triangle intersection test (Moller's interval test in its
// division-free form), used by the collision kit's query and by the self-collision pass.
//
// Ownership: pure functions. Threads: any.
// Signed distances to the other triangle's plane below 1e-6 in magnitude count as 0, so
// triangles that merely touch a plane are tested on the line of the planes; coplanar triangles
// count as not intersecting (contacts come from the volumes of the tetrahedra, not from faces
// lying in one plane). Intervals touching at one point intersect.
// The test is also offered in its steps, so that a query meeting one triangle many times works
// out its plane once: triTriIntersect(v, u) is exactly trianglePlane(v) -> sidesOfPlane(u) ->
// trianglePlane(u) -> sidesOfPlane(v) -> intervalsOverlap, each step computing what the whole
// test computes, in the same operations, so the steps give the same answer to the last bit.
// The steps also come in lanes of four floats (TriangleLanes, planeLanes, distanceLanes,
// oneSide), which the tree query uses: each lane is worked out in the scalar step's operations
// in its order, so it holds the scalar step's bits. PlaneBoxTest lets a tree query drop whole
// subtrees of triangles that the first steps would reject one by one.
#pragma once

#include <cmath>
#include <cstdint>

namespace aabbkit {

constexpr float kTriTriEpsilon = 1e-6f; // distances to a plane below it count as 0

// The unnormalised normal (a1 - a0) x (a2 - a0) and -normal . a0.
struct TrianglePlane {
    float normal[3];
    float offset;
};

inline void trianglePlane(const float a0[3], const float a1[3], const float a2[3], TrianglePlane& out) {
    const float e1[3] = {a1[0] - a0[0], a1[1] - a0[1], a1[2] - a0[2]};
    const float e2[3] = {a2[0] - a0[0], a2[1] - a0[1], a2[2] - a0[2]};
    out.normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
    out.normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
    out.normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
    out.offset = -(out.normal[0] * a0[0] + out.normal[1] * a0[1] + out.normal[2] * a0[2]);
}

// Signed distances of p0..p2 to the plane (those below 1e-6 in magnitude set to 0); false when
// all three lie strictly on one side, so that the triangles cannot intersect.
inline bool sidesOfPlane(const TrianglePlane& plane, const float p0[3], const float p1[3], const float p2[3],
                         float d[3]) {
    const float* n = plane.normal;
    d[0] = n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2] + plane.offset;
    d[1] = n[0] * p1[0] + n[1] * p1[1] + n[2] * p1[2] + plane.offset;
    d[2] = n[0] * p2[0] + n[1] * p2[1] + n[2] * p2[2] + plane.offset;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(d[i]) < kTriTriEpsilon) d[i] = 0.0f;
    return !(d[0] * d[1] > 0.0f && d[0] * d[2] > 0.0f);
}

// The rest of the test once neither triangle lies on one side of the other's plane: the
// intervals of both triangles on the line of the planes overlap. dv: distances of v to u's
// plane, du: of u to v's plane.
bool intervalsOverlap(const float v0[3], const float v1[3], const float v2[3], const TrianglePlane& planeV,
                      const float dv[3], const float u0[3], const float u1[3], const float u2[3],
                      const TrianglePlane& planeU, const float du[3]);

bool triTriIntersect(const float v0[3], const float v1[3], const float v2[3], const float u0[3], const float u1[3],
                     const float u2[3]);

// Four single-precision lanes (GCC vector extension), computed lane by lane: a lane gets the bits
// of the scalar expression it stands for, as the build never fuses a multiply and an add.
using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));

// Lanes whose comparison came out true: bit i for lane i.
inline unsigned trueLanes(IntLanes m) {
#ifdef __SSE__
    return unsigned(__builtin_ia32_movmskps(reinterpret_cast<FloatLanes>(m)));
#else
    return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
#endif
}

// A triangle's corners in lanes, both ways round: corner[i] holds x, y, z of corner i (0 in
// lane 3), and coordinate[k] holds coordinate k (x, y, z) of corners 0, 1, 2 (lane 3 repeats
// corner 2).
struct TriangleLanes {
    FloatLanes corner[3];
    FloatLanes coordinate[3];
};

// Corners given as x, y, z, 0.
inline TriangleLanes triangleLanes(FloatLanes c0, FloatLanes c1, FloatLanes c2) {
    TriangleLanes t;
    t.corner[0] = c0;
    t.corner[1] = c1;
    t.corner[2] = c2;
    const FloatLanes xy01 = __builtin_shuffle(t.corner[0], t.corner[1], IntLanes{0, 4, 1, 5});
    const FloatLanes z01 = __builtin_shuffle(t.corner[0], t.corner[1], IntLanes{2, 6, 2, 6});
    t.coordinate[0] = __builtin_shuffle(xy01, t.corner[2], IntLanes{0, 1, 4, 4});
    t.coordinate[1] = __builtin_shuffle(xy01, t.corner[2], IntLanes{2, 3, 5, 5});
    t.coordinate[2] = __builtin_shuffle(z01, t.corner[2], IntLanes{0, 1, 6, 6});
    return t;
}

// trianglePlane in lanes: the normal's components and the offset each in every lane.
struct PlaneLanes {
    FloatLanes nx, ny, nz, offset;

    TrianglePlane plane() const { return TrianglePlane{{nx[0], ny[0], nz[0]}, offset[0]}; }
};

inline PlaneLanes planeLanes(const TriangleLanes& t) {
    const FloatLanes e1 = t.corner[1] - t.corner[0], e2 = t.corner[2] - t.corner[0];
    const IntLanes yzx = {1, 2, 0, 3}, zxy = {2, 0, 1, 3};
    const FloatLanes n = __builtin_shuffle(e1, yzx) * __builtin_shuffle(e2, zxy) -
                         __builtin_shuffle(e1, zxy) * __builtin_shuffle(e2, yzx);
    PlaneLanes p;
    p.nx = __builtin_shuffle(n, IntLanes{0, 0, 0, 0});
    p.ny = __builtin_shuffle(n, IntLanes{1, 1, 1, 1});
    p.nz = __builtin_shuffle(n, IntLanes{2, 2, 2, 2});
    const FloatLanes dot =
        p.nx * t.coordinate[0] + p.ny * t.coordinate[1] + p.nz * t.coordinate[2]; // lane 0: normal . corner 0
    p.offset = -__builtin_shuffle(dot, IntLanes{0, 0, 0, 0});
    return p;
}

// A plane kept in one vector (normal x, y, z, offset), as a query keeps the planes of triangles
// it meets many times; unpacking gives back planeLanes' lanes bit for bit.
inline FloatLanes packedPlane(const PlaneLanes& p) { return FloatLanes{p.nx[0], p.ny[0], p.nz[0], p.offset[0]}; }
inline PlaneLanes unpackedPlane(FloatLanes packed) {
    PlaneLanes p;
    p.nx = __builtin_shuffle(packed, IntLanes{0, 0, 0, 0});
    p.ny = __builtin_shuffle(packed, IntLanes{1, 1, 1, 1});
    p.nz = __builtin_shuffle(packed, IntLanes{2, 2, 2, 2});
    p.offset = __builtin_shuffle(packed, IntLanes{3, 3, 3, 3});
    return p;
}

// Distances to a plane, lane by lane, with those below 1e-6 in magnitude set to 0.
inline FloatLanes snappedDistances(FloatLanes d) {
    const IntLanes magnitude = reinterpret_cast<IntLanes>(d) & 0x7fffffff;
    return reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(d) &
                                        ~(reinterpret_cast<FloatLanes>(magnitude) < kTriTriEpsilon));
}

// sidesOfPlane in lanes: the distances of t's corners in lanes 0 to 2 (those below 1e-6 in
// magnitude set to 0); oneSide tells whether they lie strictly on one side.
inline FloatLanes distanceLanes(const PlaneLanes& p, const TriangleLanes& t) {
    return snappedDistances(p.nx * t.coordinate[0] + p.ny * t.coordinate[1] + p.nz * t.coordinate[2] + p.offset);
}
inline bool oneSide(FloatLanes d) {
    const FloatLanes products = __builtin_shuffle(d, IntLanes{0, 0, 0, 0}) * __builtin_shuffle(d, IntLanes{1, 2, 1, 2});
    return (trueLanes(products > 0.0f) & 3u) == 3u;
}

// One side of intervalsOverlapLanes: a triangle in each lane, given by its corners
// (corner[c][k]: coordinate k of corner c), its plane's normal (normal[k]: component k) and its
// corners' distances to the other triangle's plane (distance[c], as sidesOfPlane gives them).
struct IntervalSideLanes {
    FloatLanes corner[3][3];
    FloatLanes normal[3];
    FloatLanes distance[3];
};

// intervalsOverlap for four pairs at once, lane i the pair of v's and u's triangles in lane i:
// the lanes whose pairs it reports as intersecting (bit i for lane i). Each lane is worked out
// in intervalsOverlap's operations, the choices it makes by branches taken by selects, so each
// lane gets its answer whatever the lane holds (NaN included).
unsigned intervalsOverlapLanes(const IntervalSideLanes& v, const IntervalSideLanes& u);

// Tests boxes against one triangle's plane: true when every point of a box lies at a distance of
// at least 1e-6 on one side of the plane as sidesOfPlane computes it, so that sidesOfPlane
// returns false for every triangle whose corners lie in the box. The bound is evaluated in the
// same operations at the box corner nearest to (or farthest along) the normal: per axis the
// smaller (larger) of the products with the box's two bounds, which is the product with the
// bound on that side of the normal, since products and sums round monotonically; for the same
// reason no corner of such a triangle can come out nearer. Only for boxes without NaN bounds
// (a box that passes a NaN corner over still has none); a NaN in the plane gives false.
class PlaneBoxTest {
public:
    explicit PlaneBoxTest(const TrianglePlane& plane)
        : normal_{plane.normal[0], plane.normal[1], plane.normal[2], 0.0f}, offset_(plane.offset) {}
    // box: min x, y, z, then max x, y, z.
    bool offPlane(const float box[6]) const {
        return offPlane(FloatLanes{box[0], box[1], box[2], box[2]}, FloatLanes{box[3], box[4], box[5], box[5]});
    }
    // The box's min and max x, y, z in lanes 0 to 2; lane 3 takes part in no result (a number
    // there keeps stray bytes, which may read as subnormals that slow the arithmetic, out of it).
    bool offPlane(FloatLanes min, FloatLanes max) const {
        const FloatLanes a = normal_ * min, b = normal_ * max;
        const FloatLanes low = b < a ? b : a, high = b > a ? b : a;
        // (low 0, high 0, low 1, high 1) + (low 2, high 2, ...): both sums in the scalar order.
        const FloatLanes pairs = __builtin_shuffle(low, high, IntLanes{0, 4, 1, 5});
        FloatLanes sums = pairs + __builtin_shuffle(pairs, IntLanes{2, 3, 2, 3});
        sums = sums + __builtin_shuffle(low, high, IntLanes{2, 6, 2, 6});
        sums = sums + offset_;
        // least >= epsilon, or -most >= epsilon (negation is exact).
        const FloatLanes signedSums = sums * FloatLanes{1.0f, -1.0f, 1.0f, -1.0f};
        return (trueLanes(signedSums >= kTriTriEpsilon) & 3u) != 0;
    }

    // offPlane for four boxes at once, given by axis: min[k] and max[k] hold their bounds on axis
    // k, lane i those of box i; the lanes of the boxes off the plane come out true. Each lane is
    // worked out in offPlane's operations in its order, so it gives offPlane's answer.
    IntLanes offPlane(const FloatLanes min[3], const FloatLanes max[3]) const {
        FloatLanes low[3], high[3];
        for (int k = 0; k < 3; ++k) {
            const FloatLanes n = FloatLanes{normal_[k], normal_[k], normal_[k], normal_[k]};
            const FloatLanes a = n * min[k], b = n * max[k];
            low[k] = b < a ? b : a;
            high[k] = b > a ? b : a;
        }
        const FloatLanes offset = {offset_, offset_, offset_, offset_};
        const FloatLanes least = low[0] + low[1] + low[2] + offset, most = high[0] + high[1] + high[2] + offset;
        return (least >= kTriTriEpsilon) | (-most >= kTriTriEpsilon);
    }

private:
    FloatLanes normal_; // the plane's normal, 0 in lane 3
    float offset_;
};

} // namespace aabbkit
