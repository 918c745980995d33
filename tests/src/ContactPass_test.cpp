#include "ContactPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CContact.h"
#include "CContactIsland.h"
#include "CIsland.h"
#include "CNode.h"
#include "CObject.h"
#include "CSolver.h"
#include "bodiesFixture.h"
#include "islandFixtures.h"

namespace {

// Islands from the island pass over single-tetrahedron bodies, and contacts entered straight into
// the scene's table: the pass is run on exactly the state each case sets up.
struct ContactPassTest : BodiesFixture {
    CSolver& solver = *scene->solver();
    ContactPass pass;
    Array<CBase*> work;

    ~ContactPassTest() override {
        for (CBase* item : work)
            if (item->flags & CONTACT_ISLAND_ITEM) delete static_cast<CContactIsland*>(item);
        work.clear();
        pass.finish();
    }

    // A one-tetrahedron body and its island from the island pass, with extra island flags.
    CIsland* island(Vec3 at, uint32_t flags = 0) {
        CTet* t = tetAt(at);
        runIslandPass(scene);
        CIsland* i = t->island;
        EXPECT_NE(i, nullptr);
        i->flags |= flags;
        return i;
    }
    static CStaticTet* tetOf(CIsland* i) { return i->tets[0]; }
    static void kill(CIsland* i) { i->dissolve(); }

    // A current contact (stamped now, overlapping) along `normal`.
    CContact* contact(CIsland* a, CIsland* b, Vec3 normal = Vec3(0, 1, 0), uint32_t flags = CONTACT_ACTIVE) {
        CContact* c = scene->newContact(tetOf(a), tetOf(b));
        c->normal = normal;
        c->overlapVolume = 0.01;
        c->flags |= flags;
        c->stepStamp = scene->frameNumber();
        EXPECT_TRUE(scene->contactTable().insert(c).inserted);
        return c;
    }
    // A current contact of a fixed support's tetrahedron with a body's tetrahedron: `out` points
    // out of the support into the body, the body side has the given weights (the support 0.25
    // each), no penetration.
    CContact* supportContact(CIsland* support, CStaticTet* body, Vec3 out, const double bodyWeights[4]) {
        CContact* c = scene->newContact(tetOf(support), body);
        const bool supportFirst = c->tet0 == tetOf(support);
        c->normal = supportFirst ? Vec3(-out.x, -out.y, -out.z) : out;
        for (int i = 0; i < 4; ++i) {
            (supportFirst ? c->weights1 : c->weights0)[i] = bodyWeights[i];
            (supportFirst ? c->weights0 : c->weights1)[i] = 0.25;
        }
        c->overlapVolume = 0.01;
        c->penetration = 0;
        c->flags |= CONTACT_ACTIVE;
        c->stepStamp = scene->frameNumber();
        EXPECT_TRUE(scene->contactTable().insert(c).inserted);
        return c;
    }
    bool inTable(CContact* c) { return scene->contactTable().find(c) != scene->contactTable().capacity(); }
    std::vector<CContactIsland*> contactIslands() {
        std::vector<CContactIsland*> out;
        for (CBase* item : work)
            if (item->flags & CONTACT_ISLAND_ITEM) out.push_back(static_cast<CContactIsland*>(item));
        return out;
    }
};

TEST_F(ContactPassTest, TwoActiveIslandsInContactFormOneContactIsland) {
    CIsland* a = island(Vec3(0, 0, 0));
    CIsland* b = island(Vec3(0, 0.5, 0));
    CIsland* alone = island(Vec3(5, 0, 0));
    CContact* c = contact(a, b);
    pass.run(solver, work);
    auto ks = contactIslands();
    ASSERT_EQ(ks.size(), 1u);
    EXPECT_EQ(ks[0]->islands.size(), 2u);
    EXPECT_EQ(ks[0]->nodeTotal, 8);
    EXPECT_EQ(ks[0]->sortKey(), 8u);
    ASSERT_EQ(ks[0]->contacts.size(), 1u);
    EXPECT_EQ(ks[0]->contacts[0], c);
    EXPECT_EQ(a->contactIsland, ks[0]);
    EXPECT_FALSE(a->flags & (ISLAND_ROOT_MARK | ISLAND_ACTIVE_CONTACT));
    // The untouched island is scheduled on its own.
    ASSERT_EQ(work.size(), 2u);
    EXPECT_TRUE(work[0] == alone || work[1] == alone);
}

TEST_F(ContactPassTest, ANoLinkContactKeepsTheIslandsApart) {
    CIsland* a = island(Vec3(0, 0, 0));
    CIsland* b = island(Vec3(0, 0.5, 0));
    contact(a, b, Vec3(0, 1, 0), CONTACT_ACTIVE | CONTACT_NO_LINK);
    pass.run(solver, work);
    auto ks = contactIslands();
    ASSERT_EQ(ks.size(), 2u);
    EXPECT_EQ(ks[0]->islands.size(), 1u);
    EXPECT_EQ(ks[1]->islands.size(), 1u);
}

TEST_F(ContactPassTest, AnIslandTouchingOnlyARestingOneIsAnchored) {
    CIsland* a = island(Vec3(0, 0, 0));
    CIsland* rest = island(Vec3(0, 0.5, 0), ISLAND_RESTING);
    contact(a, rest);
    pass.run(solver, work);
    auto ks = contactIslands();
    ASSERT_EQ(ks.size(), 1u);
    EXPECT_EQ(ks[0]->islands.size(), 1u);
    EXPECT_TRUE(a->flags & ISLAND_ANCHORED);
    EXPECT_TRUE(a->flags & ISLAND_STATIC_CONTACT);
    EXPECT_EQ(ks[0]->contacts.size(), 1u);
}

TEST_F(ContactPassTest, ContactsBetweenRestingIslandsAreParkedUnlessOneMoves) {
    CIsland* r0 = island(Vec3(0, 0, 0), ISLAND_RESTING);
    CIsland* r1 = island(Vec3(0, 0.5, 0), ISLAND_RESTING);
    CIsland* mover = island(Vec3(5, 0, 0), ISLAND_FIXED | ISLAND_MOVING_STATIC);
    CIsland* r2 = island(Vec3(5, 0.5, 0), ISLAND_RESTING);
    CContact* parked = contact(r0, r1);
    CContact* kept = contact(mover, r2);
    pass.run(solver, work);
    EXPECT_FALSE(inTable(parked));
    EXPECT_EQ(scene->parkedContactCount(), 1);
    EXPECT_GE(solver.restingContacts.find(r0->id, r1->id), 0);
    EXPECT_TRUE(inTable(kept));
}

// A body sinking as a whole into a fixed one is held exactly: every node that takes part in a
// contact takes back its own approach along the pair's support normal, however the contacts'
// points fall on its tetrahedra and however their own normals tilt; a node with less than a
// twentieth of every contact it is in is not held.
TEST_F(ContactPassTest, ASinkingBodyIsHeldExactlyAlongItsSupportNormal) {
    CIsland* ground = island(Vec3(0, -1, 0), ISLAND_FIXED);
    for (CStaticNode* n : tetOf(ground)->nodes) n->flags |= 0x20;
    const Block block = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0));
    runIslandPass(scene);
    auto tetOfBlock = [&](int k) { return static_cast<CStaticTet*>(block.tets[size_t(k)]); };
    CIsland* body = tetOfBlock(0)->island;
    ASSERT_NE(body, nullptr);
    ASSERT_NE(body, ground);
    const double sink = 0.02, dt = 0.01;
    for (Node* n : block.nodes) static_cast<CStaticNode*>(n)->velocity = Vec3(0, -sink, 0);
    // Three contacts with scattered weights on the body's side and normals tilted either way
    // (equal volumes, so the pair's normal is straight up from the ground into the body).
    const double bodyWeights[3][4] = {{0.5, 0.3, 0.2, 0.0}, {0.0, 0.6, 0.37, 0.03}, {0.25, 0.25, 0.25, 0.25}};
    const double tilt[3] = {0.2, -0.2, 0.0};
    for (int k = 0; k < 3; ++k) {
        const double l = std::sqrt(1 + tilt[k] * tilt[k]);
        supportContact(ground, tetOfBlock(k), Vec3(tilt[k] / l, 1 / l, 0), bodyWeights[k]);
    }
    pass.run(solver, work, dt);
    // Which nodes take part: a weight of at least 0.05 in one of their contacts.
    std::vector<const CStaticNode*> holding;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i)
            if (bodyWeights[k][i] >= 0.05) holding.push_back(tetOfBlock(k)->nodes[i]);
    for (Node* n : block.nodes) {
        const auto* node = static_cast<const CNode*>(static_cast<CStaticNode*>(n));
        const bool holds = std::find(holding.begin(), holding.end(), node) != holding.end();
        const Vec3 d = node->correctionWeight > 0
                           ? Vec3(node->positionCorrection.x / node->correctionWeight,
                                  node->positionCorrection.y / node->correctionWeight,
                                  node->positionCorrection.z / node->correctionWeight)
                           : Vec3(0, 0, 0);
        EXPECT_NEAR(d.x, 0.0, 1e-15) << "node " << node->id;
        EXPECT_NEAR(d.y, holds ? sink * dt : 0.0, 1e-15) << "node " << node->id;
        EXPECT_NEAR(d.z, 0.0, 1e-15) << "node " << node->id;
    }
}

// A node held by a floor and by a wall (two island pairs, normals at right angles) takes back its
// approach into each.
TEST_F(ContactPassTest, ANodeAgainstAFloorAndAWallIsHeldAlongBoth) {
    CIsland* ground = island(Vec3(0, -1, 0), ISLAND_FIXED);
    CIsland* wall = island(Vec3(-2, 0, 0), ISLAND_FIXED);
    for (CIsland* fixed : {ground, wall})
        for (CStaticNode* n : tetOf(fixed)->nodes) n->flags |= 0x20;
    const Block block = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0));
    runIslandPass(scene);
    auto* corner = static_cast<CStaticTet*>(block.tets[0]);
    const double dt = 0.01;
    const Vec3 velocity(-0.01, -0.02, 0);   // into the wall and into the floor
    for (Node* n : block.nodes) static_cast<CStaticNode*>(n)->velocity = velocity;
    const struct {
        CIsland* support;
        Vec3 out;   // out of the support into the body
    } supports[2] = {{ground, Vec3(0, 1, 0)}, {wall, Vec3(1, 0, 0)}};
    const double even[4] = {0.25, 0.25, 0.25, 0.25};
    for (const auto& k : supports) supportContact(k.support, corner, k.out, even);
    pass.run(solver, work, dt);
    for (CStaticNode* n : corner->nodes) {
        const auto* node = static_cast<const CNode*>(n);
        ASSERT_GT(node->correctionWeight, 0.0);
        EXPECT_NEAR(node->positionCorrection.x / node->correctionWeight, -velocity.x * dt, 1e-15) << "node " << node->id;
        EXPECT_NEAR(node->positionCorrection.y / node->correctionWeight, -velocity.y * dt, 1e-15) << "node " << node->id;
        EXPECT_NEAR(node->positionCorrection.z / node->correctionWeight, 0.0, 1e-15) << "node " << node->id;
    }
}

struct AgeCase {
    const char* what;
    int32_t age;
    bool glued;
    double volume;
    bool released;
};
const AgeCase kAges[] = {
    {"9 steps old", 9, false, 0.01, true},
    {"8 steps old", 8, false, 0.01, false},
    {"glued with volume", 50, true, 0.01, false},
    {"glued without volume", 50, true, 0.0, true},
};

TEST_F(ContactPassTest, StaleContactsAreReleasedByAge) {
    for (const AgeCase& k : kAges) {
        CIsland* a = island(Vec3(0, 0, 0));
        CIsland* b = island(Vec3(0, 0.5, 0));
        CContact* c = contact(a, b, Vec3(0, 1, 0), CONTACT_ACTIVE | (k.glued ? CONTACT_GLUED : 0));
        c->stepStamp = scene->frameNumber() - k.age;
        c->overlapVolume = k.volume;
        pass.run(solver, work);
        bool listed = false;
        for (CContact* r : pass.releaseList()) listed |= r == c;
        EXPECT_EQ(listed, k.released) << k.what;
        const int32_t before = scene->contactTable().size();
        pass.releaseContacts(*scene);
        EXPECT_EQ(scene->contactTable().size(), before - (k.released ? 1 : 0)) << k.what;
        if (k.released) c = nullptr;
        for (CBase* item : work)
            if (item->flags & CONTACT_ISLAND_ITEM) delete static_cast<CContactIsland*>(item);
        work.clear();
        pass.finish();
        if (c) scene->destroyContact(c);
        for (CIsland* i : solver.islands) kill(i);  // dropped by the next run
    }
}

TEST_F(ContactPassTest, AContactAgainstItsPairsNormalIsNeitherSolvedNorReleased) {
    Cube cube = buildCube();  // one island, its tetrahedra's ids below b's
    CIsland* b = island(Vec3(0, 1.5, 0));
    CIsland* a = static_cast<CStaticTet*>(cube.centre)->island;
    ASSERT_NE(a, nullptr);
    auto enter = [&](Tet* t, Vec3 normal, double volume) {
        CContact* c = scene->newContact(static_cast<CStaticTet*>(t), tetOf(b));
        c->normal = normal;
        c->overlapVolume = volume;
        c->flags |= CONTACT_ACTIVE;
        c->stepStamp = scene->frameNumber();
        EXPECT_TRUE(scene->contactTable().insert(c).inserted);
        return c;
    };
    CContact* along = enter(cube.corner[0], Vec3(0, 1, 0), 0.05);
    CContact* against = enter(cube.corner[1], Vec3(0, -1, 0), 0.01);
    pass.run(solver, work);
    auto ks = contactIslands();
    ASSERT_EQ(ks.size(), 1u);
    ASSERT_EQ(ks[0]->contacts.size(), 1u);
    EXPECT_EQ(ks[0]->contacts[0], along);
    EXPECT_EQ(pass.releaseList().size(), 0u);
    EXPECT_TRUE(inTable(against));
    (void)a;
}

void* refuseContactIslands(uint64_t size, uint64_t, const char* category) {
    if (category && std::strcmp(category, "CContactIsland") == 0) return nullptr;
    return std::malloc(size ? size : 1);
}

TEST_F(ContactPassTest, WithoutAContactIslandRecordTheMembersAreSolvedAlone) {
    CIsland* a = island(Vec3(0, 0, 0));
    CIsland* b = island(Vec3(0, 0.5, 0));
    CContact* c = contact(a, b);
    zel->GetError();
    zel->SetMallocCallback(refuseContactIslands);
    pass.run(solver, work);
    zel->SetMallocCallback(nullptr);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    EXPECT_TRUE(contactIslands().empty());
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(a->contactIsland, nullptr);
    EXPECT_EQ(b->contactIsland, nullptr);
    EXPECT_FALSE((a->flags | b->flags) & (ISLAND_ROOT_MARK | ISLAND_ACTIVE_CONTACT));
    // The contact is kept for the next sub-step, not released.
    EXPECT_EQ(pass.releaseList().size(), 0u);
    EXPECT_TRUE(inTable(c));
}

TEST_F(ContactPassTest, DeadIslandsAreDeletedInOrder) {
    CIsland* a = island(Vec3(0, 0, 0));
    CIsland* dead = island(Vec3(2, 0, 0));
    CIsland* c = island(Vec3(4, 0, 0));
    kill(dead);
    pass.run(solver, work);
    ASSERT_EQ(solver.islands.size(), 2u);
    EXPECT_EQ(solver.islands[0], a);
    EXPECT_EQ(solver.islands[1], c);
}

// Which solved contacts push their overlap out directly: every one, except where an immovable
// island meets a body held by fixed nodes of its own (unless that body is object-marked).
struct CorrectionCase {
    uint32_t flagsA, flagsB;
    bool pushed;
};
constexpr CorrectionCase kCorrectionCases[] = {
    {0, 0, true},                                                     // two moving bodies
    {ISLAND_FIXED, 0, true},                                          // a body on the ground
    {0, ISLAND_RESTING, true},                                        // a body on a sleeping one
    {ISLAND_FIXED, ISLAND_HAS_FIXED_NODE, false},                     // pinned body on the ground
    {ISLAND_HAS_FIXED_NODE, ISLAND_RESTING, false},                   // pinned body on a sleeping one
    {ISLAND_FIXED, ISLAND_HAS_FIXED_NODE | ISLAND_OBJECT_MARK, true}, // object-marked pins do not hold
    {ISLAND_HAS_FIXED_NODE, 0, true},                                 // pinned body and a moving one
};

TEST_F(ContactPassTest, SolvedContactsPushTheirOverlapOutUnlessAPinnedBodyMeetsAnImmovableOne) {
    for (const CorrectionCase& k : kCorrectionCases) {
        CIsland* a = island(Vec3(0, 0, 0), k.flagsA);
        CIsland* b = island(Vec3(0, 0.5, 0), k.flagsB);
        CContact* c = contact(a, b);
        c->penetration = 0.01;
        pass.run(solver, work);
        bool pushed = false;
        for (CIsland* i : {a, b})
            for (CStaticNode* n : tetOf(i)->nodes) pushed |= (n->flags & kNodeCorrectionPending) != 0;
        EXPECT_EQ(pushed, k.pushed) << std::hex << k.flagsA << " / " << k.flagsB;
        for (CIsland* i : {a, b}) {
            for (CStaticNode* n : tetOf(i)->nodes) {
                n->flags &= ~uint32_t(kNodeCorrectionPending);
                static_cast<CNode*>(n)->positionCorrection = Vec3(0, 0, 0);
                static_cast<CNode*>(n)->correctionWeight = 0;
            }
        }
        for (CBase* item : work)
            if (item->flags & CONTACT_ISLAND_ITEM) delete static_cast<CContactIsland*>(item);
        work.clear();
        pass.finish();
        scene->destroyContact(c);
        kill(a);
        kill(b);
        runIslandPass(scene);
    }
}

}  // namespace
