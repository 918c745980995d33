#include "contact/CContact.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CStaticTet.h"
#include "scene/CTet.h"
#include "contact/contactThresholds.h"
#include "core/crc32.h"
#include "core/engineLog.h"
#include "prefetchLines.h"
#include "scene/tetModel.h"
#include "core/vec3Ops.h"

namespace {

constexpr uint32_t kNodeCorrection = 0x20000000;
// The separation speeds (kRestingSeparation: the damper's creep, g / 981, that the position correction
// takes back out of one side's velocities, so the other parts at up to it without separating;
// kPressedSeparation, kMeanPartingSpeed) are in contactThresholds.h. A small piece squeezed between
// two bodies, pressed into both, had whichever contact it was leaving dropped every other step: the
// other side's push then met no counter-push and threw it back (docs/contacts.md).

// Whether a contact whose sides part at normalSpeed (positive = separating) is leaving: faster
// than the resting creep and than its own resting load parts them (`parting`), and not still
// pressed deeper than its skin while parting slowly. The resting load pushes the sides apart
// with the weight the upper body stands for; where less holds them together (the body is also
// carried elsewhere, or the lower one is light and free) it parts them at up to the speed at
// which the normal damper carries that load, 0.01-0.1 units/s. Dropped for it, the contact left
// the upper body unsupported for a Step, it fell back, met the load again and was thrown off
// again: a two-Step rattle that never ends (docs/contacts.md). Kept,
// the contact still only pushes (its load exceeds its damper's pull by kn x (parting - speed)).
bool separating(double normalSpeed, double penetration, double parting) {
    if (!(normalSpeed > std::max(kRestingSeparation, parting))) return false;
    return !(penetration > 0 && normalSpeed < kPressedSeparation);
}

void cornerPositions(const CStaticTet* t, Vec3 out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = t->nodes[i]->position;
}

// The faces of t with a tetrahedron of its own body across them (bit f for face f): no surface,
// so no face a contact's normal is taken from. A fixed object's tetrahedra keep no face links;
// its collider build marks their surface faces.
uint8_t innerFaces(const CStaticTet* t) {
    if (t->isStatic()) return uint8_t(~t->staticSurfaceFaces & 0xf);
    const CTet* const* across = static_cast<const CTet*>(t)->faceNeighbours;
    return uint8_t((across[0] ? 1 : 0) | (across[1] ? 2 : 0) | (across[2] ? 4 : 0) | (across[3] ? 8 : 0));
}

// Whether none of the tetrahedron's corners is fixed or frozen: a side the solve moves whole.
bool allCornersFree(const CStaticTet* t) {
    for (const CStaticNode* n : t->nodes)
        if (n->flags & kNodeNotFree) return false;
    return true;
}

Vec3 meanVelocity(const CStaticTet* t) {
    const double quarter[4] = {0.25, 0.25, 0.25, 0.25};
    return weightedCornerSum(t, quarter, true);
}

} // namespace

bool immovable(const CStaticTet* t) {
    if (t->isStatic()) return true;
    for (const CStaticNode* n : t->nodes)
        if (!(n->flags & kNodeFixed)) return false;
    return true;
}

Vec3 weightedCornerSum(const CStaticTet* t, const double w[4], bool velocities) {
    Vec3 sum(0, 0, 0);
    for (int i = 0; i < 4; ++i) sum = sum + (velocities ? t->nodes[i]->velocity : t->nodes[i]->position) * w[i];
    return sum;
}

CContact::CContact(CStaticTet* a, CStaticTet* b)
    : point(0, 0, 0), normal(0, 0, 0), tangent(0, 0, 0), frictionAnchor(0, 0, 0) {
    reset();
    const bool aFirst = a->id < b->id;
    tet0 = aFirst ? a : b;
    tet1 = aFirst ? b : a;
    tetId0 = uint32_t(tet0->id);
    tetId1 = uint32_t(tet1->id);
}

void CContact::reset() {
    detailStamp = -99;
    stepStamp = 0;
    flags = 0;
    isNew = 0;
    penetration = 0;
    frictionAnchor = Vec3(0, 0, 0);
    frictionScale = 0;
    frictionSlid = 0;
    restingParting = 0;
}

void CContact::setWeights(const double w0[4], const double w1[4]) {
    for (int i = 0; i < 3; ++i) {
        weightTail_[0][i] = w0[i + 1];
        weightTail_[1][i] = w1[i + 1];
    }
}

void CContact::weightsAt(const Vec3& at, double w0[4], double w1[4]) const {
    Vec3 x[4];
    cornerPositions(tet0, x);
    currentBarycentric(x, at, w0);
    cornerPositions(tet1, x);
    currentBarycentric(x, at, w1);
}

void CContact::anchorGlue() {
    double w0[4], w1[4];
    weightsAt(point, w0, w1);
    setWeights(w0, w1);
}

Vec3 CContact::relativeVelocity(const double w0[4], const double w1[4]) const {
    return weightedCornerSum(tet0, w0, true) - weightedCornerSum(tet1, w1, true);
}

void CContact::prefetchTets() const {
    keepFetchHints();
    for (const CStaticTet* t : {tet0, tet1}) {
        __builtin_prefetch(&t->nodes[0]);
        __builtin_prefetch(&t->nodes[3]);
    }
}

void CContact::prefetchCorners() const {
    keepFetchHints();
    for (const CStaticTet* t : {tet0, tet1})
        for (const CStaticNode* n : t->nodes) {
            __builtin_prefetch(&n->position.x);
            __builtin_prefetch(&n->position.z);
        }
}

ContactMeasure CContact::measureOverlap(ClipPolygon workspace[24]) {
    Vec3 x0[4], x1[4];
    cornerPositions(tet0, x0);
    cornerPositions(tet1, x1);
    ContactMeasure m{overlapVolume, point, normal, penetration, point};
    // Tetrahedra that both carry glue lie in a glued seam (pairs that only touched when the glue
    // was made were not glued): its faces are no surface either body rests on, and normals taken
    // from them would let the seam's unglued pairs damp and anchor the glued bodies against each
    // other.
    const bool surfaceNormal = !(tet0->flags & tet1->flags & kTetGlued);
    // Against a fixed object only its surface gives the normal: it does not move, and a body's
    // face lying on it at a small angle (a block's side against a pit's slanted wall) may bound a
    // thinner overlap than the wall itself; pushed out along its own side, the block was shoved
    // sideways off the slanted wall and slid on it (docs/contacts.md).
    const uint8_t within = uint8_t(innerFaces(tet0) | innerFaces(tet1) << 4);
    uint8_t inner = within;
    const bool fixed0 = immovable(tet0), fixed1 = immovable(tet1);
    if (fixed0 != fixed1) inner |= fixed0 ? 0xf0 : 0x0f;
    // A pair apart at its last measurement (or not measured yet) mostly is again: a corner's tip
    // may settle it before any clipping.
    const bool tipFirst = overlapVolume == 0;
    measureContactOverlap(x0, x1, (flags & CONTACT_GLUED) != 0, m, workspace, surfaceNormal, inner, tipFirst, within);
    overlapVolume = m.overlapVolume;
    point = m.support;
    normal = m.normal;
    penetration = m.penetration;
    thickness = m.thickness;
    return m;
}

bool CContact::update(int32_t stepCounter, bool stampWhenApart) {
    const bool wasActive = (flags & CONTACT_ACTIVE) != 0;
    const bool overlaps = classify(stepCounter, stampWhenApart);
    constexpr uint32_t kRemakes = CONTACT_LET_GO | CONTACT_REMADE | CONTACT_FLICKERS;
    if (!(flags & CONTACT_ACTIVE))
        flags = wasActive ? flags | CONTACT_LET_GO : flags & ~kRemakes;
    else if (flags & CONTACT_PERSISTENT)
        flags &= ~kRemakes;
    else if (!(flags & CONTACT_LET_GO))
        flags &= ~(CONTACT_REMADE | CONTACT_FLICKERS);
    else
        flags |= flags & CONTACT_REMADE ? CONTACT_FLICKERS : CONTACT_REMADE;
    return overlaps;
}

bool CContact::classify(int32_t stepCounter, bool stampWhenApart) {
    ClipPolygon workspace[24];
    // The rest reads the point and normal from the measure, not back from the record: stored
    // there just before, as pieces a 16-byte load straddles, each load waited for them to drain.
    const ContactMeasure m = measureOverlap(workspace);
    const Vec3& at = m.support;
    const Vec3& n = m.normal;
    if (m.overlapVolume <= kApartVolume || dot(n, n) == 0) {
        flags &= ~(CONTACT_ACTIVE | CONTACT_PERSISTENT);
        overlapVolume = 0;
        // Point and normal keep what they were (the measurement stops at the volume); the
        // penetration of a pair that carries nothing is none.
        penetration = 0;
        if (stampWhenApart) stepStamp = stepCounter;
        return false;
    }
    if (flags & CONTACT_ACTIVE) {
        flags |= CONTACT_PERSISTENT;
        if (!(flags & (CONTACT_GLUED | CONTACT_SPEED_DEPENDENT))) {
            double w0[4], w1[4]; // the last update's weights
            weights(w0, w1);
            normalSpeed = dot(relativeVelocity(w0, w1), n);
            if (separating(normalSpeed, m.penetration, restingPartingSpeed())) {
                flags &= ~(CONTACT_ACTIVE | CONTACT_PERSISTENT);
                stepStamp = stepCounter;
                return true;
            }
        }
    } else {
        frictionAnchor = Vec3(0, 0, 0);
        frictionScale = 0;
        frictionSlid = 0;
        restingParting = 0;
        if (!(flags & CONTACT_GLUED)) creepApproach = 0;
    }

    Vec3 v;
    double w0[4], w1[4];
    if (flags & CONTACT_GLUED) {
        // A glue joins the material points anchorGlue pinned: its weights stay as they were.
        weights(w0, w1);
        v = relativeVelocity(w0, w1);
    } else {
        // The weights of the last full update, for the drift below.
        const Weights previousWeights0 = weights0();
        // Into locals, stored after the velocity has read them: read back from the record at once,
        // the four scalar stores made each 16-byte load wait for them to drain.
        weightsAt(at, w0, w1);
        v = relativeVelocity(w0, w1);
        setWeights(w0, w1);
        // Drift: how far the point has moved off the material point it was at one step ago.
        if (detailStamp == stepCounter - 1) v = v + (at - weightedCornerSum(tet0, previousWeights0.w, false));
    }
    normalSpeed = dot(v, n);
    flags |= CONTACT_ACTIVE;
    if (!(flags & CONTACT_SPEED_DEPENDENT)) {
        const double approach = -dot(meanVelocity(tet0) - meanVelocity(tet1), n);
        if (separating(normalSpeed, m.penetration, restingPartingSpeed()) || !(approach > -kMeanPartingSpeed))
            flags &= ~(CONTACT_ACTIVE | CONTACT_PERSISTENT);
    }
    detailStamp = stepCounter;

    if ((flags & CONTACT_ACTIVE) && !(flags & CONTACT_GLUED)) {
        const Vec3 u = v - n * normalSpeed;
        const double len = std::sqrt(dot(u, u));
        if (len > 0) {
            tangentialSpeed = len;
            tangent = u * (1.0 / len);
        } else {
            tangentialSpeed = 0;
            tangent = Vec3(0, 0, 0);
        }
    }
    stepStamp = stepCounter;
    return true;
}

void CContact::computeNodeResponses(Vec3 responses[8], Vec3 positions[8]) const {
    double w0[4], w1[4];
    weights(w0, w1);
    const Vec3 v = relativeVelocity(w0, w1);
    const Vec3 R = normal * (normalCoefficient * dot(v, normal)) + tangent * (tangentialCoefficient * dot(v, tangent));
    const CStaticTet* tets[2] = {tet0, tet1};
    const double* sideWeights[2] = {w0, w1};
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 4; ++i) {
            responses[4 * s + i] = R * (s == 0 ? sideWeights[s][i] : -sideWeights[s][i]);
            const CStaticNode* n = tets[s]->nodes[i];
            positions[4 * s + i] = tets[s]->isStatic() ? n->position : static_cast<const CNode*>(n)->previousPosition;
        }
}

// The free corners' shares of a push: corner i of side s moves by push * share[s] * w_i, so the
// side's contact point moves by push * share[s] * (its sum of squared free weights). False when
// neither tetrahedron has all four corners free (allFree, per side; nothing is pushed then).
bool CContact::correctionShares(const double* const sideWeights[2], const bool allFree[2], double share[2],
                                double part[2]) const {
    const CStaticTet* tets[2] = {tet0, tet1};
    double sum[2] = {0, 0};
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 4; ++i)
            if (!(tets[s]->nodes[i]->flags & kNodeNotFree)) sum[s] += sideWeights[s][i] * sideWeights[s][i];
    if (!allFree[0] && !allFree[1]) return false;
    const double a = sum[0], b = sum[1];
    // With both sides free the shares 1 / (a + b) part the two points by the whole push, the least
    // corner motion that does it (shares b / (a + b) and a / (a + b) would part them by only
    // 2ab / (a + b) of it, a sixth of a face contact's push, and a body lying on a moving one
    // would sink into it).
    if (a == 0) {
        share[0] = 0;
        share[1] = 1 / b;
    } else if (b == 0) {
        share[0] = 1 / a;
        share[1] = 0;
    } else {
        share[0] = share[1] = 1 / (a + b);
    }
    part[0] = share[0] * a;
    part[1] = share[1] * b;
    return true;
}

void CContact::applyPositionCorrection(const Vec3& along) {
    double w0[4], w1[4];
    weights(w0, w1);
    const double* sideWeights[2] = {w0, w1};
    const bool allFree[2] = {allCornersFree(tet0), allCornersFree(tet1)};
    double share[2], part[2];
    if (!correctionShares(sideWeights, allFree, share, part)) return;
    const CStaticTet* tets[2] = {tet0, tet1};
    // Pushed off a side that cannot move (one with a fixed, frozen or static corner), a node's
    // update takes the approach the push undoes out of its velocity, that side's reaction. Between
    // two moving sides the push moves positions alone and leaves velocities to the solve, whose
    // impulses are equal and opposite: taken back from one side only, the spring-back of a light
    // body's push into a heavy one gave the heavy one many times the momentum the light one brought.
    const bool offImmovable = !(allFree[0] && allFree[1]);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 4; ++i) {
            CStaticNode* sn = tets[s]->nodes[i];
            if (sn->flags & kNodeNotFree) continue; // static nodes are always fixed
            auto* n = static_cast<CNode*>(sn);
            const double h = (s == 0 ? kCorrectionShare : -kCorrectionShare) * penetration * share[s] *
                             sideWeights[s][i] * overlapVolume;
            n->positionCorrection = n->positionCorrection + along * h;
            n->correctionWeight += overlapVolume;
            n->flags |= offImmovable ? kNodeCorrection | kNodeSupportCorrection : kNodeCorrection;
        }
}

void CContact::applyObjectContactFlags() {
    if ((tet0->object && (tet0->object->flags & kObjectSpeedContacts)) ||
        (tet1->object && (tet1->object->flags & kObjectSpeedContacts)))
        flags |= CONTACT_SPEED_DEPENDENT;
}

void CContact::checksum(uint32_t* crc) const {
    crc32Update(crc, &stepStamp, 4);
    crc32Update(crc, &tetId0, 4);
    crc32Update(crc, &tetId1, 4);
    const auto* from = reinterpret_cast<const unsigned char*>(&point);
    const auto* to = reinterpret_cast<const unsigned char*>(weightTail_[1] + 3);
    crc32Update(crc, from, size_t(to - from));
}

void CContact::debugPrint() const {
    std::printf("VOL = 0 %d %d\n", tet0->id, tet1->id);
    const CStaticTet* tets[2] = {tet0, tet1};
    for (int s = 0; s < 2; ++s) {
        std::printf("tet%d={", s);
        for (int i = 0; i < 4; ++i) {
            const Vec3& p = tets[s]->nodes[i]->position;
            // formatNumber's ring keeps the three texts valid until it wraps.
            const char* x = formatNumber(p.x);
            const char* y = formatNumber(p.y);
            const char* z = formatNumber(p.z);
            std::printf("%s{%s,%s,%s}", i ? ", " : "", x, y, z);
        }
        std::printf("};\n");
    }
}
