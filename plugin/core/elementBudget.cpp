/*
 * Predicts how many elements a meshing run would produce and supplies the limit to compare with.
 * Volume and area sums feed simple density formulas; the surface estimate adds the small
 * tetrahedra that fine triangles force beneath them. The smallest-angle median, bounding extent
 * and units advice help to judge or explain a refusal. Triangles with point indices out of range
 * are skipped, so a damaged list still gives a number.
 */
#include "elementBudget.h"

#include "meshRequirements.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

double elementLimit() {
    const char* text = std::getenv("ZEL_ELEMENT_LIMIT");
    if (!text || !*text) return kDefaultElementLimit;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be one finite positive number: "2e6" is accepted, while "2e6x", "0",
    // "inf" and "nan" fall back to the default. The negated comparison is what catches NaN.
    if (end == text || *end != '\0' || !(value > 0.0) || !std::isfinite(value)) return kDefaultElementLimit;
    return value;
}

namespace {

// The corners of triangle t, false (corners untouched) when it names a point the list lacks.
bool triangleCorners(int numPoints, const double* points, const int* triangles, int t, const double* corner[3]) {
    const int* q = triangles + 3 * t;
    if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= numPoints || q[1] >= numPoints || q[2] >= numPoints) return false;
    for (int k = 0; k < 3; ++k) corner[k] = points + 3 * q[k];
    return true;
}

double triangleArea(const double* a, const double* b, const double* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace

// Each term a . (b x c) is six times the signed volume of the tetrahedron spanned by the origin
// and the triangle. For a closed, consistently wound mesh the parts outside cancel, and fabs makes
// the winding direction irrelevant. For the unit corner tetrahedron only the slanted face
// contributes, 1, giving 1/6.
double enclosedVolume(int numPoints, const double* points, int numTriangles, const int* triangles) {
    double sum = 0.0;
    for (int t = 0; t < numTriangles; ++t) {
        const double* corner[3];
        if (!triangleCorners(numPoints, points, triangles, t, corner)) continue;
        const double *a = corner[0], *b = corner[1], *c = corner[2];
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return std::fabs(sum) / 6.0;
}

double surfaceArea(int numPoints, const double* points, int numPolygons, const int* counts, const int* indices) {
    double sum = 0.0;
    size_t at = 0;
    for (int p = 0; p < numPolygons; ++p) {
        const int n = counts[p] > 0 ? counts[p] : 0;
        for (int k = 1; k + 1 < n; ++k) {
            const int i0 = indices[at], i1 = indices[at + size_t(k)], i2 = indices[at + size_t(k) + 1];
            if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= numPoints || i1 >= numPoints || i2 >= numPoints) continue;
            sum += triangleArea(points + 3 * i0, points + 3 * i1, points + 3 * i2);
        }
        // Advances by the full polygon size even when some of its triangles were skipped, so the
        // next polygon starts at its own first index. A negative count was taken as 0 and moves
        // nothing.
        at += size_t(n);
    }
    return sum;
}

// The height must be positive. Volume 1 with height 0.1 gives about 8,485.
double estimateTetrahedra(double volume, double height) {
    return 6.0 * std::sqrt(2.0) * volume / (height * height * height);
}

double estimateTriangles(double area, double maxArea) { return 2.0 * area / maxArea; }

SurfaceMeshingEstimate estimateSurfaceMeshing(int numPoints, const double* points, int numTriangles,
                                              const int* triangles, double height) {
    constexpr double kGrading = 0.9; // see the header
    SurfaceMeshingEstimate e;
    e.tetrahedra = estimateTetrahedra(enclosedVolume(numPoints, points, numTriangles, triangles), height);
    double shortest = HUGE_VAL;
    for (int t = 0; t < numTriangles; ++t) {
        const double* corner[3];
        if (!triangleCorners(numPoints, points, triangles, t, corner)) continue;
        const double *a = corner[0], *b = corner[1], *c = corner[2];
        const double s = std::min({distance(a, b), distance(b, c), distance(c, a)});
        // Updated before the filter below, so coarse triangles and those with a zero edge count
        // towards the shortest edge too.
        shortest = std::min(shortest, s);
        // A zero edge would divide by zero in the layer term, and a triangle at or above height
        // adds no layer beyond the volume estimate.
        if (!(s < height) || !(s > 0.0)) continue;
        const double area = triangleArea(a, b, c);
        ++e.fineTriangles;
        // An equilateral triangle with edge 0.1 has area 0.00433; with height 1 it adds 8.485 *
        // 0.00433 * (100 - 1) / 1.8, about 2 tetrahedra.
        e.tetrahedra += 6.0 * std::sqrt(2.0) * area * (1.0 / (s * s) - 1.0 / (height * height)) / (2.0 * kGrading);
    }
    e.shortestEdge = shortest == HUGE_VAL ? 0.0 : shortest;
    return e;
}

double medianSmallestAngle(int numPoints, const double* points, int numTriangles, const int* triangles,
                           const double* map) {
    std::vector<double> angles;
    angles.reserve(size_t(std::max(numTriangles, 0)));
    for (int t = 0; t < numTriangles; ++t) {
        const double* corner[3];
        if (!triangleCorners(numPoints, points, triangles, t, corner)) continue;
        double p[9];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                p[3 * k + a] =
                    map ? map[3 * a] * corner[k][0] + map[3 * a + 1] * corner[k][1] + map[3 * a + 2] * corner[k][2]
                        : corner[k][a];
        // The mapped corners were packed into p, so the triangle is addressed by local indices and
        // not by those of the mesh.
        constexpr int kTriangle[3] = {0, 1, 2};
        angles.push_back(sharpestCorner(p, kTriangle, 3));
    }
    if (angles.empty()) return 0.0;
    auto middle = angles.begin() + std::ptrdiff_t(angles.size() / 2);
    // Only the middle element has to be in its sorted place, which avoids a full sort. For an even
    // count this is the upper of the two middle values: of 4 angles, the third smallest.
    std::nth_element(angles.begin(), middle, angles.end());
    return *middle;
}

double boundingExtent(int numPoints, const double* points) {
    if (numPoints < 1) return 0.0;
    double low[3] = {points[0], points[1], points[2]}, high[3] = {points[0], points[1], points[2]};
    for (int i = 1; i < numPoints; ++i)
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], points[3 * i + a]);
            high[a] = std::max(high[a], points[3 * i + a]);
        }
    return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
}

std::string unitsAdvice(double extent) {
    // Written as a negation so that a NaN extent also gives no advice.
    if (!(extent > kLikelyNotMetres)) return std::string();
    char text[400];
    // The text opens with a full stop because it continues the sentence of a refusal.
    std::snprintf(text, sizeof text,
                  ". The model is %.3g units across: if it is modelled in millimetres (or centimetres), give the "
                  "sizes in those units and set ZELScene.scale to 0.001 (0.01), so that the simulation reads "
                  "metres (see Units in docs/reference.md)",
                  extent);
    return text;
}
