#include "contact/contactGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "contact/Clustering.h"
#include "contact/clipConvexPolygon.h"
#include "cubeMesh.h"
#include "core/engineMemory.h"
#include "scene/tetModel.h"

namespace {

struct GeoTet {
    Vec3 c[4];
};

GeoTet moved(const GeoTet& t, double dx, double dy, double dz, double s = 1.0) {
    GeoTet r = t;
    for (Vec3& v : r.c) v = Vec3(v.x * s + dx, v.y * s + dy, v.z * s + dz);
    return r;
}

const GeoTet kUnitGeoTet = {{Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}};

// The measurement written the plain way: six edge roots, every face copied through
// clipContactPolygon by every plane, the fan read from each polygon's first vertex, the extent
// by fmax/fmin, a zero extent taken as +0; unless glued, the normal of the face (all are surface
// here) that alone on its side bounds the polyhedron (area above 5 % of the largest) while two or
// more of the other side's do, else the one along which the polyhedron is thinnest, among those
// bounding it and facing tet1's area vector. An apart pair (volume at most kApartVolume) gets its volume only.
void plainMeasure(const Vec3 t0[4], const Vec3 t1[4], bool glued, ContactMeasure& m) {
    static constexpr int faces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    auto sub = [](const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); };
    auto cross = [](const Vec3& a, const Vec3& b) {
        return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    };
    auto dot = [](const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto longest = [&](const Vec3 t[4]) {
        double l = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) l = std::fmax(l, std::sqrt(dot(sub(t[j], t[i]), sub(t[j], t[i]))));
        return l;
    };
    m.overlapVolume = 0;
    const double eps = 1e-12 * std::fmax(longest(t0), longest(t1));
    ClipPolygon poly[8];
    const Vec3* own[2] = {t0, t1};
    for (int side = 0; side < 2; ++side) {
        const Vec3* by = own[1 - side];
        bool any = false;
        for (int f = 0; f < 4; ++f) {
            ClipPolygon& p = poly[4 * side + f];
            p.count = 3;
            for (int k = 0; k < 3; ++k) p.v[k] = own[side][faces[f][k]];
            for (int g = 0; g < 4; ++g) {
                const Vec3& a = by[faces[g][0]];
                const Vec3 n = cross(sub(by[faces[g][1]], a), sub(by[faces[g][2]], a));
                const double normal[3] = {n.x, n.y, n.z};
                ClipPolygon out;
                clipContactPolygon(p, out, normal, dot(n, a), eps);
                p = out;
            }
            any = any || p.count != 0;
        }
        if (!any) return;
    }
    const Vec3* apex = nullptr;
    for (int k = 0; k < 8 && !apex; ++k)
        if (poly[k].count != 0) apex = &poly[k].v[0];
    double T = 0;
    Vec3 S(0, 0, 0), N(0, 0, 0), area[8];
    for (int k = 0; k < 8; ++k) {
        const ClipPolygon& p = poly[k];
        area[k] = Vec3(0, 0, 0);
        for (int j = 1; j + 1 < p.count; ++j) {
            const Vec3 &p0 = p.v[0], &pk = p.v[j], &pk1 = p.v[j + 1];
            const Vec3 c = cross(sub(pk1, p0), sub(pk, p0));
            const double tau = dot(c, sub(*apex, p0));
            T += tau;
            S = Vec3(S.x + tau * (apex->x + p0.x + pk.x + pk1.x), S.y + tau * (apex->y + p0.y + pk.y + pk1.y),
                     S.z + tau * (apex->z + p0.z + pk.z + pk1.z));
            if (k >= 4) N = Vec3(N.x + c.x, N.y + c.y, N.z + c.z);
            area[k] = Vec3(area[k].x + c.x, area[k].y + c.y, area[k].z + c.z);
        }
    }
    m.overlapVolume = std::fabs(T) / 6;
    if (m.overlapVolume <= kApartVolume) return;
    m.point = Vec3(S.x / (4 * T), S.y / (4 * T), S.z / (4 * T));
    const double len = std::sqrt(dot(N, N));
    m.normal = len > 0 ? Vec3(N.x / len, N.y / len, N.z / len) : N;
    auto extentAlong = [&](const Vec3& u) {
        double hi = -INFINITY, lo = INFINITY;
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < poly[k].count; ++j) {
                const double s = dot(sub(poly[k].v[j], m.point), u);
                hi = std::fmax(hi, s);
                lo = std::fmin(lo, s);
            }
        const double e = hi - lo;
        return e == 0 ? 0.0 : e;
    };
    double e = extentAlong(m.normal);
    m.support = m.point;
    if (!glued) {
        bool found = false;
        int bestFace = 0;
        Vec3 best = m.normal;
        double largest = 0;
        for (int k = 0; k < 8; ++k) largest = std::fmax(largest, std::sqrt(dot(area[k], area[k])));
        int bounding[2] = {0, 0}, alone[2] = {-1, -1};
        for (int k = 0; k < 8; ++k)
            if (std::sqrt(dot(area[k], area[k])) > 0.05 * largest) {
                ++bounding[k / 4];
                alone[k / 4] = k;
            }
        const int touched = bounding[0] == 1 && bounding[1] >= 2   ? alone[0]
                            : bounding[1] == 1 && bounding[0] >= 2 ? alone[1]
                                                                   : -1;
        for (int k = 0; k < 8; ++k) {
            const double a = std::sqrt(dot(area[k], area[k]));
            if (!(a > 0.05 * largest)) continue;
            const double sign = (k >= 4 ? 1.0 : -1.0) / a;
            const Vec3 u(area[k].x * sign, area[k].y * sign, area[k].z * sign);
            if (!(dot(u, m.normal) > 0)) continue;
            const double ek = extentAlong(u);
            if (k == touched) {
                found = true;
                e = ek;
                best = u;
                bestFace = k;
                break;
            }
            if (!found || ek < e) {
                found = true;
                e = ek;
                best = u;
                bestFace = k;
            }
        }
        m.normal = best;
        // The support point: the centroid moved 3 (1 - V / (A e)) of the way (at most all of it)
        // to the vertices weighted by (depth / e)^8, depth measured into the overlap from the face.
        const double faceArea = 0.5 * std::sqrt(dot(area[bestFace], area[bestFace]));
        const double share = found && e > 0 ? std::fmin(1.0, 3.0 * (1.0 - m.overlapVolume / (faceArea * e))) : 0.0;
        if (share > 0) {
            const Vec3 inward = bestFace < 4 ? best : Vec3(-best.x, -best.y, -best.z);
            const Vec3& onFace = poly[bestFace].v[0];
            double total = 0;
            Vec3 sum(0, 0, 0);
            for (int k = 0; k < 8; ++k)
                for (int j = 0; j < poly[k].count; ++j) {
                    const Vec3& v = poly[k].v[j];
                    const double d = std::fmin(1.0, std::fmax(0.0, dot(sub(v, onFace), inward) / e));
                    const double w = (d * d) * (d * d) * ((d * d) * (d * d));
                    total += w;
                    sum = Vec3(sum.x + w * v.x, sum.y + w * v.y, sum.z + w * v.z);
                }
            if (total > 0)
                m.support = Vec3(m.point.x + share * (sum.x / total - m.point.x),
                                 m.point.y + share * (sum.y / total - m.point.y),
                                 m.point.z + share * (sum.z / total - m.point.z));
        }
    }
    if (!glued) {
        e -= CONTACT_SKIN;
        if (!(e >= 0)) e = 0;
    }
    m.penetration = e;
}

// A tetrahedron with positive signed volume from four points (two swapped when needed).
GeoTet positive(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    if (tetSignedVolume(a, b, c, d) < 0) std::swap(b, c);
    return {{a, b, c, d}};
}

// Two blocks of 4 x 4 x 4 unit cells, the second shifted: the overlaps of their tetrahedra sum to
// the common box and their volume-weighted points to its centroid. Shifts of whole and half cells
// lay the blocks' faces in each other's planes, facing the same way (the side faces) or each
// other (a cell's top against the other's bottom), and make identical tetrahedra; a face lying in
// the other's face plane from the same side is counted once.
TEST(ContactGeometry, ShiftedCubesSumToTheAnalyticVolumeAndCentroid) {
    const Vec3 kShifts[] = {Vec3(0.5, 0.3, 0.2), Vec3(0.5, 0, 0), Vec3(0.5, 0.5, 0), Vec3(0.5, 0.5, 0.5),
                            Vec3(0.25, 0.75, 0), Vec3(1, 0, 0),   Vec3(0, 0, 0)};
    const int n = 4;
    for (const Vec3& shift : kShifts) {
        std::vector<TetCorners> tets = cubeMesh(n, n, n, Vec3(0, 0, 0));
        const uint32_t firstB = uint32_t(tets.size());
        for (const auto& t : cubeMesh(n, n, n, shift)) tets.push_back(t);
        std::vector<int32_t> groups(tets.size(), 0);
        for (size_t i = firstB; i < groups.size(); ++i) groups[i] = 1;
        TetArray<TetBox> boxes = computeTetBoxes(tets.data(), uint32_t(tets.size()));
        TetArray<TetPair> pairs = findOverlappingBoxPairs(boxes.data, boxes.count, 0, groups.data());

        ClipPolygon workspace[24];
        double volume = 0;
        Vec3 moment(0, 0, 0);
        for (uint32_t i = 0; i < pairs.count; ++i) {
            ContactMeasure m{};
            measureContactOverlap(tets[pairs.data[i].first].corner, tets[pairs.data[i].second].corner, false, m,
                                  workspace);
            if (m.overlapVolume <= kApartVolume) continue; // touching: no point measured
            volume += m.overlapVolume;
            moment = Vec3(moment.x + m.overlapVolume * m.point.x, moment.y + m.overlapVolume * m.point.y,
                          moment.z + m.overlapVolume * m.point.z);
        }
        const double analytic = (n - shift.x) * (n - shift.y) * (n - shift.z);
        const std::string label =
            std::to_string(shift.x) + " " + std::to_string(shift.y) + " " + std::to_string(shift.z);
        EXPECT_NEAR(volume / analytic, 1.0, 1e-9) << label;
        // The volume-weighted contact points give the centroid of the common box.
        EXPECT_NEAR(moment.x / volume, (shift.x + n) / 2, 1e-9) << label;
        EXPECT_NEAR(moment.y / volume, (shift.y + n) / 2, 1e-9) << label;
        EXPECT_NEAR(moment.z / volume, (shift.z + n) / 2, 1e-9) << label;
        engineFree(boxes.data);
        engineFree(pairs.data);
    }
}

TEST(ContactGeometry, CornerOverlapPointNormalAndPenetration) {
    ClipPolygon workspace[24];
    // tet1 is tet0 moved by (0.1, 0.05, 0.02): the common part is the corner tetrahedron of
    // edge 0.83 at the shift.
    const GeoTet t0 = kUnitGeoTet, t1 = moved(kUnitGeoTet, 0.1, 0.05, 0.02);
    ContactMeasure m{};
    measureContactOverlap(t0.c, t1.c, false, m, workspace);
    const double L = 0.83;
    EXPECT_NEAR(m.overlapVolume, L * L * L / 6, 1e-12);
    EXPECT_NEAR(m.point.x, 0.1 + L / 4, 1e-12);
    EXPECT_NEAR(m.point.y, 0.05 + L / 4, 1e-12);
    EXPECT_NEAR(m.point.z, 0.02 + L / 4, 1e-12);
    // tet1's three axis faces lie inside tet0 with equal areas: the normal leaves tet1 through
    // them, towards tet0's corner.
    EXPECT_NEAR(m.normal.x, -1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(m.normal.y, -1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(m.normal.z, -1 / std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(m.penetration, L / std::sqrt(3.0) - CONTACT_SKIN, 1e-12);
}

// Pairs whose overlap is known exactly, where faces, edges or corners of the two lie on each
// other: a tetrahedron inside another sharing a face, an edge (two face planes) or a corner
// (three), identical ones, one strictly inside, a unit corner tetrahedron cut by a shifted copy
// (the overlap a corner tetrahedron of leg 1 - sx - sy - sz, with none, one or two faces of the
// two in one plane, down to a sliver of 1.7e-10), and pairs that only touch across a face or an
// edge. Either one first, loose and glued, at unit size at the origin and at a cell's size far
// from it (where the corners' coordinates round).
TEST(ContactGeometry, ContainedCoplanarAndTouchingPairsMeasureTheirExactOverlap) {
    const GeoTet& t = kUnitGeoTet;
    auto scaledAbout = [](const GeoTet& g, const Vec3& c, double s) {
        GeoTet r = g;
        for (Vec3& v : r.c) v = Vec3(c.x + (v.x - c.x) * s, c.y + (v.y - c.y) * s, c.z + (v.z - c.z) * s);
        return r;
    };
    const Vec3 faceMid(1.0 / 3, 1.0 / 3, 0); // on the face z = 0 (corners 0, 1, 2)
    const Vec3 edgeMid(0, 0.5, 0);           // on the edge of corners 0 and 1
    const Vec3 centroid(0.25, 0.25, 0.25);
    struct ExactCase {
        const char* what;
        GeoTet other;
        double volume; // of the overlap with the unit tetrahedron
        Vec3 centroid; // of the overlap, when it is not apart
    };
    auto corner = [&](const char* what, double sx, double sy, double sz) {
        const double leg = 1 - sx - sy - sz;
        return ExactCase{what, moved(t, sx, sy, sz), leg * leg * leg / 6,
                         Vec3(sx + leg / 4, sy + leg / 4, sz + leg / 4)};
    };
    const ExactCase cases[] = {
        {"identical", t, 1.0 / 6, centroid},
        // corner 3 twice as far from a point of the face
        {"inside, sharing a face",
         positive(t.c[0], t.c[1], t.c[2], Vec3(2 * t.c[3].x - faceMid.x, 2 * t.c[3].y - faceMid.y, 2 * t.c[3].z)),
         1.0 / 6, centroid},
        {"inside, sharing an edge", scaledAbout(t, edgeMid, 2), 1.0 / 6, centroid},
        {"inside, sharing a corner", scaledAbout(t, t.c[0], 2), 1.0 / 6, centroid},
        {"strictly inside", scaledAbout(t, centroid, 3), 1.0 / 6, centroid},
        corner("corner, no face in common", 0.1, 0.05, 0.02),
        corner("corner, one face plane in common", 0.2, 0.1, 0),
        corner("corner, two face planes in common", 0.3, 0, 0),
        corner("corner sliver", 0.3, 0.3, 0.399),
        corner("corner sliver on a common face plane", 0.5, 0.499, 0),
        {"touching across a face", positive(t.c[0], t.c[1], t.c[2], Vec3(0.2, 0.2, -1)), 0, Vec3()},
        {"touching across an edge", positive(t.c[0], t.c[1], Vec3(-1, 0, 0), Vec3(-1, 0.5, -1)), 0, Vec3()},
    };
    struct Placement {
        double scale;
        Vec3 offset;
    };
    constexpr Placement kPlacements[] = {{1, Vec3(0, 0, 0)}, {0.125, Vec3(3.7, -1.3, 20.1)}};
    ClipPolygon workspace[24];
    for (const Placement& p : kPlacements)
        for (const ExactCase& c : cases) {
            const GeoTet a = moved(t, p.offset.x, p.offset.y, p.offset.z, p.scale);
            const GeoTet b = moved(c.other, p.offset.x, p.offset.y, p.offset.z, p.scale);
            const double volume = c.volume * p.scale * p.scale * p.scale;
            const Vec3 at(p.offset.x + c.centroid.x * p.scale, p.offset.y + c.centroid.y * p.scale,
                          p.offset.z + c.centroid.z * p.scale);
            for (int mode = 0; mode < 4; ++mode) {
                const bool glued = mode & 1, otherFirst = mode & 2;
                ContactMeasure m{};
                measureContactOverlap(otherFirst ? b.c : a.c, otherFirst ? a.c : b.c, glued, m, workspace);
                const std::string label = std::string(c.what) + " scale " + std::to_string(p.scale) +
                                          (glued ? " glued" : "") + (otherFirst ? " other first" : "");
                EXPECT_NEAR(m.overlapVolume, volume, 1e-9 * volume + 1e-15 * p.scale * p.scale * p.scale) << label;
                if (volume <= kApartVolume) continue;
                EXPECT_NEAR(m.point.x, at.x, 1e-9 * p.scale) << label;
                EXPECT_NEAR(m.point.y, at.y, 1e-9 * p.scale) << label;
                EXPECT_NEAR(m.point.z, at.z, 1e-9 * p.scale) << label;
            }
        }
}

// A body lying on a face overlaps it in a layer under its bottom face. Lying flat, the layer is
// even and the contact acts at its centroid (to within the slant of the layer's side walls); leaning, the layer is a wedge (0.01 deep at the body's
// lowest edge, x = 0, running out at x = 0.3), and the contact acts at that edge, where a leaning
// rigid body rests, instead of at the wedge's centroid well inside it.
TEST(ContactGeometry, AnEvenLayerActsAtItsCentroidAndAWedgeAtItsDeepestEdge) {
    ClipPolygon workspace[24];
    const GeoTet ground = positive(Vec3(-5, 0, -5), Vec3(5, 0, -5), Vec3(0, 0, 5), Vec3(0, -5, 0));
    for (const double rise : {0.0, 0.02}) {
        // The body's bottom corners: an edge along z at x = 0, 0.01 below the ground's top, and a
        // corner at x = 0.6 raised by `rise`; its top corner high above.
        const GeoTet body =
            positive(Vec3(0, -0.01, 0), Vec3(0, -0.01, 0.6), Vec3(0.6, -0.01 + rise, 0.3), Vec3(0.2, 3, 0.3));
        ContactMeasure m{};
        measureContactOverlap(ground.c, body.c, false, m, workspace);
        ASSERT_GT(m.overlapVolume, 0) << rise;
        EXPECT_NEAR(std::fabs(m.normal.y), 1.0, 1e-3) << rise;
        if (rise == 0) { // within the layer's depth of the centroid (its side walls lean a little)
            EXPECT_NEAR(m.support.x, m.point.x, 1e-3);
            EXPECT_NEAR(m.support.y, m.point.y, 0.01);
            EXPECT_NEAR(m.support.z, m.point.z, 1e-3);
        } else {
            EXPECT_GT(m.point.x, 0.05); // the wedge's centroid
            EXPECT_LT(m.support.x, 0.002);
            EXPECT_NEAR(m.support.z, 0.3, 1e-3); // the middle of the edge, which is evenly deep
        }
    }
}

// An edge of a body resting on a slanted face of another: the edge's cell is split along a
// diagonal face through the edge, so the overlap of the tetrahedron holding the body's bottom face
// is bounded by that face, the diagonal face (inside the body) and the slanted face, and is
// thinner along the bottom face's normal than along the slanted face's. The slanted face is the
// one touched: the contact pushes along its normal, by the edge's depth under it, and a mirror
// image of the scene gives the mirror image of that.
TEST(ContactGeometry, AnEdgeOnASlantedFacePushesAlongThatFace) {
    struct SlantCase {
        double degrees; // of the slanted face above the horizontal
        double mirror;  // +1, or -1 for the mirror image in x
    };
    const SlantCase cases[] = {{45, 1}, {45, -1}, {68.2, 1}, {68.2, -1}};
    constexpr double kDepth = 0.03; // of the edge under the slanted face
    for (const SlantCase& k : cases) {
        const double angle = k.degrees * M_PI / 180, sx = k.mirror;
        // The body's tetrahedron: bottom face y = 0 (opposite corner 3), diagonal face y = sx x
        // through the edge x = y = 0; the faces across the diagonal and at the edge's ends are
        // inside the body.
        const GeoTet body = positive(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(sx, 0, 0), Vec3(sx, 1, 0));
        const Vec3 n(sx * std::sin(angle), std::cos(angle), 0); // the slanted face's outward normal
        const Vec3 t(-n.y, n.x, 0);                             // along it, across the edge
        auto onFace = [&](double s, double z) { return Vec3(kDepth * n.x + s * t.x, kDepth * n.y + s * t.y, z); };
        // The slanted body's tetrahedron: its face opposite corner 3 is the slanted face.
        GeoTet wall =
            positive(onFace(-3, -3), onFace(-3, 5), onFace(3, 1), Vec3((kDepth - 3) * n.x, (kDepth - 3) * n.y, 0));
        ClipPolygon workspace[24];
        ContactMeasure m{};
        const uint8_t inner = 0x07 | 0x70; // only the bottom face and the slanted face are surface
        measureContactOverlap(body.c, wall.c, false, m, workspace, true, inner);
        ASSERT_GT(m.overlapVolume, 0) << k.degrees << " " << sx;
        EXPECT_NEAR(m.normal.x, n.x, 1e-9) << k.degrees << " " << sx; // out of the slanted body
        EXPECT_NEAR(m.normal.y, n.y, 1e-9) << k.degrees << " " << sx;
        EXPECT_NEAR(m.normal.z, 0, 1e-9) << k.degrees << " " << sx;
        EXPECT_NEAR(m.penetration, kDepth - CONTACT_SKIN, 1e-9) << k.degrees << " " << sx;
    }
}

// A block's top corner pressed into a pit's corner under an overhang: the pit's sides lean in by
// 0.2 of their height, and the corner's cell holds a tetrahedron inside the body that meets the
// pit only along its slanted corner edge; its faces (all with the body's own tetrahedra across)
// lie in the planes of the sides, continued, and in the cell's diagonal plane x = z, in which a
// face of the block lies too. The block's sides lie 0.03 beyond both sides' planes over the top
// 0.15 of its height. The overlap lies inside the pitted body, so the block's top face, which
// bounds it, is no face lying against that body: the contact pushes out along one side plane's
// normal by the depth beyond it (as deep beyond either), not down along the top face by the
// height of the corner inside. The second case is the first mirrored in x = z (the corners as the
// mesh orders them).
TEST(ContactGeometry, ACornerInsideABodyPushesOutByItsDepthBeyondTheSidesPlane) {
    struct BuriedCase {
        GeoTet pit, block; // the engine's corner order (positive volume)
    };
    const double s = 1 / std::sqrt(1.04);
    const BuriedCase cases[] = {
        {{{Vec3(-0.75, 0, -0.75), Vec3(-0.25, 0, -0.25), Vec3(-0.75, 0, -0.25), Vec3(-0.15, 0.5, -0.15)}},
         {{Vec3(-0.2, 0.2, -0.2), Vec3(-0.2, 0.4, 0), Vec3(-0.2, 0.4, -0.2), Vec3(0, 0.4, 0)}}},
        {{{Vec3(-0.75, 0, -0.75), Vec3(-0.25, 0, -0.75), Vec3(-0.25, 0, -0.25), Vec3(-0.15, 0.5, -0.15)}},
         {{Vec3(-0.2, 0.2, -0.2), Vec3(-0.2, 0.4, -0.2), Vec3(0, 0.4, -0.2), Vec3(0, 0.4, 0)}}}};
    // Out of the block into the pit's body, square to one side's plane.
    const Vec3 sideNormals[2] = {Vec3(0, 0.2 * s, -s), Vec3(-s, 0.2 * s, 0)};
    // Every face of the pit's tetrahedron is inside its body; the block's faces 1 and 2 are too.
    constexpr uint8_t kInner = 0x0f | 0x60;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BuriedCase& k = cases[i];
        ClipPolygon workspace[24];
        ContactMeasure m{};
        measureContactOverlap(k.pit.c, k.block.c, false, m, workspace, true, kInner, false, kInner);
        ASSERT_GT(m.overlapVolume, kApartVolume) << i;
        double off = INFINITY; // from the nearer side normal
        for (const Vec3& n : sideNormals)
            off =
                std::fmin(off, std::fabs(m.normal.x - n.x) + std::fabs(m.normal.y - n.y) + std::fabs(m.normal.z - n.z));
        EXPECT_LT(off, 1e-9) << i << ": " << m.normal.x << " " << m.normal.y << " " << m.normal.z;
        EXPECT_NEAR(m.penetration, 0.03 * s - CONTACT_SKIN, 1e-9) << i;
    }
}

TEST(ContactGeometry, ThinIntersectionIsWithinTheSkinUnlessGlued) {
    ClipPolygon workspace[24];
    // tet1 hangs below tet0 with its wide base 0.01 above tet0's base plane z = 0, so the two
    // share a layer 0.01 thick bounded by tet1's base alone.
    const GeoTet t0 = kUnitGeoTet;
    const GeoTet t1 = {{Vec3(-1, -1, 0.01), Vec3(3, -1, 0.01), Vec3(-1, 3, 0.01), Vec3(0, 0, -5)}};
    ASSERT_GT(tetSignedVolume(t1.c[0], t1.c[1], t1.c[2], t1.c[3]), 0);
    ContactMeasure loose{}, glued{};
    measureContactOverlap(t0.c, t1.c, false, loose, workspace);
    measureContactOverlap(t0.c, t1.c, true, glued, workspace);
    ASSERT_GT(loose.overlapVolume, 0);
    EXPECT_EQ(loose.penetration, 0.0);
    EXPECT_NEAR(glued.penetration, 0.01, 1e-9);
    EXPECT_NEAR(glued.normal.z, 1.0, 1e-9); // out of tet1 (below) into tet0 (above)
}

// A tetrahedron inside a glued partner keeps all four of its faces, whose area vectors sum to
// zero: the normal is zero, every distance along it is a zero of either sign, and so is the
// extent. Its sign must not depend on the order those zeros are met in: the penetration is +0
// however the corners are ordered. (Corners on a grid of eighths, so that the area vectors
// cancel exactly.)
TEST(ContactGeometry, AZeroExtentIsAPositiveZero) {
    ClipPolygon workspace[24];
    const GeoTet inside[2] = {
        {{Vec3(0.125, 0.125, 0.125), Vec3(0.5, 0.125, 0.125), Vec3(0.125, 0.5, 0.125), Vec3(0.125, 0.125, 0.5)}},
        {{Vec3(0.25, 0.125, 0.125), Vec3(0.125, 0.375, 0.25), Vec3(0.5, 0.25, 0.125), Vec3(0.125, 0.125, 0.625)}}};
    int zeroNormals = 0;
    for (const GeoTet& t : inside)
        for (int first = 0; first < 4; ++first)
            for (int turn = 0; turn < 3; ++turn) {
                Vec3 rest[3];
                for (int k = 0, n = 0; k < 4; ++k)
                    if (k != first) rest[n++] = t.c[k];
                const GeoTet t1 = positive(t.c[first], rest[turn], rest[(turn + 1) % 3], rest[(turn + 2) % 3]);
                ContactMeasure m{};
                measureContactOverlap(kUnitGeoTet.c, t1.c, true, m, workspace);
                if (m.normal.x != 0 || m.normal.y != 0 || m.normal.z != 0) continue;
                ++zeroNormals;
                EXPECT_GT(m.overlapVolume, 0);
                EXPECT_EQ(m.penetration, 0.0);
                EXPECT_FALSE(std::signbit(m.penetration)) << "first corner " << first << " turn " << turn;
            }
    EXPECT_GT(zeroNormals, 0);
}

TEST(ContactGeometry, DisjointTetrahedraLeaveTheOtherFieldsAlone) {
    ClipPolygon workspace[24];
    ContactMeasure m{};
    m.overlapVolume = 5;
    m.penetration = 7;
    m.point = Vec3(1, 2, 3);
    measureContactOverlap(kUnitGeoTet.c, moved(kUnitGeoTet, 0.6, 0.6, 0.6).c, false, m, workspace);
    EXPECT_EQ(m.overlapVolume, 0.0);
    EXPECT_EQ(m.penetration, 7.0);
    EXPECT_EQ(m.point.y, 2.0);
}

TEST(ContactGeometry, ClippingKeepsTheDeadBand) {
    ClipPolygon in{}, out{};
    in.count = 3;
    in.v[0] = Vec3(0, 0, 0);
    in.v[1] = Vec3(1, 0, 0);
    in.v[2] = Vec3(0, 1, 0);
    const double n[3] = {1, 0, 0};
    clipContactPolygon(in, out, n, 0.0, 1e-9); // the plane passes through an edge: kept whole
    EXPECT_EQ(out.count, 3);
    clipContactPolygon(in, out, n, 0.5, 1e-9); // half of it
    EXPECT_EQ(out.count, 3);
    for (int i = 0; i < out.count; ++i) EXPECT_GE(out.v[i].x, 0.5);
    clipContactPolygon(in, out, n, 2.0, 1e-9);
    EXPECT_EQ(out.count, 0);
    ClipPolygon empty{};
    clipContactPolygon(empty, out, n, 0.0, 1e-9);
    EXPECT_EQ(out.count, 0);
}

// Whether two measurements agree to rounding at the pair's size: the volume within
// volumeTolerance * size^3 and, when both are above the apart volume, the point, support and
// penetration within 1e-9 of the size and the normal within 1e-9.
template <typename Label>
void expectAgree(const ContactMeasure& got, const ContactMeasure& expected, double size, double volumeTolerance,
                 const Label& label) {
    EXPECT_NEAR(got.overlapVolume, expected.overlapVolume, volumeTolerance * size * size * size) << label;
    if (!(got.overlapVolume > kApartVolume && expected.overlapVolume > kApartVolume)) return;
    const double tolerance = 1e-9 * size;
    for (const auto& [g, e, t] :
         {std::tuple(got.point, expected.point, tolerance), std::tuple(got.support, expected.support, tolerance),
          std::tuple(got.normal, expected.normal, 1e-9)}) {
        EXPECT_NEAR(g.x, e.x, t) << label;
        EXPECT_NEAR(g.y, e.y, t) << label;
        EXPECT_NEAR(g.z, e.z, t) << label;
    }
    EXPECT_NEAR(got.penetration, expected.penetration, tolerance) << label;
}

// The measurement clips each face by the planes that cut its corners only, carrying its
// vertices' distances through the cuts instead of measuring them again: the same polyhedron to
// rounding, so the same volume, point, normal (the same face chosen), penetration and support as
// the plain clipping. Pairs of every kind the scenes make, at several scales: random overlaps,
// shared corners and disjoint tetrahedra, loose and glued, each with the corner tip's apart bound
// first and without. At 1e-4 the dead band (relative to the unnormalised planes' distances) is
// 1e-4 of the size wide, and the polyhedra agree only to its width. The band covers the
// distances' rounding while the size times the corners' distance from the origin stays below
// about 1e4 (shared faces of size 7 here; the scenes' cells are far below).
// Where faces of the two lie in each other's planes (shared faces, corners on a coarse grid,
// identical tetrahedra) the plain clipping counts a face lying in a plane of the other from the
// same side twice (see ContainedCoplanarAndTouchingPairsMeasureTheirExactOverlap); there the
// overlap is the same either tetrahedron first and never more than either's volume.
TEST(ContactGeometry, MeasurementMatchesThePlainClippingToRounding) {
    enum Kind { kOverlap, kSharedCorner, kSharedFace, kGrid, kSame, kApart };
    struct KindCase {
        Kind kind;
        double scale;
        double volumeTolerance; // of scale^3
    };
    const KindCase cases[] = {
        {kOverlap, 1.0, 1e-14},       {kOverlap, 1e-4, 1e-5},    {kOverlap, 3e5, 1e-14},  {kSharedCorner, 1.0, 1e-14},
        {kSharedCorner, 0.02, 1e-14}, {kSharedFace, 1.0, 1e-14}, {kSharedFace, 7, 1e-14}, {kGrid, 1.0, 1e-14},
        {kGrid, 0.125, 1e-14},        {kSame, 1.0, 1e-14},       {kApart, 1.0, 0}};
    std::mt19937_64 rng(49);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> grid(-2, 2);
    ClipPolygon workspace[24];
    int overlapping = 0;
    for (const KindCase& c : cases)
        for (int i = 0; i < 3000; ++i) {
            auto point = [&](double spread) {
                if (c.kind == kGrid)
                    return Vec3(grid(rng) * 0.5 * c.scale, grid(rng) * 0.5 * c.scale, grid(rng) * 0.5 * c.scale);
                return Vec3(unit(rng) * spread * c.scale, unit(rng) * spread * c.scale, unit(rng) * spread * c.scale);
            };
            const GeoTet t0 = positive(point(1), point(1), point(1), point(1));
            if (tetSignedVolume(t0.c[0], t0.c[1], t0.c[2], t0.c[3]) == 0) continue;
            GeoTet t1;
            switch (c.kind) {
            case kSharedCorner:
                t1 = positive(t0.c[i % 4], point(1), point(1), point(1));
                break;
            case kSharedFace:
                t1 = positive(t0.c[i % 4], t0.c[(i + 1) % 4], t0.c[(i + 2) % 4], point(1));
                break;
            case kSame:
                t1 = t0;
                break;
            case kApart:
                t1 = moved(t0, 2.5 * c.scale, 0, 0);
                break;
            default:
                t1 = positive(point(1), point(1), point(1), point(1));
            }
            if (tetSignedVolume(t1.c[0], t1.c[1], t1.c[2], t1.c[3]) == 0) continue;
            const bool coplanar = c.kind == kSharedFace || c.kind == kGrid || c.kind == kSame;
            const double least = std::fmin(std::fabs(tetSignedVolume(t0.c[0], t0.c[1], t0.c[2], t0.c[3])),
                                           std::fabs(tetSignedVolume(t1.c[0], t1.c[1], t1.c[2], t1.c[3])));
            for (int mode = 0; mode < 4; ++mode) {
                const bool glued = mode & 1, tipFirst = mode & 2;
                const std::string label = "case " + std::to_string(int(c.kind)) + " scale " + std::to_string(c.scale) +
                                          " pair " + std::to_string(i) + " mode " + std::to_string(mode);
                ContactMeasure got{-1.0, Vec3(-2, -3, -4), Vec3(-5, -6, -7), -8.0, Vec3(-9, -10, -11)};
                ContactMeasure expected = got;
                measureContactOverlap(t0.c, t1.c, glued, got, workspace, true, 0, tipFirst);
                if (coplanar) {
                    measureContactOverlap(t1.c, t0.c, glued, expected, workspace, true, 0, tipFirst);
                    EXPECT_NEAR(got.overlapVolume, expected.overlapVolume, c.volumeTolerance * std::pow(c.scale, 3))
                        << label;

                    EXPECT_LE(got.overlapVolume, least * (1 + 1e-12)) << label;
                } else {
                    plainMeasure(t0.c, t1.c, glued, expected);
                    // A pair a corner's tip settles as apart before any clipping reports no volume;
                    // it is apart either way (at most 0.9 kApartVolume by the clipping too).
                    if (tipFirst && got.overlapVolume == 0 && expected.overlapVolume != 0) {
                        ASSERT_LE(expected.overlapVolume, 0.9 * kApartVolume) << label;
                        expected.overlapVolume = 0;
                    }
                    expectAgree(got, expected, c.scale, c.volumeTolerance, label);
                }
                overlapping += got.overlapVolume > 0;
            }
        }
    EXPECT_GT(overlapping, 10000); // most pairs really overlap and reach the sums
}

// Measures a poking tetrahedron against `base` with the apart bound on, either one first: the
// plain clipping's values to rounding, or apart where `settledApart` (no volume, the other fields
// left alone, while the plain clipping measures a sliver of at most 0.9 of the apart volume).
// Returns the plain clipping's overlap volume.
template <typename Label>
double expectBoundedAsPlain(const GeoTet& poking, const GeoTet& base, bool settledApart, Label label) {
    ClipPolygon workspace[24];
    double plainVolume = 0;
    for (bool pokingFirst : {false, true}) {
        const GeoTet& t0 = pokingFirst ? poking : base;
        const GeoTet& t1 = pokingFirst ? base : poking;
        const ContactMeasure untouched{-1.0, Vec3(-2, -3, -4), Vec3(-5, -6, -7), -8.0, Vec3(-9, -10, -11)};
        ContactMeasure got = untouched, expected = untouched;
        measureContactOverlap(t0.c, t1.c, false, got, workspace, true, 0, true);
        plainMeasure(t0.c, t1.c, false, expected);
        plainVolume = expected.overlapVolume;
        const std::string where = std::to_string(label) + " poking first " + std::to_string(pokingFirst);
        if (settledApart) {
            EXPECT_LE(expected.overlapVolume, 0.9 * kApartVolume) << where;
            EXPECT_EQ(got.overlapVolume, 0) << where;
            EXPECT_EQ(std::memcmp(&got.point, &untouched.point, sizeof got.point), 0) << where;
            continue;
        }
        expectAgree(got, expected, 1.0, 1e-15, where);
    }
    return plainVolume;
}

// A corner poking through a face by a depth d overlaps the other tetrahedron in the corner's tip:
// here a tetrahedron similar to the poking one, V (d / (d + 0.5))^3, about 0.24 d^3. A tip of at
// most 0.9 of the apart volume is settled before any clipping: no volume, the other fields left
// alone, while the plain clipping measures its sliver. Any larger one is measured to the plain
// clipping's bits (an apart one too, up to kApartVolume). Either tetrahedron first.
TEST(ContactGeometry, ACornerTipOfAtMostNineTenthsOfTheApartVolumeIsApartBeforeClipping) {
    struct TipCase {
        double depth;
        bool settledApart;
    };
    // tips 2.4e-19, 2.4e-13, 8.2e-11, then 9.3e-11 (apart by the clipping), 2.4e-10
    constexpr TipCase kTips[] = {{1e-6, true},    {1e-4, true},  {7e-4, true},
                                 {7.3e-4, false}, {1e-3, false}, {1e-2, false}};
    const GeoTet base = kUnitGeoTet; // its face 3 lies in z = 0, its inside above
    for (const TipCase& c : kTips) {
        const GeoTet poking =
            positive(Vec3(0.2, 0.2, c.depth), Vec3(0, 0, -0.5), Vec3(0.6, 0, -0.5), Vec3(0, 0.6, -0.5));
        EXPECT_GT(expectBoundedAsPlain(poking, base, c.settledApart, c.depth), 0) << c.depth;
    }
}

// A corner poking through a face by 0.01 just outside its edge y = 0 (the face lies in z = 0): its
// tip beyond that face, 2.3e-7, reaches into the other tetrahedron only where it crosses the side
// plane y = 0, in the tip's own corner there. Cut down to that corner's tip the overlap is bounded
// by its volume and settled as apart before any clipping when that is at most 0.9 of the apart
// volume; a larger one, or a tip the side plane leaves whole, is measured to the plain clipping's
// bits. Either tetrahedron first.
TEST(ContactGeometry, ACornerTipCutByASidePlaneIsBoundedByWhatThatPlaneKeeps) {
    struct EdgeCase {
        double outside; // the poking corner's distance outside the edge
        double overlap; // the overlap: the part of the tip the side plane keeps
        bool settledApart;
    };
    constexpr EdgeCase kEdges[] = {
        {0.0078, 1.7e-14, true}, {0.0075, 8.6e-12, true}, {0.0070, 1.27e-10, false}, {0.0040, 1.21e-8, false}};
    constexpr double kDepth = 0.01;
    const GeoTet base = kUnitGeoTet;
    for (const EdgeCase& c : kEdges) {
        const double y = -0.2 - c.outside; // the poking tetrahedron's bottom corners' least y
        const GeoTet poking =
            positive(Vec3(0.2, -c.outside, kDepth), Vec3(0, y, -0.5), Vec3(0.6, y, -0.5), Vec3(0, y + 0.6, -0.5));
        EXPECT_NEAR(expectBoundedAsPlain(poking, base, c.settledApart, c.outside), c.overlap, 0.02 * c.overlap)
            << c.outside;
    }
}

} // namespace
