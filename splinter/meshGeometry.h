// Small vector and polygon operations of the splinterizer on 3-vectors of doubles; points are
// flat arrays of 3 doubles per point.
//
// Ownership: nothing is allocated; every function writes only its output arguments.
// Threads: pure functions, any thread.
// polygonNormal() deliberately has no zero-length test: a collinear loop yields components that
// are not numbers, which the surface code reads as "no usable normal" (a NaN fails `< 1.5`).
#pragma once

// n . p + d for plane {n, d} = {a, b, c, d}.
double signedPlaneDistance(const double p[3], const double plane[4]);
void addVectors(const double a[3], const double b[3], double out[3]);
void crossProduct(const double a[3], const double b[3], double out[3]);
double dotProduct(const double a[3], const double b[3]);

// Sum over the loop of p(i) x p(i+1) (the last pair closing on p(0)), the raw vector whose
// length is twice the polygon's area.
void polygonCrossSum(const double* points, const int* loop, int n, double sum[3]);
// polygonCrossSum divided by its length.
void polygonNormal(const double* points, const int* loop, int n, double normal[3]);
// True when twice the polygon's area is below 1e-6.
bool isDegeneratePolygon(const double* points, const int* loop, int n);
// The cage's form: the same normal; *sumLength (when not null) receives twice the area.
void cagePolygonNormal(const int* indices, int n, const double* points, double normal[3], double* sumLength);

// normal = sum / |sum| with no zero test; returns |sum|.
double normalizeSum(const double sum[3], double normal[3]);

// Twice-area threshold below which a polygon counts as degenerate.
constexpr double kDegenerateTwiceArea = 1e-6;

// The same sums over any point source: `at(i)` returns a pointer to the 3 doubles of point i.
template <typename PointAt>
void polygonCrossSumOf(PointAt at, const int* loop, int n, double sum[3]) {
    sum[0] = sum[1] = sum[2] = 0;
    for (int i = 0; i < n; ++i) {
        const double* p = at(loop[i]);
        const double* q = at(loop[i + 1 < n ? i + 1 : 0]);
        double c[3];
        crossProduct(p, q, c);
        sum[0] += c[0];
        sum[1] += c[1];
        sum[2] += c[2];
    }
}
