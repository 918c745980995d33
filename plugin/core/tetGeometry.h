// Small tetrahedron geometry shared by the object shape node's outputs: centroids, region
// ordering by volume, the signed-volume determinant and barycentric weights.
//
// Points are consecutive x, y, z doubles (a single point is double[3]); node indices are
// 0-based and not checked. No state, no ownership; any thread.
#pragma once

#include <cstdint>

// Mean of the four corner points of the tetrahedron with nodes a, b, c, d.
void tetCentroid(const double* points, int a, int b, int c, int d, double centroid[3]);

// Region records as the material-index output sorts them: a region index, then its volume.
struct RegionVolume {
    int32_t region;
    double volume;
};
// qsort-style ordering of RegionVolume records by ascending volume: -1, 0 or 1.
int compareRegionVolumes(const void* a, const void* b);

// ((A - B) x (B - C)) . (A - P): six times the signed volume of the tetrahedron A, B, C, P.
double pointTetDeterminant(const double p[3], const double a[3], const double b[3], const double c[3]);

// Weights of P for the corners q0..q3 of the tetrahedron whose node indices are
// nodes[first] .. nodes[first + 3]; weight k belongs to corner k and they sum to 1. For a flat
// tetrahedron (the determinants sum to zero) or a non-finite sum every weight is 0.25, so no
// NaN reaches a skinned surface.
void tetBarycentric(const double* points, const int* nodes, int first, const double p[3], double weights[4]);
