#include "contact/contactForceModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "contact/CContact.h"
#include "scene/CMaterial.h"
#include "bodiesFixture.h"

namespace {

constexpr double H = 1.0 / 192;

struct ContactModelTest : BodiesFixture {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.1, 0.1));
    ContactModelTest() {
        // The masses come from the island's rest data; set them directly here.
        a->mass = 2.0;
        b->mass = 3.0;
    }

    // A contact with its geometry set by hand: normal +z (out of b into a), sliding along +x.
    CContact contact() {
        CContact c(a, b);
        c.normal = Vec3(0, 0, 1);
        c.tangent = Vec3(1, 0, 0);
        c.overlapVolume = 0.01;
        c.normalSpeed = -0.5;
        c.tangentialSpeed = 0.5;
        const double w0[4] = {0.1, 0.2, 0.3, 0.4}, w1[4] = {0.4, 0.3, 0.2, 0.1};
        c.setWeights(w0, w1);
        return c;
    }
    static ContactEnvironment down() { return {Vec3(0, 0, -9.81), 9.81}; }
    // Gravity turned by `degrees` from -z towards +y: the contact's plane is a slope.
    static ContactEnvironment slope(double degrees) {
        const double a0 = degrees * std::numbers::pi / 180;
        return {Vec3(0, 9.81 * std::sin(a0), -9.81 * std::cos(a0)), 9.81};
    }
    // A persisting contact, just touching, with a moving at v over b at rest.
    CContact touchingContact(Vec3 v) {
        CContact c = contact();
        c.flags |= CONTACT_PERSISTENT;
        setVelocity(b, Vec3(0, 0, 0));
        setVelocity(a, v);
        c.tangentialSpeed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        c.normalSpeed = 0;
        return c;
    }
    // A persisting contact sliding at `sliding` (the contact point's speed over the faces) while
    // a's points slip at `slip` over b at rest.
    CContact slidingContact(double sliding, Vec3 slip) {
        CContact c = contact();
        c.flags |= CONTACT_PERSISTENT;
        c.tangentialSpeed = sliding;
        setVelocity(a, slip);
        setVelocity(b, Vec3(0, 0, 0));
        return c;
    }
    static void setVelocity(CStaticTet* t, Vec3 v) {
        for (CStaticNode* n : t->nodes) n->velocity = v;
    }
};

TEST_F(ContactModelTest, TotalsSeparateGlueFromContacts) {
    CContact c0 = contact(), c1 = contact(), g = contact();
    c1.overlapVolume = 0.03;
    g.flags |= CONTACT_GLUED;
    g.restVolume = 0.5;
    CContact* list[3] = {&c0, &g, &c1};
    const ContactTotals t = contactTotals(6.0, list, 3);
    EXPECT_EQ(t.contactCount, 2);
    EXPECT_DOUBLE_EQ(t.contactVolume, 0.04);
    EXPECT_DOUBLE_EQ(t.inverseContactVolume, 1 / 0.04);
    EXPECT_DOUBLE_EQ(t.glueVolume, 0.5);
    EXPECT_DOUBLE_EQ(t.inverseGlueVolume, 2.0);
    EXPECT_DOUBLE_EQ(t.weightPerContact, 3.0 * 9.81);

    CContact* glueOnly[1] = {&g};
    const ContactTotals onlyGlue = contactTotals(6.0, glueOnly, 1);
    EXPECT_EQ(onlyGlue.inverseContactVolume, 0.0);
    EXPECT_DOUBLE_EQ(onlyGlue.weightPerContact, 6.0 * 9.81); // n = 0 counts as 1
}

TEST_F(ContactModelTest, NormalCoefficientsShareTheIslandWeightByVolume) {
    CContact c[3] = {contact(), contact(), contact()};
    c[1].overlapVolume = 0.02;
    c[2].overlapVolume = 0.07;
    CContact* list[3] = {&c[0], &c[1], &c[2]};
    const double M = 4.5;
    const ContactTotals t = contactTotals(M, list, 3);
    double sum = 0;
    for (CContact& k : c) {
        computeContactCoefficients(k, H, t, down(), contactFreeMask(k));
        sum += k.normalCoefficient;
        EXPECT_NEAR(k.normalCoefficient / k.overlapVolume, c[0].normalCoefficient / c[0].overlapVolume, 1e-9);
    }
    EXPECT_NEAR(sum, 981 * M * H, 1e-9);

    // With no overlap volume at all every normal coefficient is 0.
    ContactTotals none = t;
    none.inverseContactVolume = 0;
    computeContactCoefficients(c[0], H, none, down(), 0xff);
    EXPECT_EQ(c[0].normalCoefficient, 0.0);
}

struct ApproachCase {
    double approach;
    double factor;
};
constexpr ApproachCase kApproach[] = {
    {-0.3, 0.0}, {-0.25, 0.0}, {0.375, 0.5}, {1.0, 1.0}, {3.0, 1.0},
};

TEST_F(ContactModelTest, SpeedDependentStiffnessFollowsTheApproachSpeed) {
    CContact plain = contact();
    CContact* list[1] = {&plain};
    const ContactTotals t = contactTotals(2.0, list, 1);
    computeContactCoefficients(plain, H, t, down(), 0xff);
    for (const ApproachCase& k : kApproach) {
        CContact c = contact();
        c.flags |= CONTACT_SPEED_DEPENDENT;
        setVelocity(a, Vec3(0, 0, -k.approach)); // a moves down into b along -normal
        setVelocity(b, Vec3(0, 0, 0));
        computeContactCoefficients(c, H, t, down(), 0xff);
        EXPECT_NEAR(c.normalCoefficient, k.factor * plain.normalCoefficient, 1e-12) << k.approach;
    }
}

// The friction impulse of a contact sliding at speed v, after a few rounds: its length.
double slidingImpulse(CContact& c) {
    const Vec3 F((c.frictionStep * c.tangent.x + c.frictionAnchor.x) * c.frictionScale,
                 (c.frictionStep * c.tangent.y + c.frictionAnchor.y) * c.frictionScale,
                 (c.frictionStep * c.tangent.z + c.frictionAnchor.z) * c.frictionScale);
    return std::sqrt(F.x * F.x + F.y * F.y + F.z * F.z);
}

// A sliding contact's friction is the impulse alone: no damper adds to an impulse that stands at
// its bound (one on top of it let friction reach about twice mu times the load below a sliding
// speed of 1), and sliding fast does not switch it off (without it nothing would resist a fast
// slide). Pushed hard enough, the impulse stands at the Coulomb bound mu x kn x |normal speed|. A
// contact that holds (impulse inside the bound) has the tangential damper as well, which ends the
// slow settling of a body held by the anchor alone.
TEST_F(ContactModelTest, FrictionSlidesWithTheImpulseAloneAndHoldsWithTheDamper) {
    for (double v : {0.0, 0.01, 0.5, 1.0, 2.0, 1e4}) {
        CContact c = slidingContact(v, Vec3(v, 0, 0));
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(2.0, list, 1);
        for (int round = 0; round < 3; ++round) computeContactCoefficients(c, H, t, down(), 0xff);
        const double L = 0.6 * c.normalCoefficient * 0.5;
        EXPECT_LE(slidingImpulse(c), L * (1 + 1e-12)) << v;
        const bool holds = c.frictionScale == 1.0;
        if (holds) {
            EXPECT_DOUBLE_EQ(c.tangentialCoefficient, holdingDamper(c, H, 0.6, t.weightPerContact, down())) << v;
            EXPECT_GT(c.tangentialCoefficient, 0.0) << v;
        } else {
            EXPECT_EQ(c.tangentialCoefficient, 0.0) << v;
            EXPECT_NEAR(slidingImpulse(c), L, 1e-12 * L) << v;
        }
        if (v == 0) {
            EXPECT_TRUE(holds);
        }
        if (v > 100) {
            EXPECT_FALSE(holds);
        }
        if (v > 0) {
            EXPECT_GT(slidingImpulse(c), 0.0) << v;
        }
    }
}

// The holding damper follows the model's sliding factor: h = 1 / sliding speed within [1, 30],
// times mu H W and the share of gravity along the normal.
TEST_F(ContactModelTest, HoldingDamperFollowsTheSlidingSpeedAndGravity) {
    CContact c = contact();
    const double W = 3.0;
    for (const auto& [speed, h] : std::vector<std::pair<double, double>>{{0.0, 30}, {0.01, 30}, {0.5, 2}, {2.0, 1}}) {
        c.tangentialSpeed = speed;
        EXPECT_DOUBLE_EQ(holdingDamper(c, H, 0.6, W, down()), h * 0.6 * H * W) << speed;
    }
    ContactEnvironment sideways = down();
    c.tangentialSpeed = 0.5;
    c.normal = Vec3(1, 0, 0);
    EXPECT_EQ(holdingDamper(c, H, 0.6, W, sideways), 0.0);
    EXPECT_DOUBLE_EQ(holdingDamper(c, H, 0.6, W, ContactEnvironment{}), 2 * 0.6 * H * W);
}

// The holding damper acts on the material points' slip every way along the plane; from a slip of
// 1/30 to 1 units/s its impulse on that slip stays within the Coulomb bound mu H W, however little of
// the slip the contact's sliding speed shows (it also carries the point's drift over the faces).
TEST_F(ContactModelTest, TheHoldingDampersImpulseOnTheSlipStaysWithinTheCoulombBound) {
    struct Case {
        double sliding; // the contact's sliding speed, drift included
        Vec3 slip;      // velocity of a's points over b's
    };
    const Case cases[] = {
        {0.0, Vec3(0.5, 0, 0)},    {0.01, Vec3(0, 0.5, 0)}, {0.01, Vec3(0.04, 0, 0)},
        {0.05, Vec3(0.3, 0.3, 0)}, {0.5, Vec3(0, 0.04, 0)}, {0.02, Vec3(0, -1.0, 0)},
    };
    for (const Case& k : cases) {
        CContact c = slidingContact(k.sliding, k.slip);
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(2.0, list, 1);
        computeContactCoefficients(c, H, t, down(), 0x0f);
        const double slip = std::sqrt(k.slip.x * k.slip.x + k.slip.y * k.slip.y);
        ASSERT_EQ(c.frictionScale, 1.0) << k.sliding << " " << slip; // it holds
        EXPECT_LE(c.tangentialCoefficient * slip, 0.6 * H * t.weightPerContact * (1 + 1e-12))
            << k.sliding << " " << slip;
    }
}

TEST_F(ContactModelTest, FrictionTakesTheSmallerMaterialValue) {
    CMaterial* slick = static_cast<CMaterial*>(scene->CreateMaterial());
    slick->SetReal(MATERIAL_FRICTION, 0.2);
    b->setMaterial(slick);
    CContact c = contact();
    c.flags |= CONTACT_PERSISTENT;
    c.tangentialSpeed = 1e4;
    setVelocity(a, Vec3(1e4, 0, 0));
    CContact* list[1] = {&c};
    const ContactTotals t = contactTotals(2.0, list, 1);
    computeContactCoefficients(c, H, t, down(), 0xff);
    EXPECT_NEAR(slidingImpulse(c), 0.2 * c.normalCoefficient * 0.5, 1e-12);
}

// At rest (no approach) the load that bounds friction is the contact's share of the weight along
// its normal, kn |g . n| / 981: full where the normal is along gravity, none across it, and none
// without gravity.
struct GravityCase {
    Vec3 gravity;
    Vec3 normal;
    double along; // |g . n|
};
const GravityCase kGravity[] = {
    {Vec3(0, -9.81, 0), Vec3(1, 0, 0), 0.0},
    {Vec3(0, -9.81, 0), Vec3(0, 1, 0), 9.81},
    {Vec3(0, -9.81, 0), Vec3(0, -1, 0), 9.81},
    {Vec3(0, -9.81, 0), Vec3(0, std::sqrt(0.5), std::sqrt(0.5)), 9.81 * std::sqrt(0.5)},
    {Vec3(0, 0, 0), Vec3(1, 0, 0), 0.0},
};

TEST_F(ContactModelTest, FrictionActsAlongGravityOnly) {
    for (const GravityCase& k : kGravity) {
        CContact c = contact();
        c.flags |= CONTACT_PERSISTENT;
        c.normal = k.normal;
        c.tangent = Vec3(0, 0, 1);
        if (k.normal.y == 0) c.tangent = Vec3(0, 1, 0);
        c.normalSpeed = 0;
        c.tangentialSpeed = 1e4;
        setVelocity(a, Vec3(1e4 * c.tangent.x, 1e4 * c.tangent.y, 1e4 * c.tangent.z));
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(2.0, list, 1);
        const double g = std::sqrt(k.gravity.x * k.gravity.x + k.gravity.y * k.gravity.y + k.gravity.z * k.gravity.z);
        computeContactCoefficients(c, H, t, {k.gravity, g}, 0xff);
        EXPECT_NEAR(slidingImpulse(c), 0.6 * c.normalCoefficient * k.along / 981, 1e-12)
            << k.normal.x << " " << k.normal.y << " " << k.normal.z;
    }
}

// A contact that stops persisting drops its anchor: the next update starts it afresh from that
// Step's slip alone, along the slip over the faces (the points' motion along the normal grows
// none of it, nor the step impulse), by less than half the slip's momentum; while the contact
// persists the anchor adds up the slip, the same slip adding the same again.
TEST_F(ContactModelTest, StaticFrictionAnchorRestartsWhenTheContactStopsPersisting) {
    const double m = a->mass * b->mass / (a->mass + b->mass);
    // Pressed far beyond what friction needs here (Coulomb bound 0.6 x 50 x 1), a's points
    // slipping at `slip` over b's, not persisting, with `anchor` left from before.
    auto pressed = [&](Vec3 slip, Vec3 anchor) {
        CContact c = contact();
        c.normalCoefficient = 50;
        c.normalSpeed = -1;
        c.tangentialSpeed = 0.1;
        c.frictionAnchor = anchor;
        setVelocity(a, slip);
        setVelocity(b, Vec3(0, 0, 0));
        updateStaticFriction(c, H, 0.6, 1e6, 0xff);
        return c;
    };
    CContact c = pressed(Vec3(0.1, 0, 0.3), Vec3(7, 7, 7)); // slides along +x, parts along the normal
    EXPECT_EQ(c.frictionScale, 1.0);                        // it holds
    EXPECT_GT(c.frictionAnchor.x, 0.0);
    EXPECT_LT(c.frictionAnchor.x, 0.5 * m * 0.1); // the old anchor is gone
    EXPECT_EQ(c.frictionAnchor.y, 0.0);
    EXPECT_EQ(c.frictionAnchor.z, 0.0);
    EXPECT_GT(c.frictionStep, 0.0);
    EXPECT_LT(c.frictionStep, 0.5 * m * 0.1);
    const CContact along = pressed(Vec3(0.1, 0, 0), Vec3(0, 0, 0)); // the same slip, no parting
    EXPECT_DOUBLE_EQ(c.frictionAnchor.x, along.frictionAnchor.x);
    EXPECT_DOUBLE_EQ(c.frictionStep, along.frictionStep);

    c.flags |= CONTACT_PERSISTENT; // persisting: the anchor accumulates
    const Vec3 first = c.frictionAnchor;
    updateStaticFriction(c, H, 0.6, 1e6, 0xff);
    EXPECT_NEAR(c.frictionAnchor.x, 2 * first.x, 1e-12 * first.x);
    EXPECT_EQ(c.frictionAnchor.y, 0.0);
    EXPECT_EQ(c.frictionAnchor.z, 0.0);
}

// The step impulse is the effective mass of the sides that can move times their slip: a side
// pinned (wholly or in part) takes no share of it, as if infinitely heavy, so with one side
// pinned the impulse follows the other side's mass, and with both free the inverse masses add.
TEST_F(ContactModelTest, EffectiveMassFollowsWhichSidesCanMove) {
    // The step impulse and the anchor for a's points slipping at 0.1 over b's.
    auto slipping = [&](uint8_t freeMask) {
        CContact c = contact();
        c.normalCoefficient = 50;
        c.normalSpeed = -1;
        c.tangentialSpeed = 0.1;
        setVelocity(a, Vec3(0.1, 0, 0));
        setVelocity(b, Vec3(0, 0, 0));
        c.frictionAnchor = Vec3(1, 1, 1);
        updateStaticFriction(c, H, 0.6, 1e6, freeMask);
        return c;
    };
    const double both = slipping(0xff).frictionStep;
    const double onlyA = slipping(0x0f).frictionStep; // b pinned
    const double onlyB = slipping(0xf0).frictionStep; // a pinned
    ASSERT_GT(both, 0.0);
    EXPECT_NEAR(onlyA / onlyB, a->mass / b->mass, 1e-12);
    EXPECT_NEAR(1 / both, 1 / onlyA + 1 / onlyB, 1e-12 / both);
    EXPECT_LT(onlyA, a->mass * 0.1);               // one Step's impulse never exceeds the slip's momentum
    EXPECT_EQ(slipping(0x7f).frictionStep, onlyA); // b pinned in part counts as pinned
    const CContact neither = slipping(0x77);       // neither side wholly free: no friction state
    EXPECT_EQ(neither.frictionAnchor.x, 0.0);
    EXPECT_EQ(neither.frictionScale, 0.0);
}

// The step impulse resists the slip of the material points under the contact, in proportion to
// their slip along the tangent: the contact's sliding speed and tangent also carry how far its
// point wandered over the faces since the last Step, which is no slip, and points that do not
// slip get no step impulse however far the point wandered.
TEST_F(ContactModelTest, TheStepImpulseFollowsTheSlipOfTheMaterialPointsNotTheWanderOfThePoint) {
    struct Case {
        const char* what;
        Vec3 slip;      // velocity of a's points over b's
        double sliding; // the contact's sliding speed along +x, wander included
    };
    const Case cases[] = {
        {"points still, point wandering", Vec3(0, 0, 0), 0.3},
        {"points slipping with the wander", Vec3(0.01, 0, 0), 0.31},
        {"points slipping against the wander", Vec3(-0.01, 0, 0), 0.29},
        {"points slipping across the wander", Vec3(0, 0.02, 0), 0.3},
        {"points slipping, no wander", Vec3(0.2, 0, 0), 0.2},
    };
    // The step impulse per unit of slip where the points slip with the contact point, no wander.
    CContact plain = slidingContact(0.2, Vec3(0.2, 0, 0));
    updateStaticFriction(plain, H, 0.6, 1e6, 0xff);
    const double perSlip = plain.frictionStep / 0.2;
    ASSERT_GT(perSlip, 0.0);
    for (const Case& k : cases) {
        CContact c = slidingContact(k.sliding, k.slip);
        updateStaticFriction(c, H, 0.6, 1e6, 0xff);
        EXPECT_NEAR(c.frictionStep, perSlip * k.slip.x, 1e-12 * perSlip) << k.what;
        // It never pushes the points the way they slip.
        EXPECT_GE(c.frictionStep * k.slip.x, 0.0) << k.what;
    }
}

TEST_F(ContactModelTest, FrictionImpulseNeverExceedsTheCoulombLimit) {
    // Sweep normal push and sliding speed; the applied impulse stays within min(Lc, U).
    for (double push : {0.0, 1e-4, 0.01, 1.0, 100.0}) {
        for (double slip : {0.0, 1e-3, 0.1, 0.9}) {
            for (double W : {1e-3, 1.0, 1e3}) {
                CContact c = contact();
                c.flags |= CONTACT_PERSISTENT;
                c.normalCoefficient = push;
                c.normalSpeed = -1;
                c.tangentialSpeed = slip;
                for (int round = 0; round < 3; ++round) updateStaticFriction(c, H, 0.6, W, 0xff);
                const double L = std::min(push * 0.6, 0.6 * W * 100);
                const double ax = c.frictionAnchor.x, ay = c.frictionAnchor.y, az = c.frictionAnchor.z;
                EXPECT_LE(std::sqrt(ax * ax + ay * ay + az * az), L * (1 + 1e-12));
                const double Fx = (c.frictionStep * c.tangent.x + ax) * c.frictionScale;
                EXPECT_LE(std::fabs(Fx), L * (1 + 1e-12) + 1e-300) << push << " " << slip << " " << W;
                EXPECT_GE(c.frictionScale, 0.0);
                EXPECT_LE(c.frictionScale, 1.0);
            }
        }
    }
}

// A resting contact reports next to no approach (the position correction takes it back out of
// the velocities) while it still carries its share of the weight, which the normal damper would
// carry at an approach of |g . n| / 981: static friction is bounded by that load, not switched off.
TEST_F(ContactModelTest, ARestingContactStillHoldsByStaticFriction) {
    for (double approach : {0.0, 0.001, -0.001}) {
        CContact c = contact();
        c.flags |= CONTACT_PERSISTENT;
        c.normalCoefficient = 50;
        c.normalSpeed = -approach;
        c.tangentialSpeed = 0.5; // pushed hard enough to saturate the anchor
        setVelocity(a, Vec3(0.5, 0, 0));
        setVelocity(b, Vec3(0, 0, 0));
        for (int round = 0; round < 10; ++round) updateStaticFriction(c, H, 0.6, 1e6, 0xff, 9.81 / 981);
        const double L = 0.6 * 50 * 9.81 / 981;
        const Vec3 F((c.frictionStep * c.tangent.x + c.frictionAnchor.x) * c.frictionScale,
                     (c.frictionStep * c.tangent.y + c.frictionAnchor.y) * c.frictionScale,
                     (c.frictionStep * c.tangent.z + c.frictionAnchor.z) * c.frictionScale);
        const double f = std::sqrt(F.x * F.x + F.y * F.y + F.z * F.z);
        EXPECT_GT(f, 0.99 * L) << "approach " << approach;
        EXPECT_LE(f, L * (1 + 1e-12)) << "approach " << approach;
    }
}

// At zero approach a resting contact already pushes the body it holds up out with its share of the
// weight along its normal (lambda kn |g . n| / 981, lambda the contact's resting scale), so that a
// body lying on a floor or on another body is carried without sinking; a contact whose normal is
// across gravity carries none. Between two free sides the body below is pushed back as hard, and
// a resting scale of 0 pushes neither.
TEST_F(ContactModelTest, ARestingContactCarriesItsShareOfTheWeightAtZeroApproach) {
    struct Case {
        Vec3 normal;
        double along; // |g . n| / |g|
    };
    const double s = std::sqrt(0.5);
    for (const Case& k : {Case{Vec3(0, 0, 1), 1.0}, Case{Vec3(s, 0, s), s}, Case{Vec3(1, 0, 0), 0.0}}) {
        CContact c = contact();
        c.normal = k.normal;
        c.tangent = Vec3(0, 1, 0);
        c.tangentialSpeed = 0; // at rest and just touching: no friction impulse in the rows
        c.normalSpeed = 0;
        setVelocity(a, Vec3(0, 0, 0));
        setVelocity(b, Vec3(0, 0, 0));
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(2.0, list, 1);
        for (uint8_t freeMask : {uint8_t(0x0f), uint8_t(0xff)})
            for (double lambda : {1.0, 1.5, 0.0}) {
                ContactRows rows;
                contactBlockRows(c, H, t, down(), freeMask, nullptr, &rows, lambda);
                ASSERT_EQ(c.frictionStep, 0.0);
                ASSERT_EQ(c.frictionAnchor.x, 0.0);
                // kn = 981 M H for the only contact: the push is lambda M g H |n . g| / |g|, the
                // weight's impulse at lambda 1, on tet0, and against it on tet1 when it is free.
                const double push = lambda * 2.0 * 9.81 * H * k.along;
                const double back = freeMask == 0xff ? -push : 0.0;
                Vec3 side[2] = {Vec3(0, 0, 0), Vec3(0, 0, 0)};
                for (int i = 0; i < 8; ++i) {
                    Vec3& f = side[i / 4];
                    f = Vec3(f.x + rows.rhs[i].x, f.y + rows.rhs[i].y, f.z + rows.rhs[i].z);
                }
                EXPECT_NEAR(side[0].x, push * k.normal.x, 1e-12) << int(freeMask) << " " << lambda;
                EXPECT_NEAR(side[0].z, push * k.normal.z, 1e-12) << int(freeMask) << " " << lambda;
                EXPECT_NEAR(side[1].x, back * k.normal.x, 1e-12) << int(freeMask) << " " << lambda;
                EXPECT_NEAR(side[1].z, back * k.normal.z, 1e-12) << int(freeMask) << " " << lambda;
                EXPECT_NEAR(side[0].y, 0.0, 1e-15);
                // The contact keeps the speed at which that push parts the sides against its
                // damper alone, for the next update's separation test.
                EXPECT_NEAR(c.restingParting * kRestingPartingUnit, push / c.normalCoefficient, kRestingPartingUnit)
                    << int(freeMask) << " " << lambda;
            }
    }
}

// Coulomb friction has no memory: once a slide stops, the anchor holds what the static load needs
// and no more. Contact normal +z (a lies on b), b fixed, a slides along +x and then turns back.
// On a support that is one plane, within the friction angle, the slide's stretch is dropped at the
// turn: the anchor no longer points along the slide (it resists the points' motion back instead of
// pushing them on) and holds the static load, M g sin(slope) H for the island's mass M over one
// Step, plus at most the momentum of the points' creep since (none on a flat floor, pointing down
// the slope on a slope). In a V (spread 2), past the friction angle, or when the points only
// trembled (never slid), the anchor keeps its stretch, cut only a little by the slip back. The
// turn is the points moving against the anchor's part beyond the hold: a body stopped across a
// slope whose points creep down it as they move back is turned, although they move along the
// whole anchor.
struct TurnCase {
    const char* what;
    double slope;  // degrees, gravity tilted towards +y
    double spread; // of the support
    double slide;  // speed of the slide along +x before the turn
    double down;   // and down the slope (+y)
    double creep;  // speed down the slope while the points move back
    bool rebased;
};
constexpr TurnCase kTurns[] = {
    {"flat", 0, 1, 0.3, 0, 0, true},
    {"slope 20", 20, 1, 0.3, 0, 0, true},
    {"slope 20, creeping down", 20, 1, 0.3, 0.25, 0.005, true},
    {"V", 0, 2, 0.3, 0, 0, false},
    {"slope 40", 40, 1, 0.3, 0, 0, false},
    {"tremble", 0, 1, 0.02, 0, 0, false},
};

TEST_F(ContactModelTest, AnAnchorTurnedBackAfterASlideHoldsTheStaticLoadOnly) {
    const double M = 2.0; // the island's mass, a's own
    for (const TurnCase& k : kTurns) {
        const double a0 = k.slope * std::numbers::pi / 180;
        const ContactEnvironment env = slope(k.slope);
        CContact c = touchingContact(Vec3(k.slide, k.down, 0));
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(M, list, 1);
        for (int round = 0; round < 5; ++round)
            computeContactCoefficients(c, H, t, env, 0x0f, 1.0, SupportPlane{k.spread, Vec3(0, 0, 1)});
        const Vec3 slid = c.frictionAnchor;
        ASSERT_GT(slid.x, 0.0) << k.what;
        const double back = 0.001;
        setVelocity(a, Vec3(-back, k.creep, 0));
        c.tangentialSpeed = std::sqrt(back * back + k.creep * k.creep);
        computeContactCoefficients(c, H, t, env, 0x0f, 1.0, SupportPlane{k.spread, Vec3(0, 0, 1)});
        const Vec3 turned = c.frictionAnchor;
        if (k.rebased) {
            // The slide's stretch is gone: what is left along +x resists the slip back, and is small.
            EXPECT_LE(turned.x, 0.0) << k.what;
            EXPECT_LT(-turned.x, 0.05 * slid.x) << k.what;
            // The static load along the slope, and of the creep since no more than its momentum.
            const double hold = M * 9.81 * std::sin(a0) * H;
            EXPECT_GE(turned.y, hold * (1 - 1e-9)) << k.what;
            EXPECT_LE(turned.y, hold * (1 + 1e-9) + a->mass * k.creep) << k.what;
            // Within Coulomb's share, below the anchor the slide left.
            EXPECT_LT(turned.y, pairFriction(c) * M * 9.81 * std::cos(a0) * H) << k.what;
        } else {
            // Cut by the slip back, not dropped.
            EXPECT_LT(turned.x, slid.x) << k.what;
            EXPECT_GT(turned.x, 0.8 * slid.x) << k.what;
            EXPECT_LE(std::fabs(turned.y), std::fabs(slid.y)) << k.what;
        }
    }
}

// Static friction holds a body from the moment gravity pulls it along its support, without the
// body first slipping the anchor's stretch: a contact at rest on a planar support tilted 20
// degrees holds the static load after one update, M g sin(slope) H for the island's mass M over
// one Step (the friction angle is 31 degrees); tilted 3 degrees, within the tilt the cells'
// inclined faces give a flat pile's normals, it is left to the slip; sliding across the hold, or
// down along it faster than a held body slips in a step, it is friction against the slide only,
// the anchor the slip grows where no support plane is known; between two free bodies (the one
// below may move) it is left to the slip. The hold is gravity's pull along the plane for the
// weight the resting load carries: a creep load pushing beyond it (the sides squeezed, not a
// weight) adds no hold, which would push the body up the slope.
struct TiltCase {
    double slope;  // degrees
    Vec3 velocity; // of a: x across the slope, y down along the hold
    uint8_t freeMask;
    bool raised;
    double creep; // the contact's creep load beyond its resting load, as a share of that
};
constexpr TiltCase kTilts[] = {
    {20, Vec3(0, 0, 0), 0x0f, true, 0},    {3, Vec3(0, 0, 0), 0x0f, false, 0},  {20, Vec3(0.3, 0, 0), 0x0f, false, 0},
    {20, Vec3(0, 0.1, 0), 0x0f, false, 0}, {20, Vec3(0, 0, 0), 0xff, false, 0}, {28, Vec3(0, 0, 0), 0x0f, true, 0.78},
    {20, Vec3(0, 0, 0), 0x0f, true, 0.5},
};

TEST_F(ContactModelTest, AContactOnATiltedPlaneHoldsTheStaticLoadAtOnce) {
    const double M = 2.0; // the island's mass, a's own
    for (const TiltCase& k : kTilts) {
        const double a0 = k.slope * std::numbers::pi / 180;
        const double resting = 9.81 * std::cos(a0) / 981; // the resting load as an approach speed
        // The anchor after one update, on a support that is one plane tilted by the slope or on
        // one not known (no hold).
        auto anchorOn = [&](const SupportPlane& support) {
            CContact c = touchingContact(k.velocity);
            c.creepApproach = k.creep * resting;
            CContact* list[1] = {&c};
            ContactTotals t = contactTotals(M, list, 1);
            t.memberCount = 2; // a's body lies on another: the creep load is kept
            computeContactCoefficients(c, H, t, slope(k.slope), k.freeMask, 1.0, support);
            EXPECT_NEAR(c.creepApproach, k.creep * resting, 1e-15);
            return c.frictionAnchor;
        };
        const std::string what = std::to_string(k.slope) + " degrees, velocity (" + std::to_string(k.velocity.x) +
                                 ", " + std::to_string(k.velocity.y) + "), mask " + std::to_string(k.freeMask) +
                                 ", creep " + std::to_string(k.creep);
        const Vec3 anchor = anchorOn(SupportPlane{1.0, Vec3(0, 0, 1)});
        if (k.raised) {
            const double hold = M * 9.81 * std::sin(a0) * H;
            EXPECT_NEAR(anchor.y, hold, 1e-9 * hold) << what;
            EXPECT_EQ(anchor.x, 0.0) << what;
        } else {
            const Vec3 slipOnly = anchorOn(SupportPlane{});
            EXPECT_EQ(anchor.x, slipOnly.x) << what;
            EXPECT_EQ(anchor.y, slipOnly.y) << what;
            // Along the slip: none when the points are still.
            EXPECT_EQ(anchor.x * k.velocity.y, anchor.y * k.velocity.x) << what;
            EXPECT_GE(anchor.x * k.velocity.x + anchor.y * k.velocity.y, 0.0) << what;
            if (k.velocity.x == 0 && k.velocity.y == 0) {
                EXPECT_EQ(anchor.x, 0.0) << what;
                EXPECT_EQ(anchor.y, 0.0) << what;
            }
        }
        EXPECT_EQ(anchor.z, 0.0) << what;
    }
}

// A wall beside a body (a contact across gravity, which carries no resting load of its own) pushes
// back with the wall load its body's supports give it: at zero approach it parts the sides with
// that load (force x H on the body, as much back on a free other side), keeps the speed at which
// the load parts them for the next separation test, and its friction may hold up to mu times that
// push. Contact normal +x (a lies against b), gravity -z, a pushed along it hard enough to saturate.
TEST_F(ContactModelTest, AWallPushesWithItsWallLoadAndFrictionHoldsUpToMuTimesIt) {
    for (uint8_t freeMask : {uint8_t(0x0f), uint8_t(0xff)})
        for (double load : {0.0, 5.0, 40.0}) {
            CContact c = contact();
            c.flags |= CONTACT_PERSISTENT;
            c.normal = Vec3(1, 0, 0);
            c.tangent = Vec3(0, 0, -1);
            c.normalSpeed = 0;
            c.tangentialSpeed = 0.5;
            setVelocity(a, Vec3(0, 0, -0.5));
            setVelocity(b, Vec3(0, 0, 0));
            CContact* list[1] = {&c};
            const ContactTotals t = contactTotals(2.0, list, 1);
            SupportPlane wall;
            wall.wallLoad = load;
            ContactRows rows;
            for (int round = 0; round < 10; ++round)
                contactBlockRows(c, H, t, down(), freeMask, nullptr, &rows, 0.0, wall);
            Vec3 side[2] = {Vec3(0, 0, 0), Vec3(0, 0, 0)};
            for (int i = 0; i < 8; ++i) {
                Vec3& f = side[i / 4];
                f = Vec3(f.x + rows.rhs[i].x, f.y + rows.rhs[i].y, f.z + rows.rhs[i].z);
            }
            EXPECT_NEAR(side[0].x, load * H, 1e-12) << int(freeMask) << " " << load;
            EXPECT_NEAR(side[1].x, freeMask == 0xff ? -load * H : 0.0, 1e-12) << int(freeMask) << " " << load;
            EXPECT_NEAR(c.restingParting * kRestingPartingUnit, load * H / c.normalCoefficient, kRestingPartingUnit);
            const double F = std::fabs((c.frictionStep * c.tangent.z + c.frictionAnchor.z) * c.frictionScale);
            EXPECT_NEAR(F, 0.6 * load * H, 1e-12) << int(freeMask) << " " << load;
            EXPECT_NEAR(side[0].z, F, 1e-12) << int(freeMask) << " " << load; // it holds a up
        }
}

// A contact that held in the last solve and whose points still creep (slower than a slide) has
// its anchor take up the impulse the holding damper would give their slip, in either direction and
// across the contact's tangent (the way its point drifted) as well as along it, so that the anchor
// carries the load within a few Steps instead of the damper letting the points creep under it: in
// one update it takes up at least half the momentum of the slip for the contact's effective mass m
// (the momentum that stops the points), and no more than the anchor, an explicit spring, stays
// stable with (a heavy island's damper, far above m, is capped there): at most 1.5 m x the slip.
// Not when the contact slid in the last solve (no damper acted), when the points slide, when it did
// not persist, or between two free bodies: there the anchor grows from the slip alone, by less than
// half its momentum a Step. Either way the anchor points along the slip and nowhere else.
struct CreepCase {
    const char* what;
    double creep;     // speed of a along +x (+y: across the contact's tangent, +x)
    double lastScale; // friction scale of the last solve (1: it held)
    bool persistent;
    uint8_t freeMask;
    double islandMass;
    bool takenUp;
    bool across = false;
};
constexpr CreepCase kCreeps[] = {
    {"held", 0.01, 1.0, true, 0x0f, 2.0, true},
    {"held, back", -0.01, 1.0, true, 0x0f, 2.0, true},
    {"held, across its tangent", 0.01, 1.0, true, 0x0f, 2.0, true, true},
    {"held, tremble", 1e-5, 1.0, true, 0x0f, 2.0, true},
    {"held, heavy island", 0.01, 1.0, true, 0x0f, 200.0, true},
    {"slid last solve", 0.01, 0.5, true, 0x0f, 2.0, false},
    {"sliding", 0.05, 1.0, true, 0x0f, 2.0, false},
    {"new contact", 0.01, 1.0, false, 0x0f, 2.0, false},
    {"two free bodies", 0.01, 1.0, true, 0xff, 2.0, false},
};

TEST_F(ContactModelTest, AHeldContactsAnchorTakesUpTheHoldingDampersImpulse) {
    for (const CreepCase& k : kCreeps) {
        CContact c = touchingContact(k.across ? Vec3(0, k.creep, 0) : Vec3(k.creep, 0, 0));
        c.tangent = Vec3(1, 0, 0);
        if (!k.persistent) c.flags &= ~uint32_t(CONTACT_PERSISTENT);
        c.frictionScale = k.lastScale;
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(k.islandMass, list, 1);
        computeContactCoefficients(c, H, t, down(), k.freeMask);
        ASSERT_EQ(c.frictionScale, 1.0) << k.what; // within the Coulomb bound throughout
        const double m = k.freeMask == 0xff ? a->mass * b->mass / (a->mass + b->mass) : a->mass;
        const Vec3 anchor = c.frictionAnchor;
        const double along = k.across ? anchor.y : anchor.x;
        EXPECT_EQ(k.across ? anchor.x : anchor.y, 0.0) << k.what;
        EXPECT_EQ(anchor.z, 0.0) << k.what;
        // The anchor's share of the slip's momentum m x creep: positive (it points along the slip).
        const double share = along / (m * k.creep);
        EXPECT_GT(share, 0.0) << k.what;
        if (k.takenUp) {
            EXPECT_GE(share, 0.5) << k.what;
            EXPECT_LE(share, 1.5) << k.what;
        } else {
            EXPECT_LT(share, 0.5) << k.what;
        }
    }
}

// A tetrahedron with a corner held elsewhere (fixed, frozen, or simulated by another contact
// island: a fragment's corner shared with a resting piece) cannot be held up by the contact; the
// side whose four corners are free is the body the resting load carries, whichever side it is.
TEST_F(ContactModelTest, TheRestingLoadHoldsUpTheSideWhoseCornersAreAllFree) {
    struct Case {
        uint8_t freeMask;
        double normalZ; // out of tet1 into tet0: -1 when tet1 lies on tet0
        int held;       // the side pushed up
    };
    for (const Case& k : {Case{0xf8, -1, 1}, Case{0xf1, -1, 1}, Case{0x8f, 1, 0}, Case{0x1f, 1, 0}}) {
        CContact c = contact();
        c.normal = Vec3(0, 0, k.normalZ);
        c.tangentialSpeed = 0;
        c.normalSpeed = 0;
        setVelocity(a, Vec3(0, 0, 0));
        setVelocity(b, Vec3(0, 0, 0));
        CContact* list[1] = {&c};
        const ContactTotals t = contactTotals(2.0, list, 1);
        ContactRows rows;
        contactBlockRows(c, H, t, down(), k.freeMask, nullptr, &rows, 1.0);
        double up[2] = {0, 0};
        for (int i = 0; i < 8; ++i) up[i / 4] += rows.rhs[i].z;
        const double weight = 2.0 * 9.81 * H; // kn = 981 M H for the only contact
        EXPECT_NEAR(up[k.held], weight, 1e-12) << int(k.freeMask);
        EXPECT_LT(up[1 - k.held], 0.0) << int(k.freeMask); // its free corner is pushed back
    }
}

// The parting speed a contact keeps for the next update's separation test is its push along the
// normal over its stiffness, and none where a creep load given way below what the contact carries
// (kept from a solve whose supports carried more) leaves no push: it never wraps round to a fast
// one, while the point wanders over the faces (the load is held), when the sides move faster than a
// creep (the approach is left out) or when they creep. a lies on b (normal +z), b immovable.
TEST_F(ContactModelTest, AContactsPartingSpeedIsItsPushOverItsStiffnessAndNeverWraps) {
    struct Case {
        const char* what;
        double lambda;   // resting scale: the load carried is lambda x 0.01 as an approach speed
        double approach; // of a onto b, length units / s
        double wander;   // the point's drift over the faces, length units / s
    };
    for (const Case& k :
         {Case{"creeping", 0, 0.002, 0}, Case{"wandering", 0, 0, 0.5}, Case{"wandering, carried", 1, 0, 0.5},
          Case{"approaching fast", 0, 0.02, 0}, Case{"parting fast", 1, -0.02, 0}}) {
        CContact c = contact();
        c.flags |= CONTACT_PERSISTENT;
        c.creepApproach = -0.05;
        setVelocity(a, Vec3(0, 0, -k.approach));
        setVelocity(b, Vec3(0, 0, 0));
        c.normalSpeed = -k.approach;
        c.tangentialSpeed = k.wander;
        CContact* list[1] = {&c};
        ContactTotals t = contactTotals(2.0, list, 1);
        t.memberCount = 2;
        ContactRows rows;
        contactBlockRows(c, H, t, down(), 0x0f, nullptr, &rows, k.lambda);
        double push = 0; // on a along the normal, beyond the friction impulse (which lies in the plane)
        for (int i = 0; i < 4; ++i) push += rows.rhs[i].z;
        EXPECT_NEAR(c.restingParting * kRestingPartingUnit, std::max(push, 0.0) / c.normalCoefficient,
                    kRestingPartingUnit)
            << k.what;
    }
}

TEST_F(ContactModelTest, ContactRowsAreSymmetricAndIgnoreCommonTranslation) {
    CContact c = contact();
    c.flags |= CONTACT_PERSISTENT;
    CContact* list[1] = {&c};
    const ContactTotals t = contactTotals(2.0, list, 1);
    ContactRows rows;
    contactBlockRows(c, H, t, down(), 0xff, nullptr, &rows);
    EXPECT_EQ(rows.rowMask, 0xff);
    EXPECT_GT(c.normalCoefficient, 0.0);
    double bij[3][3], bji[3][3];
    for (int i = 0; i < 8; ++i) {
        double sum[3][3] = {};
        for (int j = 0; j < 8; ++j) {
            rows.block(i, j, bij);
            rows.block(j, i, bji);
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    EXPECT_DOUBLE_EQ(bij[r][k], bji[k][r]);
                    sum[r][k] += bij[r][k];
                }
        }
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[r][k], 0.0, 1e-12 * (1 + std::fabs(rows.base[r][k])));
    }
    // The friction impulses on the two tetrahedra balance.
    double fx = 0;
    for (int i = 0; i < 8; ++i) fx += rows.rhs[i].x;
    EXPECT_NEAR(fx, 0.0, 1e-15);
    // Pitching tet0 about the contact point (its corners move along the normal, the point under
    // the contact does not) is damped too: the work rate is a tenth of kn x the weighted spread
    // of the corners' normal speeds.
    const double w0[4] = {0.1, 0.2, 0.3, 0.4};
    const double pitchSpeed[4] = {4, 1, -1, -0.75}; // sum of w0 x speed = 0
    double work = 0, spread = 0;
    for (int i = 0; i < 4; ++i) {
        spread += w0[i] * pitchSpeed[i] * pitchSpeed[i];
        for (int j = 0; j < 4; ++j) {
            rows.block(i, j, bij);
            work += pitchSpeed[i] * bij[2][2] * pitchSpeed[j];
        }
    }
    EXPECT_NEAR(work, 0.1 * c.normalCoefficient * spread, 1e-9 * c.normalCoefficient * spread);
    // The damper acts along the normal with kn and along the plane, every way, with kt.
    EXPECT_DOUBLE_EQ(rows.base[2][2], c.normalCoefficient);
    EXPECT_DOUBLE_EQ(rows.base[0][0], c.tangentialCoefficient);
    EXPECT_DOUBLE_EQ(rows.base[1][1], c.tangentialCoefficient);
    EXPECT_EQ(rows.base[0][1], 0.0);
    EXPECT_EQ(rows.base[0][2], 0.0);
}

TEST_F(ContactModelTest, RowsFollowTheFreeCornersAndTheSelectedNode) {
    CContact c = contact();
    CContact* list[1] = {&c};
    const ContactTotals t = contactTotals(2.0, list, 1);
    b->nodes[2]->velocity = Vec3(0, 0, 3);
    ContactRows rows;
    contactBlockRows(c, H, t, down(), 0x0f, nullptr, &rows); // tet1 fixed
    EXPECT_EQ(rows.rowMask, 0x0f);
    EXPECT_EQ(rows.velocity[6].z, 3.0);
    EXPECT_EQ(rows.velocity[0].z, 0.0);

    // With a node the stored coefficients are used as they are.
    c.normalCoefficient = 123;
    contactBlockRows(c, H, t, down(), 0xff, b->nodes[1], &rows);
    EXPECT_EQ(rows.rowMask, 0x20);
    EXPECT_DOUBLE_EQ(rows.base[2][2], 123.0);
}

TEST_F(ContactModelTest, GlueRowsPullItsPinnedPointsBackTogether) {
    CContact g = contact();
    g.flags |= CONTACT_GLUED;
    g.tangentialCoefficient = 0.5; // share of the material's stiffness
    g.normalCoefficient = 0.1;     // damping ratio: share of the material's damping time
    g.point = Vec3(0.2, 0.15, 0.15);
    a->restVolume = b->restVolume = 1.0 / 6;
    a->material->youngs = 1000;
    a->material->youngsDampRatio = 0.02; // s
    g.anchorGlue();
    const double K = 0.5 * 1000 * std::cbrt(1.0 / 6);
    EXPECT_DOUBLE_EQ(glueSpring(g).stiffness, K);
    EXPECT_DOUBLE_EQ(glueSpring(g).dampingTime, 0.1 * 0.02);

    // At its anchor the glue only resists motion: isotropic blocks, no force.
    ContactRows rows;
    glueBlockRows(g, H, 0x0f, nullptr, &rows);
    const double D = H * K * (H + 0.1 * 0.02);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(rows.base[r][k], r == k ? D : 0.0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(rows.rhs[i].x, 0.0, 1e-15);
        EXPECT_NEAR(rows.rhs[i].z, 0.0, 1e-15);
    }

    // a pulled off along +z: the pull on a's corners is -H K times the separation, equal and
    // opposite to the pull on b's, whatever the overlap volume.
    for (CStaticNode* n : a->nodes) n->position.z += 0.01;
    glueBlockRows(g, H, 0xff, nullptr, &rows);
    Vec3 onA(0, 0, 0), onB(0, 0, 0);
    for (int i = 0; i < 8; ++i) {
        Vec3& sum = i < 4 ? onA : onB;
        sum = Vec3(sum.x + rows.rhs[i].x, sum.y + rows.rhs[i].y, sum.z + rows.rhs[i].z);
    }
    EXPECT_NEAR(onA.z, -H * K * 0.01, 1e-12 * K);
    EXPECT_NEAR(onB.z, H * K * 0.01, 1e-12 * K);
    EXPECT_NEAR(onA.x, 0.0, 1e-12 * K);

    // A share above 1 is the material's whole stiffness.
    g.tangentialCoefficient = 1000;
    EXPECT_DOUBLE_EQ(glueSpring(g).stiffness, 2 * K);

    // Without free corners there is nothing to fill.
    glueBlockRows(g, H, 0x00, nullptr, &rows);
    EXPECT_EQ(rows.rowMask, 0);
}

} // namespace
