#include "contactForceModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "CContact.h"
#include "CMaterial.h"
#include "CStaticNode.h"
#include "CStaticTet.h"
#include "CTet.h"
#include "vec3Ops.h"

namespace {

// Model constants. 981 = 100 x 9.81: the normal stiffness of a contact island is scaled to
// its weight so that light and heavy piles settle alike; the others shape the friction.
constexpr double kNormalScale = 981.0;
constexpr double kGravityPerMass = 9.81;
// The friction model's published constants, used as given (not tuned to these scenes): the
// anchor's growth per unit of mass, step and slip speed; the step impulse per unit of mass, step
// and sliding speed; the anchor's cap as a multiple of mu x the weight per contact.
constexpr double kAnchorGain = 41.8925;
constexpr double kStepGain = 0.7647195;
constexpr double kFrictionCapScale = 100.0;
// Largest factor of the holding damper, reached at sliding speeds of 1/30 units/s and below.
constexpr double kDamperSpeedCap = 30.0;
// Slip speed from which a contact counts as sliding, units/s: where the holding damper's factor
// reaches its cap (above it the damper's impulse is the Coulomb bound, mu H W, whatever the speed).
constexpr double kSlideSpeed = 1.0 / kDamperSpeedCap;
// Fastest slip, units/s, of points that static friction still holds where a load pulls them at
// once: gravity's full pull over one Step of 1/192 s gives 0.051 units/s before the hold acts (a
// cube met by a 43 degree slope at once, 0.035). Faster points already slide.
constexpr double kHeldSlipSpeed = 0.06;
// Strength of the pitch damper as a share of the normal damper. A tenth stops a body rocking on
// its single contact point within a few steps; the full normal strength, applied to one small
// tetrahedron's own corners, stresses it enough to crack resting blocks in a settling pile.
constexpr double kPitchShare = 0.1;

// Creep load (takeUpCreep): the fastest approach, length units / s, taken up as creep: g / 981,
// the approach at which the damper alone carries a contact's share of the weight. Heaps sank at
// 0.0025-0.02 units/s. Faster approaches are the damper's to stop: a body landing or struck would
// store its approach in the load and be thrown back by it, and the approaches of bodies still
// settling, rattling at 0.01-0.05 units/s, stored that way (21 of the 48 range shots awake at 4 s
// taking up every approach, against 12 without the load). Partings faster than this are left out
// as well, so that the load follows the depth crept, not a body's rocking (while the contact point
// stays on its material points: takeUpCreep).
constexpr double kCreepSpeed = 0.01;
// The largest creep load, as an approach speed: ten times g / 981 (the resting loads' own limit,
// CContactIsland::computeRestingScales, is a factor of 10 as well).
constexpr double kCreepLimit = 0.1;

double norm2(const Vec3& a) { return dot(a, a); }

// Whether a slip of squared speed `slip2` (units^2/s^2) is a slide: kSlideSpeed or faster.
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

// The Coulomb bound's floor: the pressure of the load the contact carries, its resting load (`resting`,
// restingApproach), and between two free sides at least its share of the weight, |g . n| / 981. That share is the
// contact's, by volume, of the whole contact island's weight, not the load it carries: with it alone a heavy body lying
// on a light one got a bound far below mu times its weight. A plate of 2 x 1 x 2 cells of density 10,000 (E 1e8) on
// one of 4 x 1 x 4 of 1,000 (E 1e7), on the slab under gravity tilted 20, 25 and 28 degrees at friction 0.6 (31
// degrees), slid 3.5-6.0 units off it in 2 s; with the resting load as the floor it slides 0.03-0.09 on landing and
// stops. The share stays the floor where it is the larger (a light body on a heavy one; a contact with no resting load
// yet, or steeper than 50 degrees, supportShare): chosen, as the bound every pile has been settling with. The resting
// load holds only as much as the body below is pressed with, which friction on a slope adds to (computeRestingScales'
// pressed load): pressed with the loads' part along the normal alone, the light plate under the heavy one carried
// cos^2 of its weight on the slab and the two slid down it together at 28 degrees.
// The heavy plate still slides on landing, 0.09 at 28 degrees (it lands with the speed it gained along the slope over
// its 0.002 fall, 0.1 units/s, which Coulomb friction stops within some 0.01), then holds. The bound taken 1.5 times
// as large cut that to 0.015, so the bound is short of mu times the load while it lands; why is not yet known. Tried
// and dropped: the anchor raised to the static hold between two free bodies as well, the hold per push times the
// resting load (times this floor, the light plate on the heavy one was pushed 0.16 up the slope): the heavy plate slid
// 0.062 at 28 degrees, its landing slip faster than kHeldSlipSpeed.
// In shot 23 of the demo's range the last body awake was a wedge of 28 tetrahedra (0.5 x 1 x 2) lying on a 45 degree
// cell face at friction 1, its friction angle, one end caught on a resting piece's edge: it slid down the face, turning
// about that end, each time its loads' sum along the face's normal fell to the weight's part along it (0.66-0.71 of its
// weight against 0.707; its contacts at their Coulomb bound), at up to 0.016 units/s and some 0.005 units in all, and
// stopped once the body under it came to rest: a slide at the friction angle.
// For a light piece lying on a heavy body this floor is many of the piece's own weights: in shot 20 of the demo's
// range a piece of three tetrahedra (mass 125) under the projectile had a 45 degree contact with the body below it
// (overlap 0.002 of the island's, kn 2,000) whose anchor held 21 (3.3 of its weights; the floor 14.5 of it, its creep
// load the rest); when the projectile came to rest its friction still pushed the piece 4.3 weights up, and it left its
// faces at 0.027 units/s within that Step. Tried and dropped: the floor capped at the lifted side's island weight,
// m |g . n| H / kn (range within 3 s / later / awake, summed time to sleep, against 44 / 1 / 3, 76.6 s and, with the
// shot speeds changed by 1e-7, 42 / 4 / 2, 75.8 s: 44 / 1 / 3, 76.7 s and 42 / 2 / 4, 77.0 s; shot 20 still awake 4 s
// after it either way).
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

// The normal speed at which the damper acted in the last solve, either way: the material points' normal speed where
// the contact took part in it, none in a contact's first Step. A new contact's normal speed is the approach its sides
// meet with, which the solve about to run takes up (kn is five times the island's mass a Step at 1/192 s, so the damper
// pushes with about a sixth of kn times it), and none of it is weight: a static hold sized from it on a landing Step
// threw a cube set down on a slope up the slope (docs/contactSkin.md, "Uphill on landing").
double dampedSpeed(const CContact& c) { return (c.flags & CONTACT_PERSISTENT) ? std::fabs(c.normalSpeed) : 0.0; }

// The anchor moved by s v.
void addToAnchor(CContact& c, double s, const Vec3& v) { c.frictionAnchor = Vec3(c.frictionAnchor) + v * s; }

// Friction resists slip and never drives it. The anchor is a spring on the slip: while a body
// slides it stretches towards the Coulomb bound, and when the body stops it still holds that
// stretch although the load it must carry may be far less (none on a flat floor); it then pushes
// the material points back the way they came until the slip back has relaxed it. Blocks pushed
// over the floor at 0.3 units/s slid back by 88-105 % of their bottom face's travel (a box at
// friction 1.0: 0.0043 of 0.0041).
//
// Two cuts when the points move against the anchor's part a beyond what it holds of the static
// hold, `rest` (staticHoldPerPush; the whole anchor where the hold is not known). After a slide
// (the points slipped at kSlideSpeed or faster since the anchor last turned against them) the
// body has just stopped: Coulomb friction then holds it with what the static load needs and no
// more, so the anchor is re-based to that hold. Otherwise (a body trembling at rest) that part has
// given the points their motion, so the anchor is more than the load: the part loses at once the
// impulse that motion carries, m |slip . a| / |a| (m: the effective mass of the contact's material
// points, as for the anchor's growth), instead of relaxing at the spring's slow rate. Dropping the
// whole anchor at every turn instead let a cube set down on a 28 degree slope at friction 0.6
// creep down it: every tremble of the holding contacts emptied their anchors.
//
// The turn is told against that part, not the whole anchor: on a slope the hold dominates an
// anchor that also keeps the slide's stretch across or up the slope, and points creeping down the
// slope while that stretch pushed them back along their slide hid the turn. Boxes pushed across a
// 20 degree slope slid back 13-25 % of their travel that way, a cube pushed up it 47-50 %. Only
// the hold the anchor already holds counts (its share, 0 to 1): the part short of the hold is not
// a push, and raising an anchor to the hold under points slipping fast is raiseToStaticHold's
// call.
// A body that comes to rest takes its loads off the awake bodies it touches at once (a resting
// island carries nothing), but their anchors keep the stretch that held those loads' sideways push
// until the slip back releases it here. In shot 32 of the demo's range with the shot speeds changed
// by -1e-7 the projectile pressed 6.9 weights of a piece of six tetrahedra onto it until it came to
// rest 3.516 s after the shot; in the next Step the piece's loads fell from 8.2 to 1.4 of its weight
// upward and from 0.55 to 0.06 sideways while its anchors still pushed 0.45 sideways, and it was
// thrown at 0.027 units/s (the shot slept 3.875 s after it). Of the 16 shots and ranges not asleep
// within 3 s (shotRange --classify), 8 had a body whose speed peaked 1-6 Steps after another came to
// rest, and in 6 such a body was the last awake. Tried and dropped: the anchor scaled with its
// contact's load push whenever that push fell below half its last value in one Step (range within
// 3 s / later / awake, summed time, plain and with the shot speeds changed by +1e-7 and -1e-7:
// 42 / 5 / 1, 75.0 s; 43 / 2 / 3, 75.3 s; 43 / 2 / 3, 75.2 s, against 43 / 2 / 3, 76.3 s;
// 43 / 4 / 1, 74.0 s; 42 / 5 / 1, 75.3 s), and straight stacks of cubes came to rest 0.0018 off
// their mirror images' places (0.001 allowed); only below a quarter, 41 / 2 / 5, 78.3 s; 40 / 4 / 4,
// 78.4 s; 42 / 2 / 4, 76.3 s, and a heavy block across a light plate and the slab slid at 0.26
// units/s.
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

// Static friction holds a body from the moment a load pulls it, without sliding first: where the
// static hold is known, the anchor's part along it is raised to it whenever it falls short,
// unless the points move against the hold (friction never drives them), slide across it (at
// kSlideSpeed or faster) or slip faster than a held body can (kHeldSlipSpeed): the anchor is then
// friction against that slide and grows from it. Raised while a struck block slid 3.8 units/s down
// a pile's flank, its push taken from a normal speed of 3 units/s, it stopped the block with an
// impulse of 400 resting holds at once, which threw the pile apart. Grown from the slip alone,
// the anchor reaches the hold only after the points have slipped its stretch, hold / (m 41.8925):
// under gravity turned at once to 25 degrees a box 0.5 x 1.0 x 0.5 crept 0.025 down the slope
// over half a second and leaned onto its downhill edge, tipping at 25 degrees instead of its
// 26.6, and a cube at 43 instead of 45.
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

// A contact that holds lets its points creep at the speed at which the holding damper carries the
// load, up to 1/30 units/s at the Coulomb bound, while the anchor, grown from the slip with the
// tetrahedron's own mass (0.22 m per unit of slip speed a Step), takes the load over only after
// some 0.3 s. A pushed cube's body still swings (shear and rocking) for about that long after it
// stops, and its bottom face crept back and forth with the swing: 14-20 % of its slide given back
// at up to 0.02 units/s. So while the points creep slower than a slide, the anchor also takes up
// the impulse the damper would give them, gain x slip, whichever way they creep: down as well as
// up (taking it up only while the points creep along the anchor let a tetrahedron resting on one
// contact walk off), and across the damper's own direction t as well as along it. Static friction
// holds the points whichever way the load pulls them, but t is the way the contact point drifted
// over the faces, not the way the points slip (none at all where the point did not drift): on
// pushed cubes only 40-100 % of their holding contacts' slip lay along t, and taken up along t
// alone the rest crept on under an anchor grown at the slow rate (a coarse cube's bottom face gave
// back 10.3 % of its slide at friction 0.6, 9.0 % taken up along the slip). The gain is the
// damper's, at most the anchor's effective mass m: the anchor is an explicit spring, and a gain g
// per Step gives it the frequency sqrt(g / m) per Step, which stays at most 1 from this gain
// alone; with the anchor's own growth it reaches sqrt(1 + 41.8925 H), 1.5 at Steps of 1/30 s, and
// only the holding damper, acting on the slip every way along the plane (contactBlockRows), keeps
// it from ringing there. (The damper's full gain grows with the island's weight per contact, not
// with the piece's own mass: with it the demo's default shot was still awake 4.5 s after it; with
// the cap, 2.2 s.)
// Not between two free bodies: there the damper's weight stands for the whole contact island's,
// far more than the reduced mass the anchor moves, and a heavy cube slid off a light one.
void takeUpHoldingImpulse(CContact& c, const Vec3& slip, double damper) {
    if (!(damper > 0) || !(c.flags & CONTACT_PERSISTENT) || slides(norm2(slip))) return;
    addToAnchor(c, damper, slip);
}

// The anchor that holds still the body a contact carries, per unit of the contact's normal
// push: gravity's pull along the support plane over its pull into it, g_t / |g . n|, signed to
// hold the side the contact lifts (tet0 when its normal points against gravity). Taken along the
// plane of all the body's supports rather than the contact's own normal, which the cells' inclined
// faces tilt by some 0.06 rad every way: on a flat floor the hold is then none, not a push along
// each normal's tilt. Written to `out` and true only where it is known: under gravity, on supports
// in one plane (spread at most kPlanarSpread; in a V or a pit the sides press the body with loads
// gravity does not give, and friction holds against those as well: a block wedged in a pit, its
// anchors re-based to gravity's share, slid and stayed awake), and within the friction angle
// (beyond it the body slides and nothing holds it).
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
// last update, by kSlideSpeed x H or more (as fast as a slide over the step H). The update's normal
// and sliding speeds are those of the relative velocity of the material points under the point
// (`velocity`, pointVelocity: the same weights and node velocities) plus that move (the drift, a
// length added as it is), so the drift is what the two differ by.
bool pointWanders(const CContact& c, double H, const Vec3& velocity) {
    const Vec3 drift = c.normal * c.normalSpeed + c.tangent * c.tangentialSpeed - velocity;
    const double reach = kSlideSpeed * H;
    return norm2(drift) >= reach * reach;
}

// The resting loads carry the weight the engine's balancing gives each contact; where that is not
// what the contact really carries (a heap whose bodies lie on each other at many tilts, a heavy
// body bridging a light one and the floor) the damper carried the rest, and it pushes only while
// the sides approach: the heap sank at about the damper's speed, 0.0025-0.02 units/s, and never
// slept (in one shot the summed overlap of the awake contacts grew by half over 6.5 s). So a
// contact also pushes on how far its sides have crept into each other since it became active:
// every solve adds the last solve's approach to the creep load (in the damper's units, so that the
// load grows by the damper's own impulse) and takes off any parting. That is a spring on the depth
// crept, kn / H per unit of depth, around the resting load: it holds the sides where the loads
// really balance, and where the resting load is more than the contact carries it gives way down to
// nothing (`carried`: the resting and wall loads as approach speeds; a contact never pulls). With
// the damper it settles within a few Steps: for one body on one contact the error shrinks by
// 1 / sqrt(1 + kn / m) a Step, m the body's mass. Kept at or above 0 instead, the load took up every
// jitter's approach and none of its parting, grew until its limit and kept the piles it held
// rattling. The depth belongs to the material points that sank into each other, so a contact whose
// points slide (at kSlideSpeed or faster) starts again from none: cubes pushed over the floor kept
// the depths their rocking had left at the leading and trailing edges, which turned them back
// once they stopped (44 % of the slide given back at friction 1). Nor for a body alone on a fixed
// object (a contact island of one member): its resting loads are its own weight on that ground and
// nothing else, and there the load only kept a pushed cube's rocking as it stopped (29-41 % given
// back). Not for speed-dependent contacts, whose approach the update does not measure, nor without
// gravity (no resting loads either).
// Nor while the contact point wanders over the faces (pointWanders): the load is then held as it
// is. The approach taken up is the material points' under the point, and a sliver overlap (two
// faces lying almost flat on each other) has its centroid at its thick end, where the sides are
// sinking in: as a piece rocks on it the point flips from end to end, always to the end that has
// just sunk, so every solve measured an approach and none a parting. A piece of four tetrahedra in
// a 45 degree crack beside the shot's projectile took its loads up to the limit that way, and they,
// pushing at the flipping point, kept it and the block rocking at 0.005-0.03 units/s for good; held,
// the loads let them sleep 1.3 s after the piece was set down. Reset to none there instead, as for
// a slide, the loads of heaps whose points wander as they settle never built up, and more of the
// demo's shots stayed awake.
// Held, but not against a parting faster than kCreepSpeed: a wandering point leans to where the
// sides sink in, so a parting it still measures is the sides coming apart, and a load held then
// pushes on sides already parting. The side faces of a stack of cubes' columns, lying flush, took
// up loads as they landed that held while their points wandered (drifts of 2-5e-4 per update
// against a reach of 1.7e-4): the upper cubes were pushed apart at 0.012 units/s for some 55 Steps,
// and whether the flush faces measured an overlap at all (a rounding of 1e-12) decided how far, so
// a stack and its mirror image came to rest 0.0017 apart. Such a parting takes the load off by as
// much (down to none; giving way below the resting load is the slow take-up's). Slower partings
// while the point wanders are held (taken off too, a block on a plate overhanging a cube sank 0.001
// deeper, beyond the skin), and fast partings of a point that stays are left out (taken off there,
// a heavy block rocking across a light plate and the slab lost its loads, whose fast approaches are
// left out, and still moved at 0.0016 units/s after 5 s).
// A body that comes to rest on lighter bodies still awake takes its weight off them at once (a resting island
// carries nothing), but not the creep loads under them that carried its part beyond what each of them stands for
// (CContactIsland's kPressedLimit): those are left pushing them up off their own supports. In shot 20 of the
// demo's range the projectile, pressing 28 times its weight onto a piece of three tetrahedra, came to rest while
// the piece was awake: the piece's supports' creep loads, scaled down with the contact island's mass, pushed it up
// by 4.8 of its weight, at 0.025 units/s (parting faster than kCreepSpeed, so they were not given back), and the
// pieces beside it woke (the shot slept 4.1 s after it; with the shot speeds changed by 1e-7 two pieces under it
// were thrown up at 0.015-0.022 units/s and two beside them down at 0.065, and it slept 5.8 s after it).
// Tried and dropped (range within 3 s / later / awake, summed time to sleep, against 43 / 1 / 4, 74.7 s and, with
// the shot speeds changed by 1e-7, 43 / 4 / 1, 74.8 s): faster partings taken off as well, at any speed or up to
// 0.05 (a heavy block across a light plate and the slab slid at 0.011 units/s, a heavy cube on a light one came to
// rest 0.0011 off its mirror image's place); taken off only under a resting body lying on the body (43 / 2 / 3,
// 74.1 s; 43 / 4 / 1, 75.0 s); no creep load under one (40 / 4 / 4, 80.0 s; 42 / 3 / 3, 79.0 s); fast approaches
// taken up against one (42 / 1 / 5, 76.4 s; 43 / 4 / 1, 74.0 s); the creep load cut with the load it carries
// beside it once that falls below half (three contact scenes failed); and, outside this model, a body pressing a
// moving one with more than that one's weight kept from resting (42 / 2 / 4, 76.0 s; 41 / 5 / 2, 77.2 s: the
// pieces under the projectile rattled on at 0.004-0.02 units/s until it could rest). Nor the creep load left out of
// the friction's Coulomb bound while the sides part faster than kCreepSpeed (44 / 1 / 3, 75.9 s; 42 / 3 / 3, 76.5 s;
// against 44 / 1 / 3, 76.6 s and 42 / 4 / 2, 75.8 s): the pieces are thrown within the Step the projectile comes to
// rest in, before their sides part, and shot 20 stayed awake 4 s after it. Nor, when a body lying on an awake body
// comes to rest, the creep loads of that body's contacts cut in the same solve to the weight it still stands for
// beyond its resting loads (the awake contact island's mass recorded per body): plates on a V's 45 degree faces under
// a cube set at rest then stayed put (0.0002 units/s against 0.0073), but the range went 43 / 2 / 3, 77.7 s and
// 41 / 5 / 2, 76.8 s and shot 20 stayed awake (its piece's creep taken up again after the cut); cut at every loss of
// the island's mass 41 / 4 / 3, 81.1 s and 42 / 2 / 4, 81.3 s.
// Also tried: the resting body's last load kept on the body under it as a fixed load (the contact's restingParting
// held as it was while only the lower side moves), which the body below stands for as well. On every contact an
// immovable side lies on (43 / 2 / 3, 73.2 s; 43 / 2 / 3, 74.2 s) a heavy block across a light plate and the slab
// stayed awake and a wall's load was lost; on contacts within 50 degrees of upright only, 43 / 3 / 2, 73.8 s and
// 42 / 5 / 1, 74.8 s: the piece under the projectile was no longer thrown up (asleep before 4 s either way), but shot
// 20 still slept 4.2 s after the shot (two pieces on a resting piece's 45 degree faces, friction 1, slid at
// 0.006-0.013 units/s until then, as without the fixed load) and, with the speeds changed, 7.5 s after it (a large
// piece hanging on its resting part, the resting pieces around it pressing with their fixed loads, its free corners
// moving at 0.002-0.005 units/s); left off for a body hanging on frozen corners, 40 / 4 / 4, 79.1 s and 43 / 3 / 2,
// 75.0 s. In that shot the projectile itself still moved 0.25 units in the second before 3 s; it rests at 3.4 s.
// The piece under it is also thrown up by its supports' friction anchors (pushing 3.0-4.3 of its weight up, more than
// their creep loads). Tried and dropped (the range as built, with the shot speeds changed by 1e-7 and by -1e-7,
// against 44 / 1 / 3, 76.6 s; 42 / 4 / 2, 75.8 s; 43 / 3 / 2, 74.7 s), where the material points part faster than
// kCreepSpeed: the anchor dropped together with the creep load (40 / 2 / 6, 83.0 s; 35 / 6 / 7, 87.0 s), the anchor
// alone dropped (39 / 3 / 6, 83.2 s; 38 / 6 / 4, 80.3 s), the anchor re-based to the static hold where that is known
// (45 / 1 / 2, 75.0 s; 43 / 3 / 2, 76.1 s; 44 / 3 / 1, 74.3 s) and so with the creep load dropped (45 / 0 / 3, 75.1 s;
// 44 / 2 / 2, 75.3 s; 44 / 2 / 2, 74.8 s). The last two are within the range's noise, and shot 20 stayed awake in
// every one: with the last the piece under the projectile was no longer thrown up, but a piece of three tetrahedra
// on a 35 degree face of the hit cube's partly frozen body rang at 0.02-0.04 units/s beyond 4 s.
// A load held while the point wanders can stay below minus what the contact still carries once its resting load
// shrinks, and the contact then pulls: in shot 44 a piece of 12 tetrahedra lying against an upright face kept wall
// contacts (overlaps of 0.0008-0.0013, points drifting beyond the reach) holding -0.0015 with no resting load left
// and -0.0004 against a resting load of 0.0002, for 1-2 s, while it drifted off that face at 0.002 units/s. Held
// at no less than minus what the contact carries while the point wanders, the shot slept 4.7 s after it instead of
// 6.8 (a different fracture: 190 splits instead of 226), but the range did not gain (against 43 / 2 / 3, 74.5 s and
// 43 / 4 / 1, 74.6 s: 41 / 3 / 4, 76.5 s and 44 / 2 / 2, 72.0 s) and a straight stack of seven cubes of 2 cells came
// to rest 0.00108 off its mirror images' place (0.00086 held as it is, against the 0.001 its scene allows); held
// so only where the contact carries no resting load, 42 / 2 / 4, 75.8 s and 43 / 2 / 3, 72.6 s (shot 44 asleep at
// 4.25 s), the same stack 0.00108 off; only while the sides part, that stack and bodies lying on each other failed.
// That stack's failure is not the clamp's own asymmetry. The stack and its mirror image part as they land: the
// overlap of near-flush faces is measured differently in a mirrored mesh (contactGeometry's band is measured along
// each plane's unnormalised normal, so a gap of 1e-11 between a cube's side face and the slab's lay within one band
// and beyond the other, and one of the two counted that face twice: 7.2e-8 against 4.3e-8 at the first touch), and
// the top cube lands 1.5e-4 higher in one than in the other. From then on they are two different settlings, 0.00086
// apart at rest, against the 0.001 the scene allows. Only the one as built has contacts whose held load falls below
// what they carry (from its 28th Step on); its mirror images have none, so any rule on such loads moves the one as
// built alone, and where it comes to rest against its mirror images is a matter of chance. With that face counted
// once in the volume and centroid they still part by 1.4e-5 as they land (the support point of that first touch
// still lies 0.125 along the edge in one and 0.112 in the other), and with the clamp that stack came to rest 0.00112
// off. Also tried: the push kept at no less than zero, the load itself held as it is (42 / 3 / 3, 74.9 s;
// 42 / 2 / 4, 76.3 s; shot 44 still awake at 4 s; that stack 0.00145 off); a load below minus what the contact
// carries brought back to it over 0.1 s while the point wanders (41 / 5 / 2, 76.8 s; 42 / 4 / 2, 74.7 s; shot 44
// asleep 3.5 and 3.2 s after it; but that stack, 0.0010 off, and bodies lying on each other failed).
// In shot 19 the piece's last push down its slope came from such a held load on an upright face, its material points
// there parting at 0.003 units/s (CContactIsland's kWallAlignment). Tried and dropped (range plain and with the shot
// speeds changed by +1e-7 and -1e-7, against 43 / 2 / 3, 76.3 s; 43 / 4 / 1, 74.0 s; 42 / 5 / 1, 75.3 s): slower
// partings taken off as well while the point wanders, on contacts beyond 50 degrees of upright (shot 19 asleep within
// 3 s; 42 / 3 / 3, 76.2 s; 43 / 2 / 3, 78.7 s; 42 / 1 / 5, 76.4 s), on those within 10 degrees of upright only
// (42 / 2 / 4, 77.6 s; 41 / 3 / 4, 80.2 s; 42 / 3 / 3, 77.8 s), and only where such a contact pushes its body down its
// supports' plane (39 / 7 / 2, 80.3 s; 41 / 5 / 2, 77.5 s; 42 / 2 / 4, 78.3 s): pieces held on steep faces lost that
// hold and rang in place (in shot 35 one on a 64 degree face at up to 0.0017 units/s, one on supports at 56 degrees at
// up to 0.027). And the load not given way below none while the points slip faster than kCreepSpeed (on that piece's
// largest contact with its face it had given way to -0.009, all of its resting load, while the piece slid at 0.015
// units/s): 42 / 2 / 4, 77.6 s; 42 / 1 / 5, 79.9 s; 40 / 4 / 4, 81.0 s.
// `velocity`: the material points' (pointVelocity), `slip` its part along the plane.
double takeUpCreep(CContact& c, double H, const ContactTotals& totals, const ContactEnvironment& env, uint8_t freeMask,
                   double carried, const Vec3& velocity, const Vec3& slip) {
    if (!(c.flags & CONTACT_PERSISTENT) || (c.flags & CONTACT_SPEED_DEPENDENT) || freeMask == 0 ||
        !(env.gravityLength > 0) || slides(norm2(slip)) ||
        (totals.memberCount < 2 && (c.tet0->isStatic() || c.tet1->isStatic()))) {
        c.creepApproach = 0;
        return 0.0;
    }
    // The material points' approach, not the contact's normal speed: that also carries how far the
    // point drifted over the faces along the normal, which swings from Step to Step as the overlap's
    // shape changes.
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
    t.weightPerContact = memberMass / std::max(t.contactCount, 1) * kGravityPerMass;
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
        if (a < -0.25) {
            e = 0;
        } else if (a < 1) {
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
    // Clamped below as well: a double below -1 converted to an unsigned type is undefined. A creep
    // load held while the contact point wanders can leave the total below zero once the carried loads
    // shrink; its parting speed wrapped round to up to 0.25 units/s, so that sides parting that fast
    // did not count as separating. (Holding the creep load at no less than minus what the contact
    // carries instead: takeUpCreep.)
    c.restingParting = uint16_t(std::clamp(resting / kRestingPartingUnit, 0.0, 65535.0));

    // A sliding contact's friction is the static-friction impulse alone, saturated at mu times the
    // contact's normal load, so the total never exceeds the Coulomb limit and a body past its
    // friction angle slides with g (sin a - mu cos a); a damper on top of it added friction (a cube
    // at 45 degrees slid 24 units in 6 s instead of 54). While the contact holds (its impulse inside
    // the bound) the damper acts: the anchor alone is an undamped spring on the slip, on which a
    // small fragment in a crack crept at 0.001-0.01 units/s for seconds.
    const double mu = pairFriction(c);
    Vec3 hold;
    // The static hold is gravity's pull along the plane for the weight the contact carries: its resting load's push (or
    // the damper's in the last solve, dampedSpeed, whichever is larger), not the wall and creep loads beyond it, which
    // squeeze the sides and stand for no weight: sized from the whole push, friction pushed pieces up steep faces. Only
    // on a slope (kTiltedSupport): on level supports the hold is no more than the cells' tilt. Record:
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
    // h = 1 / speed within [1, 30]: 30 for a contact at rest. The damper acts on the points' slip
    // every way along the plane (contactBlockRows), so the speed is the faster of that slip and the
    // contact's sliding speed: taken from the sliding speed alone, which also carries the point's
    // drift over the faces and can be far less than the slip, the damper's impulse on a slip of 1/30
    // units/s or more exceeded the Coulomb bound, mu H W.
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

// Torsional friction. A contact is one point with a normal, and its friction acts on the slip at that point, so it
// holds no spin about the normal: a body resting on one contact spins on for good. Coulomb friction over the real
// patch would stop it: for a pressure spread evenly over a disc of radius rho it takes up to (2/3) mu N rho about the
// normal. The patch is told by the contact point's weights on each side's corners (patchSpread). The spin is that of
// each movable side's corners about the normal: sum_i a_i . v_i, a_i along the plane, orthogonal over the corners to
// their translations along the plane and to the moves a tilt gives them (tetSpinAxes), so that a rotation about the
// normal reads as itself and a translation, a tilt or corners moving along the normal alone (the pitch damper's) as
// none. The forces it takes, along a_i, sum to no force and to a torque about the normal alone. Damped implicitly
// with the torque's bound over the spin (at least a rim speed of kSlideSpeed), it holds a spin as static friction
// holds a slip.
// Only where the body has no other contacts to hold it: the contact carries most of its contact island's overlap
// volume, and its other side is a static object's (a piece lying alone on the ground). Elsewhere the friction of
// contacts spread over the body already holds its spin. Tried and dropped (the demo's range, within 3 s / later /
// awake, summed time to sleep, against 43 / 2 / 3, 74.5 s and, with the shot speeds changed by 1e-7, 43 / 4 / 1,
// 74.6 s): against any other side as well, 41 / 3 / 4, 78.0 s and 42 / 4 / 2, 75.7 s; so, with the spin read from
// n x r_i alone (a tilt about an axis along the plane then reads as spin unless the corners' heights and offsets are
// uncorrelated), 43 / 2 / 3, 76.6 s and 43 / 2 / 3, 76.2 s.
constexpr double kSpinContactShare = 0.5;
// The torque per unit of mu N and of the patch's spread R (root mean square distance from the point): chosen: a line
// of pressure of half-length L has R = L / sqrt(3) and takes mu N L / 2 = 0.87 mu N R, a disc 0.94 mu N R.
constexpr double kSpinArm = 0.8660254037844386;

// The patch's spread about the contact point across the normal on one side: the root of the share-weighted squared
// distances of the corners from their share-weighted mean, the point (a face's corners for a face lying on the other
// side, an edge's for an edge, none for a corner).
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
    // s_i = n x r_i, then its part that the corners' heights h_i over the mean carry taken off: a tilt about an
    // axis e in the plane moves corner i by h_i (e x n) along the plane, and the spin must not read it.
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
    // The holding damper acts on the whole slip along the contact's plane, kt (I - n n^T), not
    // along the tangent alone: the anchor grows from the material points' slip whichever way they
    // slip, and its push across the tangent (the way the contact point drifted over the faces,
    // which swings about from Step to Step on a body at rest) went undamped. At Steps of 1/30 s
    // the anchor's growth, (41.8925 H + 1) m per unit of slip speed, overshoots the impulse that
    // stops the slip, m per unit of slip speed: a tetrahedron pushed along the ground held, but
    // rang at 0.01-0.1 units/s for good, kicked each Step across wherever the tangent pointed.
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
    // The resting load: the contact pushes the body it holds up (and, between two free bodies,
    // the one below down) with its share of the weight that body stands for, lambda |g . n| / 981
    // x kn, whatever the approach (lambda, the contact's resting scale: CContactIsland::
    // computeRestingScales). Without it the damper carries a resting body only while the body
    // sinks at g / 981, so a body lying in the contact skin keeps creeping until the penetration
    // push meets it, and the creep shows in its velocities; with it a body lying on a floor or on
    // another body is carried at zero approach. The pushes on the two sides are equal and
    // opposite, and the loads of a body never carry more than the weight it stands for against
    // gravity.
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
