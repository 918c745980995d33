// One overlap between two tetrahedra: the exact measurement of their intersection (volume,
// the point it acts at, normal out of the second tetrahedron into the first, penetration), the point's
// barycentric weights in both, the classification as active or separating, the per-node
// velocity response of the contact reports and the direct position correction.
//
// Ownership: allocated by the scene ("CContact", alignment 16) and owned by its contact
// registry; it points at its two tetrahedra, which outlive it (contacts of a removed tetrahedron
// are dropped first). Threads: update() runs on the collision workers, each contact on one
// worker; the responses and the correction run on single-threaded phases.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/PackedVec3.h"
#include "contact/contactGeometry.h"
#include "prefetchLines.h"
#include "zel.h"

class CNode;
class CStaticTet;

// Whether t cannot move: a static object's tetrahedron, or one whose corners are all fixed.
bool immovable(const CStaticTet* t);
// The sum over t's corners, 0 to 3 in order, of w[i] times the corner's velocity (or position).
Vec3 weightedCornerSum(const CStaticTet* t, const double w[4], bool velocities);

// Contact flag bits.
constexpr uint32_t CONTACT_DEAD = 0x8;
constexpr uint32_t CONTACT_GLUED = 0x200;
constexpr uint32_t CONTACT_SPEED_DEPENDENT = 0x4000;
constexpr uint32_t CONTACT_ACTIVE = 0x400000;
constexpr uint32_t CONTACT_PERSISTENT = 0x800000;
// Set by the update that finds an active contact no longer active; kept by the next update only
// when that one makes it active again (a contact re-made right after letting go), cleared
// otherwise.
constexpr uint32_t CONTACT_LET_GO = 0x1000000;
// Set when a contact is re-made right after letting go; kept while it lets go and is re-made every
// other Step, cleared once it stays made or stays apart for an update.
constexpr uint32_t CONTACT_REMADE = 0x2000000;
// Set when a contact is re-made right after letting go for the second time in a row (it flickers:
// made, let go, re-made, let go, re-made); cleared with CONTACT_REMADE.
constexpr uint32_t CONTACT_FLICKERS = 0x4000000;

// Unit of CContact::restingParting, length units / s: 2^-18 (up to 0.25).
constexpr double kRestingPartingUnit = 1.0 / 262144.0;

class CContact {
public:
    // tet0 becomes the one of a, b with the smaller id.
    CContact(CStaticTet* a, CStaticTet* b);

    void reset();
    // Measures and classifies; true when the tetrahedra overlap. stampWhenApart: also stamp the
    // step when they do not.
    bool update(int32_t stepCounter, bool stampWhenApart);
    // The geometric part of update(), in the caller's workspace of 24 polygons; also returns the
    // measure it stored.
    ContactMeasure measureOverlap(ClipPolygon workspace[24]);
    // Hints for a caller walking many contacts: start fetching the records that update() reads
    // first, a few contacts ahead, in three stages (the contact, its tetrahedra once it has
    // arrived, then their corner nodes' positions once the tetrahedra have arrived).
    // The update reads or writes every line of the record (16-byte aligned, so up to six lines)
    // and of the tetrahedra only their corner pointers, which lie past their first line.
    void prefetchRecord() const { prefetchLines(this, sizeof(CContact)); }
    void prefetchTets() const;
    void prefetchCorners() const;
    // responses[0..3] for tet0's corners, [4..7] for tet1's; positions are the corner nodes'
    // previous positions (current ones for static tetrahedra).
    void computeNodeResponses(Vec3 responses[8], Vec3 positions[8]) const;
    // Pushes the free corners apart by half the penetration beyond the skin, along the unit
    // direction `along` (pointing, like the normal, out of tet1 into tet0), or the normal.
    void applyPositionCorrection() { applyPositionCorrection(normal); }
    void applyPositionCorrection(const Vec3& along);
    void checksum(uint32_t* crc) const;
    // The contact table's key: the two tetrahedron ids, smaller first.
    int32_t smallerId() const { return static_cast<int32_t>(tetId0); }
    int32_t largerId() const { return static_cast<int32_t>(tetId1); }
    // Flag 0x4000 when the object of either tetrahedron asks for speed-dependent contacts.
    void applyObjectContactFlags();
    // Standard output: the two ids and both tetrahedra's corners, in the engine's number format.
    void debugPrint() const;

    uint64_t parkLinks[2] = {0, 0};
    PackedVec3 point;   // where the contact acts: ContactMeasure::support
    PackedVec3 normal;  // unit; out of tet1 into tet0
    PackedVec3 tangent; // unit tangential relative velocity, or zero
    PackedVec3 frictionAnchor;
    double frictionStep = 0;
    double frictionScale = 0; // [0, 1]
    // A glued contact keeps the overlap volume it was glued at; an unglued one has no rest volume
    // and keeps instead, in the same place, how far its sides have crept into each other since it
    // became active, as the approach speed (length units / s; negative where they parted) at which
    // the normal damper would push back on that depth (contactForceModel's creep load; 0 when new).
    union {
        double restVolume = 0;
        double creepApproach;
    };
    double penetration = 0; // >= 0
    double thickness = 0;   // the overlap's extent along the normal before the skin is taken off, >= 0
    double tangentialSpeed = 0;
    double normalSpeed = 0; // along normal, positive = separating
    double normalCoefficient = 0;
    double tangentialCoefficient = 0;
    uint64_t userValue = 0;
    uint32_t flags = 0;
    int32_t stepStamp = 0;
    double overlapVolume = 0;
    CStaticTet* tet0;
    CStaticTet* tet1;
    uint32_t tetId0, tetId1;
    // Step counter of the last full update (-99 after a reset). The weights of the point in tet0
    // at that update are weights0 as it left them: only a full update writes weights0, so the
    // next one reads them before it recomputes them and no copy is kept in the record (32 bytes
    // a contact; thousands live at once in an impact).
    int32_t detailStamp = -99;
    // Found mark: set by a collision worker that meets the pair again while another worker may be
    // updating the contact, so during the collision pass every access goes through
    // std::atomic_ref (relaxed is enough: nothing else is published through it). Kept in the
    // four bytes after detailStamp that alignment leaves free: at the end it would make the record
    // 288 bytes instead of 280, and its heap block 304 bytes instead of 288.
    uint8_t isNew = 0;
    // 1 once the material points under the contact have slid (at 1/30 units/s or faster) since
    // the static-friction anchor last turned back against them, else 0 (contactForceModel).
    uint8_t frictionSlid = 0;
    // The speed, in kRestingPartingUnit, at which the resting load of the last solve parts the
    // sides when nothing presses them together (contactForceModel's resting approach; 0: none).
    // A contact parting no faster than that is still carried by its load, not separating. Kept in
    // the two bytes that alignment leaves free before the weights.
    uint16_t restingParting = 0;
    double restingPartingSpeed() const { return restingParting * kRestingPartingUnit; }

    // Barycentric weights of `point` in tet0 (weights0) and tet1 (weights1), in corner order;
    // 0.25 each until the first full update.
    struct Weights {
        double w[4];
    };
    Weights weights0() const { return expand(weightTail_[0]); }
    Weights weights1() const { return expand(weightTail_[1]); }
    // Both sides' weights into the caller's arrays.
    void weights(double w0[4], double w1[4]) const {
        double* out[2] = {w0, w1};
        for (int s = 0; s < 2; ++s) {
            const double* tail = weightTail_[s];
            out[s][0] = firstWeight(tail);
            out[s][1] = tail[0];
            out[s][2] = tail[1];
            out[s][3] = tail[2];
        }
    }
    // Pins the weights of both sides to the material points under `point` now, so that both
    // weighted sums name one place. A glued contact keeps them through its updates: its spring
    // joins those two material points (contactForceModel's glueBlockRows).
    void anchorGlue();
    // Stores both sides' weights; corner 0's is taken to be 1 - w1 - w2 - w3 (see weightTail_).
    void setWeights(const double w0[4], const double w1[4]);
    // Starts fetching the line of the last weights (the record's end).
    void prefetchWeights() const { __builtin_prefetch(&weightTail_[1][2]); }

private:
    // update() but for the let-go mark.
    bool classify(int32_t stepCounter, bool stampWhenApart);
    // Corner 0's weight from the other three, as the barycentric computation forms it.
    static double firstWeight(const double tail[3]) { return 1.0 - tail[0] - tail[1] - tail[2]; }
    static Weights expand(const double tail[3]) { return {{firstWeight(tail), tail[0], tail[1], tail[2]}}; }
    Vec3 relativeVelocity(const double w0[4], const double w1[4]) const;
    // Both sides' barycentric weights of the place `at` in their tetrahedra as they are now.
    void weightsAt(const Vec3& at, double w0[4], double w1[4]) const;
    // sideWeights: both sides' weights (weights()).
    bool correctionShares(const double* const sideWeights[2], const bool allFree[2], double share[2],
                          double part[2]) const;

    // Weights of corners 1..3 of tet0 ([0]) and tet1 ([1]). Corner 0's weight is not kept: the
    // barycentric computation forms it as 1 - w1 - w2 - w3 (currentBarycentric), and so does
    // firstWeight(), from the same three values in the same order, so it reads back with the bits it
    // was computed with (the degenerate case's 0.25s too: 1 - 0.25 - 0.25 - 0.25 is exactly
    // 0.25). 16 bytes a contact; a landing pile holds 16,000 at once.
    double weightTail_[2][3] = {{0.25, 0.25, 0.25}, {0.25, 0.25, 0.25}};
};
// Layout: the fields in their established order, each 32-bit word paired with another (flags
// with stepStamp, tetId0 with tetId1, detailStamp with the found mark, the slid flag and the kept
// parting speed) so that no byte is padding, the weights last. 288 bytes: the overlap's thickness
// (footingFactors' tilt) took it from 280, its heap block from 288 to 304 bytes.
static_assert(sizeof(CContact) == 288, "every field keeps its place; the record ends with the weights");
