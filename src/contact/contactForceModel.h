// The contact force model: how one tetrahedron contact couples the eight corner nodes of its two
// tetrahedra in the implicit velocity solve of a contact island. Active contacts are normal
// dampers plus a friction impulse that sticks up to the Coulomb bound and slides at it; contacts
// that hold a body up also carry their share of its weight at zero approach. Glued contacts are
// damped springs joining the two material points they were glued at.
//
// Ownership: plain functions writing into the contact and the caller's ContactRows. Threads: the
// coefficients are computed once per contact per solve by the thread preparing the island; rows
// for one node may be produced on any worker (they only read the stored coefficients).
//
// Every block is s_i s_j B (s_i: corner i's signed barycentric weight, tet1's negated), kept as B
// and the weights instead of 64 blocks; each side's weights sum to 1, so the blocks of a row sum
// to zero: a contact never resists a common translation of both tetrahedra.
#pragma once

#include <cstdint>

#include "contact/contactThresholds.h"
#include "zel.h"

class CContact;
class CStaticNode;
class CStaticTet;

// Per contact island, over its member islands and its contact list.
struct ContactTotals {
    double totalMass = 0;            // M: sum of the member islands' masses, mass units
    int32_t contactCount = 0;        // n: non-glued contacts
    double contactVolume = 0;        // V: summed non-glued overlap volume (computeTotals: of contacts holding a body)
    double glueVolume = 0;           // Vg: sum of the glued rest volumes
    double inverseContactVolume = 0; // 1/V, 0 when V = 0
    double inverseWholeVolume = 0;   // 1 / the sum of every non-glued overlap volume, 0 when none
    double inverseGlueVolume = 0;    // 1/Vg, 0 when Vg = 0
    double weightPerContact = 0;     // W = M / max(n, 1) x kStandardGravity
    int32_t memberCount = 1;         // member islands (CContactIsland::computeTotals)
};

ContactTotals contactTotals(double memberMass, CContact* const* contacts, int32_t count);

// The scene values the model reads.
struct ContactEnvironment {
    Vec3 gravity{0, 0, 0}; // length units / s^2
    double gravityLength = 0;
};

// The supports of the body a contact holds up (CContactIsland::computeRestingScales). spread:
// lambda, 1 / cos^2 of their tilt off their mean plane (1 on one plane; 0: unknown, the contact
// carries no resting load); normal: the unit direction of their summed loads, out of the plane
// into the body; wallLoad: force with which a steep support (a wall) of a body pushed sideways by
// its other supports parts the sides at zero approach, beyond its resting load (0: none).
struct SupportPlane {
    double spread = 0;
    Vec3 normal{0, 0, 0};
    double wallLoad = 0;
};

// Corner index i: 0..3 are tet0's corners, 4..7 tet1's.
constexpr int kContactCorners = 8;

// The rows of one contact. A row exists for a corner that is free in the system being built and
// selected; a column corner that is not free contributes its velocity to the right-hand side.
struct ContactRows {
    const CStaticTet* tets[2] = {}; // tet0, whose corners are 0..3, and tet1 (4..7)
    CStaticNode* nodes[kContactCorners] = {};
    double weight[kContactCorners] = {}; // s_i
    uint8_t freeMask = 0;                // bit i: corner i's node has a row in the system
    uint8_t rowMask = 0;                 // bit i: a row was produced for corner i
    double base[3][3] = {};              // B; block (i, j) = s_i s_j B (+ the pitch term below)
    // Pitch damper: for i, j on the same tetrahedron, block (i, j) also gains
    // (delta_ij p_i - p_i p_j) P, with p_i the corner's weight share on its own tetrahedron (>= 0,
    // summing to 1 per side) and P = 0.1 kn n n^T. Zero for glued contacts.
    double share[kContactCorners] = {}; // p_i
    double pitch[3][3] = {};            // P
    // Spin damper: every block (i, j) also gains spin a_i a_j^T, with a_i . v_i summed over the corners the relative
    // spin of the two tetrahedra about the contact's normal (rad/s; a_i zero on a side that is not movable) and spin
    // the damper's torque impulse per unit of that spin. 0: none (the blocks are then s B + q P alone).
    double spin = 0;
    Vec3 spinAxis[kContactCorners] = {}; // a_i, per unit of velocity
    Vec3 rhs[kContactCorners] = {};      // column-independent right-hand-side terms of row i
    Vec3 velocity[kContactCorners] = {}; // velocity of corner j's node when it is not free

    // Corners i and j on the same tetrahedron (their block has the pitch term).
    static bool sameSide(int i, int j) { return (i < 4) == (j < 4); }
    // The factors of block (i, j) = s B + q P.
    void blockFactors(int i, int j, double& s, double& q) const {
        s = weight[i] * weight[j];
        q = sameSide(i, j) ? (i == j ? share[i] : 0.0) - share[i] * share[j] : 0.0;
    }
    void block(int i, int j, double out[3][3]) const {
        double s, q;
        blockFactors(i, j, s, q);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) out[r][k] = s * base[r][k] + q * pitch[r][k];
        if (spin != 0) {
            const double a[3] = {spinAxis[i].x, spinAxis[i].y, spinAxis[i].z};
            const double b[3] = {spinAxis[j].x, spinAxis[j].y, spinAxis[j].z};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) out[r][k] += spin * a[r] * b[k];
        }
    }
};

// freeMask bit i: corner i's node has a row in the system being built (neither fixed nor frozen,
// and simulated by a member of the contact island).
uint8_t contactFreeMask(const CContact& contact);
// The sides of a free mask whose four corners are all free (0x0f: tet0's, 0xf0: tet1's): the
// bodies a contact can hold up or hold back. A tetrahedron some of whose corners are fixed,
// frozen or simulated by another contact island is held where those corners are.
uint8_t movableSides(uint8_t freeMask);

// Writes normalCoefficient and tangentialCoefficient and updates the friction state of a
// non-glued contact; H: the island's step length, s. The normal damper shares the island's weight
// among its contacts by overlap volume; the tangential damper acts only while the contact holds
// (frictionScale 1), a sliding contact's friction being the impulse alone, at the Coulomb bound.
// restingScale: the contact's factor of its resting load (contactBlockRows); support: the supports
// of the body it holds up, on one plane within the friction angle giving the anchor a static hold
// (updateStaticFriction); not between two free bodies.
void computeContactCoefficients(CContact& contact, double H, const ContactTotals& totals, const ContactEnvironment& env,
                                uint8_t freeMask, double restingScale = 1.0, const SupportPlane& support = {});
// The friction coefficient of a contact's pair: the lesser of its two sides' (0 for a side without material).
double pairFriction(const CContact& contact);
// The tangential damper of a holding contact: h mu H W |g . n| / |g| (without gravity, the full
// value), h = 1 / the faster of tangentialSpeed and slipSpeed (the speed of the material points'
// slip along the plane) within [1, 30]; mu is the pair's friction coefficient, W the weight per
// contact.
double holdingDamper(const CContact& contact, double H, double mu, double W, const ContactEnvironment& env,
                     double slipSpeed = 0.0);
// The static-friction anchor, step impulse and scale over one Step of stepSeconds, s; mu: the
// pair's friction coefficient; corners outside freeMask count as immovable for the effective mass.
// restingApproach: the approach speed, length units / s, at which the normal damper would carry
// the contact's load; the Coulomb bound counts the contact as pressed at least that hard, since at
// rest the approach itself has been taken back. The anchor's part beyond the static hold
// (holdPerPush x the last push; null: not known) is cut where it would pull a stopped body back
// along its slide: re-based to the hold after a slide, else reduced by the slip's impulse. A
// landing on a slope also takes up the momentum of its points' slip. heldDamper: the holding
// damper of a contact that held in the last solve (0: it did not); against an immovable side the
// anchor takes up the impulse it would give creeping points, so the load is carried within Steps.
void updateStaticFriction(CContact& contact, double stepSeconds, double mu, double weightPerContact, uint8_t freeMask,
                          double restingApproach = 0.0, const Vec3* holdPerPush = nullptr, double heldDamper = 0.0);

// Rows of a non-glued contact. Without a node the coefficients are computed first and every free
// corner gets its row; with a node the stored ones are used and only that node's rows are made.
// The resting load (restingScale: lambda |g . n| / 981 x kn; 0: none), the support's wall load and
// the creep load (CContact::creepApproach) part the sides along the normal and count towards the
// Coulomb bound. The blocks damp the normal speed with kn and the slip in the plane with kt.
void contactBlockRows(CContact& contact, double H, const ContactTotals& totals, const ContactEnvironment& env,
                      uint8_t freeMask, const CStaticNode* node, ContactRows* out, double restingScale = 1.0,
                      const SupportPlane& support = {});
// Rows of every free corner of a non-glued contact from the coefficients computeContactCoefficients
// stored in it: the rows contactBlockRows gives, bit for bit, without updating the contact.
void storedContactBlockRows(const CContact& contact, double H, const ContactTotals& totals,
                            const ContactEnvironment& env, uint8_t freeMask, ContactRows* out,
                            double restingScale = 1.0, const SupportPlane& support = {});
// A glue's spring: its stiffness (tangentialCoefficient) is a share of the glued material's
// stiffness across one tetrahedron (Young's modulus x the cube root of the rest volume; the softer
// material, the smaller volume), so that a seam glued at 1 is about as stiff as one more layer of
// cells; its damping time (normalCoefficient) a share of the material's own, so that the glue
// relaxes with the bodies it joins.
struct GlueSpring {
    double stiffness = 0;   // force per length, >= 0
    double dampingTime = 0; // stiffness-proportional damping, time, >= 0
};
GlueSpring glueSpring(const CContact& contact);
// Rows of a glued contact: an implicit zero-length spring (glueSpring) between the two material
// points the glue pinned (CContact::anchorGlue), pulling them back together along their whole
// separation and resisting every relative motion of them.
void glueBlockRows(const CContact& contact, double H, uint8_t freeMask, const CStaticNode* node, ContactRows* out);
