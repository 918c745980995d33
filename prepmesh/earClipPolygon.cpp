/*
 * Walks a shrinking list of corner indices and cuts off one ear at a time until two corners
 * remain. quality() scores each candidate triangle, with -1 for a corner that is not convex or
 * holds another point, and earClipPolygon() compares the score with a threshold that a stalled
 * walk lowers once between cuts. Only the index list shrinks; the input polygon is not touched.
 */
#include "earClipPolygon.h"

#include <algorithm>

namespace {

// Below this a corner counts as reflex or degenerate. The value is 1e-12 as it was held in
// single precision.
constexpr double kMinCornerArea = static_cast<double>(1e-12f);

double quality(const std::vector<Point2>& p, const std::vector<int>& V, int nv, int u, int v, int w) {
    const Point2& A = p[V[u]];
    const Point2& B = p[V[v]];
    const Point2& C = p[V[w]];
    if ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x) < kMinCornerArea) return -1.0;
    for (int i = 0; i < nv; ++i) {
        if (i == u || i == v || i == w) continue;
        const Point2& P = p[V[i]];
        // Points on the triangle's boundary count as inside and block the ear.
        if ((C.x - B.x) * (P.y - B.y) - (C.y - B.y) * (P.x - B.x) >= 0.0 &&
            (A.x - C.x) * (P.y - C.y) - (A.y - C.y) * (P.x - C.x) >= 0.0 &&
            (B.x - A.x) * (P.y - A.y) - (B.y - A.y) * (P.x - A.x) >= 0.0)
            return -1.0;
    }
    const auto len2 = [](const Point2& a, const Point2& b) {
        return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    };
    // An equilateral triangle gives 1; a right isosceles one with squared sides 1, 1 and 2 gives
    // 0.5.
    const double ab = len2(A, B), bc = len2(B, C), ca = len2(C, A);
    return std::min({ab, bc, ca}) / std::max({ab, bc, ca});
}

} // namespace

bool earClipPolygon(const std::vector<Point2>& polygon, std::vector<Point2>& out) {
    const int n = static_cast<int>(polygon.size());
    if (n < 3) return false;
    double area = 0.0;
    for (int i = 0, p = n - 1; i < n; p = i++) area += polygon[p].x * polygon[i].y - polygon[i].x * polygon[p].y;
    area *= 0.5;
    std::vector<int> V(static_cast<size_t>(n));
    // Clockwise input is listed backwards, so that quality() can take a positive cross product as
    // a convex corner.
    for (int i = 0; i < n; ++i) V[static_cast<size_t>(i)] = area > 0.0 ? i : n - 1 - i;

    int nv = n;
    int counter = 2 * nv;
    double threshold = 0.25;
    double best = -1.0;
    bool relaxedAvailable = true;
    // Starting at the last entry, the first attempt on a counter-clockwise unit square is corners
    // 3, 0, 1; entry 0 is then erased and 1, 2, 3 follows.
    int v = nv - 1;
    while (nv > 2) {
        if (counter < 1) {
            if (!relaxedAvailable) return false;
            // If no corner scored above -1, the threshold becomes -1 as well and the next corner
            // is cut whatever its shape.
            threshold = best;
            counter = 2 * nv;
            relaxedAvailable = false;
        } else {
            --counter;
        }
        const int u = v >= nv ? 0 : v;
        v = u + 1 >= nv ? 0 : u + 1;
        const int w = v + 1 >= nv ? 0 : v + 1;
        double q = quality(polygon, V, nv, u, v, w);
        if (nv == 3 && q > 0.0) q = 1.0;
        if (q >= threshold) {
            out.push_back(polygon[static_cast<size_t>(V[static_cast<size_t>(u)])]);
            out.push_back(polygon[static_cast<size_t>(V[static_cast<size_t>(v)])]);
            out.push_back(polygon[static_cast<size_t>(V[static_cast<size_t>(w)])]);
            V.erase(V.begin() + v);
            --nv;
            counter = 2 * nv;
            threshold = 0.25;
            best = -1.0;
            relaxedAvailable = true;
            // v stays: the next attempt starts at the entry that moved into position v.
        } else if (q > best) {
            best = q;
        }
    }
    return true;
}
