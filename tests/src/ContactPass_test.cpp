#include "contact/ContactPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "contact/CContact.h"
#include "contact/CContactIsland.h"
#include "solve/CIsland.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "solve/CSolver.h"
#include "bodiesFixture.h"
#include "core/crc32.h"
#include "islandFixtures.h"
#include "taskPools.h"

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

    // A current contact (stamped now, overlapping by `volume`) of two tetrahedra along `normal`,
    // acting at `at`.
    CContact* tetContact(CStaticTet* a, CStaticTet* b, Vec3 normal, double volume = 0.01,
                         uint32_t flags = CONTACT_ACTIVE, Vec3 at = Vec3(0, 0, 0)) {
        CContact* c = scene->newContact(a, b);
        c->normal = normal;
        c->point = at;
        c->overlapVolume = volume;
        c->flags |= flags;
        c->stepStamp = scene->frameNumber();
        EXPECT_TRUE(scene->contactTable().insert(c).inserted);
        return c;
    }
    // The same between two islands' first tetrahedra.
    CContact* contact(CIsland* a, CIsland* b, Vec3 normal = Vec3(0, 1, 0), uint32_t flags = CONTACT_ACTIVE) {
        return tetContact(tetOf(a), tetOf(b), normal, 0.01, flags);
    }
    // A current contact of a fixed support's tetrahedron with a body's tetrahedron: `out` points
    // out of the support into the body, the body side has the given weights (the support 0.25
    // each), no penetration.
    CContact* supportContact(CIsland* support, CStaticTet* body, Vec3 out, const double bodyWeights[4]) {
        CContact* c = scene->newContact(tetOf(support), body);
        const bool supportFirst = c->tet0 == tetOf(support);
        c->normal = supportFirst ? Vec3(-out.x, -out.y, -out.z) : out;
        const double quarters[4] = {0.25, 0.25, 0.25, 0.25};
        if (supportFirst)
            c->setWeights(quarters, bodyWeights);
        else
            c->setWeights(bodyWeights, quarters);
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
        for (CIsland* i : solver.islands) kill(i); // dropped by the next run
    }
}

TEST_F(ContactPassTest, AContactAgainstItsPairsNormalIsNeitherSolvedNorReleased) {
    Cube cube = buildCube(); // one island, its tetrahedra's ids below b's
    CIsland* b = island(Vec3(0, 1.5, 0));
    CIsland* a = static_cast<CStaticTet*>(cube.centre)->island;
    ASSERT_NE(a, nullptr);
    auto enter = [&](Tet* t, Vec3 normal, double volume) {
        return tetContact(static_cast<CStaticTet*>(t), tetOf(b), normal, volume);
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

// A body lying on a resting one by a carrying contact and a smaller one whose normal points against
// the pair's summed normal: the smaller one is solved where it lies in front of the carrying side
// (the other face of a V or a pit the body lies in: a fragment in the crack of its resting parent),
// not where it lies behind it by more than the contact skin (the far side of a thin body).
struct NearSideCase {
    const char* what;
    Vec3 carrying; // normal of the carrying contact (volume 0.05, at the origin)
    Vec3 other;    // normal of the smaller contact (volume 0.01)
    Vec3 at;       // point of the smaller contact
    bool solved;
};
const NearSideCase kNearSides[] = {
    {"the other face of a V, in front", Vec3(1, 0, 0), Vec3(-0.70710678, 0.70710678, 0), Vec3(0.1, 0, 0), true},
    {"the other face of a V, at the carrying face", Vec3(1, 0, 0), Vec3(-0.70710678, 0.70710678, 0), Vec3(-0.01, 0, 0),
     true},
    {"behind the carrying face", Vec3(1, 0, 0), Vec3(-0.70710678, 0.70710678, 0), Vec3(-0.1, 0, 0), false},
    {"the far side of a thin body", Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(0, -0.1, 0), false},
};

TEST_F(ContactPassTest, AContactAgainstItsPairsNormalIsSolvedOnlyInFrontOfTheCarryingSide) {
    for (const NearSideCase& k : kNearSides) {
        Cube cube = buildCube(); // one island, its tetrahedra's ids below b's
        CIsland* b = island(Vec3(0, 1.5, 0), ISLAND_RESTING);
        auto enter = [&](Tet* t, Vec3 normal, double volume, Vec3 at) {
            return tetContact(static_cast<CStaticTet*>(t), tetOf(b), normal, volume, CONTACT_ACTIVE, at);
        };
        CContact* carrying = enter(cube.corner[0], k.carrying, 0.05, Vec3(0, 0, 0));
        CContact* other = enter(cube.corner[1], k.other, 0.01, k.at);
        pass.run(solver, work);
        auto ks = contactIslands();
        ASSERT_EQ(ks.size(), 1u) << k.what;
        bool solved = false, carried = false;
        for (CContact* c : ks[0]->contacts) {
            solved |= c == other;
            carried |= c == carrying;
        }
        EXPECT_TRUE(carried) << k.what;
        EXPECT_EQ(solved, k.solved) << k.what;
        for (CBase* item : work)
            if (item->flags & CONTACT_ISLAND_ITEM) delete static_cast<CContactIsland*>(item);
        work.clear();
        pass.finish();
        scene->destroyContact(carrying);
        scene->destroyContact(other);
        for (CIsland* i : solver.islands) kill(i); // dropped by the next run
    }
}

// Two pieces of one broken body: the ids of their tetrahedra interleave, so a contact's first
// tetrahedron (the one of smaller id) lies in either piece. A supporting contact and a smaller one
// against it (as found on the far side of a thin body) must be judged against one sum over the
// pair, whichever piece each contact's first tetrahedron lies in: only the supporting one is
// solved. The normals below point from piece b into piece a.
struct PairOrderCase {
    const char* what;
    int along, against; // which of a's tetrahedra (0: id below b's, 1 and 2: above) each contact uses
};

TEST_F(ContactPassTest, AContactAgainstItsPairIsJudgedAlikeWhicheverPieceHoldsItsFirstTetrahedron) {
    constexpr PairOrderCase kCases[] = {{"both above b", 1, 2}, {"along below b", 0, 1}, {"against below b", 1, 0}};
    for (const PairOrderCase& k : kCases) {
        if (scene) zel->DestroyScene(scene);
        scene = static_cast<CScene*>(zel->CreateScene());
        ASSERT_NE(scene, nullptr);
        CSolver& s = *scene->solver();
        // One object: piece a of three tetrahedra sharing faces (x < 1), piece b one tetrahedron
        // apart (x >= 2), added so that b's id lies between a's first and a's others.
        Object* o = scene->CreateObject(10, 4);
        const Vec3 at[10] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(2, 0, 0),
                             Vec3(2, 1, 0), Vec3(3, 0, 0), Vec3(2, 0, 1), Vec3(1, 1, 1), Vec3(1, 1, 0)};
        std::vector<Node*> n;
        for (const Vec3& p : at) n.push_back(o->AddNode(p));
        Tet* a[3];
        a[0] = addPositive(o, n, 0, 1, 2, 3);
        Tet* b = addPositive(o, n, 4, 5, 6, 7);
        a[1] = addPositive(o, n, 1, 2, 3, 8);
        a[2] = addPositive(o, n, 1, 2, 8, 9);
        ASSERT_TRUE(a[0] && a[1] && a[2] && b) << k.what;
        runIslandPass(scene);
        CIsland* A = static_cast<CStaticTet*>(a[0])->island;
        CIsland* B = static_cast<CStaticTet*>(b)->island;
        ASSERT_TRUE(A && B && A != B) << k.what;
        ASSERT_EQ(static_cast<CStaticTet*>(a[1])->island, A) << k.what;
        ASSERT_EQ(static_cast<CStaticTet*>(a[2])->island, A) << k.what;
        // `fromB` points from b into a; a contact's own normal points from its second tetrahedron
        // into its first.
        auto enter = [&](Tet* t, Vec3 fromB, double volume) {
            CContact* c = scene->newContact(static_cast<CStaticTet*>(t), static_cast<CStaticTet*>(b));
            const bool aFirst = c->tet0 == static_cast<CStaticTet*>(t);
            c->normal = aFirst ? fromB : Vec3(-fromB.x, -fromB.y, -fromB.z);
            c->overlapVolume = volume;
            c->flags |= CONTACT_ACTIVE;
            c->stepStamp = scene->frameNumber();
            EXPECT_TRUE(scene->contactTable().insert(c).inserted);
            return c;
        };
        CContact* along = enter(a[k.along], Vec3(0, 1, 0), 0.05);
        enter(a[k.against], Vec3(0, -1, 0), 0.01);
        ContactPass local;
        Array<CBase*> items;
        local.run(s, items);
        std::vector<CContact*> solved;
        for (CBase* item : items)
            if (item->flags & CONTACT_ISLAND_ITEM)
                for (CContact* c : static_cast<CContactIsland*>(item)->contacts) solved.push_back(c);
        ASSERT_EQ(solved.size(), 1u) << k.what;
        EXPECT_EQ(solved[0], along) << k.what;
        for (CBase* item : items)
            if (item->flags & CONTACT_ISLAND_ITEM) delete static_cast<CContactIsland*>(item);
        local.finish();
    }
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

// Two stacks of two cubes sunk into a fixed slab and into each other: two contact islands with
// a few hundred contacts. Read on the pool from the first contact and cut into chunks of a few
// slots and contacts, so that every parallel part runs over many chunks (reading the table
// while the stepping thread lists what has been read, assigning the contacts while it counts
// them, the position corrections of the two contact islands side by side), the scene must end
// in the state of the pass that reads every contact on one thread in table order, bit for bit,
// whatever order the pool runs its tasks in.
TEST(ContactPassThreads, SeveralThreadsGiveTheOneThreadsBits) {
#if ZEL_SANITIZED
    constexpr int kSteps = 6;
#else
    constexpr int kSteps = 24;
#endif
    auto run = [](int32_t threads, taskPools::Mode mode, uint32_t parallelContacts, uint32_t slotChunk,
                  uint32_t contactChunk) {
        ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
        auto* scene = static_cast<CScene*>(zel->CreateScene());
        scene->SetGravity(Vec3(0, -9.81, 0));
        scene->SetTempMemoryLimit(0x1800000);
        installTaskPool(zel, threads, mode);
        scene->solver()->contactPass.setParallelContacts(parallelContacts);
        scene->solver()->contactPass.setChunks(slotChunk, contactChunk);
        auto noPart = [](int, int, int) { return -1; };
        buildBlock(scene, 6, 1, 3, Vec3(-3, -1, -1.5), true); // top at y = 0
        for (double x : {-1.5, 0.5}) {
            buildBlock(scene, 2, 2, 2, Vec3(x, -0.05, -0.5), false, noPart, 0.5);
            buildBlock(scene, 2, 2, 2, Vec3(x + 0.1, 0.9, -0.4), false, noPart, 0.5);
        }
        int64_t contacts = 0;
        for (int s = 0; s < kSteps; ++s) {
            scene->Step(1.0 / 192, nullptr, 0);
            contacts += scene->contactTable().size();
        }
        uint32_t crc = 0;
        for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o)
            for (Node** n = (*o)->NodesBegin(); n != (*o)->NodesEnd(); ++n) {
                const auto* node = static_cast<const CStaticNode*>(*n);
                crc32Update(&crc, &node->position, 24);
                crc32Update(&crc, &node->velocity, 24);
            }
        uninstallTaskPool(zel);
        EXPECT_EQ(zel->GetError(), 0);
        zel->DestroyScene(scene);
        return std::pair<uint32_t, int64_t>(crc, contacts);
    };
    const auto serial = run(1, taskPools::Mode::Inline, UINT32_MAX, kSlotChunk, kContactChunk);
    EXPECT_GT(serial.second, 100 * kSteps) << "the bodies touch";
    for (taskPools::Mode mode : {taskPools::Mode::Threads, taskPools::Mode::LateOnCaller, taskPools::Mode::Inline})
        for (uint32_t chunk : {kSlotChunk, 8u})
            EXPECT_EQ(run(4, mode, 1, chunk, chunk), serial) << taskPools::name(mode) << " chunk " << chunk;
}

} // namespace
