/*
 * Tests whether two convex point sets overlap by searching their differences a - b for the origin
 * (the GJK method). Each pass takes the difference point w furthest along d, stops if even that
 * falls short of the origin, and otherwise reduces the simplex s plus w to the part nearest the
 * origin and aims d from there towards it. Touching counts as overlap.
 */
#include "convexOverlap.h"

namespace {

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Seen from w the origin lies along -w, so true means that x does not point towards the origin.
bool meets(V3 x, V3 w) { return dot(x, w) >= 0.0; }
bool same(V3 a, V3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
V3 at(const double* p, int32_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// Touching bodies can make the case analysis drop and re-find the same points without end;
// a new support point already in the simplex stops that (chosen: answer 1, they touch), and
// this bound stops anything else rounding could keep going.
constexpr int kMaxPasses = 1000;

} // namespace

// Without b the four corners of tet form the second body; with b, tet is not read. Each region
// needs at least one point, since point 0 starts the search.
int gjkIntersect(TetMeshGen*, const TetMeshGen::ConvexDensityRegion* a, const TetMeshGen::ConvexDensityRegion* b,
                 const TetMeshGen::Tet* tet) {
    V3 tetCorners[4];
    if (!b)
        for (int c = 0; c < 4; ++c) tetCorners[c] = at(tet->corners[c]->modelPos, 0);
    const int32_t nb = b ? b->numPoints : 4;
    auto pointOfB = [&](int32_t i) { return b ? at(b->points, i) : tetCorners[i]; };

    V3 s[4];
    s[0] = at(a->points, 0) - pointOfB(0);
    int count = 1;
    V3 d = -s[0];

    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // A null direction means the origin lies on the current simplex.
        if (d.x == 0.0 && d.y == 0.0 && d.z == 0.0) return 1;
        double best = -1e300;
        V3 sa{};
        for (int32_t i = 0; i < a->numPoints; ++i) {
            const V3 p = at(a->points, i);
            const double v = dot(d, p);
            if (v > best) best = v, sa = p;
        }
        double least = 1e300;
        V3 sb{};
        for (int32_t i = 0; i < nb; ++i) {
            const V3 p = pointOfB(i);
            const double v = dot(d, p);
            if (v < least) least = v, sb = p;
        }
        // Example along x: a spans 0 to 1 and b 3 to 4, so d = 3, sa = 1, sb = 3, and 3 - 9 < 0
        // proves a gap.
        if (dot(d, sa) - dot(d, sb) < 0.0) return 0;
        const V3 w = sa - sb;
        // Exact comparison works because the same pair of input points gives the same difference
        // again.
        for (int i = 0; i < count; ++i)
            if (same(s[i], w)) return 1;
        s[count] = w;

        enum Outcome { kVertex, kSeg0W, kSegW1, kSeg2W, kFace12, kFace23, kFace31, kInside, kKeepTriangle };
        Outcome out;
        V3 e1 = s[0] - w, e2{}, e3{}, n12{}, n23{}, n31{};
        // count does not include w yet: 1 means a segment, 2 a triangle, 3 a tetrahedron.
        if (count == 1) {
            out = meets(e1, w) ? kVertex : kSeg0W;
        } else if (count == 2) {
            e2 = s[1] - w;
            n12 = cross(e1, e2);
            // In-plane normals of the edges e2 and e1, both pointing into the triangle.
            const V3 m2 = cross(e2, n12), m1 = cross(n12, e1);
            if (dot(m2, w) <= 0.0) {
                if (dot(m1, w) <= 0.0)
                    out = kKeepTriangle;
                else
                    out = meets(e1, w) ? kVertex : kSeg0W;
            } else {
                if (meets(e2, w))
                    out = meets(e1, w) ? kVertex : kSeg0W;
                else
                    out = kSegW1;
            }
        } else {
            e2 = s[1] - w;
            e3 = s[2] - w;
            n12 = cross(e1, e2);
            n23 = cross(e2, e3);
            n31 = cross(e3, e1);
            // Likewise inward edge normals, two per edge, one in each face that meets there.
            const V3 m1 = cross(n12, e1), m2 = cross(e2, n12), m3 = cross(e3, n23);
            const V3 r = cross(n23, e2), p = cross(n31, e3), u = cross(e1, n31);
            // Both factors are perpendicular to the same edge, so t, q and v run along e2, e3 and
            // e1.
            const V3 t = cross(m2, r), q = cross(m3, p), v = cross(u, m1);
            // Shared tails of the case analysis.
            auto fromT = [&] { return !meets(t, w) ? kSegW1 : meets(v, w) ? kVertex : kSeg0W; };
            auto face23or31 = [&] { return meets(n31, w) ? kInside : kFace31; };
            auto face12side = [&] { return meets(n12, w) ? (meets(n23, w) ? kInside : kFace23) : kFace12; };
            if (meets(m2, w)) {
                if (meets(m3, w)) {
                    if (meets(p, w))
                        out = !meets(q, w) ? kSeg2W : fromT();
                    else
                        out = meets(u, w) ? fromT() : face23or31();
                } else {
                    if (meets(r, w))
                        out = fromT();
                    else
                        out = meets(n23, w) ? face23or31() : kFace23;
                }
            } else {
                if (meets(u, w)) {
                    if (meets(m1, w))
                        out = !meets(v, w) ? kSeg0W : meets(q, w) ? kVertex : kSeg2W;
                    else
                        out = face12side();
                } else if (meets(p, w)) {
                    if (meets(m3, w))
                        out = meets(q, w) ? kVertex : kSeg2W;
                    else
                        out = face12side();
                } else {
                    out = meets(n31, w) ? face12side() : kFace31;
                }
            }
        }

        // w takes the slot of a dropped point so that a kept face retains its winding, which keeps
        // n12, n23 and n31 pointing outward in the next pass.
        switch (out) {
        case kVertex:
            s[0] = w;
            count = 1;
            d = -w;
            break;
        case kSeg0W:
            s[1] = w;
            count = 2;
            // Perpendicular to the edge, towards the origin: w = (1,1,0) and e1 = (-2,0,0) give
            // (0,-4,0).
            d = cross(cross(w, e1), e1);
            break;
        case kSegW1:
            s[0] = w;
            count = 2;
            d = cross(cross(w, e2), e2);
            break;
        case kSeg2W:
            s[0] = s[2];
            s[1] = w;
            count = 2;
            d = cross(cross(w, e3), e3);
            break;
        case kFace12:
            s[2] = w;
            count = 3;
            d = n12;
            break;
        case kFace23:
            s[0] = w;
            count = 3;
            d = n23;
            break;
        case kFace31:
            s[1] = w;
            count = 3;
            d = n31;
            break;
        case kInside:
            return 1;
        case kKeepTriangle:
            s[2] = w;
            count = 3;
            d = n12;
            // With the origin on the other side, swapping two corners reverses the winding so that
            // the normal matches d again.
            if (meets(n12, w)) {
                const V3 tmp = s[0];
                s[0] = s[1];
                s[1] = tmp;
                d = -n12;
            }
            break;
        }
    }
    // A search that runs out of passes is answered as an overlap.
    return 1;
}
