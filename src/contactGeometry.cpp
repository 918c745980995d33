#include "contactGeometry.h"

#include <cmath>
#include <utility>

#include "clipConvexPolygon.h"

namespace {

constexpr int kFaces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

Vec3 sub(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double longestEdge(const Vec3 t[4]) {
    double longest = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) longest = std::fmax(longest, std::sqrt(dot(sub(t[j], t[i]), sub(t[j], t[i]))));
    return longest;
}

// A face polygon while it is clipped: its vertices are poly->v[(start + i) % poly->count]. A
// plane that leaves the polygon whole only turns it by one place (see clipConvexPolygon.h), so
// such a step just moves the start instead of copying; one that has every vertex beyond the band
// empties it. Only the planes that cut the polygon run the clipping step.
struct FaceClip {
    ClipPolygon* poly;
    ClipPolygon* spare;
    int start;

    int count() const { return poly->count; }
    // Vertex i of the polygon in its order, 0 <= i < count().
    const Vec3& at(int i) const {
        const int j = start + i;
        return poly->v[j < poly->count ? j : j - poly->count];
    }
};

// Clips the four face polygons (slot 3f of the workspace, scratch 3f + 1) by the four face
// planes of `by`; false as soon as all four are empty. When true, clip[f] says where face f's
// polygon ended and where it starts.
bool clipFaces(ClipPolygon* faces, const Vec3 by[4], double eps, FaceClip clip[4]) {
    for (int f = 0; f < 4; ++f) clip[f] = FaceClip{&faces[3 * f], &faces[3 * f + 1], 0};
    for (int g = 0; g < 4; ++g) {
        const Vec3& a = by[kFaces[g][0]];
        const Vec3 n = cross(sub(by[kFaces[g][1]], a), sub(by[kFaces[g][2]], a));
        const double normal[3] = {n.x, n.y, n.z};
        const double offset = dot(n, a);
        bool any = false;
        for (int f = 0; f < 4; ++f) {
            FaceClip& c = clip[f];
            const int count = c.poly->count;
            if (count != 0) {
                double distance[ClipPolygon::kCapacity];
                int inside = 0;
                for (int j = 0; j < count; ++j) {
                    distance[j] = clipDistance(normal, offset, c.poly->v[j]);
                    inside += distance[j] >= -eps;
                }
                if (inside == count) {
                    c.start = c.start == 0 ? count - 1 : c.start - 1;
                } else if (inside == 0) {
                    c.poly->count = 0; // no vertex kept, and no edge reaches beyond +eps
                    c.start = 0;
                } else {
                    const int kept = clipRotatedPolygon(c.poly->v, distance, count, c.start, c.spare->v,
                                                        ClipPolygon::kCapacity, eps);
                    c.spare->count = kept > 0 ? kept : 0;
                    std::swap(c.poly, c.spare);
                    c.start = 0;
                }
            }
            any = any || c.poly->count != 0;
        }
        if (!any) return false;
    }
    return true;
}

void loadFaces(const Vec3 t[4], ClipPolygon* faces) {
    for (int f = 0; f < 4; ++f) {
        ClipPolygon& p = faces[3 * f];
        p.count = 3;
        for (int k = 0; k < 3; ++k) p.v[k] = t[kFaces[f][k]];
    }
}

} // namespace

void clipContactPolygon(const ClipPolygon& in, ClipPolygon& out, const double normal[3], double offset,
                        double tolerance) {
    const int kept = clipConvexPolygon(in.v, in.count, out.v, ClipPolygon::kCapacity, normal, offset, tolerance);
    out.count = kept > 0 ? kept : 0;
}

void measureContactOverlap(const Vec3 tet0[4], const Vec3 tet1[4], bool glued, ContactMeasure& m,
                           ClipPolygon workspace[24]) {
    m.overlapVolume = 0.0;
    const double eps = 1e-12 * std::fmax(longestEdge(tet0), longestEdge(tet1));
    ClipPolygon* faces0 = workspace;      // tet0's faces at 0, 3, 6, 9
    ClipPolygon* faces1 = workspace + 12; // tet1's faces at 12, 15, 18, 21
    FaceClip clip[8];                     // tet0's faces, then tet1's
    loadFaces(tet0, faces0);
    if (!clipFaces(faces0, tet1, eps, clip)) return;
    loadFaces(tet1, faces1);
    if (!clipFaces(faces1, tet0, eps, clip + 4)) return;

    const Vec3* apex = nullptr;
    for (int k = 0; k < 8 && !apex; ++k) {
        const FaceClip& p = clip[k];
        if (p.count() != 0) apex = &p.at(0);
    }
    // Fan triangles with the apex: tau is six times the signed volume of each small tetrahedron.
    double T = 0;
    Vec3 S(0, 0, 0), N(0, 0, 0);
    for (int k = 0; k < 8; ++k) {
        const FaceClip& p = clip[k];
        for (int j = 1; j + 1 < p.count(); ++j) {
            const Vec3& p0 = p.at(0);
            const Vec3& pk = p.at(j);
            const Vec3& pk1 = p.at(j + 1);
            const Vec3 c = cross(sub(pk1, p0), sub(pk, p0));
            const double tau = dot(c, sub(*apex, p0));
            T += tau;
            S = Vec3(S.x + tau * (apex->x + p0.x + pk.x + pk1.x), S.y + tau * (apex->y + p0.y + pk.y + pk1.y),
                     S.z + tau * (apex->z + p0.z + pk.z + pk1.z));
            if (k >= 4) N = Vec3(N.x + c.x, N.y + c.y, N.z + c.z);
        }
    }
    if (T == 0) {
        m.point = S;
        m.normal = N;
        return;
    }
    m.overlapVolume = std::fabs(T) / 6;
    m.point = Vec3(S.x / (4 * T), S.y / (4 * T), S.z / (4 * T));
    const double len = std::sqrt(dot(N, N));
    m.normal = len > 0 ? Vec3(N.x / len, N.y / len, N.z / len) : N;

    double hi = -INFINITY, lo = INFINITY;
    for (int k = 0; k < 8; ++k) {
        const FaceClip& p = clip[k];
        for (int j = 0; j < p.count(); ++j) {
            const double s = dot(sub(p.at(j), m.point), m.normal);
            hi = std::fmax(hi, s);
            lo = std::fmin(lo, s);
        }
    }
    double e = hi - lo;
    if (!glued) {
        e -= CONTACT_SKIN;
        if (!(e >= 0)) e = 0;
    }
    m.penetration = e;
}
