// Exact overlap measurement of two tetrahedra for a contact: the intersection polyhedron's
// volume, centroid, the point the contact acts at (the centroid, moved towards the deepest part
// of an overlap that is deeper at one side), the normal and the penetration (the polyhedron's
// extent along the normal, less the contact skin unless glued). The normal points out of the second
// tetrahedron into the first. Glued, it is the normalised area vector of the second
// tetrahedron's faces inside the first; otherwise it is the normal of the surface face, of
// either tetrahedron, that an edge or corner of the other pokes through (the only face of its
// tetrahedron bounding the overlap, while two or more of the other's do), else of the one along
// which the polyhedron is thinnest, among those bounding it and facing the same side as that area
// vector (the area vector itself when there is none).
//
// Ownership: works in a caller-provided workspace; nothing is allocated. Threads: any (the
// collision workers measure different contacts at once).
// Corner order: the engine's, with positive signed volume, so the face normals point inward.
#pragma once

#include <cstdint>

#include "contact/contactThresholds.h"
#include "zel.h"

// The clipping's plane-side tolerance (kOverlapRelativeTolerance), the apart volume, the cell tilt
// band and the contact skin are in contactThresholds.h; the overlap finder (Clustering.cpp) clips
// and counts pairs apart by the same values.

struct ClipPolygon {
    static constexpr int kCapacity = 12;
    int32_t count;
    Vec3 v[kCapacity];
};

// The measured values, named as the contact's fields.
struct ContactMeasure {
    double overlapVolume; // 0 when the tetrahedra do not overlap
    Vec3 point;           // the overlap's centroid
    Vec3 normal;
    double penetration; // >= 0
    // Where the contact pushes: the centroid, moved towards the overlap's deepest part when the
    // overlap is a layer under a surface face whose depth is not uniform (see supportPoint). Set
    // with the normal; the centroid when glued or when no surface face bounds the overlap.
    Vec3 support;
    double thickness = 0; // the overlap's extent along the normal before the skin is taken off, >= 0
};

// One clipping step: keeps normal . p - offset >= -tolerance (see clipConvexPolygon). A result
// that does not fit the 12 vertices (non-finite input only) is empty.
void clipContactPolygon(const ClipPolygon& in, ClipPolygon& out, const double normal[3], double offset,
                        double tolerance);

// Writes overlapVolume; when it is above kApartVolume also point, normal, penetration and
// support; otherwise (the pair is apart) the other fields are left alone.
// `tipFirst`: first bound the overlap by the face planes, before any clipping (a corner's tip
// beyond one plane, cut down further by the others); a pair they bound to at most 0.9
// kApartVolume (a corner poking through a face) gets 0 instead of its clipped volume. Worth it
// for pairs that were apart at their last measurement, which mostly stay so; for overlapping
// ones the bound would only add to the clipping.
// `workspace` holds 24 polygons (three per face; the clipping uses two).
// `inner` marks the faces that lie inside their own body (a neighbouring tetrahedron of the same
// body across them), which are no surface: bit f for the first tetrahedron's face f (opposite
// corner f), bit 4 + f for the second's.
// `within` marks, in the same bits, the faces with a tetrahedron of their own body across them
// by the mesh alone (`inner` may mark more: every face of a body meeting a fixed one). An overlap
// bounded only by such faces of one tetrahedron lies inside that body (see buriedIn).
void measureContactOverlap(const Vec3 tet0[4], const Vec3 tet1[4], bool glued, ContactMeasure& measure,
                           ClipPolygon workspace[24], bool surfaceNormal = true, uint8_t inner = 0,
                           bool tipFirst = false, uint8_t within = 0);
