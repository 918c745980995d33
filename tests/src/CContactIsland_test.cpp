#include "CContactIsland.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <vector>

#include "CContact.h"
#include "CIsland.h"
#include "CObject.h"
#include "bodiesFixture.h"
#include "islandFixtures.h"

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

} // namespace
