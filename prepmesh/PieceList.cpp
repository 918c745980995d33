/*
 * Cuts triangles into pieces by planes and measures the area left once the parts under other
 * triangles are gone. The coverage test hands the surviving pieces of one triangle from each
 * opposite triangle to the next. Each such step turns the opposite triangle's edges into three
 * planes, splits the pieces by all three and keeps those whose centroid is on the positive side of
 * at least one. No state outlives a call: pieces travel in lists by value.
 */
#include "PieceList.h"

#include <cmath>
#include <cstdio>

namespace {

struct V3 {
    double x, y, z;
};
V3 load(const double* p) { return {p[0], p[1], p[2]}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Exact comparison is enough to join edges: a corner shared by two edges is a copy of the same
// P[i].
bool same(V3 a, V3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct PiecePlane {
    V3 n;
    double d;
    double value(V3 p) const { return dot(n, p) + d; }
};

CoverTriangle makeTriangle(V3 a, V3 b, V3 c) { return {{{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}}}; }

// Plane through edge q0-q1, perpendicular to the triangle, the third corner on its negative
// side. False when the normal has no length (a triangle of zero area has no sides to be under).
bool edgePlane(V3 q0, V3 q1, V3 q2, PiecePlane& plane) {
    const V3 e = q1 - q0, f = q2 - q0;
    // Points away from q2: with e = (1,0,0) and f = (0,1,0) the inner product is (0,0,1) and n is
    // (0,-1,0).
    const V3 n = cross(e, cross(e, f));
    const double length = std::sqrt(dot(n, n));
    // Written as !(length > 0.0) so that a NaN length is refused too.
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    plane.n = n * (1.0 / length);
    plane.d = -dot(plane.n, q0);
    return true;
}

struct Edge {
    V3 a, b;
};

// An edge list as a polygon: every start point, and the end point too when the next edge does
// not start there. Polygons of 3 or 4 points become 1 or 2 triangles.
void emitPolygon(const std::vector<Edge>& edges, PieceList& out) {
    std::vector<V3> points;
    for (size_t i = 0; i < edges.size(); ++i) {
        points.push_back(edges[i].a);
        if (!same(edges[i].b, edges[(i + 1) % edges.size()].a)) points.push_back(edges[i].b);
    }
    // A side that got no edges ends here, as the negative one does for distances 0, 1, 1.
    if (points.size() < 3) return;
    out.add(makeTriangle(points[0], points[1], points[2]));
    if (points.size() >= 4) out.add(makeTriangle(points[0], points[2], points[3]));
}

PieceList split(const CoverTriangle& t, const PiecePlane& plane) {
    const V3 P[3] = {load(t.p[0]), load(t.p[1]), load(t.p[2])};
    const double d[3] = {plane.value(P[0]), plane.value(P[1]), plane.value(P[2])};
    PieceList out;
    // Counts strictly positive corners, so a triangle that only touches the plane from below stays
    // whole.
    const int positive = (d[0] > 0) + (d[1] > 0) + (d[2] > 0);
    if (positive == 0 || positive == 3) {
        out.add(t);
        return out;
    }
    std::vector<Edge> negative, nonNegative;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const auto cut = [&]() {
            // One distance is negative and the other is not, so the divisor is never 0. Distances
            // 1 and -3 give s = 0.25, a quarter of the way from P[i] to P[j].
            const double s = d[i] / (d[i] - d[j]);
            return P[i] * (1.0 - s) + P[j] * s;
        };
        if (d[i] >= 0 && d[j] < 0) {
            const V3 X = cut();
            nonNegative.push_back({P[i], X});
            negative.push_back({X, P[j]});
        } else if (d[i] >= 0 && d[j] >= 0) {
            nonNegative.push_back({P[i], P[j]});
        } else if (d[i] < 0 && d[j] >= 0) {
            const V3 X = cut();
            negative.push_back({P[i], X});
            nonNegative.push_back({X, P[j]});
        } else {
            negative.push_back({P[i], P[j]});
        }
    }
    emitPolygon(negative, out);
    emitPolygon(nonNegative, out);
    return out;
}

} // namespace

double triangleArea(const CoverTriangle& t) {
    const V3 c = cross(load(t.p[1]) - load(t.p[0]), load(t.p[2]) - load(t.p[0]));
    return std::sqrt(dot(c, c)) / 2.0;
}

void facePlane(const CoverTriangle& t, double n[3], double& d) {
    const V3 p0 = load(t.p[0]);
    V3 c = cross(load(t.p[1]) - p0, load(t.p[2]) - p0);
    // The triangle must have area: a zero c makes the scale infinite and the results NaN.
    c = c * (1.0 / std::sqrt(dot(c, c)));
    n[0] = c.x;
    n[1] = c.y;
    n[2] = c.z;
    d = -dot(c, p0);
}

// n need not have unit length, since split uses only the signs and ratios of the distances, and a
// positive scale cancels in both.
PieceList splitByPlane(const CoverTriangle& t, const double n[3], double d) { return split(t, {load(n), d}); }

PieceList partOutside(const CoverTriangle& t, const CoverTriangle& q) {
    const V3 Q[3] = {load(q.p[0]), load(q.p[1]), load(q.p[2])};
    PiecePlane planes[3];
    PieceList out;
    for (int k = 0; k < 3; ++k) {
        if (!edgePlane(Q[k], Q[(k + 1) % 3], Q[(k + 2) % 3], planes[k])) {
            out.add(t);
            return out;
        }
    }
    // Every plane cuts all pieces so far, so afterwards each piece lies on one side of each plane,
    // up to rounding.
    std::vector<CoverTriangle> pieces = {t};
    for (const PiecePlane& plane : planes) {
        std::vector<CoverTriangle> next;
        for (const CoverTriangle& piece : pieces) {
            const PieceList parts = split(piece, plane);
            for (int i = 0; i < parts.count(); ++i) next.push_back(parts[i]);
        }
        pieces.swap(next);
    }
    for (const CoverTriangle& piece : pieces) {
        const V3 sum = load(piece.p[0]) + load(piece.p[1]) + load(piece.p[2]);
        // The corners of a cut piece may sit on a plane, where rounding decides their sign; the
        // centroid lies clear of it unless the piece is a sliver.
        const V3 centroid = {sum.x / 3.0, sum.y / 3.0, sum.z / 3.0};
        if (planes[0].value(centroid) > 0 || planes[1].value(centroid) > 0 || planes[2].value(centroid) > 0)
            out.add(piece);
    }
    return out;
}

bool isFaceCovered(const CoverTriangle& t, const PieceList& opposite) {
    const double area = triangleArea(t);
    std::vector<CoverTriangle> pieces = {t};
    // Each opposite triangle sees only what the earlier ones left, so overlapping or duplicate
    // ones are not subtracted twice. An empty list leaves t whole, a ratio of 1.
    for (int k = 0; k < opposite.count(); ++k) {
        std::vector<CoverTriangle> next;
        for (const CoverTriangle& piece : pieces) {
            const PieceList parts = partOutside(piece, opposite[k]);
            for (int i = 0; i < parts.count(); ++i) next.push_back(parts[i]);
        }
        pieces.swap(next);
    }
    double remaining = 0.0;
    for (const CoverTriangle& piece : pieces) remaining += triangleArea(piece);
    // Cutting should never add area; the 10 % allows for rounding. The message does not change the
    // result.
    if (remaining > 1.1 * area) std::printf("bad total area %g input area %g\n", remaining, area);
    // For zero area this is 0 / 0, a NaN, which compares false.
    return remaining / area < 0.01;
}
