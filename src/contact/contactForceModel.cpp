#include "contact/contactForceModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "contact/CContact.h"
#include "scene/CMaterial.h"
#include "scene/CStaticNode.h"
#include "scene/CStaticTet.h"
#include "scene/CTet.h"
#include "core/vec3Ops.h"

namespace {

// The model's thresholds and constants are in contactThresholds.h.

double norm2(const Vec3& a) { return dot(a, a); }

// Whether a slip of squared speed slip2, units^2/s^2, is a slide: kSlideSpeed or faster.
bool slides(double slip2) { return slip2 >= kSlideSpeed * kSlideSpeed; }

// The mean of a tetrahedron's corner velocities: their sum, then a quarter of it.
Vec3 meanCornerVelocity(const CStaticTet* t) {
    constexpr double kOnes[4] = {1.0, 1.0, 1.0, 1.0};
    return weightedCornerSum(t, kOnes, true) * 0.25;
}

// The velocity of tet0's material point under the contact over tet1's.
Vec3 pointVelocity(const CContact& c) {
    double w0[4], w1[4];
    c.weights(w0, w1);
    return weightedCornerSum(c.tet0, w0, true) - weightedCornerSum(c.tet1, w1, true);
}

// The part of a material points' velocity v along the contact's plane: their slip.
Vec3 slipOf(const CContact& c, const Vec3& v) {
    const double vn = dot(v, c.normal);
    return v - c.normal * vn;
}

Vec3 pointSlip(const CContact& c) { return slipOf(c, pointVelocity(c)); }

// The approach speed at which a contact's normal damper carries its resting load: lambda |g . n|
// / 981 (lambda: the contact's resting scale, CContactIsland::computeRestingScales), none
// against an immovable side where the load would push the body down (see contactBlockRows).
double restingApproach(const CContact& c, const ContactEnvironment& env, uint8_t freeMask, double restingScale) {
    freeMask = movableSides(freeMask);
    if (!(env.gravityLength > 0) || freeMask == 0) return 0.0;
    const double along = dot(env.gravity, c.normal) / kNormalScale;
    if (freeMask == 0xff) return restingScale * std::fabs(along);
    // Pushed down (tet0's free corners along the normal, tet1's against it): the immovable side
    // lies on the body, and carries none of its weight.
    const bool lifts = (freeMask & 0x0f) ? along < 0 : along > 0;
    return lifts ? restingScale * std::fabs(along) : 0.0;
}

// The floor of the Coulomb bound's load, as an approach speed (load / kn): the resting load
// (`resting`, restingApproach), and between two free sides at least the contact's share by volume
// of the whole island's weight, |g . n| / 981, where that is the larger (a light body on a heavy
// one, a contact with no resting load yet). The resting load is the floor as well because the share
// alone bounded a heavy body lying on a light one far below mu times its weight, and it slid off.
// Record: docs/contacts.md, "The Coulomb bound's floor".
double coulombLoadFloor(const CContact& c, const ContactEnvironment& env, uint8_t freeMask, double resting) {
    if (movableSides(freeMask) == 0xff)
        return env.gravityLength > 0 ? std::max(std::fabs(dot(env.gravity, c.normal)) / kNormalScale, resting) : 0.0;
    return resting;
}

// The approach speed at which the normal damper would push as hard as the contact's wall load
// (SupportPlane::wallLoad) does; none where the contact has no stiffness.
double wallApproach(const CContact& c, double H, const SupportPlane& support) {
    return support.wallLoad > 0 && c.normalCoefficient > 0 ? support.wallLoad * H / c.normalCoefficient : 0.0;
}

// The normal speed at which the damper acted in the last solve; none in a contact's first Step,
// whose approach is the landing's and no weight (a hold sized from it threw a cube set down on a
// slope uphill: docs/contactSkin.md, "Uphill on landing").
double dampedSpeed(const CContact& c) { return (c.flags & CONTACT_PERSISTENT) ? std::fabs(c.normalSpeed) : 0.0; }

// The anchor moved by s v.
void addToAnchor(CContact& c, double s, const Vec3& v) { c.frictionAnchor = Vec3(c.frictionAnchor) + v * s; }

// Friction resists slip and never drives it. The anchor, a spring on the slip, still holds a
// slide's stretch when the body stops and would push the points back along their slide. So when
// the points move against its part beyond the static hold it holds (`rest`, staticHoldPerPush; the
// whole anchor where the hold is not known): after a slide (kSlideSpeed or faster since the anchor
// last turned) it is re-based to the hold, what Coulomb friction needs to keep the stopped body;
// otherwise (a body trembling at rest) that part loses the impulse of the motion it gave,
// m |slip . a| / |a| (m: the points' effective mass), so that a tremble does not empty it. The turn
// is told against that part, so that on a slope the hold does not hide it. Record: docs/contacts.md,
// "The friction anchor".
void releaseDrivingAnchor(CContact& c, const Vec3& slip, double m, const Vec3* rest) {
    const Vec3 anchor = c.frictionAnchor;
    // The share of the static hold the anchor holds (0 to 1), and the part beyond it.
    const double r2 = rest ? norm2(*rest) : 0.0;
    const double share = r2 > 0 ? std::clamp(dot(anchor, *rest) / r2, 0.0, 1.0) : 0.0;
    const Vec3 base = r2 > 0 ? *rest * share : Vec3(0, 0, 0);
    const Vec3 a = anchor - base;
    const double length = std::sqrt(norm2(a));
    const double back = length > 0 ? -dot(slip, a) / length : 0.0; // speed of the points against it
    if (!(back > 0)) {
        if (slides(norm2(slip))) c.frictionSlid = 1;
        return;
    }
    const bool slid = c.frictionSlid != 0;
    c.frictionSlid = 0;
    if (slid && rest) {
        c.frictionAnchor = *rest;
        return;
    }
    const double keep = std::max(0.0, 1.0 - m * back / length);
    c.frictionAnchor = base + a * keep;
}

// Static friction holds a body from the moment a load pulls it: the anchor's part along the known
// static hold is raised to it whenever it falls short, unless the points move against the hold,
// slide across it or slip faster than a held body can (kHeldSlipSpeed); the anchor then grows from
// the slide. Grown from the slip alone it reaches the hold only once the points have slipped its
// stretch (blocks met by a slope at once tipped early); raised under a fast slide it stops a struck
// block at once and throws the pile it hits apart.
bool raiseToStaticHold(CContact& c, const Vec3& slip, const Vec3& hold) {
    const double h2 = norm2(hold);
    if (!(h2 > 0)) return false;
    if (dot(slip, hold) < 0 || norm2(slip) >= kHeldSlipSpeed * kHeldSlipSpeed) return false;
    const double along = dot(slip, hold) / std::sqrt(h2);
    if (slides(norm2(slip) - along * along)) return false;
    const double share = dot(Vec3(c.frictionAnchor), hold) / h2; // of the hold the anchor holds
    if (share < 1.0) addToAnchor(c, 1.0 - std::max(share, 0.0), hold);
    return true;
}

// While the points creep slower than a slide, the anchor also takes up the impulse the holding
// damper would give them, gain x slip, whichever way they creep, so that it carries the load within
// a few Steps instead of letting them creep back and forth with the body's swing. The gain is at
// most the anchor's effective mass (the caller's min), which keeps the explicit spring from
// ringing. Not between two free bodies: there the damper stands for the whole island's weight.
void takeUpHoldingImpulse(CContact& c, const Vec3& slip, double damper) {
    if (!(damper > 0) || !(c.flags & CONTACT_PERSISTENT) || slides(norm2(slip))) return;
    addToAnchor(c, damper, slip);
}

// The anchor that holds still the body a contact carries, per unit of the contact's normal push:
// gravity's pull along the plane of all the body's supports over its pull into it, g_t / |g . n|,
// signed to hold the side the contact lifts. The supports' plane rather than the contact's normal,
// which the cells' faces tilt: on a flat floor the hold is none. Written to `out` and true only
// under gravity, on supports in one plane (spread at most kPlanarSpread; in a V or a pit the sides
// press with loads gravity does not give) and within the friction angle.
bool staticHoldPerPush(const CContact& c, const ContactEnvironment& env, const SupportPlane& support, double mu,
                       Vec3& out) {
    if (!(support.spread > 0) || support.spread > kPlanarSpread || !(env.gravityLength > 0)) return false;
    const double lifts = dot(env.gravity, c.normal);
    const double along = dot(env.gravity, support.normal);
    if (lifts == 0 || !(along < 0)) return false;
    const Vec3 pull = env.gravity - support.normal * along;
    if (norm2(pull) > mu * mu * along * along) return false;
    const double s = (lifts < 0 ? 1.0 : -1.0) / -along;
    out = pull * s;
    return true;
}

// Whether the contact point has moved over the faces, off the material points it lay at in the
// last update, by kSlideSpeed x H or more: the drift by which the update's normal and sliding
// speeds differ from the material points' relative velocity (`velocity`, pointVelocity).
bool pointWanders(const CContact& c, double H, const Vec3& velocity) {
    const Vec3 drift = c.normal * c.normalSpeed + c.tangent * c.tangentialSpeed - velocity;
    const double reach = kSlideSpeed * H;
    return norm2(drift) >= reach * reach;
}

// Whether a contact's resting and wall loads (`carried`) bear weight: not square to gravity
// (kSquareToGravity). A wall leaning back further bears weight through its resting load
// (docs/contacts.md, "A bar leaning on a wall").
bool bearsWeight(const CContact& c, const ContactEnvironment& env, double carried) {
    return carried > 0 && std::fabs(dot(env.gravity, c.normal)) > kSquareToGravity * env.gravityLength;
}

// Whether a side of the contact is ground that stays still under a body alone on it: a static
// tetrahedron, or one asleep (no free corner, not held by fixed ones). Kept once a side fell
// asleep, a creep load taken up while both sides moved (the damper then scaled with both masses)
// held a block in a V of sleeping wedges sinking. A passive body's fixed corners keep the creep
// load: the examples' brittle materials were chosen with it (docs/contactSkin.md, "Sleeping supports").
bool stillGround(const CContact& c, uint8_t freeMask) {
    return c.tet0->isStatic() || c.tet1->isStatic() || ((freeMask & 0x0f) == 0 && !immovable(c.tet0)) ||
           ((freeMask & 0xf0) == 0 && !immovable(c.tet1));
}

// The creep load, as an approach speed: a spring on the depth the sides crept into each other
// since the contact became active, around the resting load. Where the engine's balancing gives a
// contact less than it carries (a heavy body bridging a light one) the damper carried the rest only
// while the sides approached, and heaps kept sinking. It gives way down to minus `carried` (the
// resting and wall loads: a contact never pulls), up to kCreepLimit, and starts from none while the
// points slide, on the supports of a body alone on still ground (stillGround: its resting loads
// carry its weight), for speed-dependent contacts and without gravity. That body's contacts that
// bear no weight (walls square to gravity, sides that lie on it) keep it: their push (a bar leaning on a
// wall, held from turning about its foot) has no resting load, and without a load at zero approach
// the bar sank into the wall at the damper's speed and then slid off its foot.
// Held while the contact point wanders (pointWanders), where a flipping point measures every
// approach and no parting, but for partings faster than kCreepSpeed. `velocity`: the material
// points' (pointVelocity), `slip` its part along the plane. Record: docs/contacts.md, "The creep load".
double takeUpCreep(CContact& c, double H, const ContactTotals& totals, const ContactEnvironment& env, uint8_t freeMask,
                   double carried, const Vec3& velocity, const Vec3& slip) {
    if (!(c.flags & CONTACT_PERSISTENT) || (c.flags & CONTACT_SPEED_DEPENDENT) || freeMask == 0 ||
        !(env.gravityLength > 0) || slides(norm2(slip)) ||
        (totals.memberCount < 2 && bearsWeight(c, env, carried) && stillGround(c, freeMask))) {
        c.creepApproach = 0;
        return 0.0;
    }
    // The material points' approach, not the contact's normal speed, which also carries the point's
    // drift over the faces along the normal.
    const double approach = -dot(velocity, c.normal);
    if (pointWanders(c, H, velocity)) {
        if (approach < -kCreepSpeed && c.creepApproach > 0) c.creepApproach = std::max(c.creepApproach + approach, 0.0);
        return c.creepApproach;
    }
    if (std::fabs(approach) <= kCreepSpeed)
        c.creepApproach = std::clamp(c.creepApproach + approach, -carried, kCreepLimit);
    return c.creepApproach;
}

double tetMass(const CStaticTet* t) { return t->isStatic() ? 0.0 : static_cast<const CTet*>(t)->mass; }

} // namespace

double pairFriction(const CContact& c) {
    const double f0 = c.tet0->material ? c.tet0->material->friction : 0.0;
    const double f1 = c.tet1->material ? c.tet1->material->friction : 0.0;
    return std::min(f0, f1);
}

namespace {

// Fills tetrahedra, nodes, weights and free mask, and clears the rows.
void startRows(const CContact& c, uint8_t freeMask, ContactRows* out) {
    out->tets[0] = c.tet0;
    out->tets[1] = c.tet1;
    double w0[4], w1[4];
    c.weights(w0, w1);
    for (int i = 0; i < 4; ++i) {
        out->nodes[i] = c.tet0->nodes[i];
        out->nodes[i + 4] = c.tet1->nodes[i];
        out->weight[i] = w0[i];
        out->weight[i + 4] = -w1[i];
    }
    out->freeMask = freeMask;
    out->rowMask = 0;
    out->spin = 0;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out->pitch[r][k] = 0;
    for (int side = 0; side < 2; ++side) {
        const double* w = side == 0 ? w0 : w1;
        double p[4], sum = 0;
        for (int i = 0; i < 4; ++i) sum += (p[i] = std::max(w[i], 0.0));
        for (int i = 0; i < 4; ++i) out->share[side * 4 + i] = sum > 0 ? p[i] / sum : 0.0;
    }
    for (int i = 0; i < kContactCorners; ++i) {
        out->rhs[i] = Vec3(0, 0, 0);
        const bool free = (freeMask >> i) & 1;
        out->velocity[i] = free ? Vec3(0, 0, 0) : out->nodes[i]->velocity;
    }
}

uint8_t selectRows(const ContactRows& r, const CStaticNode* node) {
    uint8_t mask = 0;
    for (int i = 0; i < kContactCorners; ++i)
        if (((r.freeMask >> i) & 1) && (!node || r.nodes[i] == node)) mask |= uint8_t(1u << i);
    return mask;
}

void updateStaticFriction(CContact& c, const Vec3& slip, double stepSeconds, double mu, double weightPerContact,
                          uint8_t freeMask, double restingApproach, const Vec3* holdPerPush, double heldDamper);

} // namespace

ContactTotals contactTotals(double memberMass, CContact* const* contacts, int32_t count) {
    ContactTotals t;
    t.totalMass = memberMass;
    for (int32_t i = 0; i < count; ++i) {
        const CContact* c = contacts[i];
        if (c->flags & CONTACT_GLUED) {
            t.glueVolume += c->restVolume;
        } else {
            ++t.contactCount;
            t.contactVolume += c->overlapVolume;
        }
    }
    t.inverseWholeVolume = t.contactVolume != 0 ? 1.0 / t.contactVolume : 0.0;
    t.inverseContactVolume = t.contactVolume != 0 ? 1.0 / t.contactVolume : 0.0;
    t.inverseGlueVolume = t.glueVolume != 0 ? 1.0 / t.glueVolume : 0.0;
    t.weightPerContact = memberMass / std::max(t.contactCount, 1) * kStandardGravity;
    return t;
}

uint8_t movableSides(uint8_t freeMask) {
    return uint8_t(((freeMask & 0x0f) == 0x0f ? 0x0f : 0) | ((freeMask & 0xf0) == 0xf0 ? 0xf0 : 0));
}

uint8_t contactFreeMask(const CContact& contact) {
    uint8_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        if ((contact.tet0->nodes[i]->flags & kNodeNotFree) == 0) mask |= uint8_t(1u << i);
        if ((contact.tet1->nodes[i]->flags & kNodeNotFree) == 0) mask |= uint8_t(1u << (i + 4));
    }
    return mask;
}

void computeContactCoefficients(CContact& c, double H, const ContactTotals& totals, const ContactEnvironment& env,
                                uint8_t freeMask, double restingScale, const SupportPlane& support) {
    double e = kNormalScale * totals.totalMass;
    if (c.flags & CONTACT_SPEED_DEPENDENT) {
        // Speed-dependent stiffness: none while the pair separates faster than 0.25, full from an
        // approach of 1 on, a smooth ramp (0.5 at 0.375) between.
        const Vec3 v0 = meanCornerVelocity(c.tet0);
        const Vec3 v1 = meanCornerVelocity(c.tet1);
        const double a = -dot(v0 - v1, c.normal);
        if (a < -kSpeedDependentParting) {
            e = 0;
        } else if (a < kSpeedDependentFull) {
            const double q = -0.8 * (0.75 - 2 * a);
            e = e * (q / (q * q + 1) + 0.5);
        }
    }
    // A contact with no wholly free side holds up no body: its share is of every contact's volume (ContactTotals).
    const double share = movableSides(freeMask) != 0 ? totals.inverseContactVolume : totals.inverseWholeVolume;
    c.normalCoefficient = H * share * c.overlapVolume * e;
    // Read by the next contact update: the sides parting no faster than the load drives them
    // are still carried by it (CContact::update).
    const double load = restingApproach(c, env, freeMask, restingScale);
    // The wall load and the creep load push beyond the resting load alike.
    const double wall = wallApproach(c, H, support);
    const Vec3 velocity = pointVelocity(c);
    const Vec3 slip = slipOf(c, velocity);
    const double beyond = wall + takeUpCreep(c, H, totals, env, freeMask, load + wall, velocity, slip);
    const double resting = load + beyond;
    // Clamped below as well: a double below -1 converted to an unsigned type is undefined, and a
    // creep load held while the point wanders can leave the total below zero.
    c.restingParting = uint16_t(std::clamp(resting / kRestingPartingUnit, 0.0, 65535.0));

    // A sliding contact's friction is the static-friction impulse alone, saturated at mu times its
    // normal load, so a body past its friction angle slides with g (sin a - mu cos a); while it holds
    // the damper acts as well, since the anchor alone is an undamped spring on the slip.
    const double mu = pairFriction(c);
    Vec3 hold;
    // The static hold is gravity's pull along the plane for the weight the contact carries: its
    // resting load's push (or the damper's in the last solve, whichever is larger), not the wall and
    // creep loads beyond it, which stand for no weight. Only on a slope (kTiltedSupport). Record:
    // docs/contactSkin.md, "Static hold on a slope".
    const bool holds = staticHoldPerPush(c, env, support, mu, hold);
    const double approach = coulombLoadFloor(c, env, freeMask, load);
    if (holds && beyond > 0 && norm2(hold) > kTiltedSupport * kTiltedSupport) {
        const double speed = dampedSpeed(c);
        const double share = std::max(speed, approach) / std::max(speed, approach + beyond);
        hold = hold * share;
    }
    const double damper = holdingDamper(c, H, mu, totals.weightPerContact, env, std::sqrt(norm2(slip)));
    updateStaticFriction(c, slip, H, mu, totals.weightPerContact, freeMask, approach + beyond, holds ? &hold : nullptr,
                         c.frictionScale == 1.0 ? damper : 0.0);
    c.tangentialCoefficient = c.frictionScale == 1.0 ? damper : 0.0;
}

double holdingDamper(const CContact& c, double H, double mu, double W, const ContactEnvironment& env,
                     double slipSpeed) {
    // h = 1 / speed within [1, 30]: 30 for a contact at rest. The speed is the faster of the points'
    // slip and the contact's sliding speed, as the damper acts on the whole slip along the plane;
    // from the sliding speed alone its impulse on a fast slip exceeded the Coulomb bound, mu H W.
    const double speed = std::max(c.tangentialSpeed, slipSpeed);
    const double h = speed > 0 ? std::clamp(1.0 / speed, 1.0, kDamperSpeedCap) : kDamperSpeedCap;
    const double gravityShare = env.gravityLength > 0 ? std::fabs(dot(env.gravity, c.normal)) / env.gravityLength : 1.0;
    return h * mu * H * W * gravityShare;
}

namespace {

// The mass friction moves at a contact, in mass units: the reduced mass of two wholly free sides,
// else the wholly free side's own (the caller has checked that one is).
double frictionMass(const CContact& c, bool free0, bool free1) {
    if (free0 && free1) {
        const double m0 = tetMass(c.tet0), m1 = tetMass(c.tet1);
        return m0 + m1 > 0 ? m0 * m1 / (m0 + m1) : 0.0;
    }
    return free0 ? tetMass(c.tet0) : tetMass(c.tet1);
}

// Moves the anchor with the points' slip over one Step of stepSeconds: cut where it drives them
// (releaseDrivingAnchor), raised to the static hold (raiseToStaticHold), grown from the slip. The
// slip is the material points' under the contact, not the contact's sliding speed, which also
// carries the point's wander over the faces and, fed to the anchor, pushed resting bodies around.
// The hold (holdPerPush, null between two free bodies, where the body below moves under the one
// above) is sized from the push the contact gave in the last solve (dampedSpeed), not the landing's.
void moveAnchor(CContact& c, const Vec3& slip, double stepSeconds, double mass, double restingApproach,
                const Vec3* holdPerPush, double heldDamper, bool bothFree) {
    Vec3 rest;
    const double carried = c.normalCoefficient * std::max(dampedSpeed(c), restingApproach);
    if (holdPerPush) rest = *holdPerPush * carried;
    releaseDrivingAnchor(c, slip, mass, holdPerPush ? &rest : nullptr);
    const bool held =
        holdPerPush && norm2(*holdPerPush) > kTiltedSupport * kTiltedSupport && raiseToStaticHold(c, slip, rest);
    // A landing on a slope (a first Step whose sides meet faster than the loads drive them): the
    // anchor also takes up the slip's momentum for the contact's share of the island's mass,
    // kn / (981 H), so that friction stops the slip the body brings as it stops the approach.
    const bool landing = held && !(c.flags & CONTACT_PERSISTENT) && -c.normalSpeed > restingApproach;
    const double landingMass = landing ? c.normalCoefficient / (kNormalScale * stepSeconds) : 0.0;
    // An explicit spring on the slip, grown with the tetrahedron's whole mass however many contacts
    // share it; the holding damper keeps a piece pressed on a finely meshed face from ringing.
    addToAnchor(c, mass * kAnchorGain * stepSeconds + landingMass, slip);
    if (!bothFree) takeUpHoldingImpulse(c, slip, std::min(heldDamper, mass));
}

// Caps the anchor at the friction bound and sets this Step's impulse along the tangent and the
// scale that keeps anchor plus impulse within the bound. The bound is mu times the push, the larger
// of the damper's (the normal speed) and the loads' (restingApproach), not their sum, and at most
// frictionCap, kFrictionCapScale mu weightPerContact, all in the anchor's units. The step impulse
// resists the points' slip along the tangent, not the contact's sliding speed (whose wander over
// the faces jittered pieces lying in a crack).
void boundFriction(CContact& c, const Vec3& slip, double stepSeconds, double mu, double weightPerContact,
                   double restingApproach, double mass) {
    const double pushed = c.normalCoefficient * std::max(std::fabs(c.normalSpeed), restingApproach);
    const double boundSquared = pushed * pushed * mu * mu;
    const double coulombBound = std::sqrt(boundSquared);
    const double frictionCap = mu * weightPerContact * kFrictionCapScale;
    const double bound = std::min(coulombBound, frictionCap);
    const double a2 = norm2(c.frictionAnchor);
    if (a2 > boundSquared || a2 > frictionCap * frictionCap) {
        const double s = a2 > 0 ? bound / std::sqrt(a2) : 0.0;
        c.frictionAnchor = Vec3(c.frictionAnchor) * s;
    }
    c.frictionStep = mass * kStepGain * stepSeconds * dot(slip, c.tangent);
    const Vec3 impulse = c.tangent * c.frictionStep + c.frictionAnchor;
    const double f = norm2(impulse);
    // f > boundSquared >= 0 or f > frictionCap^2 >= 0 guarantees f > 0 here.
    c.frictionScale = (f > boundSquared || f > frictionCap * frictionCap) ? bound / std::sqrt(f) : 1.0;
}

// updateStaticFriction with the material points' slip (pointSlip) already measured. Record of the
// bound's and the anchor's variants: docs/contacts.md, "Contact force model: the record".
void updateStaticFriction(CContact& c, const Vec3& slip, double stepSeconds, double mu, double weightPerContact,
                          uint8_t freeMask, double restingApproach, const Vec3* holdPerPush, double heldDamper) {
    const bool free0 = (freeMask & 0x0f) == 0x0f;
    const bool free1 = (freeMask & 0xf0) == 0xf0;
    if (!free0 && !free1) {
        c.frictionAnchor = Vec3(0, 0, 0);
        c.frictionScale = 0;
        return;
    }
    const double mass = frictionMass(c, free0, free1);
    if (!(c.flags & CONTACT_PERSISTENT)) {
        c.frictionAnchor = Vec3(0, 0, 0);
        c.frictionScale = 0;
        c.frictionSlid = 0;
    }
    const bool bothFree = free0 && free1;
    moveAnchor(c, slip, stepSeconds, mass, restingApproach, bothFree ? nullptr : holdPerPush, heldDamper, bothFree);
    boundFriction(c, slip, stepSeconds, mu, weightPerContact, restingApproach, mass);
}

} // namespace

void updateStaticFriction(CContact& c, double stepSeconds, double mu, double weightPerContact, uint8_t freeMask,
                          double restingApproach, const Vec3* holdPerPush, double heldDamper) {
    updateStaticFriction(c, pointSlip(c), stepSeconds, mu, weightPerContact, freeMask, restingApproach, holdPerPush,
                         heldDamper);
}

namespace {

// Torsional friction. A contact is one point, so its friction holds no spin about the normal.
// Coulomb friction over a patch of spread R takes up to about mu N R about it; the patch is told by
// the contact point's weights on each side's corners (patchSpread), the spin by each movable side's
// corners about the normal (tetSpinAxes, blind to translations and tilts). Damped implicitly with
// the torque's bound over the spin, it holds a spin as static friction holds a slip. Only for a
// body lying alone on the ground (most of its island's overlap, kSpinContactShare, the other side
// static): elsewhere contacts spread over the body hold its spin. Record: docs/contacts.md,
// "Torsional friction". R is the patch's root mean square distance from the point (kSpinArm).

// The patch's spread about the contact point across the normal on one side: the root of the
// share-weighted squared distances of the corners from the point, their share-weighted mean.
double patchSpread(const CStaticTet* t, const double* share, const Vec3& n) {
    const Vec3 m = weightedCornerSum(t, share, false);
    double R2 = 0;
    for (int i = 0; i < 4; ++i) {
        const Vec3 r = t->nodes[i]->position - m;
        const double along = dot(r, n);
        R2 += share[i] * (dot(r, r) - along * along);
    }
    return std::sqrt(std::max(R2, 0.0));
}

// The spin axis a_i of one tetrahedron's corners (into a[0..3]), scaled by `sign`.
bool tetSpinAxes(const CStaticTet* t, const Vec3& n, double sign, Vec3* a) {
    constexpr double kQuarter[4] = {0.25, 0.25, 0.25, 0.25};
    const Vec3 m = weightedCornerSum(t, kQuarter, false);
    // s_i = n x r_i less its part that the corners' heights h_i over the mean carry: a tilt about an
    // axis e in the plane moves corner i by h_i (e x n), and the spin must not read it.
    Vec3 r[4], hs(0, 0, 0);
    double h[4], hh = 0;
    for (int i = 0; i < 4; ++i) {
        r[i] = t->nodes[i]->position - m;
        a[i] = cross(n, r[i]);
        h[i] = dot(r[i], n);
        hh += h[i] * h[i];
        hs = hs + a[i] * h[i];
    }
    if (hh > 0)
        for (int i = 0; i < 4; ++i) {
            const double f = h[i] / hh;
            a[i] = a[i] - hs * f;
        }
    double J = 0;
    for (int i = 0; i < 4; ++i) J += dot(a[i], cross(n, r[i]));
    if (!(J > 0)) return false;
    for (int i = 0; i < 4; ++i) a[i] = Vec3(sign * a[i].x / J, sign * a[i].y / J, sign * a[i].z / J);
    return true;
}

// Fills the rows' spin damper (spin and spinAxis) where the contact alone holds its body.
void torsionalFriction(const CContact& c, const ContactTotals& totals, uint8_t freeMask, double carried,
                       ContactRows* out) {
    const double mu = pairFriction(c);
    if (!(mu > 0) || !(c.overlapVolume * totals.inverseContactVolume > kSpinContactShare)) return;
    const uint8_t movable = movableSides(freeMask);
    if (movable == 0 || !(c.tet0->isStatic() || c.tet1->isStatic())) return;
    const Vec3& n = c.normal;
    for (int i = 0; i < kContactCorners; ++i) out->spinAxis[i] = Vec3(0, 0, 0);
    if ((movable & 0x0f) && !tetSpinAxes(c.tet0, n, 1.0, out->spinAxis)) return;
    if ((movable & 0xf0) && !tetSpinAxes(c.tet1, n, -1.0, out->spinAxis + 4)) return;
    double spin = 0;
    for (int i = 0; i < kContactCorners; ++i) spin += dot(out->spinAxis[i], out->nodes[i]->velocity);
    const double R = std::min(patchSpread(c.tet0, out->share, n), patchSpread(c.tet1, out->share + 4, n));
    if (!(R > 0)) return;
    const double pushed = c.normalCoefficient * std::max(std::fabs(c.normalSpeed), carried);
    out->spin = kSpinArm * mu * pushed * R / std::max(std::fabs(spin), kSlideSpeed / R);
}

// The rows of a non-glued contact from its stored coefficients: every free corner's, or only
// `node`'s when it is given.
void rowsFromCoefficients(const CContact& c, double H, const ContactTotals& totals, const ContactEnvironment& env,
                          uint8_t freeMask, const CStaticNode* node, ContactRows* out, double restingScale,
                          const SupportPlane& support) {
    startRows(c, freeMask, out);
    const Vec3& n = c.normal;
    const Vec3& t = c.tangent;
    const double kn = c.normalCoefficient, kt = c.tangentialCoefficient;
    const double nv[3] = {n.x, n.y, n.z};
    // The holding damper acts on the whole slip along the contact's plane, kt (I - n n^T), not along
    // the tangent alone: the anchor grows from the slip whichever way the points slip, and its push
    // across the tangent went undamped (a tetrahedron pushed along the ground rang on without end).
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            out->base[r][k] = kt * ((r == k ? 1.0 : 0.0) - nv[r] * nv[k]) + kn * nv[r] * nv[k];
            out->pitch[r][k] = kPitchShare * kn * nv[r] * nv[k];
        }

    out->rowMask = selectRows(*out, node);
    if (c.frictionScale != 0) {
        const Vec3 F = (t * c.frictionStep + c.frictionAnchor) * c.frictionScale;
        for (int i = 0; i < kContactCorners; ++i) {
            if (!((out->rowMask >> i) & 1)) continue;
            const double s = out->weight[i];
            out->rhs[i] = F * -s;
        }
    }
    // The resting load: the contact pushes the body it holds up (and, between two free bodies, the one
    // below down) with its share of the weight that body stands for, lambda |g . n| / 981 x kn, whatever
    // the approach (lambda: CContactIsland::computeRestingScales), so that a body lying on a floor or on
    // another body is carried at zero approach instead of creeping into the skin at g / 981.
    const double carried =
        restingApproach(c, env, freeMask, restingScale) + wallApproach(c, H, support) + c.creepApproach;
    torsionalFriction(c, totals, freeMask, carried, out);
    if (env.gravityLength > 0 && freeMask != 0) {
        const double P = kn * carried;
        if (P != 0)
            for (int i = 0; i < kContactCorners; ++i) {
                if (!((out->rowMask >> i) & 1)) continue;
                const double s = out->weight[i] * P;
                out->rhs[i] = out->rhs[i] + n * s;
            }
    }
}

} // namespace

void contactBlockRows(CContact& c, double H, const ContactTotals& totals, const ContactEnvironment& env,
                      uint8_t freeMask, const CStaticNode* node, ContactRows* out, double restingScale,
                      const SupportPlane& support) {
    if (!node) computeContactCoefficients(c, H, totals, env, freeMask, restingScale, support);
    rowsFromCoefficients(c, H, totals, env, freeMask, node, out, restingScale, support);
}

void storedContactBlockRows(const CContact& c, double H, const ContactTotals& totals, const ContactEnvironment& env,
                            uint8_t freeMask, ContactRows* out, double restingScale, const SupportPlane& support) {
    rowsFromCoefficients(c, H, totals, env, freeMask, nullptr, out, restingScale, support);
}

GlueSpring glueSpring(const CContact& c) {
    const CMaterial* material = nullptr;
    double volume = DBL_MAX;
    for (int pass = 0; pass < 2 && !material; ++pass)
        for (const CStaticTet* t : {c.tet0, c.tet1}) {
            // The bodies the glue moves set its scale; a fixed one's material only when both are fixed.
            if (pass == 0 && t->isStatic()) continue;
            if (!t->material || !(t->material->youngs > 0)) continue;
            const double v =
                std::fabs(t->isStatic() ? t->computeRestVolume() : static_cast<const CTet*>(t)->restVolume);
            if (!(v > 0)) continue;
            if (!material || t->material->youngs < material->youngs) material = t->material;
            volume = std::min(volume, v);
        }
    const double share = c.tangentialCoefficient;
    if (!material || !(share > 0)) return {};
    return {std::min(share, 1.0) * material->youngs * std::cbrt(volume),
            std::max(c.normalCoefficient, 0.0) * material->youngsDampRatio};
}

void glueBlockRows(const CContact& c, double H, uint8_t freeMask, const CStaticNode* node, ContactRows* out) {
    startRows(c, freeMask, out);
    out->rowMask = selectRows(*out, node);
    if (!out->rowMask) return;
    const GlueSpring spring = glueSpring(c);
    const double K = spring.stiffness;
    // gap: tet0's glued material point less tet1's (the weights of tet1's corners are negated).
    Vec3 gap(0, 0, 0);
    for (int i = 0; i < kContactCorners; ++i) gap = gap + out->nodes[i]->position * out->weight[i];
    const double C = -H * K;
    const double D = H * K * (H + spring.dampingTime);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out->base[r][k] = r == k ? D : 0.0;
    for (int i = 0; i < kContactCorners; ++i) {
        if (!((out->rowMask >> i) & 1)) continue;
        const double s = out->weight[i] * C;
        out->rhs[i] = gap * s;
    }
}
