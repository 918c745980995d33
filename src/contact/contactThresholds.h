// The contact model's thresholds in one place: every number a contact rule compares with or scales
// by, grouped by the base it derives from (standard gravity and the normal damper's speed scale, the
// contact skin, the angle bands, the Step the model was set at), each with its unit, its meaning and
// why it has that value. docs/contactModel.md states the rules that read them.
//
// Ownership: constants only. Threads: any.
// A value derived from its base is written as the derivation where that gives the same double (a
// static_assert says so), else as the literal the model has always used (sin, cos and tan are no
// constant expressions), checked against its derivation to the literal's precision.
#pragma once

#include <cstdint>

namespace contactThresholdCheck {
// Whether a and b differ by at most `tolerance`: a literal against the derivation it stands for.
constexpr bool within(double a, double b, double tolerance) { return a - b <= tolerance && b - a <= tolerance; }
constexpr double square(double a) { return a * a; }
} // namespace contactThresholdCheck

// ---- Standard gravity and the normal damper's speed scale ---------------------------------------
// Where a rule says g it reads the scene's gravity at run time (CScene::gravity); these are the
// fixed scales the model was set with under standard gravity, whatever the scene's.

// Weight per unit of mass, length / s^2, of the weight per contact W = M g / n (ContactTotals): the
// friction cap and the holding damper are sized from it with standard gravity, not the scene's.
inline constexpr double kStandardGravity = 9.81;
// Normal damper's stiffness per mass, 1 / s (kn = kNormalScale M H V / V_sum): 100 g, so light and
// heavy piles settle alike, and the damper alone carries a contact's weight at an approach of g / 981.
inline constexpr double kNormalScale = 100.0 * kStandardGravity;
static_assert(kNormalScale == 981.0);
// Fastest approach (and parting) taken up as creep load, length / s: g / 981, the damper's creep;
// faster ones are the damper's to stop (stored as load, they threw landing bodies back).
inline constexpr double kCreepSpeed = kStandardGravity / kNormalScale;
static_assert(kCreepSpeed == 0.01);
// Separation speed, length / s, below which a contact still rests: the damper's creep, which the
// position correction takes back out of one side only; dropping it left a stack in a two-step rattle.
inline constexpr double kRestingSeparation = kCreepSpeed;

// ---- The contact skin ---------------------------------------------------------------------------

// Contact skin, length: penetration below it does not push (resting bodies are not kicked); glue has none.
inline constexpr double CONTACT_SKIN = 0.02;
// Depth, length, beyond which a landed body's overshoot into the skin is lifted out: 0.175 of the
// skin (a body set down rests some 0.0005 deep); with kSkinTime it keeps a landed cube within 0.005.
inline constexpr double kSkinRest = 0.0035;
// Time, s, over which the lift takes out the overshoot beyond kSkinRest; a slower lift's tail left
// small cubes deeper.
inline constexpr double kSkinTime = 0.02;
// Fastest lift, length / s.
inline constexpr double kSkinSpeed = 0.2;
// Slowest lift, length / s: slower ones are none, so that the lift ends.
inline constexpr double kSkinLeast = 0.005;
// Most volume of sides pressing a body down (times their part along gravity), of its supports', for
// it to be lifted: a pressed body keeps the depth it is pressed to.
inline constexpr double kSkinPressed = 0.25;
// Share of a contact's penetration beyond the skin that its position correction pushes out per sub-step.
inline constexpr double kCorrectionShare = 0.5;
// Separation speed, length / s, below which a contact pressed beyond its skin stays active: its push,
// not the solve, parts the sides (a piece squeezed between two bodies was thrown back every other Step).
inline constexpr double kPressedSeparation = 0.5;
// Deepest the fast-body sweep leaves a collider in what it met, length: a quarter of the skin, so the
// narrow phase finds the touch and the position push (beyond the skin) does not kick the body back.
inline constexpr double kSweepTouchDepth = CONTACT_SKIN / 4;
static_assert(kSweepTouchDepth == 0.005);

// ---- Angle bands --------------------------------------------------------------------------------
// 5 degrees: just beyond the 3.6 degrees by which the cells' inclined faces (each cell split into
// tetrahedra along a diagonal) tilt the contact normals of bodies lying on each other.

// sin 5 degrees: the band around square to a direction within which a normal counts as square to it.
inline constexpr double kSinCellTiltBand = 0.087155742747658174;
// cos^2 5 degrees: least volume-weighted mean cos^2 of the supports' tilts off gravity for them to
// meet gravity square (their loads press straight down; kPressedLimit does not apply).
inline constexpr double kSquareSupports = 0.99240387650610407;
static_assert(contactThresholdCheck::within(kSquareSupports + contactThresholdCheck::square(kSinCellTiltBand), 1.0,
                                            1e-16));
// tan 5 degrees: least tilt of a support plane off gravity's normal that counts as a slope (the anchor
// is raised to the static hold at once; friction presses part of the weight onto the body below).
inline constexpr double kTiltedSupport = 0.087488663525924;
static_assert(contactThresholdCheck::within(contactThresholdCheck::square(kTiltedSupport) * kSquareSupports,
                                            contactThresholdCheck::square(kSinCellTiltBand), 1e-17));
// Largest spread of supports (SupportPlane) counted as one plane: 1 / cos^2 5 degrees (1.00765),
// rounded up; short of a V's or a pit's sides.
inline constexpr double kPlanarSpread = 1.0077;
static_assert(contactThresholdCheck::within(kPlanarSpread * kSquareSupports, 1.0, 5e-5));
// Least ratio of a direction's weight to the largest in a body's supports for them to count as spread
// along it (balancedLoads): tan^2 5 degrees (0.0076542662) to five significant digits.
inline constexpr double kSpreadRatio = 0.0076542432;
static_assert(contactThresholdCheck::within(kSpreadRatio, contactThresholdCheck::square(kTiltedSupport), 5e-8));
// Least share of up (squared) that the supports' directions span for their balanced loads to carry
// the weight straight up: cos^2 5 degrees; short of it the slopes meet askew.
inline constexpr double kSpanReach = kSquareSupports;

// 45 and 50 degrees: between two free bodies a contact within 45 degrees of upright carries its full
// resting load, beyond 50 none, linear between. Cracks run along the cells' 45 degree faces and a
// piece on one jitters across 45; a band of 5 degrees keeps a jitter of a degree to a fifth of a load.
// cos 45 degrees.
inline constexpr double kFreeSupportFull = 0.70710678118654752;
static_assert(contactThresholdCheck::within(contactThresholdCheck::square(kFreeSupportFull), 0.5, 1e-15));
// cos 50 degrees = cos 45 (cos 5 - sin 5).
inline constexpr double kFreeSupportNone = 0.64278760968653933;
static_assert(contactThresholdCheck::within(
    contactThresholdCheck::square(kFreeSupportNone / kFreeSupportFull + kSinCellTiltBand), kSquareSupports, 1e-15));
// cos 45 degrees: a contact against an immovable island whose normal lies within 45 degrees of its
// pair's summed normal presses on the same side as the sum; one further off on another face.
inline constexpr double kSupportCone = kFreeSupportFull;
// cos 60 degrees: a wall pushes back within 60 degrees of the way the body's other loads push it
// sideways; at an angle it also pushes the body along itself, which nothing balances.
inline constexpr double kWallAlignment = 0.5;

// ---- The Step the model was set at --------------------------------------------------------------

// The Step, s, of the scenes the model was set in (the demo's and the tests'); values tuned to it follow.
inline constexpr double kReferenceStep = 1.0 / 192.0;
// Fastest slip, length / s, of points that static friction still holds where a load pulls them at
// once: above gravity's full pull over one Step of 1/192 s (0.051) before the hold acts.
inline constexpr double kHeldSlipSpeed = 0.06;
static_assert(kHeldSlipSpeed > kStandardGravity * kReferenceStep);

// ---- Chosen speeds, length / s ------------------------------------------------------------------

// Parting speed, length / s, of the sides' mean velocities from which a contact lets go whatever else
// holds it (a rebound).
inline constexpr double kMeanPartingSpeed = 0.25;
// Speed-dependent contacts (objects that ask for them), length / s: no stiffness while the pair
// parts faster than kSpeedDependentParting, full from an approach of kSpeedDependentFull on.
inline constexpr double kSpeedDependentParting = 0.25;
inline constexpr double kSpeedDependentFull = 1.0;
// Approach speed, length / s, from which a contact's touch is an impact (a blow that wakes a resting
// body it strikes); slower touches of a resting body are presses, weighed against what holds it.
inline constexpr double kImpactSpeed = 1.0;
// The rest rule's speed, length / s: an island whose nodes all move slower over a sub-step is at rest;
// a frozen node freed that would move slower is judged at rest again at once. Chosen.
inline constexpr double kStillSpeed = 0.001;
// A collider is fast (swept) when it travels over 1 / kFastTravelDivisor of its box diagonal within
// the horizon, and sweeps in intervals of at most that. Chosen: a sixth.
inline constexpr double kFastTravelDivisor = 6.0;

// ---- Friction -----------------------------------------------------------------------------------

// The friction model's published constants, used as given: the anchor's growth per mass, step and slip
// speed, 1 / s; the step impulse per mass, step and sliding speed, 1 / s.
inline constexpr double kAnchorGain = 41.8925;
inline constexpr double kStepGain = 0.7647195;
// The anchor's cap as a multiple of mu W (W the weight per contact); published.
inline constexpr double kFrictionCapScale = 100.0;
// Largest factor of the holding damper (1 / the slip speed, at least 1).
inline constexpr double kDamperSpeedCap = 30.0;
// Slip speed, length / s, from which a contact slides: where the holding damper's factor reaches its
// cap (beyond it the damper's impulse is the Coulomb bound whatever the speed).
inline constexpr double kSlideSpeed = 1.0 / kDamperSpeedCap;
// Strength of the pitch damper, of the normal damper's: stops a body rocking on one contact within a
// few Steps; at full strength it cracked resting blocks in a settling pile.
inline constexpr double kPitchShare = 0.1;
// Least share of its contact island's overlap a body lying alone on static ground has for its
// torsional friction to act: elsewhere contacts spread over the body hold its spin.
inline constexpr double kSpinContactShare = 0.5;
// Torque per mu N and per the patch's spread R: sqrt 3 / 2, a line of pressure of half-length L
// (R = L / sqrt 3) taking mu N L / 2 (a disc 0.94 mu N R). Chosen.
inline constexpr double kSpinArm = 0.8660254037844386;
static_assert(contactThresholdCheck::within(contactThresholdCheck::square(kSpinArm), 0.75, 1e-15));

// ---- Resting loads ------------------------------------------------------------------------------

// Largest factor of a body's resting loads: a nearly upright V would need unbounded loads.
inline constexpr double kRestingScaleLimit = 10.0;
// Most weight, in its own weights, a body on tilted supports stands for: its own and kRestingScaleLimit
// times it from those on it; beyond, shifting loads kicked it by many times its own weight.
inline constexpr double kPressedLimit = 1.0 + kRestingScaleLimit;
// Largest creep load, as an approach speed, length / s: ten times g / 981, as the resting loads' limit.
inline constexpr double kCreepLimit = kRestingScaleLimit * kCreepSpeed;
static_assert(kCreepLimit == 0.1);
// Share of the volume a free body touches below which its supports are a sliver of it: it is held
// mostly by its walls and passes on little of what lies on it (wedgedReach).
inline constexpr double kWedgedSupports = 0.1;
// A flickering contact is a sliver below this share of the contact volume of each body it touches.
inline constexpr double kFlickeringSliver = 1e-3;
// Least part of its support along gravity that walls leave a body for them to take part (leanOnWalls):
// they never push it down by over half its support.
inline constexpr double kWallLeastLift = 0.5;

// ---- The footing (docs/offsetTowers.md) ---------------------------------------------------------

// Least ratio of a direction's spread to the largest in the support points for the footing to tilt
// loads along it: a tenth of the width (squared); supports in a line have none across it.
inline constexpr double kFootingSpread = 1e-2;
// Largest factor of a load, of its share by volume: the peak of a linear field over a triangle that
// vanishes along one side (clustered supports gave 270 and threw a landing bar off the slab).
inline constexpr double kFootingPeak = 3.0;
// Fastest corner speed, length / s, of a body taking the full footing; none from twice this. Slower
// gates let offset towers lean or topple.
inline constexpr double kFootingSpeed = 0.2;
// Least share of the volume a body touches that its loaded supports and carried contacts have for it
// to lie on one plane: short of 1 by the steep slivers at two faces' edges.
inline constexpr double kFootingTouch = 0.99;
// Share of a body's load from what it carries from which a body on a free one (or touching walls)
// takes the full footing: every cube of a tower but the top carries at least half its load.
inline constexpr double kFootingCarried = 0.5;
// Largest share of the volume a body carries through steep contacts for it to take the footing: wedges
// on its sides do not press where its loads act (a V's wedges were tipped over).
inline constexpr double kFootingSteepCarry = 0.1;
// Tilt stiffness of the footing, length per radian of the overlaps' slope. Chosen: stiffer moved bodies
// off their mirror images' places, softer let towers lean.
inline constexpr double kFootingTilt = 5.0;
// Newton's method for the exponential footing: the resultant within kFootingReach (length) of its
// target, in at most kFootingIterations steps, each halved at most kFootingHalvings times.
inline constexpr double kFootingReach = 1e-6;
inline constexpr int32_t kFootingIterations = 40;
inline constexpr int32_t kFootingHalvings = 30;
// Largest spread of the exponential field's exponents: beyond it the centre lies on the supports' edge
// and the body takes the linear field, at its tipping point.
inline constexpr double kFootingSpan = 1e9;

// ---- Rounding -----------------------------------------------------------------------------------

// Plane-side tolerance of the clipping, of the pair's longer longest edge: a few thousand rounding
// units of a double; corners this close to a face plane count as on it (the overlap finder's too).
inline constexpr double kOverlapRelativeTolerance = 1e-12;
// Overlap volume, length^3, at or below which a pair counts as apart: it touches at most, no load.
inline constexpr double kApartVolume = 1e-10;
// Largest |g . n| / |g| (the scene's g) of a normal square to gravity: a few thousand rounding units,
// what an upright face keeps of gravity once turned about the vertical (some 1e-17).
inline constexpr double kSquareToGravity = 1e-12;
