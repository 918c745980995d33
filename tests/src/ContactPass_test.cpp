#include "ContactPass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CContact.h"
#include "CContactIsland.h"
#include "CIsland.h"
#include "CObject.h"
#include "CSolver.h"
#include "bodiesFixture.h"
#include "engineMemory.h"

namespace {

// Islands made by hand over single-tetrahedron objects and contacts entered straight into the
// scene's table: the pass is run on exactly the state each case sets up.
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

    CIsland* island(Vec3 at, uint32_t flags = 0) {
        CTet* t = tetAt(at);
        auto* object = static_cast<CObject*>(t->GetObject());
        auto* seed = static_cast<CStaticNode*>(*object->NodesBegin());
        auto* i = new (engineAlloc(sizeof(CIsland), 16, "CIsland")) CIsland(scene, seed);
        i->object = object;
        i->flags |= flags;
        i->numNodes = 4;
        i->mass = 1;
        t->island = i;
        for (CStaticNode* n : t->nodes) n->island = i;
        i->tets.pushBack(t);
        solver.islands.pushBack(i);
        return i;
    }
    static CStaticTet* tetOf(CIsland* i) { return i->tets[0]; }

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
        pass.releaseContacts(*scene);
        EXPECT_EQ(inTable(c), !k.released) << k.what;
        for (CBase* item : work)
            if (item->flags & CONTACT_ISLAND_ITEM) delete static_cast<CContactIsland*>(item);
        work.clear();
        pass.finish();
        if (inTable(c)) scene->destroyContact(c);
        for (CIsland* i : solver.islands) i->flags |= ISLAND_DEAD;  // dropped by the next run
        a->tets[0]->island = nullptr;
        b->tets[0]->island = nullptr;
    }
}

TEST_F(ContactPassTest, AContactAgainstItsPairsNormalIsNeitherSolvedNorReleased) {
    CIsland* a = island(Vec3(0, 0, 0));
    CTet* other = tetAt(Vec3(0.1, 0, 0));  // a second tetrahedron of a's island (ids below b's)
    other->island = a;
    CIsland* b = island(Vec3(0, 0.5, 0));
    CContact* along = contact(a, b, Vec3(0, 1, 0));
    along->overlapVolume = 0.05;
    CContact* against = scene->newContact(other, tetOf(b));
    against->normal = Vec3(0, -1, 0);
    against->overlapVolume = 0.01;
    against->flags |= CONTACT_ACTIVE;
    against->stepStamp = scene->frameNumber();
    scene->contactTable().insert(against);
    pass.run(solver, work);
    auto ks = contactIslands();
    ASSERT_EQ(ks.size(), 1u);
    ASSERT_EQ(ks[0]->contacts.size(), 1u);
    EXPECT_EQ(ks[0]->contacts[0], along);
    EXPECT_EQ(pass.releaseList().size(), 0u);
    EXPECT_TRUE(inTable(against));
}

TEST_F(ContactPassTest, TimeScaledIslandsSkipWhileTheirCounterRuns) {
    scene->EnableGroupTimeScale();
    CIsland* a = island(Vec3(0, 0, 0));
    a->skipCounter = 2;
    int solvedAt = -1;
    for (int sub = 0; sub < 3; ++sub) {
        pass.run(solver, work);
        if (work.size() == 1 && work[0] == a && solvedAt < 0) solvedAt = sub;
    }
    EXPECT_EQ(solvedAt, 2);
    EXPECT_EQ(a->skipCounter, 0);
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
    CIsland* dead = island(Vec3(2, 0, 0), ISLAND_DEAD);
    CIsland* c = island(Vec3(4, 0, 0));
    dead->tets[0]->island = nullptr;
    pass.run(solver, work);
    ASSERT_EQ(solver.islands.size(), 2u);
    EXPECT_EQ(solver.islands[0], a);
    EXPECT_EQ(solver.islands[1], c);
}

}  // namespace
