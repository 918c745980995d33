/*
 * Computes tetrahedron centroids, volume ordering and barycentric weights; tetBarycentric builds
 * its weights from four calls of pointTetDeterminant.
 */
#include "tetGeometry.h"

#include <cmath>

void tetCentroid(const double* points, int a, int b, int c, int d, double centroid[3]) {
    for (int k = 0; k < 3; ++k)
        centroid[k] = (points[3 * a + k] + points[3 * b + k] + points[3 * c + k] + points[3 * d + k]) / 4.0;
}

int compareRegionVolumes(const void* a, const void* b) {
    const double va = static_cast<const RegionVolume*>(a)->volume;
    const double vb = static_cast<const RegionVolume*>(b)->volume;
    // Comparing instead of returning the difference matters, since 0.2 - 0.1 cut to int would be 0
    // and pass for equal.
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

double pointTetDeterminant(const double p[3], const double a[3], const double b[3], const double c[3]) {
    const double u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double v[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
    const double w[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
    const double x[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return x[0] * w[0] + x[1] * w[1] + x[2] * w[2];
}

void tetBarycentric(const double* points, const int* nodes, int first, const double p[3], double weights[4]) {
    const double* q[4];
    for (int k = 0; k < 4; ++k) q[k] = points + 3 * static_cast<long>(nodes[first + k]);
    // Each weight leaves out its own corner, and the corner orders are chosen so that all four
    // have one sign for a point inside. In the unit corner tetrahedron, p = (0.2, 0.3, 0.1) gives
    // 0.4, 0.2, 0.3, 0.1.
    weights[0] = pointTetDeterminant(p, q[2], q[3], q[1]);
    weights[1] = pointTetDeterminant(p, q[3], q[2], q[0]);
    weights[2] = pointTetDeterminant(p, q[1], q[3], q[0]);
    weights[3] = pointTetDeterminant(p, q[2], q[1], q[0]);
    const double sum = weights[0] + weights[1] + weights[2] + weights[3];
    if (sum == 0.0 || !std::isfinite(sum)) {
        for (int k = 0; k < 4; ++k) weights[k] = 0.25;
        return;
    }
    // Dividing by the sum also cancels the sign of an inverted tetrahedron. Points outside get
    // negative weights.
    for (int k = 0; k < 4; ++k) weights[k] /= sum;
}
