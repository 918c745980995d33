/*
 * Intersection and distance tests for points, segments and triangles. trianglesWithin() tries
 * intersection first, then corners over faces, then edge pairs. trianglesIntersect() breaks down
 * into segment tests, which look for a plane crossing inside the triangle, or compare edges when
 * the segment lies in the plane. Inside tests use one plane per edge, at right angles to the
 * triangle and negative on its inner side. A null output pointer means the points are not wanted.
 */
#include "cagePredicates.h"

#include <cmath>

namespace autotet {

namespace {

void setPair(double* out, const double* a, const double* b) {
    if (!out) return;
    vecCopy(out, a);
    vecCopy(out + 3, b);
}

// Ignores the height of p: only the foot of its perpendicular must fall inside the triangle or on
// its border.
bool overTriangle(const double* p, const double* const* t) {
    return planeValue(triangleEdgePlane(t[0], t[1], t[2]), p) <= 0 &&
           planeValue(triangleEdgePlane(t[1], t[2], t[0]), p) <= 0 &&
           planeValue(triangleEdgePlane(t[2], t[0], t[1]), p) <= 0;
}

// Meant for x on the line through u and v. With u at 0 and v at 2, x = 1.5 gives squares 2.25 and
// 0.25 against 4 and passes; x = -0.5 gives 6.25 from v and fails.
bool inSpan(const double* x, const double* u, const double* v) {
    const double l = vecDistance2(u, v);
    return vecDistance2(x, u) <= l && vecDistance2(x, v) <= l;
}

// Where segment (p, q) meets the plane whose values at p and q are a and b; false when both
// ends lie strictly on one side.
bool planeCrossing(double* x, const double* p, const double* q, double a, double b) {
    if (isZero(a)) {
        vecCopy(x, p);
    } else if (isZero(b)) {
        vecCopy(x, q);
    } else {
        if ((a > 0) == (b > 0)) return false;
        // Both values are nonzero and of opposite sign here, so the divisor is positive; values 1
        // and -3 give t = 1/4.
        const double t = std::fabs(a) / (std::fabs(a) + std::fabs(b));
        for (int i = 0; i < 3; ++i) x[i] = p[i] + t * (q[i] - p[i]);
    }
    return true;
}

// Assumes p and q lie in the triangle's plane; a crossing with the edge plane is then on the
// edge's line, and inSpan() alone decides.
bool edgeTest(const double* p, const double* q, const double* a, const double* b, const CagePlane& edgePlane,
              double* point) {
    const double va = planeValue(edgePlane, p), vb = planeValue(edgePlane, q);
    const double* found = nullptr;
    double x[3];
    if (isZero(va) && isZero(vb)) {
        // Collinear with the edge: overlap when an end of one lies within the other.
        if (inSpan(p, a, b))
            found = p;
        else if (inSpan(q, a, b))
            found = q;
        else if (inSpan(a, p, q))
            found = a;
        else if (inSpan(b, p, q))
            found = b;
        if (!found) return false;
    } else {
        if (!planeCrossing(x, p, q, va, vb) || !inSpan(x, a, b)) return false;
        found = x;
    }
    if (point) vecCopy(point, found);
    return true;
}

bool coplanarEdgeTest(const double* p, const double* q, const double* const* t, double* point) {
    return edgeTest(p, q, t[0], t[1], triangleEdgePlane(t[0], t[1], t[2]), point) ||
           edgeTest(p, q, t[1], t[2], triangleEdgePlane(t[1], t[2], t[0]), point) ||
           edgeTest(p, q, t[2], t[0], triangleEdgePlane(t[2], t[0], t[1]), point);
}

// A corner of `from` lying over `onto` closer than g to its plane: pair = (foot, corner), or
// (corner, foot) when `fromIsFirst`.
bool cornerOver(const double* const* from, const double* const* onto, double g, bool fromIsFirst, double* pair) {
    const CagePlane plane = planeThrough(onto[0], onto[1], onto[2]);
    for (int c = 0; c < 3; ++c) {
        const double* v = from[c];
        if (!overTriangle(v, onto)) continue;
        const double s = planeValue(plane, v);
        if (!(std::fabs(s) < g)) continue;
        double foot[3];
        for (int i = 0; i < 3; ++i) foot[i] = v[i] - s * plane.n[i];
        if (fromIsFirst)
            setPair(pair, v, foot);
        else
            setPair(pair, foot, v);
        return true;
    }
    return false;
}

} // namespace

double segmentDistance(const double* p0, const double* p1, const double* q0, const double* q1, double* closest) {
    double u[3], v[3], w[3];
    vecSub(u, p1, p0);
    vecSub(v, q1, q0);
    vecSub(w, p0, q0);
    const double a = vecDot(u, u), b = vecDot(u, v), c = vecDot(v, v), d = vecDot(u, w), e = vecDot(v, w);
    // D is zero for parallel segments and when either has no length, as when
    // pointTriangleDistance() passes p twice.
    const double D = a * c - b * b;
    double sN, sD = D, tN, tD = D;

    if (D < kCageTolerance) { // parallel or degenerate
        sN = 0, sD = 1, tN = e, tD = c;
    } else {
        // s and t are kept as fractions sN/sD and tN/tD. When s leaves 0..1 it is fixed at that
        // end and t is recomputed for it.
        sN = b * e - c * d;
        tN = a * e - b * d;
        if (sN < 0) {
            sN = 0, tN = e, tD = c;
        } else if (sN > sD) {
            sN = sD, tN = e + b, tD = c;
        }
    }
    // The same for t, which then corrects s. For (0,0,0)-(1,0,0) and (2,1,0)-(2,3,0), s = 8/4 is
    // cut to 1, then t = -2/4 is cut to 0 and s stays 1: the points are (1,0,0) and (2,1,0).
    if (tN < 0) {
        tN = 0;
        if (-d < 0)
            sN = 0;
        else if (-d > a)
            sN = sD;
        else
            sN = -d, sD = a;
    } else if (tN > tD) {
        tN = tD;
        if (b - d < 0)
            sN = 0;
        else if (b - d > a)
            sN = sD;
        else
            sN = b - d, sD = a;
    }
    // A zero-length segment can leave 0/0 here; the zero test avoids that division.
    const double s = isZero(sN) ? 0 : sN / sD;
    const double t = isZero(tN) ? 0 : tN / tD;

    double c1[3], c2[3];
    for (int i = 0; i < 3; ++i) {
        c1[i] = p0[i] + s * u[i];
        c2[i] = q0[i] + t * v[i];
    }
    setPair(closest, c1, c2);
    return vecDistance(c1, c2);
}

// The normal s x (s x t) lies in the triangle's plane and points away from r. For (0,0,0),
// (1,0,0), (0,1,0) it is (0,-1,0), and r has the value -1.
CagePlane triangleEdgePlane(const double* p, const double* q, const double* r) {
    double s[3], t[3], n[3];
    vecSub(s, q, p);
    vecSub(t, r, p);
    vecCross(n, s, vecCross(n, s, t));
    CagePlane plane;
    vecNormalise(plane.n, n);
    plane.d = -vecDot(plane.n, p);
    return plane;
}

CagePlane trianglePlane(const double* const* tri) {
    CagePlane plane;
    polygonNormal(plane.n, tri, 3);
    plane.d = -vecDot(plane.n, tri[1]);
    return plane;
}

// The triangle's nearest point is in closest + 3 on both paths; the first three doubles repeat it
// when p is over the face and hold p itself otherwise.
double pointTriangleDistance(const double* const* tri, const double* p, double* closest) {
    if (overTriangle(p, tri)) {
        const CagePlane plane = planeThrough(tri[0], tri[1], tri[2]);
        const double s = planeValue(plane, p);
        double foot[3];
        for (int i = 0; i < 3; ++i) foot[i] = p[i] - s * plane.n[i];
        setPair(closest, foot, foot);
        return std::fabs(s);
    }
    double best = 0, pair[6], bestPair[6];
    for (int e = 0; e < 3; ++e) {
        const double dist = segmentDistance(p, p, tri[e], tri[(e + 1) % 3], pair);
        if (e == 0 || dist < best) {
            best = dist;
            vecCopy(bestPair, p);
            vecCopy(bestPair + 3, pair + 3);
        }
    }
    setPair(closest, bestPair, bestPair + 3);
    return best;
}

// Checks the edge planes only, so x must already be in the triangle's plane. Unlike overTriangle()
// it accepts x up to kCageTolerance outside an edge.
bool pointInTriangle(const double* x, const double* const* tri) {
    return planeValue(triangleEdgePlane(tri[0], tri[1], tri[2]), x) <= kCageTolerance &&
           planeValue(triangleEdgePlane(tri[1], tri[2], tri[0]), x) <= kCageTolerance &&
           planeValue(triangleEdgePlane(tri[2], tri[0], tri[1]), x) <= kCageTolerance;
}

bool segmentTriangleIntersection(const double* p, const double* q, const double* const* tri, double* point) {
    const CagePlane plane = trianglePlane(tri);
    const double a = planeValue(plane, p), b = planeValue(plane, q);
    if (isZero(a) && isZero(b)) return coplanarEdgeTest(p, q, tri, point);
    double x[3];
    if (!planeCrossing(x, p, q, a, b) || !pointInTriangle(x, tri)) return false;
    if (point) vecCopy(point, x);
    return true;
}

bool trianglesIntersect(const double* const* t1, const double* const* t2, double* point) {
    for (int e = 0; e < 3; ++e)
        if (segmentTriangleIntersection(t1[e], t1[(e + 1) % 3], t2, point)) return true;
    // Two edges suffice: if no edge of t1 meets t2, the segment shared by two crossing triangles
    // ends on two different edges of t2, and at most one of them is left out here.
    for (int e = 0; e < 2; ++e)
        if (segmentTriangleIntersection(t2[e], t2[e + 1], t1, point)) return true;
    return false;
}

// pair holds a point of t1, then one of t2, from the first test that succeeds, so it need not be
// the closest pair. Separate triangles exactly g apart do not count.
bool trianglesWithin(const double* const* t1, const double* const* t2, double g, double* pair) {
    double meeting[3];
    if (trianglesIntersect(t1, t2, meeting)) {
        setPair(pair, meeting, meeting);
        return true;
    }
    // For a positive g this also catches coplanar triangles with one inside the other, whose edges
    // never cross: the corner's height is 0.
    if (cornerOver(t2, t1, g, false, pair)) return true;
    if (cornerOver(t1, t2, g, true, pair)) return true;
    double closest[6];
    for (int e = 0; e < 3; ++e) {
        for (int f = 0; f < 3; ++f) {
            if (segmentDistance(t1[e], t1[(e + 1) % 3], t2[f], t2[(f + 1) % 3], closest) < g) {
                setPair(pair, closest, closest + 3);
                return true;
            }
        }
    }
    return false;
}

} // namespace autotet
