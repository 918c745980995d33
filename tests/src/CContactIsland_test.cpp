#include "contact/CContactIsland.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <new>
#include <numbers>
#include <vector>

#include "contact/CContact.h"
#include "solve/CIsland.h"
#include "scene/CObject.h"
#include "bodiesFixture.h"
#include "islandFixtures.h"
#include "core/vec3Ops.h"

namespace {

struct ContactIslandTest : BodiesFixture {
    // The island the island pass gives the object's first node.
    CIsland* islandOf(Object* o) {
        runIslandPass(scene);
        return static_cast<CStaticNode*>(*o->NodesBegin())->island;
    }
    CContactIsland* contactIslandOf(std::initializer_list<CIsland*> members) {
        auto* k = new (CContactIsland::allocate()) CContactIsland(scene);
        for (CIsland* i : members) {
            k->islands.pushBack(i);
            i->contactIsland = k;
        }
        return k;
    }
    // Two overlapping corner tetrahedra, each the whole of its own island.
    struct Pair {
        CTet* a;
        CTet* b;
        CIsland* ia;
        CIsland* ib;
    };
    Pair overlappingPair() {
        CTet* a = tetAt(Vec3(0, 0, 0));
        CTet* b = tetAt(Vec3(0.2, 0.2, 0.2));
        return {a, b, islandOf(a->GetObject()), islandOf(b->GetObject())};
    }
};

struct SubStepCase {
    const char* what;
    bool timeScale;
    int32_t group[2];
    int8_t skip[2];
    bool driven;
    int8_t subSteps;
    bool coasting;
};
// Group code G = -N; the second multiplier is (N / 64) % 32, N / 64 >= 32 carries the hold mark.
const SubStepCase kSubSteps[] = {
    {"time scaling off", false, {-192, -192}, {0, 2}, false, 1, false},
    {"due member, skips (0, 2), multiplier 3", true, {-192, -192}, {0, 2}, false, 2, true},
    {"nobody due, skips (1, 2)", true, {-192, -192}, {1, 2}, false, 0, true},
    {"every member due", true, {-192, -192}, {0, 0}, false, 3, true},
    {"hold mark keeps them from coasting", true, {-64 * 35, -64 * 35}, {0, 2}, false, 2, false},
    // A member that forces one sub-step stops the scan; marks of earlier members stay.
    {"a plain group", true, {-192, 5}, {0, 2}, false, 1, true},
    {"a plain group first", true, {5, -192}, {0, 2}, false, 1, false},
    {"multiplier below 2", true, {-192, -64}, {0, 2}, false, 1, true},
    {"driven this step", true, {-192, -192}, {0, 2}, true, 1, true},
};

TEST_F(ContactIslandTest, SubStepCountFollowsTheMembersTimeScaleGroups) {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0, 2, 0));
    CIsland* ia = islandOf(a->GetObject());
    CIsland* ib = islandOf(b->GetObject());
    for (const SubStepCase& c : kSubSteps) {
        if (c.timeScale)
            scene->EnableGroupTimeScale();
        else
            scene->DisableGroupTimeScale();
        ia->object->timeScaleGroup = c.group[0];
        ib->object->timeScaleGroup = c.group[1];
        ia->skipCounter = c.skip[0];
        ib->skipCounter = c.skip[1];
        if (c.driven)
            ib->object->flags |= kObjectDriven;
        else
            ib->object->flags &= ~uint32_t(kObjectDriven);
        CContactIsland* k = contactIslandOf({ia, ib});
        k->setupSubSteps();
        EXPECT_EQ(k->subStepCount, c.subSteps) << c.what;
        EXPECT_EQ((k->flags & CONTACT_ISLAND_COASTING) != 0, c.coasting) << c.what;
        delete k;
        EXPECT_EQ(ia->contactIsland, nullptr);
    }
}

TEST_F(ContactIslandTest, MembersCountDownAndTakeTheSolvedState) {
    CIsland* ia = islandOf(tetAt(Vec3(0, 0, 0))->GetObject());
    CIsland* ib = islandOf(tetAt(Vec3(0, 2, 0))->GetObject());
    CContactIsland* k = contactIslandOf({ia, ib});
    ia->skipCounter = 0;
    ib->skipCounter = 2;
    k->countDownSkips();
    EXPECT_EQ(ia->skipCounter, 0);
    EXPECT_EQ(ib->skipCounter, 1);

    k->subStepCount = 3;
    k->flags |= CONTACT_ISLAND_COASTING;
    k->markMembersSolved();
    EXPECT_EQ(ia->skipCounter, 2);
    EXPECT_TRUE(ib->flags & ISLAND_COASTING);
    k->flags &= ~CONTACT_ISLAND_COASTING;
    k->markMembersSolved();
    EXPECT_FALSE(ib->flags & ISLAND_COASTING);

    k->setResidualRatios(4.5);
    EXPECT_EQ(ia->residualRatio, 4.5);
    EXPECT_EQ(ib->residualRatio, 4.5);
    delete k;
}

TEST_F(ContactIslandTest, SolverSettingsComeFromTheStiffestMember) {
    CIsland* ia = islandOf(tetAt(Vec3(0, 0, 0))->GetObject());
    CIsland* ib = islandOf(tetAt(Vec3(0, 2, 0))->GetObject());
    auto* soft = static_cast<CMaterial*>(scene->CreateMaterial());
    auto* hard = static_cast<CMaterial*>(scene->CreateMaterial());
    soft->SetReal(MATERIAL_REL_ERROR, 0.1);
    hard->SetReal(MATERIAL_REL_ERROR, 0.002);
    hard->SetInt(MATERIAL_MAX_ITER, 77);
    ia->material = soft;
    ib->material = hard;
    ia->stiffnessMeasure = 1e5;
    ib->stiffnessMeasure = 1e7;
    CContactIsland* k = contactIslandOf({ia, ib});
    k->selectSolverSettings();
    EXPECT_EQ(k->settings.relError, 0.002);
    EXPECT_EQ(k->settings.maxIter, 77);
    ib->stiffnessMeasure = 1e5; // a tie keeps the first member
    k->selectSolverSettings();
    EXPECT_EQ(k->settings.relError, 0.1);
    delete k;
}

TEST_F(ContactIslandTest, LinksEveryFreeCornerPairAcrossIslandsOnce) {
    auto [a, b, ia, ib] = overlappingPair();
    CContact c0(a, b), c1(a, b); // two contacts between the same corners link them once
    CContactIsland* k = contactIslandOf({ia, ib});
    k->contacts.pushBack(&c0);
    k->contacts.pushBack(&c1);
    ASSERT_TRUE(k->linkContactNeighbours());
    EXPECT_EQ(k->contactNeighbourEntries, 32);
    for (CStaticNode* n : a->nodes) EXPECT_EQ(static_cast<CNode*>(n)->contactNeighbours.count, 4);
    for (CStaticNode* n : b->nodes) EXPECT_EQ(static_cast<CNode*>(n)->contactNeighbours.count, 4);
    EXPECT_EQ(k->freeMask(c0), 0xff);

    k->releaseContactNeighbours();
    for (CStaticNode* n : a->nodes) {
        EXPECT_EQ(static_cast<CNode*>(n)->contactNeighbours.count, 0);
        EXPECT_EQ(static_cast<CNode*>(n)->contactNeighbours.items, nullptr);
    }
    delete k;
}

// The linking's lists, contact after contact: each partner once, in the order the contacts meet
// it. Three pairs of lone tetrahedra give 48 distinct corner pairs, more than the linking's
// first table holds; the contacts between the same tetrahedra again and across the pairs repeat
// most of them.
TEST_F(ContactIslandTest, LinkingListsEachPartnerOnceInTheOrderTheContactsMeetIt) {
    CTet* a[3];
    CTet* b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = tetAt(Vec3(3.0 * i, 0, 0));
        b[i] = tetAt(Vec3(3.0 * i + 0.2, 0.2, 0.2));
    }
    runIslandPass(scene);
    std::vector<CIsland*> members;
    for (CTet* t : {a[0], a[1], a[2], b[0], b[1], b[2]}) members.push_back(static_cast<CStaticTet*>(t)->island);
    CContactIsland* k = new (CContactIsland::allocate()) CContactIsland(scene);
    for (CIsland* i : members) {
        k->islands.pushBack(i);
        i->contactIsland = k;
    }
    std::vector<CContact> contacts;
    const int order[][2] = {{0, 0}, {1, 1}, {0, 0}, {2, 2}, {0, 1}, {1, 1}, {2, 0}, {2, 2}};
    contacts.reserve(std::size(order));
    for (const auto& o : order) contacts.emplace_back(a[o[0]], b[o[1]]);
    for (CContact& c : contacts) k->contacts.pushBack(&c);

    std::map<const Node*, std::vector<const Node*>> expected;
    int32_t entries = 0;
    for (const CContact& c : contacts) {
        CContactIsland::LinkPair pairs[CContactIsland::kMaxLinkPairs];
        const int n = k->linkCandidates(c, pairs);
        for (int i = 0; i < n; ++i) {
            std::vector<const Node*>& listP = expected[pairs[i].p];
            if (std::find(listP.begin(), listP.end(), pairs[i].d) != listP.end()) continue;
            listP.push_back(pairs[i].d);
            expected[pairs[i].d].push_back(pairs[i].p);
            entries += 2;
        }
    }
    ASSERT_GT(entries, 2 * 48);

    ASSERT_TRUE(k->linkContactNeighbours());
    EXPECT_EQ(k->contactNeighbourEntries, entries);
    for (const auto& [node, list] : expected) {
        const NodeList& got = static_cast<const CNode*>(node)->contactNeighbours;
        EXPECT_EQ(std::vector<const Node*>(got.begin(), got.end()), list);
    }
    k->releaseContactNeighbours();
    delete k;
}

TEST_F(ContactIslandTest, CornersOfFixedNodesAndOfOtherContactIslandsAreNotFree) {
    auto [a, b, ia, ib] = overlappingPair();
    static_cast<CNode*>(a->nodes[1])->flags |= kNodeFixed;
    CContact c(a, b);
    CContactIsland* k = contactIslandOf({ia});
    CContactIsland* other = contactIslandOf({ib}); // b's island is solved by another one
    k->contacts.pushBack(&c);
    EXPECT_EQ(k->freeMask(c), 0x0d);
    ASSERT_TRUE(k->linkContactNeighbours());
    EXPECT_EQ(k->contactNeighbourEntries, 0);
    for (CStaticNode* n : b->nodes) EXPECT_EQ(static_cast<CNode*>(n)->contactNeighbours.count, 0);
    delete k;
    delete other;
}

TEST_F(ContactIslandTest, SelfContactLinksOnlyCornersThatAreNotMeshNeighbours) {
    Cube cube = buildCube();
    CIsland* island = islandOf(cube.object);
    auto* t0 = static_cast<CStaticTet*>(cube.corner[0]); // corners 0, 1, 2, 4
    auto* t3 = static_cast<CStaticTet*>(cube.corner[3]); // corners 6, 2, 4, 7
    CContact c(t0, t3);
    CContactIsland* k = contactIslandOf({island});
    k->contacts.pushBack(&c);
    ASSERT_TRUE(k->linkContactNeighbours());
    // Only 0-6, 0-7 and 1-6 are not already coupled through a shared tetrahedron.
    EXPECT_EQ(k->contactNeighbourEntries, 6);
    EXPECT_EQ(static_cast<CNode*>(cube.nodes[0])->contactNeighbours.count, 2);
    EXPECT_EQ(static_cast<CNode*>(cube.nodes[6])->contactNeighbours.count, 2);
    EXPECT_EQ(static_cast<CNode*>(cube.nodes[2])->contactNeighbours.count, 0);
    k->releaseContactNeighbours();
    delete k;
}

// The resting loads (force vectors on the body) of a tetrahedron lying on a cube, fixed or free,
// through one contact per support: the unit direction each load pushes the body and the contact's
// volume. A steep support's wall load (SupportPlane::wallLoad) counts in its contact's load.
struct Support {
    Vec3 push;
    double volume;
    bool persisting = true; // false: the contact became active in this update
    uint32_t remade = 0;    // CONTACT_LET_GO, with CONTACT_FLICKERS: re-made after letting go (twice)
};

std::vector<Vec3> restingLoads(ContactIslandTest& t, const std::vector<Support>& supports, double* weight,
                               bool freeSupport = false) {
    CTet* body = t.tetAt(Vec3(0, 5, 0));
    BodiesFixture::Cube wall = t.buildCube(!freeSupport);
    CIsland* island = t.islandOf(body->GetObject());
    std::vector<CContact> contacts;
    contacts.reserve(supports.size());
    CContactIsland* K =
        freeSupport ? t.contactIslandOf({island, t.islandOf(wall.object)}) : t.contactIslandOf({island});
    for (const Support& s : supports) {
        contacts.emplace_back(static_cast<CStaticTet*>(body), static_cast<CStaticTet*>(wall.centre));
        CContact& c = contacts.back();
        // The normal points out of tet1 into tet0.
        c.normal = c.tet0 == body ? s.push : Vec3(-s.push.x, -s.push.y, -s.push.z);
        c.overlapVolume = s.volume;
        c.flags |= CONTACT_ACTIVE | (s.persisting ? CONTACT_PERSISTENT : 0u) | s.remade;
        K->contacts.pushBack(&c);
    }
    const ContactTotals totals = K->computeTotals();
    K->computeRestingScales(totals);
    // Each load is restingScale |g . n| / 981 x kn, with kn = 981 M V / Vsum per unit of step.
    std::vector<Vec3> loads;
    for (size_t i = 0; i < supports.size(); ++i) {
        const double kn = 981 * totals.totalMass * contacts[i].overlapVolume / totals.contactVolume;
        const double load = K->restingScale(uint32_t(i)) * 9.81 * std::fabs(supports[i].push.y) / 981 * kn +
                            K->supportPlane(uint32_t(i)).wallLoad;
        loads.push_back(Vec3(load * supports[i].push.x, load * supports[i].push.y, load * supports[i].push.z));
    }
    *weight = island->mass * 9.81;
    delete K;
    return loads;
}

// A load pushing along `degrees` off upright, towards +x (positive) or -x.
Vec3 pushAt(double degrees) {
    const double t = degrees * std::numbers::pi / 180;
    return Vec3(std::sin(t), std::cos(t), 0);
}

// Adds to K an active, persistent contact of a with b of the given overlap volume, pushing a along
// `push` (the normal points out of tet1 into tet0); `contacts` holds it and must not reallocate.
void addContact(CContactIsland* K, std::vector<CContact>& contacts, CTet* a, CStaticTet* b, const Vec3& push,
                double volume) {
    contacts.emplace_back(static_cast<CStaticTet*>(a), b);
    CContact& c = contacts.back();
    c.normal = c.tet0 == static_cast<CStaticTet*>(a) ? push : Vec3(-push.x, -push.y, -push.z);
    c.overlapVolume = volume;
    c.flags |= CONTACT_ACTIVE | CONTACT_PERSISTENT;
    K->contacts.pushBack(&c);
}

// Contact i's resting load along gravity, which holds its tet0 up: restingScale |g . n| / 981 x kn
// along n, with kn = 981 M V / Vsum per unit of step.
double upwardLoad(const CContactIsland& K, const ContactTotals& totals, const CContact& c, uint32_t i) {
    const double kn = 981 * totals.totalMass * c.overlapVolume / totals.contactVolume;
    return K.restingScale(i) * 9.81 * c.normal.y * c.normal.y / 981 * kn;
}

// A body resting on supports that are not one plane (a V, a pit, a crack) is carried by loads
// whose sum is its weight straight up, whatever the volumes and slopes of its contacts: a
// sideways remainder would have to be held by friction, which along slanted walls pushes the body
// up as well. On one plane, level or tilted, the loads carry the weight's part along the plane's
// normal (friction holds the rest).
TEST_F(ContactIslandTest, RestingLoadsInAVSumToTheWeightStraightUp) {
    struct Case {
        const char* what;
        std::vector<Support> supports;
        double along; // of the weight, along the plane's normal (1: all of it, straight up)
    };
    const Case cases[] = {
        {"level floor", {{pushAt(0), 1e-4}, {pushAt(0), 3e-4}}, 1.0},
        {"tilted plane", {{pushAt(20), 1e-4}, {pushAt(20), 3e-4}}, std::cos(20 * std::numbers::pi / 180)},
        {"even V", {{pushAt(45), 2e-4}, {pushAt(-45), 2e-4}}, 1.0},
        {"V of unequal contacts", {{pushAt(45), 1e-4}, {pushAt(-45), 3e-4}}, 1.0},
        {"V of unequal slopes", {{pushAt(30), 2e-4}, {pushAt(-50), 2e-4}}, 1.0},
        {"V in a pit", {{pushAt(45), 1e-4}, {pushAt(-40), 2e-4}, {pushAt(0), 1e-4}}, 1.0},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        double weight = 0;
        const std::vector<Vec3> loads = restingLoads(*this, k.supports, &weight);
        Vec3 sum(0, 0, 0);
        for (size_t i = 0; i < loads.size(); ++i) {
            const Vec3& p = k.supports[i].push;
            EXPECT_GE(loads[i].x * p.x + loads[i].y * p.y + loads[i].z * p.z, 0.0) << k.what;
            sum = Vec3(sum.x + loads[i].x, sum.y + loads[i].y, sum.z + loads[i].z);
        }
        const Vec3 normal = k.supports[0].push;
        const Vec3 expected =
            k.along == 1.0 ? Vec3(0, weight, 0) : Vec3(weight * k.along * normal.x, weight * k.along * normal.y, 0);
        EXPECT_NEAR(sum.x, expected.x, 1e-9 * weight) << k.what;
        EXPECT_NEAR(sum.y, expected.y, 1e-9 * weight) << k.what;
        EXPECT_NEAR(sum.z, expected.z, 1e-9 * weight) << k.what;
    }
}

// On two slopes meeting along a slanted line (a crack's 45 degree faces meeting askew) no loads
// along the normals have a part along the line: the loads carry the weight's part across it, and
// friction holds the rest, as on one slope. Their sum pushes the body into neither face more than
// the weight does, whatever the contacts' volumes, and a sliver contact off both slopes (at the
// crack's edge) does not turn that over.
TEST_F(ContactIslandTest, RestingLoadsOnSlopesMeetingAskewCarryTheWeightAcrossTheirLine) {
    const double r = std::sqrt(0.5);
    struct Case {
        const char* what;
        std::vector<Support> supports;
    };
    const Case cases[] = {
        {"even slopes facing +x and -z", {{Vec3(r, r, 0), 2e-4}, {Vec3(0, r, -r), 2e-4}}},
        {"uneven slopes facing -x and -z", {{Vec3(-r, r, 0), 5e-4}, {Vec3(0, r, -r), 2e-4}}},
        {"slopes facing +x+z and -x+z", {{Vec3(0.5, r, 0.5), 1e-4}, {Vec3(-0.5, r, 0.5), 3e-4}}},
        {"with a sliver at the edge",
         {{Vec3(-r, r, 0), 5e-4}, {Vec3(0, r, -r), 2e-4}, {Vec3(0.54, 0.54, -0.64), 1e-8}}},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        double weight = 0;
        const std::vector<Vec3> loads = restingLoads(*this, k.supports, &weight);
        Vec3 sum(0, 0, 0);
        for (const Vec3& l : loads) sum = Vec3(sum.x + l.x, sum.y + l.y, sum.z + l.z);
        // The weight's part across the line of the two slopes: straight up less its part along it.
        const Vec3& a = k.supports[0].push;
        const Vec3& b = k.supports[1].push;
        Vec3 line(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
        const double length = std::sqrt(line.x * line.x + line.y * line.y + line.z * line.z);
        line = Vec3(line.x / length, line.y / length, line.z / length);
        const Vec3 expected(-weight * line.y * line.x, weight * (1 - line.y * line.y), -weight * line.y * line.z);
        EXPECT_NEAR(sum.x, expected.x, 1e-3 * weight) << k.what;
        EXPECT_NEAR(sum.y, expected.y, 1e-3 * weight) << k.what;
        EXPECT_NEAR(sum.z, expected.z, 1e-3 * weight) << k.what;
    }
}

// A body wedged between a slope and a steep wall beside it: the slope's load pushes it into the
// wall, and the wall pushes back with a share of what cancels that push that grows with its
// volume. Whatever the share, what the loads leave of the weight must lie between straight down
// and straight down the slope, so that the friction of each face holds it by pushing the body up
// (the slope's up the slope, the wall's up the wall), and be no more than on the slope alone. A
// remainder pushing the body into the wall beyond that needs the wall's friction to push it down
// against the slope's: a piece wedged under a resting one in a shot pile rattled that way, its
// friction on the wall turning over every Step. Nor may the loads lift the body beyond its
// weight or pull on a face. Mirrored, turned about the vertical, with a wall leaning over the body
// and with both bodies free.
TEST_F(ContactIslandTest, LoadsOfABodyWedgedByAWallLeaveItsFrictionToHoldItUp) {
    const double r = std::sqrt(0.5);
    struct Case {
        const char* what;
        Vec3 slope, wall; // the directions the two loads push the body
        double slopeVolume, wallVolume;
        bool freeSupport;
    };
    const Case cases[] = {
        {"wall on +x, a sliver", pushAt(45), Vec3(-1, 0, 0), 2e-4, 1e-5, false},
        {"wall on +x, as large as the slope", pushAt(45), Vec3(-1, 0, 0), 2e-4, 2e-4, false},
        {"wall on -x, five times the slope", pushAt(-45), Vec3(1, 0, 0), 2e-4, 1e-3, false},
        {"wall on -z", Vec3(0, r, -r), Vec3(0, 0, 1), 1e-4, 3e-4, false},
        {"wall leaning 5 degrees over the body", pushAt(45), pushAt(-95), 2e-4, 2e-4, false},
        {"free bodies, 40 degree slope", pushAt(40), Vec3(-1, 0, 0), 2e-4, 2e-4, true},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        double weight = 0;
        const std::vector<Vec3> loads =
            restingLoads(*this, {{k.slope, k.slopeVolume}, {k.wall, k.wallVolume}}, &weight, k.freeSupport);
        for (size_t i = 0; i < loads.size(); ++i) {
            const Vec3& p = i == 0 ? k.slope : k.wall;
            EXPECT_GE(loads[i].x * p.x + loads[i].y * p.y + loads[i].z * p.z, 0.0) << k.what;
        }
        // The weight's remainder the loads leave, as a down the slope (unit d) plus b straight down.
        const Vec3 rest(loads[0].x + loads[1].x, loads[0].y + loads[1].y - weight, loads[0].z + loads[1].z);
        const Vec3& n = k.slope;
        const double sine = std::sqrt(1 - n.y * n.y); // of the slope's tilt
        const Vec3 d(n.x * n.y / sine, (n.y * n.y - 1) / sine, n.z * n.y / sine);
        const double alongD = rest.x * d.x + rest.y * d.y + rest.z * d.z;
        const double a = (alongD + sine * rest.y) / (1 - sine * sine);
        const double b = (-rest.y - sine * alongD) / (1 - sine * sine);
        const Vec3 off(rest.x - a * d.x, rest.y - a * d.y + b, rest.z - a * d.z);
        const double tolerance = 1e-9 * weight;
        EXPECT_LT(std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z), tolerance) << k.what << ": sideways";
        EXPECT_GE(a, -tolerance) << k.what << ": pushed up the slope";
        EXPECT_GE(b, -tolerance) << k.what << ": pushed into the wall beyond the slope's pull";
        EXPECT_LE(a, weight * sine + tolerance) << k.what << ": pulled down the slope beyond its weight's pull";
        EXPECT_LE(loads[0].y + loads[1].y, weight * (1 + 1e-9)) << k.what << ": lifted beyond its weight";
        EXPECT_GT(loads[1].x * k.wall.x + loads[1].y * k.wall.y + loads[1].z * k.wall.z, 0.0) << k.what;
    }
}

// Two 45 degree slopes meeting along a slanted line, as a crack's faces meet askew, span no
// straight-up direction; the loads on them must follow the contacts smoothly: as one contact's
// volume grows bit by bit from a fiftieth of the other's to twice it (steps of 2 %), no load jumps.
// Also with the line of meeting turned about the vertical.
TEST_F(ContactIslandTest, LoadsOnSlopesMeetingAskewChangeSmoothlyWithTheContactsVolumes) {
    const double r = std::sqrt(0.5);
    struct Case {
        const char* what;
        Vec3 fixed, swept; // the two loads' directions
    };
    const Case cases[] = {
        {"slopes facing +x and -z", Vec3(r, r, 0), Vec3(0, r, -r)},
        {"slopes facing -x and +z", Vec3(-r, r, 0), Vec3(0, r, r)},
        {"slopes facing +x+z and -x+z", Vec3(0.5, r, 0.5), Vec3(-0.5, r, 0.5)},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        std::vector<Vec3> previous;
        double worst = 0, weight = 0;
        for (double v = 0.02; v <= 2.0; v *= 1.02) {
            const std::vector<Vec3> loads = restingLoads(*this, {{k.fixed, 1e-4}, {k.swept, v * 1e-4}}, &weight);
            for (size_t i = 0; i < previous.size(); ++i) {
                const Vec3 d(loads[i].x - previous[i].x, loads[i].y - previous[i].y, loads[i].z - previous[i].z);
                worst = std::max(worst, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / weight);
            }
            previous = loads;
        }
        EXPECT_LT(worst, 0.05) << k.what << ": a load jumped by that share of the weight";
    }
}

// A sliver that flickers (re-made right after letting go for the second time in a row, it touches
// and lets go every other Step) carries no resting load, and the loads of the body's other contacts
// stay as they were: a sliver flickering that way otherwise changed the balance of a body's large
// contacts with it, and their loads jumped by more than the body's weight every other Step (a flap
// and a piece beside the shot's projectile rattled against each other that way). A contact made,
// re-made once, or flickering with a share of the body's contact volume beyond a sliver's (a body
// landing, an edge it rocks onto, a light plate bounced by a heavy block) carries its load at once.
TEST_F(ContactIslandTest, AFlickeringSliverCarriesNoRestingLoad) {
    constexpr uint32_t kOnce = CONTACT_LET_GO, kTwice = CONTACT_LET_GO | CONTACT_FLICKERS;
    struct Case {
        const char* what;
        std::vector<Support> held;
        Support other; // active in this update only
        bool freeSupport;
        bool carries;
    };
    const Case cases[] = {
        {"V, a sliver flickering at its edge",
         {{pushAt(45), 2e-4}, {pushAt(-45), 2e-4}},
         {pushAt(70), 1e-7, false, kTwice},
         false,
         false},
        {"floor, a sliver of a slope flickering",
         {{pushAt(0), 2e-4}, {pushAt(0), 1e-4}},
         {pushAt(45), 2e-8, false, kTwice},
         false,
         false},
        {"free V, a sliver of floor flickering",
         {{pushAt(40), 2e-4}, {pushAt(-40), 1e-4}},
         {pushAt(0), 5e-8, false, kTwice},
         true,
         false},
        {"V, a sliver re-made once",
         {{pushAt(45), 2e-4}, {pushAt(-45), 2e-4}},
         {pushAt(70), 1e-7, false, kOnce},
         false,
         true},
        {"V, a sliver just made", {{pushAt(45), 2e-4}, {pushAt(-45), 2e-4}}, {pushAt(70), 1e-7, false, 0}, false, true},
        {"floor, a slope flickering",
         {{pushAt(0), 2e-4}, {pushAt(0), 1e-4}},
         {pushAt(45), 1e-4, false, kTwice},
         false,
         true},
        {"free V, a floor flickering",
         {{pushAt(40), 2e-4}, {pushAt(-40), 1e-4}},
         {pushAt(0), 5e-5, false, kTwice},
         true,
         true},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        double weight = 0;
        const std::vector<Vec3> before = restingLoads(*this, k.held, &weight, k.freeSupport);
        std::vector<Support> all = k.held;
        all.push_back(k.other);
        const std::vector<Vec3> loads = restingLoads(*this, all, &weight, k.freeSupport);
        const Vec3& other = loads.back();
        if (k.carries) {
            EXPECT_GT(other.x * k.other.push.x + other.y * k.other.push.y, 0.0) << k.what;
            continue;
        }
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_NEAR(loads[i].x, before[i].x, 1e-12 * weight) << k.what;
            EXPECT_NEAR(loads[i].y, before[i].y, 1e-12 * weight) << k.what;
        }
        EXPECT_EQ(other.x, 0.0) << k.what;
        EXPECT_EQ(other.y, 0.0) << k.what;
    }
}

// A body lying on another stands for its own weight and what the body on it presses onto it: the
// loads are pushes at zero approach, and the body below is held up by its own supports' loads
// with its weight and what the body on it pushes it down with, along gravity. On a slope the loads
// carry only the part of the upper body's weight along the slope's normal, and friction, holding
// that body on the slope, presses the rest down (sin^2 of the slope for each cos^2 the loads press
// with), at most what Coulomb friction holds (mu sin cos: the 45 degree slope is beyond the
// friction angle of 0.6). Pressed with the loads alone, a light plate under a heavy one on a 28
// degree slope was held up by cos^2 of that one's weight, and both slid down the slab together.
// A body on flat ground or in a V passes the loads' part along gravity down, its whole weight.
TEST_F(ContactIslandTest, ABodyBelowIsHeldUpByTheWeightItsUpperBodysLoadsPressOntoIt) {
    struct Case {
        const char* what;
        std::vector<double> slopes; // of the upper body's supports on the middle one, degrees
        double pressedByFriction;   // per unit of what the upper body's loads press down with
    };
    const double mu = 0.6, t30 = std::tan(30 * std::numbers::pi / 180);
    const Case cases[] = {
        {"flat", {0.0}, 0.0},
        {"30 degree slope", {30.0}, t30 * t30},
        {"45 degree slope", {45.0}, mu},
        {"V of 45 degree slopes", {45.0, -45.0}, 0.0},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        CTet* upper = tetAt(Vec3(0, 7, 0));
        CTet* middle = tetAt(Vec3(0, 5, 0));
        BodiesFixture::Cube floor = buildCube(true);
        CIsland* top = islandOf(upper->GetObject());
        CIsland* below = islandOf(middle->GetObject());
        std::vector<CContact> contacts;
        contacts.reserve(k.slopes.size() + 1);
        CContactIsland* K = contactIslandOf({top, below});
        for (double slope : k.slopes)
            addContact(K, contacts, upper, static_cast<CStaticTet*>(middle), pushAt(slope), 2e-4);
        addContact(K, contacts, middle, static_cast<CStaticTet*>(floor.centre), Vec3(0, 1, 0), 3e-4);
        const ContactTotals totals = K->computeTotals();
        K->computeRestingScales(totals);
        // The loads along gravity on the middle body: the floor's up, the upper body's down.
        double up = 0, pressed = 0;
        for (size_t i = 0; i < contacts.size(); ++i) {
            const CContact& c = contacts[i];
            const double alongUp = upwardLoad(*K, totals, c, uint32_t(i));
            up += c.tet0 == static_cast<CStaticTet*>(middle) ? alongUp : -alongUp;
            if (c.tet0 != static_cast<CStaticTet*>(middle)) pressed += alongUp;
        }
        const double weight = below->mass * 9.81 + pressed * k.pressedByFriction;
        EXPECT_NEAR(up, weight, 1e-9 * weight) << k.what;
        delete K;
    }
}

// A piece wedged against the upright face of a free body and lying on a sliver passes on no more
// weight than that sliver carries: a body lying on the floor and on the piece presses onto it through
// no more than the volume the piece lies on, and its loads on the floor carry the rest of its weight.
// A piece standing on the floor passes its share on and takes it by volume. Shared out by volume
// alone, the shot's projectile in shot 35 of the demo's range pressed 17 times the weight of such a
// piece onto it, and the piece rang under it without coming to rest (docs/restingLoads.md).
TEST_F(ContactIslandTest, ABodyPressesOntoAWedgedPieceNoMoreThanThePieceLiesOn) {
    struct Case {
        const char* what;
        double pieceSupport; // overlap volume of the piece on the floor
        bool byVolume;       // the body presses onto the piece its share by volume
    };
    const Case cases[] = {{"a piece on a sliver", 2e-8, false}, {"a piece standing on the floor", 4e-4, true}};
    constexpr double kOnFloor = 3e-3, kOnPiece = 6e-4;
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        CTet* top = tetAt(Vec3(0, 9, 0));
        CTet* piece = tetAt(Vec3(0, 7, 0));
        CTet* beside = tetAt(Vec3(0, 5, 0));
        BodiesFixture::Cube floor = buildCube(true);
        CIsland* body = islandOf(top->GetObject());
        CIsland* wedged = islandOf(piece->GetObject());
        CIsland* wall = islandOf(beside->GetObject());
        std::vector<CContact> contacts;
        contacts.reserve(5);
        CContactIsland* K = contactIslandOf({body, wedged, wall});
        addContact(K, contacts, top, static_cast<CStaticTet*>(floor.centre), pushAt(0), kOnFloor);
        addContact(K, contacts, top, static_cast<CStaticTet*>(piece), pushAt(0), kOnPiece);
        addContact(K, contacts, piece, static_cast<CStaticTet*>(floor.centre), pushAt(0), k.pieceSupport);
        addContact(K, contacts, piece, static_cast<CStaticTet*>(beside), pushAt(90), 8e-4);
        addContact(K, contacts, beside, static_cast<CStaticTet*>(floor.centre), pushAt(0), 2e-3);
        const ContactTotals totals = K->computeTotals();
        K->computeRestingScales(totals);
        auto up = [&](size_t i) { return upwardLoad(*K, totals, contacts[i], uint32_t(i)); };
        const double weight = body->mass * 9.81, pressed = k.byVolume ? weight * kOnPiece / (kOnFloor + kOnPiece) : 0;
        EXPECT_NEAR(up(1), pressed, 1e-3 * weight) << k.what;
        EXPECT_NEAR(up(0), weight - pressed, 1e-3 * weight) << k.what;
        EXPECT_NEAR(up(2), wedged->mass * 9.81 + up(1), 1e-9 * weight) << k.what;
        delete K;
    }
}

// A block hanging on corners that do not move is held by them as well as by the contacts it lies
// on, which carry only their share, by volume, of all the contacts it touches: a sliver under it
// presses next to nothing, whatever its slope and however the block hangs. The corners are a
// resting body's (the block's island touches resting islands; a body lies on the block and the
// sliver touches a piece on the floor, whose floor then holds it up with its own weight), or a
// fixed node of the block's own (the contacts of the tetrahedra hanging on it have no movable side
// and carry no load, but they are contacts the block touches all the same, however those
// tetrahedra lean on their walls). Counted as the block's only support, the sliver took the weight
// of the block and of what lay on it, kicking the block every time it touched, and the piece's
// floor three times the piece's weight.
enum class Hang { onRestingCorners, onAFixedCorner };
struct HangingSliverCase {
    const char* what;
    Hang hang;
    Vec3 sliverPush;  // on the block's free tetrahedron
    Vec3 hangingPush; // onAFixedCorner: on the tetrahedron hanging on it, from a fixed wall
};

TEST_F(ContactIslandTest, ASliverUnderABlockHangingOnStillCornersCarriesOnlyItsShare) {
    const HangingSliverCase cases[] = {
        {"on resting corners, a level sliver", Hang::onRestingCorners, pushAt(0), {}},
        {"on resting corners, a sliver at 45 degrees", Hang::onRestingCorners, pushAt(45), {}},
        {"on resting corners, a sliver at 60 degrees", Hang::onRestingCorners, pushAt(60), {}},
        {"on a fixed corner pushed sideways by an upright wall", Hang::onAFixedCorner, pushAt(0), pushAt(90)},
        {"on a fixed corner lying on a floor, the sliver on a 45 degree face", Hang::onAFixedCorner, pushAt(45),
         pushAt(0)},
        {"on a fixed corner lying on a 30 degree slope", Hang::onAFixedCorner, pushAt(0), pushAt(30)},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const HangingSliverCase& k : cases) {
        std::vector<CContact> contacts; // contacts[1] is the sliver
        contacts.reserve(3);
        CContactIsland* K = nullptr;
        CIsland* hanging = nullptr;
        CIsland* below = nullptr; // the piece on the floor, on resting corners
        if (k.hang == Hang::onRestingCorners) {
            CTet* top = tetAt(Vec3(0, 9, 0));
            CTet* block = tetAt(Vec3(0, 7, 0));
            CTet* piece = tetAt(Vec3(0, 5, 0));
            BodiesFixture::Cube floor = buildCube(true);
            CIsland* onTop = islandOf(top->GetObject());
            hanging = islandOf(block->GetObject());
            below = islandOf(piece->GetObject());
            hanging->flags |= ISLAND_TOUCHES_RESTING;
            K = contactIslandOf({onTop, hanging, below});
            addContact(K, contacts, top, static_cast<CStaticTet*>(block), pushAt(0), 3e-3);
            addContact(K, contacts, block, static_cast<CStaticTet*>(piece), k.sliverPush, 2e-8);
            addContact(K, contacts, piece, static_cast<CStaticTet*>(floor.centre), pushAt(0), 2e-4);
        } else {
            BodiesFixture::Cube block = buildCube();
            block.nodes[3]->SetFlags(NODE_FIXED); // only corner[1] has cube corner 3
            BodiesFixture::Cube wall = buildCube(true);
            hanging = islandOf(block.object);
            ASSERT_NE(hanging->flags & ISLAND_HAS_FIXED_NODE, 0u) << k.what;
            K = contactIslandOf({hanging});
            addContact(K, contacts, static_cast<CTet*>(block.corner[1]), static_cast<CStaticTet*>(wall.centre),
                       k.hangingPush, 3e-4);
            addContact(K, contacts, static_cast<CTet*>(block.centre), static_cast<CStaticTet*>(wall.centre),
                       k.sliverPush, 1e-10);
        }
        const ContactTotals totals = K->computeTotals();
        K->computeRestingScales(totals);
        const CContact& sliver = contacts[1];
        // The sliver's whole load, along its normal.
        const double load = upwardLoad(*K, totals, sliver, 1) / std::fabs(sliver.normal.y);
        EXPECT_LE(load, 1e-3 * hanging->mass * 9.81) << k.what;
        if (below) {
            const double weight = below->mass * 9.81;
            EXPECT_NEAR(upwardLoad(*K, totals, contacts[2], 2), weight, 1e-3 * weight) << k.what;
        }
        delete K;
    }
}

// Between two free bodies a contact carries its resting load in full within 45 degrees of upright
// and none well beyond. The cells' cracks run along 45 degree faces, so a piece lying in a crack
// rests on supports right at that edge, tilted a little either way by its own jitter: its loads
// must follow the tilt smoothly. A V of two slopes on a free body, turned from -0.5 to +0.5 degrees
// in steps of 0.01 degrees: no load changes by more than 1 % of the weight from one step to the
// next, the V turned either way gives mirrored loads, and a V of 45 degrees either side, not
// turned, is carried by both sides alike, its loads summing to the weight straight up.
TEST_F(ContactIslandTest, RestingLoadsBetweenFreeBodiesFollowTheTiltOfTheirSupportsSmoothly) {
    struct Case {
        const char* what;
        double left, right;             // the slopes' tilts off upright, degrees (pushing towards +x, -x)
        double leftVolume, rightVolume; // of their contacts
    };
    const Case cases[] = {
        {"even V of 45 degrees", 45, 45, 2e-4, 2e-4},
        {"V of 45 degrees, unequal contacts", 45, 45, 1e-4, 3e-4},
        {"45 degrees against 30", 45, 30, 2e-4, 2e-4},
        {"45 degrees against 60", 45, 60, 2e-4, 2e-4},
    };
    constexpr int32_t kTurns = 50; // steps of 0.01 degrees either way
    scene->SetGravity(Vec3(0, -9.81, 0));
    for (const Case& k : cases) {
        auto loadsAt = [&](double turn, double mirror, double* weight) {
            return restingLoads(
                *this,
                {{pushAt(mirror * (k.left + turn)), k.leftVolume}, {pushAt(mirror * (-k.right + turn)), k.rightVolume}},
                weight, true);
        };
        std::vector<Vec3> previous;
        double worst = 0, weight = 0;
        for (int32_t i = -kTurns; i <= kTurns; ++i) {
            const double turn = 0.01 * i;
            const std::vector<Vec3> loads = loadsAt(turn, 1.0, &weight);
            for (size_t c = 0; c < previous.size(); ++c) {
                const Vec3 d(loads[c].x - previous[c].x, loads[c].y - previous[c].y, loads[c].z - previous[c].z);
                worst = std::max(worst, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / weight);
            }
            previous = loads;
            const std::vector<Vec3> mirrored = loadsAt(turn, -1.0, &weight);
            for (size_t c = 0; c < loads.size(); ++c) {
                EXPECT_NEAR(mirrored[c].x, -loads[c].x, 1e-9 * weight) << k.what << ", turned " << turn;
                EXPECT_NEAR(mirrored[c].y, loads[c].y, 1e-9 * weight) << k.what << ", turned " << turn;
            }
        }
        EXPECT_LT(worst, 0.01) << k.what << ": a load jumped by that share of the weight";
    }
    double weight = 0;
    const std::vector<Vec3> even = restingLoads(*this, {{pushAt(45), 2e-4}, {pushAt(-45), 2e-4}}, &weight, true);
    EXPECT_NEAR(even[0].x, -even[1].x, 1e-9 * weight);
    EXPECT_NEAR(even[0].y, even[1].y, 1e-9 * weight);
    EXPECT_NEAR(even[0].y + even[1].y, weight, 1e-9 * weight);
}

// A contact neither of whose sides is wholly free (a tetrahedron hanging on corners that do not move, against a fixed
// body) holds up none of its contact island's weight, and it leaves the contacts that do carry a body as stiff as they
// were: a piece lying on the floor pushes on it as hard, its creep load as well, whatever such a contact's overlap.
// Counted among the volumes the island's stiffness is shared by, a deep overlap of two parts of a struck cube hanging
// on its resting part (one mesh, which never collided with itself until one of them came to rest) took three quarters
// of the stiffness from the contacts carrying the projectile lying on them, and with it their creep loads: the
// projectile's loads fell from 0.87 to 0.49 of its weight in one Step.
TEST_F(ContactIslandTest, AContactWithNoFreeSideLeavesTheContactsCarryingABodyAsStiff) {
    struct Case {
        const char* what;
        double hangingVolume; // of the hanging tetrahedron's contact, over the piece's
        double tilt;          // of that contact's push off upright, degrees
    };
    const Case cases[] = {
        {"as large, on the floor", 1, 0},
        {"ten times as large, against a wall", 10, 90},
        {"a thousand times as large, on a 45 degree face", 1000, 45},
    };
    scene->SetGravity(Vec3(0, -9.81, 0));
    constexpr double kCreep = 0.01; // the piece's creep load, as an approach speed
    for (const Case& k : cases) {
        BodiesFixture::Cube floor = buildCube(true);
        CTet* piece = tetAt(Vec3(0, 5, 0));
        BodiesFixture::Cube block = buildCube();
        block.nodes[3]->SetFlags(NODE_FIXED); // only corner[1] has cube corner 3
        CIsland* lying = islandOf(piece->GetObject());
        CIsland* hanging = islandOf(block.object);
        std::vector<CContact> contacts;
        contacts.reserve(2);
        CContactIsland* K = contactIslandOf({lying, hanging});
        addContact(K, contacts, piece, static_cast<CStaticTet*>(floor.centre), pushAt(0), 1e-4);
        // The push of the piece's contact along its normal: its resting and creep loads (nothing moves).
        auto push = [&]() {
            CContact& c = contacts[0];
            c.creepApproach = kCreep;
            const ContactTotals totals = K->computeTotals();
            K->computeRestingScales(totals);
            ContactRows rows;
            contactBlockRows(c, 1.0 / 192, totals, K->environment(), K->contactMask(0), nullptr, &rows,
                             K->restingScale(0), K->supportPlane(0));
            double sum = 0;
            for (int i = 0; i < kContactCorners; ++i) sum += dot(rows.rhs[i], c.normal);
            return std::fabs(sum);
        };
        const double alone = push();
        ASSERT_GT(alone, 0.0) << k.what;
        addContact(K, contacts, static_cast<CTet*>(block.corner[1]), static_cast<CStaticTet*>(floor.centre),
                   pushAt(k.tilt), k.hangingVolume * 1e-4);
        ASSERT_EQ(movableSides(K->contactMask(1)), 0) << k.what;
        EXPECT_NEAR(push(), alone, 1e-12 * alone) << k.what;
        delete K;
    }
}

} // namespace
