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
// boxOffPlane lets a tree query drop whole subtrees of triangles that the first steps would
// reject one by one.
#pragma once

#include <cmath>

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
    explicit PlaneBoxTest(const TrianglePlane& plane) : plane_(plane) {}
    // box: min x, y, z, then max x, y, z.
    bool offPlane(const float box[6]) const {
        const float* n = plane_.normal;
        float low[3], high[3];
        for (int k = 0; k < 3; ++k) {
            const float a = n[k] * box[k], b = n[k] * box[k + 3];
            low[k] = b < a ? b : a;
            high[k] = b > a ? b : a;
        }
        const float least = low[0] + low[1] + low[2] + plane_.offset;
        const float most = high[0] + high[1] + high[2] + plane_.offset;
        return (least >= kTriTriEpsilon) | (most <= -kTriTriEpsilon);
    }

private:
    TrianglePlane plane_;
};

} // namespace aabbkit
