#include "contact/CContact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bodiesFixture.h"
#include "scene/tetModel.h"

namespace {

struct ContactTest : BodiesFixture {
    static void setVelocity(CStaticTet* t, Vec3 v) {
        for (CStaticNode* n : t->nodes) n->velocity = v;
    }
};

TEST_F(ContactTest, OrdersByIdAndMeasuresTheCornerOverlap) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.05, 0.02));
    CContact c(b, a);
    EXPECT_EQ(c.tet0, a); // smaller id first
    EXPECT_EQ(c.tetId0, uint32_t(a->id));
    EXPECT_EQ(c.detailStamp, -99);
    setVelocity(b, Vec3(-1, -1, -1)); // b moves into a
    ASSERT_TRUE(c.update(7, false));
    const double L = 0.83;
    EXPECT_NEAR(c.overlapVolume, L * L * L / 6, 1e-12);
    EXPECT_TRUE(c.flags & CONTACT_ACTIVE);
    EXPECT_EQ(c.stepStamp, 7);
    EXPECT_EQ(c.detailStamp, 7);
    double sum0 = 0, sum1 = 0;
    for (int i = 0; i < 4; ++i) {
        sum0 += c.weights0().w[i];
        sum1 += c.weights1().w[i];
    }
    EXPECT_NEAR(sum0, 1.0, 1e-12);
    EXPECT_NEAR(sum1, 1.0, 1e-12);
    // The relative velocity (a - b) = (1, 1, 1) against the normal (-1, -1, -1)/sqrt 3: approaching.
    EXPECT_NEAR(c.normalSpeed, -std::sqrt(3.0), 1e-12);
    // The second update keeps it active and persistent.
    ASSERT_TRUE(c.update(8, false));
    EXPECT_TRUE(c.flags & CONTACT_PERSISTENT);
}

struct SeparationCase {
    const char* what;
    Vec3 velocityOfB;
    uint32_t extraFlags;
    bool active;
    bool pressed = true; // b overlaps a deeper than the contact skin (else only within it)
};
const SeparationCase kSeparation[] = {
    {"approaching", Vec3(-1, -1, -1), 0, true},
    {"separating point velocity", Vec3(1, 1, 1), 0, false},
    {"resting", Vec3(0, 0, 0), 0, true},
    // A resting contact whose one side had its approach taken back by the position correction
    // parts from the other at up to the normal dampers' creep speed (0.01) without separating.
    {"parting at 0.005 along the normal", Vec3(0.002887, 0.002887, 0.002887), 0, true},
    // Pressed deeper than the skin the sides still overlap: parting slowly, the contact holds.
    {"pressed, separating at 0.03 along the normal", Vec3(0.01732, 0.01732, 0.01732), 0, true},
    {"pressed, separating at 0.2 along the normal", Vec3(0.1155, 0.1155, 0.1155), 0, true},
    {"pressed, separating at 0.25 along the normal", Vec3(0.1444, 0.1444, 0.1444), 0, false},
    {"within the skin, parting at 0.005", Vec3(0.002887, 0.002887, 0.002887), 0, true, false},
    {"within the skin, separating at 0.03", Vec3(0.01732, 0.01732, 0.01732), 0, false, false},
    {"within the skin, separating at 0.2", Vec3(0.1155, 0.1155, 0.1155), 0, false, false},
    {"speed-dependent contacts stay active", Vec3(1, 1, 1), CONTACT_SPEED_DEPENDENT, true},
};

// The record keeps three weights a side and forms the first from them: every weight must read back
// with the bits the barycentric computation gave, for points inside and outside, near-flat
// tetrahedra and the degenerate case's quarters, and after a full update.
TEST_F(ContactTest, WeightsReadBackWithTheBitsTheyWereComputedWith) {
    std::mt19937_64 rng(66);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.05, 0.02));
    CContact c(a, b);
    for (int k = 0; k < 2000; ++k) {
        Vec3 x[4];
        for (Vec3& p : x) p = Vec3(u(rng), u(rng), u(rng));
        if (k % 7 == 0) x[3] = Vec3(x[0].x + 1e-6 * u(rng), x[0].y, x[0].z); // flat: all quarters
        const double scale = std::pow(10.0, int(k % 9) - 4);
        const Vec3 p(u(rng) * scale, u(rng) * scale, u(rng) * scale);
        double w0[4], w1[4];
        currentBarycentric(x, p, w0);
        std::swap(x[1], x[2]);
        currentBarycentric(x, p, w1);
        c.setWeights(w0, w1);
        const CContact::Weights r0 = c.weights0(), r1 = c.weights1();
        ASSERT_EQ(std::memcmp(r0.w, w0, sizeof w0), 0) << k;
        ASSERT_EQ(std::memcmp(r1.w, w1, sizeof w1), 0) << k;
    }
    CContact fresh(a, b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fresh.weights0().w[i], 0.25);
    ASSERT_TRUE(fresh.update(1, false));
    for (int side = 0; side < 2; ++side) {
        Vec3 x[4];
        for (int i = 0; i < 4; ++i) x[i] = (side == 0 ? fresh.tet0 : fresh.tet1)->nodes[i]->position;
        double w[4];
        currentBarycentric(x, fresh.point, w);
        const CContact::Weights r = side == 0 ? fresh.weights0() : fresh.weights1();
        EXPECT_EQ(std::memcmp(r.w, w, sizeof w), 0) << side;
    }
}

TEST_F(ContactTest, ActiveOrSeparating) {
    for (const auto& s : kSeparation) {
        CTet* a = tetAt(Vec3(0, 0, 0));
        // Deep: a corner of b 0.48 deep in a; shallow: 0.0058 deep, within the skin.
        CTet* b = tetAt(s.pressed ? Vec3(0.1, 0.05, 0.02) : Vec3(0.33, 0.33, 0.33));
        for (int round = 0; round < 2; ++round) { // made, then kept or dropped again
            CContact c(a, b);
            c.flags |= s.extraFlags;
            setVelocity(b, Vec3(0, 0, 0));
            if (round == 1) {
                ASSERT_TRUE(c.update(1, false) && (c.flags & CONTACT_ACTIVE)) << s.what;
            }
            setVelocity(b, s.velocityOfB);
            EXPECT_TRUE(c.update(2, false)) << s.what;
            EXPECT_EQ(c.penetration > 0, s.pressed) << s.what;
            EXPECT_EQ((c.flags & CONTACT_ACTIVE) != 0, s.active) << s.what << " round " << round;
        }
    }
}

// An active contact within the skin whose sides part no faster than its own resting load drives
// them apart (the speed its last solve left in restingParting) is still carried by that load and
// stays active; parting faster, it separates. A contact made afresh has no load yet.
TEST_F(ContactTest, AContactPartedByItsOwnRestingLoadStaysActive) {
    struct Case {
        const char* what;
        double parting; // the resting load's parting speed
        bool active;
    };
    const Case cases[] = {{"load parts at 0.04", 0.04, true},
                          {"load parts at 0.031", 0.031, true},
                          {"load parts at 0.02", 0.02, false},
                          {"no load", 0.0, false}};
    const Vec3 parting003(0.01732, 0.01732, 0.01732); // 0.03 along the normal
    for (const Case& k : cases) {
        CTet* a = tetAt(Vec3(0, 0, 0));
        CTet* b = tetAt(Vec3(0.33, 0.33, 0.33)); // within the skin
        CContact c(a, b);
        setVelocity(b, Vec3(0, 0, 0));
        ASSERT_TRUE(c.update(1, false) && (c.flags & CONTACT_ACTIVE)) << k.what;
        c.restingParting = uint16_t(std::lround(k.parting / kRestingPartingUnit));
        setVelocity(b, parting003);
        EXPECT_TRUE(c.update(2, false)) << k.what;
        EXPECT_EQ(c.penetration, 0.0) << k.what;
        EXPECT_EQ((c.flags & CONTACT_ACTIVE) != 0, k.active) << k.what;
    }
    // Made afresh while parting: the stored speed of an earlier load does not count.
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.33, 0.33, 0.33));
    CContact c(a, b);
    c.restingParting = uint16_t(std::lround(0.04 / kRestingPartingUnit));
    setVelocity(b, parting003);
    EXPECT_TRUE(c.update(2, false));
    EXPECT_FALSE(c.flags & CONTACT_ACTIVE);
}

// The let-go mark names a contact that is active again right after one update without it: set by
// the update that drops an active contact, kept by the next only when that one makes it active
// again, cleared when the contact stays apart or persists. The flicker mark names one re-made that
// way for the second time in a row (it touches and lets go every other Step, which the resting
// loads leave out when it is a sliver): kept while it goes on so, cleared with the let-go mark.
TEST_F(ContactTest, TheLetGoAndFlickerMarksNameAContactRemadeRightAfterLettingGo) {
    struct Case {
        const char* what;
        const char* parting; // per update: r resting, s separating at 0.03 along the normal
        const char* letGo;   // per update: whether the let-go mark is set
        const char* flicker; // per update: whether the flicker mark is set
    };
    const Case cases[] = {{"touching every other update", "rsrsrsrr", "01111110", "00001110"},
                          {"re-made once, held, re-made once", "rsrrsrr", "0110110", "0000000"},
                          {"apart for two updates", "rssrr", "01000", "00000"},
                          {"resting", "rrr", "000", "000"}};
    for (const Case& k : cases) {
        CTet* a = tetAt(Vec3(0, 0, 0));
        CTet* b = tetAt(Vec3(0.33, 0.33, 0.33)); // within the skin
        CContact c(a, b);
        for (int i = 0; k.parting[i]; ++i) {
            setVelocity(b, k.parting[i] == 's' ? Vec3(0.01732, 0.01732, 0.01732) : Vec3(0, 0, 0));
            ASSERT_TRUE(c.update(i + 1, false)) << k.what;
            EXPECT_EQ((c.flags & CONTACT_ACTIVE) != 0, k.parting[i] == 'r') << k.what << ", update " << i;
            EXPECT_EQ((c.flags & CONTACT_LET_GO) != 0, k.letGo[i] == '1') << k.what << ", update " << i;
            EXPECT_EQ((c.flags & CONTACT_FLICKERS) != 0, k.flicker[i] == '1') << k.what << ", update " << i;
        }
    }
}

TEST_F(ContactTest, DisjointTetrahedraAreInactiveAndStampOnlyWhenAsked) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.6, 0.6, 0.6)); // boxes overlap, volumes do not
    CContact c(a, b);
    c.flags = CONTACT_ACTIVE | CONTACT_PERSISTENT;
    c.penetration = 0.01; // left from when the pair overlapped
    EXPECT_FALSE(c.update(3, false));
    EXPECT_EQ(c.stepStamp, 0);
    EXPECT_EQ(c.flags & (CONTACT_ACTIVE | CONTACT_PERSISTENT), 0u);
    EXPECT_EQ(c.overlapVolume, 0.0);
    EXPECT_EQ(c.penetration, 0.0);
    EXPECT_FALSE(c.update(4, true));
    EXPECT_EQ(c.stepStamp, 4);
}

TEST_F(ContactTest, PositionCorrectionPushesTheFreeSideByHalfThePenetration) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.05, 0.02));
    for (CStaticNode* n : b->nodes) n->flags |= 0x20; // tet1 fully fixed
    CContact c(a, b);
    ASSERT_TRUE(c.update(1, false));
    c.applyPositionCorrection();
    Vec3 sum(0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        const auto* n = static_cast<CNode*>(a->nodes[i]);
        EXPECT_TRUE(n->flags & 0x20000000);
        EXPECT_EQ(n->correctionWeight, c.overlapVolume);
        sum = Vec3(sum.x + c.weights0().w[i] * n->positionCorrection.x,
                   sum.y + c.weights0().w[i] * n->positionCorrection.y,
                   sum.z + c.weights0().w[i] * n->positionCorrection.z);
    }
    // sum_i w_i h_i = 0.5 penetration overlapVolume, along the normal.
    const double expected = 0.5 * c.penetration * c.overlapVolume;
    EXPECT_NEAR(sum.x * c.normal.x + sum.y * c.normal.y + sum.z * c.normal.z, expected, 1e-15);
    for (CStaticNode* n : b->nodes) EXPECT_EQ(static_cast<CNode*>(n)->correctionWeight, 0.0);

    // With a fixed corner on both sides nothing happens.
    a->nodes[0]->flags |= 0x20;
    const double before = static_cast<CNode*>(a->nodes[1])->correctionWeight;
    c.applyPositionCorrection();
    EXPECT_EQ(static_cast<CNode*>(a->nodes[1])->correctionWeight, before);
}

// How far the push moves the contact point of each side along the normal.
struct PointShift {
    double side0 = 0, side1 = 0;
};
PointShift pointShift(const CContact& c) {
    PointShift p;
    const CStaticTet* tets[2] = {c.tet0, c.tet1};
    const CContact::Weights w0 = c.weights0(), w1 = c.weights1();
    const double* w[2] = {w0.w, w1.w};
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 4; ++i) {
            const auto* n = static_cast<const CNode*>(tets[s]->nodes[i]);
            if (n->correctionWeight == 0) continue;
            const Vec3 d(n->positionCorrection.x / n->correctionWeight, n->positionCorrection.y / n->correctionWeight,
                         n->positionCorrection.z / n->correctionWeight);
            (s == 0 ? p.side0 : p.side1) += w[s][i] * (d.x * c.normal.x + d.y * c.normal.y + d.z * c.normal.z);
        }
    return p;
}

// With both sides free the two contact points part by the whole push, each side taking the part
// its free weights let it move most cheaply.
TEST_F(ContactTest, PositionCorrectionPartsTwoFreeSidesByTheWholePush) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.05, 0.02));
    CContact c(a, b);
    ASSERT_TRUE(c.update(1, false));
    ASSERT_GT(c.penetration, 0.0);
    c.applyPositionCorrection();
    const PointShift p = pointShift(c);
    EXPECT_GT(p.side0, 0.0);
    EXPECT_LT(p.side1, 0.0);
    EXPECT_NEAR(p.side0 - p.side1, 0.5 * c.penetration, 1e-12);
    double a2 = 0, b2 = 0;
    for (int i = 0; i < 4; ++i) {
        a2 += c.weights0().w[i] * c.weights0().w[i];
        b2 += c.weights1().w[i] * c.weights1().w[i];
    }
    EXPECT_NEAR(p.side0 / -p.side1, a2 / b2, 1e-9);
}

TEST_F(ContactTest, NodeResponsesSplitTheCoefficientsByTheWeights) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.05, 0.02));
    CContact c(a, b);
    setVelocity(b, Vec3(-1, -1, -1));
    ASSERT_TRUE(c.update(1, false));
    c.normalCoefficient = 2.0;
    c.tangentialCoefficient = 0.0;
    Vec3 r[8], p[8];
    c.computeNodeResponses(r, p);
    Vec3 total(0, 0, 0);
    for (const Vec3& v : r) total = Vec3(total.x + v.x, total.y + v.y, total.z + v.z);
    EXPECT_NEAR(total.x, 0, 1e-12); // weights sum to 1 on both sides: equal and opposite
    EXPECT_EQ(p[4].x, static_cast<CNode*>(b->nodes[0])->previousPosition.x);
}

TEST_F(ContactTest, DebugPrintNamesBothTetrahedra) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.5, 0, 0));
    CContact c(a, b);
    testing::internal::CaptureStdout();
    c.debugPrint();
    const std::string text = testing::internal::GetCapturedStdout();
    const std::string first = "VOL = 0 " + std::to_string(a->id) + " " + std::to_string(b->id) + "\n";
    EXPECT_EQ(text.rfind(first, 0), 0u) << text;
    EXPECT_NE(text.find("tet0={{0,0,0}, {0,1,0}"), std::string::npos) << text;
    EXPECT_NE(text.find("tet1={{0.5,0,0}"), std::string::npos) << text;
}

} // namespace
