// Small geometric helpers shared by the surface clipper's units: vector arithmetic, the 2^86
// rescue of vectors whose squared length underflows, plane bases, turning angles, the 2-D
// segment contact test and point coincidence.
//
// Pure functions on doubles; any thread. Coincidence and on-plane tests treat an exact match as
// a match even where the tolerance is 0 (a point at the origin has tolerance 0).
#pragma once

#include <cmath>

namespace ntc {

constexpr double kRescue = 0x1p86; // multiplier of the null-vector rescue
constexpr double kTwoPi = 6.283185307179586;

inline double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void sub3(double out[3], const double a[3], const double b[3]) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

inline void cross3(double out[3], const double a[3], const double b[3]) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

inline double dist2(const double a[3], const double b[3]) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Squared-distance tolerance of a point: 2^-96 × |p|².
inline double pointTolerance(const double p[3]) { return 0x1p-96 * dot3(p, p); }

// Squared length of v; when it is exactly 0 the components are scaled by 2^86 and it is
// computed again. Returns 0 only for a null vector.
inline double rescuedLength2(double v[3]) {
    double l2 = dot3(v, v);
    if (l2 == 0.0) {
        v[0] *= kRescue;
        v[1] *= kRescue;
        v[2] *= kRescue;
        l2 = dot3(v, v);
    }
    return l2;
}

// Normalises v in place with the rescue; false for a null vector (left as it is).
inline bool normalise3(double v[3]) {
    const double l2 = rescuedLength2(v);
    if (l2 == 0.0) return false;
    const double len = std::sqrt(l2);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
    return true;
}

// In-plane axes U, V of a unit normal n; U, V, n are orthonormal and right-handed.
inline void planeBasis(const double n[3], double U[3], double V[3]) {
    const double s = n[2] < 0.0 ? -1.0 : 1.0;
    const double k = 1.0 + s * n[2];
    U[0] = s * (1.0 - n[0] * n[0] / k);
    U[1] = -s * n[0] * n[1] / k;
    U[2] = -n[0];
    V[0] = -n[0] * n[1] / k;
    V[1] = 1.0 - n[1] * n[1] / k;
    V[2] = -s * n[1];
}

// Counter-clockwise angle from 2-D vector (a, b) to (c, d), in [0, 2π).
inline double turnAngle(double a, double b, double c, double d) {
    double r = std::atan2(a * d - b * c, a * c + b * d);
    if (r < 0.0) r += kTwoPi;
    return r;
}

// Contact of the 2-D probe P2-P3 with the edge P4-H: 0 none, 1 one touch, 2 two or more touches
// or a proper crossing.
inline int segmentContact(const double P2[2], const double P3[2], const double P4[2], const double H[2]) {
    const double dx = P3[0] - P2[0], dy = P3[1] - P2[1];
    const double dd = dx * dx + dy * dy;
    const double ex = H[0] - P4[0], ey = H[1] - P4[1];
    const double ee = ex * ex + ey * ey;
    auto crossD = [&](const double X[2]) { return dx * (X[1] - P2[1]) - dy * (X[0] - P2[0]); };
    auto dotD = [&](const double X[2]) { return dx * (X[0] - P2[0]) + dy * (X[1] - P2[1]); };
    auto crossE = [&](const double X[2]) { return ex * (H[1] - X[1]) - ey * (H[0] - X[0]); };
    auto dotE = [&](const double X[2]) { return ex * (H[0] - X[0]) + ey * (H[1] - X[1]); };
    int touches = 0;
    const double c4 = crossD(P4), cH = crossD(H);
    if (c4 == 0.0 && dotD(P4) >= 0.0 && dotD(P4) <= dd) ++touches;
    if (cH == 0.0 && dotD(H) >= 0.0 && dotD(H) <= dd) ++touches;
    const double c2 = crossE(P2), c3 = crossE(P3);
    if (c2 == 0.0 && dotE(P2) >= 0.0 && dotE(P2) <= ee) ++touches;
    if (c3 == 0.0 && dotE(P3) >= 0.0 && dotE(P3) <= ee) ++touches;
    if (touches == 1) return 1;
    if (touches >= 2) return 2;
    const bool crossProbe = (c4 > 0.0 && cH < 0.0) || (c4 < 0.0 && cH > 0.0);
    const bool crossEdge = (c2 > 0.0 && c3 < 0.0) || (c2 < 0.0 && c3 > 0.0);
    return crossProbe && crossEdge ? 2 : 0;
}

// Two points coincide when their squared distance is below either tolerance, or is exactly 0.
inline bool pointsCoincide(const double a[3], double tolA, const double b[3], double tolB) {
    const double d = dist2(a, b);
    return d == 0.0 || d < tolA || d < tolB;
}

// A point lies on a plane when |value| is below its plane tolerance, or the value is exactly 0.
inline bool onPlane(double value, double planeTol) { return value == 0.0 || std::fabs(value) < planeTol; }

// Squared distance from q to the segment a-b, the projection parameter clamped to the ends.
inline double segmentDist2(const double q[3], const double a[3], const double b[3]) {
    double ab[3], aq[3];
    sub3(ab, b, a);
    sub3(aq, q, a);
    const double l2 = dot3(ab, ab);
    double t = l2 > 0.0 ? dot3(aq, ab) / l2 : 0.0;
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    const double p[3] = {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
    return dist2(q, p);
}

} // namespace ntc
