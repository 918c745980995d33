// Three-double vector functions of the cage mesher and its plane type.
//
// Ownership: plain functions on caller storage; each writes its result into the first argument
// and returns it, so calls nest. Outputs may alias inputs.
// Threads: pure functions, any thread.
// vecNormalise has no zero guard (callers never pass a zero vector); circumcentre() is the only
// degeneracy check here.
#pragma once

namespace autotet {

struct CagePlane {
    double n[3]; // unit normal
    double d;    // offset: the plane is n . p + d = 0
};

double* vecCopy(double* out, const double* v);
double* vecScale(double* out, double s, const double* v);
double* vecMidpoint(double* out, const double* p, const double* q);
double vecDistance2(const double* p, const double* q);
double vecDistance(const double* p, const double* q);
double vecLength(const double* v);
double* vecAdd(double* out, const double* u, const double* v);
double* vecSub(double* out, const double* u, const double* v);
double vecDot(const double* u, const double* v);
double* vecCross(double* out, const double* u, const double* v);
double* vecCentroid(double* out, const double* const* points, int n);
double* vecNormalise(double* out, const double* v);
double* triangleNormal(double* out, const double* p, const double* q, const double* r);
CagePlane planeThrough(const double* p, const double* q, const double* r);
double* polygonNormal(double* out, const double* const* points, int n);

// Circumcentre of p, q, r by barycentric weights; false (out untouched) when the weights sum
// below 1e-11, i.e. the triangle is degenerate.
bool circumcentre(double* out, const double* p, const double* q, const double* r);

inline double planeValue(const CagePlane& plane, const double* p) {
    return plane.n[0] * p[0] + plane.n[1] * p[1] + plane.n[2] * p[2] + plane.d;
}

} // namespace autotet
