#include "contact/contactGeometry.h"

#include <cmath>
#include <utility>

#include "contact/clipConvexPolygon.h"
#include "tetFaces.h"
#include "core/vec3Ops.h"

namespace {

// The square root is monotone and correctly rounded, so the root of the largest squared length
// is the largest of the roots: one root instead of six. A squared length that is not a number is
// passed over, as fmax would pass over its root.
double longestEdge(const Vec3 t[4]) {
    double longest = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const double q = dot(t[j] - t[i], t[j] - t[i]);
            longest = q > longest ? q : longest;
        }
    return std::sqrt(longest);
}

// The polyhedron's extent along `normal` from `point`: the largest and smallest distance of the
// face polygons' vertices, in any order. Two pairs of running bounds, so consecutive vertices do
// not wait for each other. A zero extent is +0: when both bounds are zeros of opposite signs, the
// difference would carry a sign that only the order the zeros were met in decides (fmax and fmin
// leave it open, and compilers swap their operands).
double extent(const ClipPolygon* const clip[8], const Vec3& point, const Vec3& normal) {
    double hi0 = -INFINITY, hi1 = -INFINITY, lo0 = INFINITY, lo1 = INFINITY;
    for (int k = 0; k < 8; ++k) {
        const ClipPolygon& p = *clip[k];
        int j = 0;
        for (; j + 1 < p.count; j += 2) {
            const double s0 = dot(p.v[j] - point, normal);
            const double s1 = dot(p.v[j + 1] - point, normal);
            hi0 = s0 > hi0 ? s0 : hi0;
            lo0 = s0 < lo0 ? s0 : lo0;
            hi1 = s1 > hi1 ? s1 : hi1;
            lo1 = s1 < lo1 ? s1 : lo1;
        }
        if (j < p.count) {
            const double s0 = dot(p.v[j] - point, normal);
            hi0 = s0 > hi0 ? s0 : hi0;
            lo0 = s0 < lo0 ? s0 : lo0;
        }
    }
    const double h = hi1 > hi0 ? hi1 : hi0;
    const double l = lo1 < lo0 ? lo1 : lo0;
    const double e = h - l;
    return e == 0 ? 0.0 : e;
}

// The four face planes of one tetrahedron (`by`) and the distances from them of the other's
// corners (`own`), as the clipping measures them: plane g is face g's, its normal the cross product
// of the face's edges, unnormalised, and a point is kept on its side when its distance
// (clipDistance) is at least -eps.
struct FacePlanes {
    double normal[4][3];
    double offset[4];
    double corner[4][4]; // corner[g][k]: own[k] from plane g
};

void measurePlanes(const Vec3 by[4], const Vec3 own[4], FacePlanes& p) {
    for (int g = 0; g < 4; ++g) {
        const Vec3& a = by[kTetFaceCorners[g][0]];
        const Vec3 n = cross(by[kTetFaceCorners[g][1]] - a, by[kTetFaceCorners[g][2]] - a);
        p.normal[g][0] = n.x;
        p.normal[g][1] = n.y;
        p.normal[g][2] = n.z;
        p.offset[g] = dot(n, a);
        for (int k = 0; k < 4; ++k) p.corner[g][k] = clipDistance(p.normal[g], p.offset[g], own[k]);
    }
}

// Whether every plane keeps every corner (within the band): the corners' tetrahedron lies inside
// the planes' one, whose faces then bound the overlap alone.
bool holdsCorners(const FacePlanes& planes, double eps) {
    for (int g = 0; g < 4; ++g)
        for (int k = 0; k < 4; ++k)
            if (!(planes.corner[g][k] >= -eps)) return false;
    return true;
}

// Six times the tetrahedron's volume when each of its planes keeps its own opposite corner (its
// faces' normals point inwards as the clipping takes them), else 0: a tetrahedron the other way
// round is clipped to its outsides, and the clipping's polyhedron is no overlap then. Each plane's
// distance of its opposite corner is 6 V to rounding; the least keeps bounds made with it upper ones.
double keptVolume6(const FacePlanes& planes, const Vec3 t[4]) {
    double least = INFINITY;
    for (int g = 0; g < 4; ++g) {
        const double d = clipDistance(planes.normal[g], planes.offset[g], t[g]);
        least = d < least ? d : least;
    }
    return least > 0 ? least : 0.0;
}

// The share of a tetrahedron's volume on the kept side of a plane, from its corners' distances
// `s` moved by the band (kept: above 0): the volume of {x : l(x) >= 0} over the tetrahedron for
// the affine l with values s_k at its corners. Each case in a form of positive terms only, so no
// difference of nearly equal numbers decides it: with one corner kept the tip's share
// prod_j s_a / (s_a - s_j); with two kept (a, b; the others at -c, -d) the divided difference
// sum_k s_k^3 / prod_j (s_k - s_j) over a and b, its factor s_a - s_b taken out; with three kept
// 1 less the one's tip on the other side. Not a number when a distance is not.
double keptShare(const double s[4]) {
    int kept[4], cut[4], nk = 0, nc = 0;
    for (int k = 0; k < 4; ++k) {
        if (s[k] > 0)
            kept[nk++] = k;
        else if (s[k] <= 0)
            cut[nc++] = k;
        else
            return NAN;
    }
    if (nk == 0) return 0.0;
    if (nk == 4) return 1.0;
    if (nk == 1) {
        const double a = s[kept[0]];
        double share = 1;
        for (int j = 0; j < 3; ++j) share *= a / (a - s[cut[j]]);
        return share;
    }
    if (nk == 3) {
        const double d = -s[cut[0]];
        double share = 1;
        for (int j = 0; j < 3; ++j) share *= d / (d + s[kept[j]]);
        return 1.0 - share;
    }
    const double a = s[kept[0]], b = s[kept[1]], c = -s[cut[0]], d = -s[cut[1]];
    const double numerator = a * a * b * b + a * b * (a + b) * (c + d) + c * d * (a * a + a * b + b * b);
    return numerator / ((a + c) * (a + d) * (b + c) * (b + d));
}

// Whether the overlap of `own` with the tetrahedron of `planes` is at most `limit` in volume, as
// far as one plane alone tells; ownVolume6 is keptVolume6 of `own`. The overlap lies in the part
// of `own` on the kept side of each plane. Where only one corner k of `own` lies beyond the plane's
// band (distance above -eps) that part is the corner's tip, a tetrahedron similar to own's, of the
// volume V * prod_j s_k / (s_k - s_j), s the distances moved by the band (each factor in (0, 1],
// so nothing cancels); where none does, it is empty. False when a value is not a number.
bool tipsAtMost(const FacePlanes& planes, double ownVolume6, double eps, double limit) {
    for (int g = 0; g < 4; ++g) {
        double shifted[4];
        int beyond = 0, tip = 0;
        for (int k = 0; k < 4; ++k) {
            shifted[k] = planes.corner[g][k] + eps;
            if (shifted[k] > 0) {
                ++beyond;
                tip = k;
            } else if (!(shifted[k] <= 0)) {
                return false;
            }
        }
        if (beyond == 0) return true;
        if (beyond != 1) continue;
        double share = 1;
        for (int j = 0; j < 4; ++j)
            if (j != tip) share *= shifted[tip] / (shifted[tip] - shifted[j]);
        if (ownVolume6 / 6 * share <= limit) return true;
    }
    return false;
}

// Whether the overlap of `own` with the tetrahedron of `planes` is at most `limit` in volume, as
// far as the tips cut down by the planes one after another tell (see tipsAtMost). Each plane that
// leaves only one corner of the current tetrahedron (at first `own`) cuts it down to that corner's
// tip; the tip's corners lie on the edges from the kept corner, so their distances from every
// plane are interpolated along those edges as the corners are. A corner that pokes through near
// an edge or a corner of the other's face reaches out past the other's side planes, and its tip's
// tip bounds the overlap far more tightly than the tip: in the shot into the bench's pile most of
// the pairs one plane leaves to the clipping are settled here (docs/collision.md). Planes that keep two or three corners bound it last by the
// share of the tip they keep (keptShare). False when a value is not a number.
bool cutTipAtMost(const FacePlanes& planes, double ownVolume6, double eps, double limit) {
    double d[4][4]; // d[g][k]: the current tetrahedron's corner k from plane g, moved by the band
    for (int g = 0; g < 4; ++g)
        for (int k = 0; k < 4; ++k) {
            d[g][k] = planes.corner[g][k] + eps;
            if (!(d[g][k] > 0) && !(d[g][k] <= 0)) return false;
        }
    double volume = ownVolume6 / 6;
    unsigned used = 0; // the planes the current tetrahedron was cut down by
    for (int g = 0; g < 4; ++g) {
        if ((used >> g) & 1) continue;
        int beyond = 0, tip = 0;
        for (int k = 0; k < 4; ++k)
            if (!(d[g][k] <= 0)) { // an interpolated distance that is not a number counts as kept
                ++beyond;
                tip = k;
            }
        if (beyond == 0) return true;
        if (beyond != 1) continue;
        double along[4]; // the tip's corner j on the edge tip -> j, as the share of the edge
        for (int j = 0; j < 4; ++j) {
            along[j] = j == tip ? 0.0 : d[g][tip] / (d[g][tip] - d[g][j]);
            if (j != tip) volume *= along[j];
        }
        if (volume <= limit) return true;
        for (int h = 0; h < 4; ++h) {
            const double from = d[h][tip];
            for (int j = 0; j < 4; ++j)
                if (j != tip) d[h][j] = from + along[j] * (d[h][j] - from);
        }
        used |= 1u << g;
        g = -1; // a plane passed over may leave only one corner of the tip
    }
    for (int g = 0; g < 4; ++g)
        if (!((used >> g) & 1) && volume * keptShare(d[g]) <= limit) return true;
    return false;
}

// Whether a corner's tip settles the pair as apart (see tipsAtMost), either way round; both
// tetrahedra must keep their insides. In a settled pile many measured pairs touch their
// neighbour at an edge or corner, mostly by a corner's sliver (the triangle test finds them
// through the faces of the tetrahedra beside them), and stay so Step after Step (docs/collision.md).
bool apartByTip(const FacePlanes& planes1, const FacePlanes& planes0, const Vec3 tet0[4], const Vec3 tet1[4],
                double eps) {
    // 0.9 of the apart volume. The bound holds the clipped polyhedron, which keeps vertices up to
    // eps beyond a plane; the clipping's volume differs from the exact volume of what it keeps by
    // its rounding (some 1e-18 here) and by the seams where its faces, each clipped with the band,
    // need not meet (the band's width times the polyhedron's size squared: some 1e-15 for the
    // pile's cells), both far below the margin of 1e-11. One bounded by this is apart either way.
    // Half the apart volume left about twice as many pairs to the clipping: in the shot into the
    // bench's pile 278 a Step where this leaves 142.
    constexpr double kTipLimit = 0.9 * kApartVolume;
    const double volume6[2] = {keptVolume6(planes0, tet0), keptVolume6(planes1, tet1)};
    if (!(volume6[0] > 0) || !(volume6[1] > 0)) return false;
    // One plane alone settles most such pairs, either way round; the tips cut down further cost
    // more and are tried last.
    return tipsAtMost(planes1, volume6[0], eps, kTipLimit) || tipsAtMost(planes0, volume6[1], eps, kTipLimit) ||
           cutTipAtMost(planes1, volume6[0], eps, kTipLimit) || cutTipAtMost(planes0, volume6[1], eps, kTipLimit);
}

// Distances of a face polygon's vertices from the other tetrahedron's planes: d[g][j] is vertex j's
// distance from plane g, as clipDistance measures it for a corner.
using PlaneDistances = double[4][ClipPolygon::kCapacity];

// One clipping step of a face polygon by plane g, with clipSequence's dead band and order (the
// output starts at the input's last vertex): keeps what lies at -eps or above. The input is n
// vertices, position(j) and distance(h, j) from plane h. Each kept vertex takes its distances from
// the planes in later[0 .. laterCount) along; a cut point takes them, as its position, by
// interpolation along its edge, where a distance (affine in the position) changes linearly.
// Returns the output's count (0 when fewer than 3 were kept); an output that would not fit
// (non-finite input only) is empty.
template <class Position, class Distance>
int clipCarried(int n, const Position& position, const Distance& distance, int g, const int* later, int laterCount,
                ClipPolygon& out, PlaneDistances& dout, double eps) {
    int m = 0;
    bool overflow = false;
    auto keep = [&](int j) {
        if (m == ClipPolygon::kCapacity) {
            overflow = true;
            return;
        }
        out.v[m] = position(j);
        for (int l = 0; l < laterCount; ++l) dout[later[l]][m] = distance(later[l], j);
        ++m;
    };
    auto cut = [&](int a, int b, double sa, double sb) __attribute__((always_inline)) {
        if (m == ClipPolygon::kCapacity) {
            overflow = true;
            return;
        }
        const double t = sa / (sa - sb);
        const Vec3 &p = position(a), &q = position(b);
        out.v[m] = p + (q - p) * t;
        for (int l = 0; l < laterCount; ++l) {
            const double da = distance(later[l], a);
            dout[later[l]][m] = da + (distance(later[l], b) - da) * t;
        }
        ++m;
    };
    int prev = n - 1;
    double sp = distance(g, prev);
    for (int i = 0; i < n; ++i) {
        const double sc = distance(g, i);
        if (sp >= -eps) {
            keep(prev);
            if (sp > eps && sc < -eps) cut(prev, i, sp, sc);
        } else if (sc > eps) {
            cut(prev, i, sp, sc);
        }
        prev = i;
        sp = sc;
    }
    out.count = overflow || m < 3 ? 0 : m;
    return out.count;
}

// Clips the four faces of `own` (into slots 3f and 3f + 1 of the workspace, in turn) by the four
// face planes of the other tetrahedron (`planes`, measured from `own`), one face after the other;
// false when all four come out empty (and none is the first's face over again, see below).
// clip[f] is where face f's polygon ended. A face no plane cuts stays its corner triangle.
// The corners' distances from every plane are measured once (measurePlanes) and travel with the
// vertices through the cuts, so nothing is measured twice and a cut point not at all. A plane
// that keeps all three corners of a face keeps every point of it (the polygon's points are
// weighted means of the corners), and one that keeps none keeps nothing: only the planes that
// split a face's corners are applied to it.
bool clipFaces(ClipPolygon* faces, const Vec3 own[4], const FacePlanes& planes, double eps, int* flushWith,
               const ClipPolygon* clip[4]) {
    // The planes' kept corners (at -eps or above) as bits, plane g's corner k at bit 4 g + k:
    // compared once instead of once for each face that holds them, and each face's planes
    // sorted by a few operations on the word instead of one plane at a time.
    unsigned kept = 0;
    for (int g = 0; g < 4; ++g) {
        const double* d = planes.corner[g];
        kept |= (unsigned(d[0] >= -eps) | unsigned(d[1] >= -eps) << 1 | unsigned(d[2] >= -eps) << 2 |
                 unsigned(d[3] >= -eps) << 3)
                << 4 * g;
    }
    // Bit 4 g of the result: plane g's nibble of `word` is not 0.
    auto anyInNibble = [](unsigned word) { return (word | word >> 1 | word >> 2 | word >> 3) & 0x1111u; };
    bool any = false;
    for (int f = 0; f < 4; ++f) {
        const int* corner = kTetFaceCorners[f];
        const unsigned face = (0xfu & ~(1u << f)) * 0x1111u; // face f holds every corner but f
        const unsigned inside = kept & face;
        const unsigned someKept = anyInNibble(inside);       // planes keeping a corner of the face
        const unsigned someCut = anyInNibble(inside ^ face); // planes cutting a corner of it off
        const bool empty = someKept != 0x1111u;
        int cutting[4], cuts = 0;
        for (unsigned split = someKept & someCut; split; split &= split - 1)
            cutting[cuts++] = __builtin_ctz(split) >> 2;
        bool shared = false;
        if (flushWith) {
            flushWith[f] = -1;
            // A face of the second tetrahedron lying in a face plane of the first (its corners
            // within the band) with its tetrahedron on the same side (its opposite corner kept)
            // is that face's polygon over again: the first's face, clipped by the second's
            // planes, is the same piece of the plane. Counted twice, the surface was no longer
            // closed, and the volume, centroid and area vectors took the piece's moment about the
            // apex: twice the true volume for a tetrahedron inside another sharing a face with it.
            // (Faces lying on each other from opposite sides both bound the polyhedron, with
            // opposite area vectors, and cancel.) The last such plane is taken.
            for (unsigned whole = 0x1111u & ~someCut; whole; whole &= whole - 1) {
                const int g = __builtin_ctz(whole) >> 2;
                const double* d = planes.corner[g];
                if (d[corner[0]] <= eps && d[corner[1]] <= eps && d[corner[2]] <= eps && d[f] > eps) {
                    shared = true;
                    flushWith[f] = g;
                }
            }
        }
        ClipPolygon* poly = &faces[3 * f];
        ClipPolygon* spare = &faces[3 * f + 1];
        clip[f] = poly;
        if (empty || shared) {
            poly->count = 0;
            any = any || (shared && !empty); // the first's face is there
            continue;
        }
        if (cuts == 0) {
            poly->count = 3;
            for (int j = 0; j < 3; ++j) poly->v[j] = own[corner[j]];
            clip[f] = poly;
            any = true;
            continue;
        }
        // The first cut reads the corners and their distances where they are.
        PlaneDistances distance[2];
        int current = 0;
        clipCarried(
            3, [&](int j) -> const Vec3& { return own[corner[j]]; },
            [&](int h, int j) { return planes.corner[h][corner[j]]; }, cutting[0], cutting + 1, cuts - 1, *poly,
            distance[0], eps);
        for (int c = 1; c < cuts && poly->count != 0; ++c) {
            const int g = cutting[c];
            const int n = poly->count;
            int inside = 0;
            for (int j = 0; j < n; ++j) inside += distance[current][g][j] >= -eps;
            if (inside == n) continue;
            if (inside == 0) {
                poly->count = 0; // no vertex kept, and no edge reaches beyond +eps
                break;
            }
            const ClipPolygon& in = *poly;
            const PlaneDistances& din = distance[current];
            clipCarried(
                n, [&](int j) -> const Vec3& { return in.v[j]; }, [&](int h, int j) { return din[h][j]; }, g,
                cutting + c + 1, cuts - c - 1, *spare, distance[1 - current], eps);
            std::swap(poly, spare);
            current = 1 - current;
        }
        clip[f] = poly;
        any = any || poly->count != 0;
    }
    return any;
}

// Adds the fan triangles (p0, pj, pj+1) of one face polygon with the apex: T += tau,
// S += tau * (apex + p0 + pj + pj+1), N += the triangles' area vectors when `normal`, and `area` +=
// them always (the polygon's own area vector). The edge p(j+1) - p0 of one triangle is the edge
// pj - p0 of the next, and the terms that only depend on p0 are formed once per polygon.
void fanSums(const ClipPolygon& poly, const Vec3& apex, bool normal, double& T, Vec3& S, Vec3& N, Vec3& area) {
    const int n = poly.count;
    if (n < 3) return;
    const Vec3& p0 = poly.v[0];
    const Vec3 toApex = apex - p0;
    const Vec3 base = apex + p0;
    const Vec3* pk = &poly.v[1];
    Vec3 edge = *pk - p0;
    for (int i = 2; i < n; ++i) {
        const Vec3& pk1 = poly.v[i];
        const Vec3 edge1 = pk1 - p0;
        const Vec3 c = cross(edge1, edge);
        const double tau = dot(c, toApex);
        T += tau;
        S = S + (base + *pk + pk1) * tau;
        if (normal) N = N + c;
        area = area + c;
        edge = edge1;
        pk = &pk1;
    }
}

} // namespace

void clipContactPolygon(const ClipPolygon& in, ClipPolygon& out, const double normal[3], double offset,
                        double tolerance) {
    const int kept = clipConvexPolygon(in.v, in.count, out.v, ClipPolygon::kCapacity, normal, offset, tolerance);
    out.count = kept > 0 ? kept : 0;
}

// The squared lengths of the faces' clipped area vectors (area2), and the least of them with which
// a face bounds the polyhedron (see penetratedFace): kBoundingShare^2 of the largest.
double boundingArea2(const Vec3 faces[8], double area2[8]) {
    constexpr double kBoundingShare = 0.05;
    double largest = 0; // the largest of the squared lengths of the clipped area vectors
    for (int k = 0; k < 8; ++k) {
        area2[k] = dot(faces[k], faces[k]);
        largest = area2[k] > largest ? area2[k] : largest;
    }
    return kBoundingShare * kBoundingShare * largest;
}

// The face an edge or corner of the other tetrahedron pokes through, or -1: a surface face that is
// the only face of its tetrahedron bounding the polyhedron, while two or more of the other's do.
// Where an edge of one body lies in a face of the other, the overlap is a wedge under that face,
// and the diagonal faces of the cells along the edge cut it lengthwise: each part is bounded by
// one of the edge's two faces, a diagonal face inside the body and the touched face, and is
// often thinner along the normal of the edge's own face than along the touched face's. Those
// parts pushed along the faces of the body whose edge lay on the slanted side of a pit (sideways
// even in a symmetric V, and a block in a crack with one upright side slid down it; docs/contacts.md). The face that bounds the overlap alone on
// its side is the one touched; its normal is the contact's, and the edge's depth under it the
// penetration. A face bounds the polyhedron when its clipped area is at least kBoundingShare of
// the largest: the layer between two faces lying on each other reaches the side faces of the
// cells by the contact's depth, about 1 % of a cell's face at the usual depths, and slivers of
// rounding size do not count.
int penetratedFace(const double area2[8], double least, uint8_t inner) {
    int bounding[2] = {0, 0}, some[2] = {-1, -1};
    for (int k = 0; k < 8; ++k)
        if (area2[k] > least) {
            ++bounding[k >> 2];
            some[k >> 2] = k;
        }
    for (int side = 0; side < 2; ++side)
        if (bounding[side] == 1 && bounding[1 - side] >= 2 && !((inner >> some[side]) & 1)) return some[side];
    return -1;
}

// The unit normal, out of tet1 into tet0, of the surface face (a face of either tetrahedron not
// marked in `inner`) an edge or corner of the other pokes through (see penetratedFace), else of
// the one along which the polyhedron is thinnest, and that extent along it; false when no
// surface face bounds the polyhedron on the side `along` points to. faces[k] is face k's clipped
// area vector (tet0's faces, then tet1's; tet1's point out of tet1, tet0's out of tet0).
// Two bodies lying face to face overlap in thin layers between their faces; each layer also
// reaches a little way up the side faces of the cells on either side (by the contact depth), and
// those faces lean: the cells are split into tetrahedra along a diagonal. The layer's area vector
// tilts with them, by about twice the depth over the cell size, always the same way along the
// split, and so do the faces along the bodies' edges when one is shifted a little on the other:
// both ways the tilt pushes the upper body sideways, in the second further the way it was
// shifted. Heavy bodies crept off the ones they lay on and the cubes of a stack
// slid on each other along the mesh's diagonal. The layer's thin direction is the normal of the
// faces it lies between, whatever the side faces do.
// Only faces that bound the polyhedron (see penetratedFace) are candidates. Where the cells'
// diagonal faces of two bodies lying on each other run side by side through the layer between
// them, they cut it lengthwise into slivers whose area vector (the diagonal face and the bottom
// face of one tetrahedron nearly cancel) points along the layer; a surface face that met such a
// sliver only in its end, a speck of its clipped area, then passed as facing the same side, and
// its extent along that face was the sliver's length, not its depth: a heavy cube lying on a
// resting block off its cells was pushed out by nearly a cell along its side each sub-step and
// slid on without end (the projectile of the demo's shots as well; docs/contacts.md).
// A tetrahedron whose faces bounding the polyhedron all have a tetrahedron of its own body across
// them (`within`, marked as `inner` but by the mesh alone) holds an overlap that lies inside its
// body: the surface the other body came through is elsewhere, and no face of this pair lies on it.
// The other's surface faces bounding such an overlap are faces of the part that went in, not
// faces lying against the body: a block's corner pressed into the pit's corner under an
// overhang reached the inside cell of the pit's corner, beyond both sides' planes, and the
// block's top face, the only one of its faces there facing the overlap's area vector, measured
// the whole height of the corner inside the wall (0.13-0.23) instead of its depth beyond the
// sides (0.03): each such contact shoved the block's top corners down, and the block never
// slept. An edge of such a tetrahedron is no edge of its body either, so no face is poked
// through. The area vector (along which the overlap's volume shrinks fastest) is then a
// candidate as well, and the thinnest wins: a layer under a body lying on the buried
// tetrahedron's edge keeps the face it lies on, whose extent is the layer's depth, while a tilted
// area vector also spans the layer's width.
bool buriedIn(const double area2[8], double least, uint8_t within) {
    for (int side = 0; side < 2; ++side) {
        int bounding = 0, buried = 0;
        for (int k = 4 * side; k < 4 * side + 4; ++k)
            if (area2[k] > least) {
                ++bounding;
                buried += (within >> k) & 1;
            }
        if (bounding != 0 && buried == bounding) return true;
    }
    return false;
}

bool thinnestSurfaceFace(const ClipPolygon* const clip[8], const Vec3 faces[8], uint8_t inner, uint8_t within,
                         const Vec3& point, const Vec3& along, Vec3& normal, double& thinnest, int& face) {
    double area2[8];
    const double least = boundingArea2(faces, area2);
    const bool buried = buriedIn(area2, least, within);
    const int touched = buried ? -1 : penetratedFace(area2, least, inner);
    bool found = false;
    for (int k = 0; k < 8; ++k) {
        if (((inner >> k) & 1) || !(area2[k] > least)) continue;
        const Vec3& a = faces[k];
        const double length = std::sqrt(dot(a, a));
        if (!(length > 0)) continue;
        const double s = (k >= 4 ? 1.0 : -1.0) / length;
        const Vec3 u = a * s;
        if (!(dot(u, along) > 0)) continue;
        const double e = extent(clip, point, u);
        if (k == touched) {
            thinnest = e;
            normal = u;
            face = k;
            return true;
        }
        if (!found || e < thinnest) {
            found = true;
            thinnest = e;
            normal = u;
            face = k;
        }
    }
    return found && !(buried && extent(clip, point, along) < thinnest);
}

// The point a contact pushes at: the overlap's centroid moved towards its deepest part, by how
// far its depth across the flat face falls short of uniform.
// The overlap of a body lying on a face is a layer between that face (the flat face: its normal
// is the contact's, its polygon the layer's footprint of area A) and the body's surface, of depth
// t over the footprint. Where the layer is uniform (a body lying flat) the contact acts at its
// centroid. A body that leans touches first along its lowest edge, and the layer becomes a wedge:
// its centroid lies a third of the wedge's width inside that edge, so a body carried at its
// contacts' centroids had to lean until the wedge was narrow (2-5 degrees at the usual depths of
// 0.001-0.004) before its support reached its edge, and boxes tipped 3-5 degrees before their
// tipping angle. A wedge acts at its deepest edge instead, as a rigid body leaning on an edge
// does. Between the two the point is the centroid moved a share s of the way to the deepest
// vertices: with the depth's mean V / A and its largest value T (the layer's extent along the
// normal), s = 3 (1 - V / (A T)), at most 1. A uniform layer gives 0; a linear depth that reaches
// 0 over a convex footprint has its mean between a third and two thirds of T (the centroid divides
// every width of a convex region between 1:2 and 2:1), so s = 1; in between s moves continuously,
// so the point never jumps as a body rocks. The deepest vertices are the polyhedron's vertices
// weighted by (depth / T)^8: the deepest edge, or the deeper end of a tilted edge.
Vec3 supportPoint(const ClipPolygon* const clip[8], const Vec3& faceArea, const Vec3& onFace, const Vec3& inward,
                  double volume, double thickness, const Vec3& centroid) {
    const double area = 0.5 * std::sqrt(dot(faceArea, faceArea));
    if (!(thickness > 0) || !(area > 0)) return centroid;
    // The bounds by comparisons: fmin and fmax are library calls without fast-math, two for each
    // vertex below. The same values: a share that is not a number is 1, as fmin(1, NaN) is, and a
    // depth that is not a number counts as 0, as fmax(0, NaN) does (a zero's sign vanishes in d^8).
    const double raw = 3.0 * (1.0 - volume / (area * thickness));
    const double share = raw < 1.0 ? raw : 1.0;
    if (!(share > 0)) return centroid;
    double total = 0;
    Vec3 sum(0, 0, 0);
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < clip[k]->count; ++j) {
            const Vec3& v = clip[k]->v[j];
            const double r = dot(v - onFace, inward) / thickness;
            const double d = r > 0 ? (r < 1.0 ? r : 1.0) : 0.0;
            const double d2 = d * d, d4 = d2 * d2, w = d4 * d4;
            total += w;
            sum = sum + v * w;
        }
    if (!(total > 0)) return centroid;
    const Vec3 deepest = sum / total;
    return centroid + (deepest - centroid) * share;
}

void measureContactOverlap(const Vec3 tet0[4], const Vec3 tet1[4], bool glued, ContactMeasure& m,
                           ClipPolygon workspace[24], bool surfaceNormal, uint8_t inner, bool tipFirst,
                           uint8_t within) {
    m.overlapVolume = 0.0;
    const double edge0 = longestEdge(tet0), edge1 = longestEdge(tet1);
    // The larger longest edge: fmax of two numbers that are not NaN.
    const double eps = kOverlapRelativeTolerance * (edge1 > edge0 ? edge1 : edge0);
    ClipPolygon* faces0 = workspace;      // tet0's faces at 0, 3, 6, 9
    ClipPolygon* faces1 = workspace + 12; // tet1's faces at 12, 15, 18, 21
    const ClipPolygon* clip[8];           // tet0's faces, then tet1's
    FacePlanes planes1, planes0;          // tet1's planes with tet0's corners, and the other way round
    measurePlanes(tet1, tet0, planes1);
    if (tipFirst) {
        measurePlanes(tet0, tet1, planes0);
        if (apartByTip(planes1, planes0, tet0, tet1, eps)) return;
    }
    // No part of one's surface inside the other: they are apart, or that one holds the other.
    const bool cut0 = clipFaces(faces0, tet0, planes1, eps, nullptr, clip);
    if (!tipFirst) measurePlanes(tet0, tet1, planes0);
    if (!cut0 && !holdsCorners(planes0, eps)) return;
    int flushWith[4]; // tet1's face f lies on tet0's face flushWith[f] (-1: on none)
    if (!clipFaces(faces1, tet1, planes0, eps, flushWith, clip + 4) && !holdsCorners(planes1, eps)) return;

    const Vec3* apex = nullptr;
    for (int k = 0; k < 8 && !apex; ++k)
        if (clip[k]->count != 0) apex = &clip[k]->v[0];
    if (!apex) return;
    // Fan triangles with the apex: tau is six times the signed volume of each small tetrahedron.
    double T = 0;
    Vec3 S(0, 0, 0), N(0, 0, 0);
    Vec3 faces[8];
    for (int k = 0; k < 8; ++k) {
        faces[k] = Vec3(0, 0, 0);
        fanSums(*clip[k], *apex, k >= 4, T, S, N, faces[k]);
    }
    // A face of tet1 lying flush on one of tet0's is counted once, as tet0's, but it bounds the
    // overlap as a face of both: tet1's face takes the same area vector (both point out of the
    // same side; the polygon stays tet0's alone), for the sum of tet1's area vectors and for the
    // choice of the face the contact pushes along. Left out there, the normal and that choice
    // depended on which of the two tetrahedra came first: the layer between aligned blocks stacked
    // on each other, whose side faces lie flush, had its normal tilted towards the first's side.
    for (int f = 0; f < 4; ++f) {
        const int g = flushWith[f];
        if (g < 0) continue;
        faces[4 + f] = faces[g];
        N = N + faces[g];
    }
    m.overlapVolume = std::fabs(T) / 6;
    // An apart pair carries nothing, and nothing reads its point or normal: in a settled pile many
    // measured pairs are neighbours touching at an edge or corner, whose normal, thinnest face and
    // support point would add to their measurement's cost (docs/collision.md).
    if (m.overlapVolume <= kApartVolume) return;
    m.point = Vec3(S.x / (4 * T), S.y / (4 * T), S.z / (4 * T));
    const double len = std::sqrt(dot(N, N));
    m.normal = len > 0 ? Vec3(N.x / len, N.y / len, N.z / len) : N;

    m.support = m.point;
    double e = 0;
    Vec3 thin;
    int face = 0;
    if (!glued && surfaceNormal && thinnestSurfaceFace(clip, faces, inner, within, m.point, m.normal, thin, e, face)) {
        m.normal = thin;
        // Depth into the overlap: along the normal from a face of the first tetrahedron (whose
        // inside lies along it), against it from one of the second's.
        const Vec3 inward = face < 4 ? thin : Vec3(-thin.x, -thin.y, -thin.z);
        const ClipPolygon* on = face >= 4 && flushWith[face - 4] >= 0 ? clip[flushWith[face - 4]] : clip[face];
        m.support = supportPoint(clip, faces[face], on->v[0], inward, m.overlapVolume, e, m.point);
    } else {
        e = extent(clip, m.point, m.normal);
    }
    m.thickness = e;
    if (!glued) {
        e -= CONTACT_SKIN;
        if (!(e >= 0)) e = 0;
    }
    m.penetration = e;
}
