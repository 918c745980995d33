/*
 * Basic arithmetic on caller-owned arrays of three doubles, from which unit normals, planes and
 * circumcentres are built. Writers return their output pointer, so one result feeds the next call:
 * two edge vectors go through a cross product and a normalisation to give a normal, and a dot
 * product then fixes the plane's offset. Nothing is kept between calls.
 */
#include "cageVector.h"

#include <cmath>

namespace autotet {

double* vecCopy(double* out, const double* v) {
    out[0] = v[0], out[1] = v[1], out[2] = v[2];
    return out;
}

double* vecScale(double* out, double s, const double* v) {
    out[0] = s * v[0], out[1] = s * v[1], out[2] = s * v[2];
    return out;
}

double* vecMidpoint(double* out, const double* p, const double* q) {
    out[0] = (p[0] + q[0]) / 2, out[1] = (p[1] + q[1]) / 2, out[2] = (p[2] + q[2]) / 2;
    return out;
}

double vecDistance2(const double* p, const double* q) {
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

double vecDistance(const double* p, const double* q) { return std::sqrt(vecDistance2(p, q)); }

double vecLength(const double* v) { return std::sqrt(vecDot(v, v)); }

double* vecAdd(double* out, const double* u, const double* v) {
    out[0] = u[0] + v[0], out[1] = u[1] + v[1], out[2] = u[2] + v[2];
    return out;
}

double* vecSub(double* out, const double* u, const double* v) {
    out[0] = u[0] - v[0], out[1] = u[1] - v[1], out[2] = u[2] - v[2];
    return out;
}

double vecDot(const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

// All three components are computed before any is stored, since each one reads two components of
// both inputs and out may be u or v.
double* vecCross(double* out, const double* u, const double* v) {
    const double x = u[1] * v[2] - u[2] * v[1];
    const double y = u[2] * v[0] - u[0] * v[2];
    const double z = u[0] * v[1] - u[1] * v[0];
    out[0] = x, out[1] = y, out[2] = z;
    return out;
}

// The local sum lets out be one of the points; n must be at least 1.
double* vecCentroid(double* out, const double* const* points, int n) {
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) vecAdd(sum, sum, points[i]);
    out[0] = sum[0] / n, out[1] = sum[1] / n, out[2] = sum[2] / n;
    return out;
}

double* vecNormalise(double* out, const double* v) {
    const double length = vecLength(v);
    out[0] = v[0] / length, out[1] = v[1] / length, out[2] = v[2] / length;
    return out;
}

double* triangleNormal(double* out, const double* p, const double* q, const double* r) {
    double u[3], v[3];
    vecSub(u, q, p);
    vecSub(v, r, p);
    return vecNormalise(out, vecCross(out, u, v));
}

// The normal follows the right-hand rule over p, q, r: (0,0,2), (1,0,2), (0,1,2) give n = (0,0,1)
// and d = -2.
CagePlane planeThrough(const double* p, const double* q, const double* r) {
    CagePlane plane;
    triangleNormal(plane.n, p, q, r);
    plane.d = -vecDot(plane.n, p);
    return plane;
}

double* polygonNormal(double* out, const double* const* points, int n) {
    double sum[3] = {0, 0, 0}, c[3];
    // The modulo closes the loop; the cross products sum to twice the area vector, so concave
    // corners cancel correctly.
    for (int i = 0; i < n; ++i) vecAdd(sum, sum, vecCross(c, points[i], points[(i + 1) % n]));
    return vecNormalise(out, sum);
}

bool circumcentre(double* out, const double* p, const double* q, const double* r) {
    const double a = vecDistance2(q, r), b = vecDistance2(p, r), c = vecDistance2(p, q);
    const double wp = a * (b + c - a), wq = b * (a + c - b), wr = c * (a + b - c);
    const double f = wp + wq + wr; // 16 times the squared area
    // The bound is absolute while f grows with the fourth power of length: an equilateral triangle
    // of side 0.001 has f = 3e-12 and is refused.
    if (std::fabs(f) < 1e-11) return false;
    for (int i = 0; i < 3; ++i) out[i] = (wp * p[i] + wq * q[i] + wr * r[i]) / f;
    return true;
}

} // namespace autotet
