/*
 * Provides the vector arithmetic and polygon measures for meshes made of index loops over flat
 * point arrays. The polygon functions gather a cross-product sum first, then either measure its
 * length or divide by it to get the normal.
 */
#include "meshGeometry.h"

#include <cmath>

double signedPlaneDistance(const double p[3], const double plane[4]) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

void addVectors(const double a[3], const double b[3], double out[3]) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

void crossProduct(const double a[3], const double b[3], double out[3]) {
    // Locals let `out` be the same array as `a` or `b`.
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

double dotProduct(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void polygonCrossSum(const double* points, const int* loop, int n, double sum[3]) {
    // The index is widened before the multiplication, so 3 * i cannot overflow int for large point
    // arrays.
    polygonCrossSumOf([points](int i) { return points + 3 * static_cast<long long>(i); }, loop, n, sum);
}

double normalizeSum(const double sum[3], double normal[3]) {
    const double len = std::sqrt(dotProduct(sum, sum));
    // A zero sum gives 0 / 0 here, so `normal` becomes NaN while the returned length is 0.
    normal[0] = sum[0] / len;
    normal[1] = sum[1] / len;
    normal[2] = sum[2] / len;
    return len;
}

void polygonNormal(const double* points, const int* loop, int n, double normal[3]) {
    double s[3];
    polygonCrossSum(points, loop, n, s);
    normalizeSum(s, normal);
}

bool isDegeneratePolygon(const double* points, const int* loop, int n) {
    double s[3];
    polygonCrossSum(points, loop, n, s);
    return std::sqrt(dotProduct(s, s)) < kDegenerateTwiceArea;
}

void cagePolygonNormal(const int* indices, int n, const double* points, double normal[3], double* sumLength) {
    double s[3];
    polygonCrossSum(points, indices, n, s);
    const double len = normalizeSum(s, normal);
    if (sumLength) *sumLength = len;
}
