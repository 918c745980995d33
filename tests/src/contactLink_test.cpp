#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "contact/CContact.h"
#include "contact/CContactIsland.h"
#include "solve/CIsland.h"
#include "core/CZEL.h"
#include "solve/ParData.h"
#include "bodiesFixture.h"
#include "core/engineMemory.h"
#include "islandFixtures.h"
#include "solve/parallelSolve.h"
#include "taskPools.h"

namespace {

using NodeSets = std::map<const CNode*, std::vector<const Node*>>;

// Solves the one contact island of the work list by linking its contact neighbours in the shared
// form, on whichever thread takes it, while the dispatch's other threads assist.
class LinkHandler : public WorkHandler {
public:
    CContactIsland* island = nullptr;
    int sharedRuns = 0;
    bool linked = false;

    void releaseContacts() override {}
    int32_t islandNodeCount(CBase*) override { return 0; }
    // Large enough to be solved shared whatever the thread count.
    ContactInfo contactInfo(CBase*) override {
        return {kAlwaysSharedContactNodes + 1, int32_t(island->contacts.size()), 1};
    }
    void solveIsland(CBase*, double) override {}
    void solveContactIsland(CBase*, double) override {}
    void solveContactIslandParallel(ParData& slot, JobScratch& scratch, CBase*, double) override {
        ++sharedRuns;
        linked = island->linkContactNeighboursShared(slot, scratch);
    }
    void deleteContactIsland(CBase*) override {}
};

// Three blocks in one contact island: many contacts sharing corners between the lower and upper
// block and between the upper and a small third one, contacts between tetrahedra of the lower
// block itself (some sharing corners, so mesh neighbours), a few fixed and frozen corners, and
// every contact of the first two chunks repeated at the end of the list.
struct ContactLinkTest : BodiesFixture {
    Block lower, upper, third;
    std::vector<std::unique_ptr<CContact>> made;
    CContactIsland* k = nullptr;

    void SetUp() override {
        lower = buildBlock(scene, 2, 1, 2, Vec3(0, 0, 0));
        upper = buildBlock(scene, 2, 1, 2, Vec3(0.3, 0.8, 0.2));
        third = buildBlock(scene, 1, 1, 1, Vec3(1.1, 1.6, 0.9));
        runIslandPass(scene);
        k = new (CContactIsland::allocate()) CContactIsland(scene);
        k->flags |= CONTACT_ISLAND_ITEM;
        for (const Block* b : {&lower, &upper, &third}) {
            CIsland* island = islandOf(*b);
            ASSERT_NE(island, nullptr);
            k->islands.pushBack(island);
            k->nodeTotal += int32_t(island->numNodes);
            island->contactIsland = k;
        }
        for (size_t i = 0; i < lower.tets.size(); ++i)
            for (size_t j = 0; j < upper.tets.size(); ++j)
                if ((7 * i + j) % 5 == 0) add(lower.tets[i], upper.tets[j]);
        for (size_t i = 0; i < upper.tets.size(); i += 3)
            for (Tet* t : third.tets) add(upper.tets[i], t);
        for (size_t i = 0; i < lower.tets.size(); i += 2) add(lower.tets[i], lower.tets[(i + 5) % lower.tets.size()]);
        for (uint32_t i = 0; i < 2 * kJobChunk; ++i) k->contacts.pushBack(k->contacts[i]);
        for (size_t i = 0; i < lower.nodes.size(); i += 5) static_cast<CNode*>(lower.nodes[i])->flags |= kNodeFixed;
        for (size_t i = 1; i < upper.nodes.size(); i += 7) static_cast<CNode*>(upper.nodes[i])->flags |= kNodeFrozen;
    }
    void TearDown() override {
        if (k) {
            k->releaseContactNeighbours();
            delete k;
        }
    }

    static CIsland* islandOf(const Block& b) { return static_cast<CStaticTet*>(b.tets[0])->island; }
    void add(Tet* a, Tet* b) {
        made.push_back(std::make_unique<CContact>(static_cast<CStaticTet*>(a), static_cast<CStaticTet*>(b)));
        k->contacts.pushBack(made.back().get());
    }
    std::vector<CNode*> allNodes() const {
        std::vector<CNode*> out;
        for (const Block* b : {&lower, &upper, &third})
            for (Node* n : b->nodes) out.push_back(static_cast<CNode*>(n));
        return out;
    }
    // Every node's list in its order.
    NodeSets lists() const {
        NodeSets out;
        for (CNode* n : allNodes()) out[n].assign(n->contactNeighbours.begin(), n->contactNeighbours.end());
        return out;
    }
    static NodeSets sorted(NodeSets s) {
        for (auto& [node, list] : s) std::sort(list.begin(), list.end());
        return s;
    }
    NodeSets linkSerially(int32_t* entries) {
        EXPECT_TRUE(k->linkContactNeighbours());
        *entries = k->contactNeighbourEntries;
        NodeSets out = lists();
        k->releaseContactNeighbours();
        return out;
    }
    bool linkShared(int threads, LinkHandler& handler) {
        taskPools::mode() = taskPools::Mode::Threads;
        const TaskPool pool{taskPools::newGroup, taskPools::runTask, taskPools::waitGroup, threads};
        WorkRecord work;
        work.list.pushBack(k);
        handler.island = k;
        EXPECT_TRUE(dispatchWork(work, handler, pool, 0.01, nullptr));
        return handler.linked;
    }
    // What holds for any linking: lists without repeats, symmetric, counted in the entries, free
    // corners only, and no pair the island's own rows already couple.
    void expectSoundLists() {
        int32_t entries = 0;
        for (CNode* p : allNodes()) {
            std::vector<const Node*> list(p->contactNeighbours.begin(), p->contactNeighbours.end());
            entries += int32_t(list.size());
            std::sort(list.begin(), list.end());
            EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "node " << p->id;
            if (p->flags & (kNodeFixed | kNodeFrozen)) {
                EXPECT_TRUE(list.empty()) << "node " << p->id;
            }
            for (const Node* n : list) {
                const auto* d = static_cast<const CNode*>(n);
                EXPECT_FALSE(d->flags & (kNodeFixed | kNodeFrozen)) << p->id << "-" << d->id;
                EXPECT_TRUE(std::count(d->contactNeighbours.begin(), d->contactNeighbours.end(), p))
                    << p->id << "-" << d->id;
                if (d->island == p->island) {
                    EXPECT_FALSE(std::count(p->neighbours.begin(), p->neighbours.end(), d)) << p->id << "-" << d->id;
                }
            }
        }
        EXPECT_EQ(entries, k->contactNeighbourEntries);
    }
};

TEST_F(ContactLinkTest, FixtureHasTheCasesTheLinkingMustSkip) {
    EXPECT_GT(k->contacts.size(), 8 * kJobChunk);
    bool fixedCorner = false, frozenCorner = false, meshNeighbours = false;
    for (CContact* c : k->contacts) {
        for (CStaticTet* t : {c->tet0, c->tet1})
            for (CStaticNode* n : t->nodes) {
                fixedCorner |= (n->flags & kNodeFixed) != 0;
                frozenCorner |= (n->flags & kNodeFrozen) != 0;
            }
        if (c->tet0->island == c->tet1->island)
            for (CStaticNode* a : c->tet0->nodes)
                for (CStaticNode* b : c->tet1->nodes)
                    meshNeighbours |= a != b && std::count(static_cast<CNode*>(a)->neighbours.begin(),
                                                           static_cast<CNode*>(a)->neighbours.end(), b);
    }
    EXPECT_TRUE(fixedCorner);
    EXPECT_TRUE(frozenCorner);
    EXPECT_TRUE(meshNeighbours);
}

// The shared form gives every node the serial linking's partners and the same entry count on any
// number of threads; the lists' order follows thread timing, except on one thread, where the
// owner takes the chunks in list order and so enters the pairs in the serial order.
TEST_F(ContactLinkTest, SharedLinkingListsTheSerialPartnersOnAnyThreadCount) {
    int32_t serialEntries = 0;
    const NodeSets serial = linkSerially(&serialEntries);
    ASSERT_GT(serialEntries, 0);
    ASSERT_TRUE(k->linkContactNeighbours());
    expectSoundLists();
    k->releaseContactNeighbours();

    struct ThreadCase {
        int threads;
        int rounds;
    };
    const ThreadCase cases[] = {{1, 1}, {2, 8}, {4, 8}};
    for (const ThreadCase& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(testing::Message() << c.threads << " threads, round " << round);
            LinkHandler handler;
            ASSERT_TRUE(linkShared(c.threads, handler));
            EXPECT_EQ(handler.sharedRuns, 1);
            EXPECT_EQ(k->contactNeighbourEntries, serialEntries);
            expectSoundLists();
            EXPECT_EQ(sorted(lists()), sorted(serial));
            if (c.threads == 1) {
                EXPECT_EQ(lists(), serial);
            }
            k->releaseContactNeighbours();
        }
    }
}

// Chunks collect their pairs without looking at the lists, so a pair collected by two chunks (or
// twice by one) must be entered only once, by whichever enters it first under the lock.
using ContactLinkPairTest = BodiesFixture;

TEST_F(ContactLinkPairTest, APairCollectedByTwoChunksIsEnteredOnce) {
    auto* a = static_cast<CStaticTet*>(tetAt(Vec3(0, 0, 0)));
    auto* b = static_cast<CStaticTet*>(tetAt(Vec3(0.2, 0.2, 0.2)));
    runIslandPass(scene);
    CContact same(a, b);
    CContactIsland* pair = new (CContactIsland::allocate()) CContactIsland(scene);
    for (CStaticTet* t : {a, b}) {
        CIsland* island = t->island;
        pair->islands.pushBack(island);
        island->contactIsland = pair;
    }
    for (uint32_t i = 0; i < 2 * kJobChunk + 3; ++i) pair->contacts.pushBack(&same);
    ParData slot;
    JobScratch scratch;
    slot.job.store(jobword::make(0, 0, 1, 0));
    ASSERT_TRUE(pair->linkContactNeighboursShared(slot, scratch));
    EXPECT_EQ(jobword::generation(slot.readJob()), 2u); // posted as one phase
    EXPECT_EQ(pair->contactNeighbourEntries, 32);
    for (CStaticTet* t : {a, b})
        for (CStaticNode* n : t->nodes) EXPECT_EQ(static_cast<CNode*>(n)->contactNeighbours.count, 4);

    // A chunk run again over the same contacts finds every pair listed.
    uint32_t processed = 0;
    EXPECT_EQ(contactLinkChunk(slot, jobword::make(8, 2 * kJobChunk + 3, 2, JOB_CONTACT_LINK), processed, scratch),
              2 * kJobChunk);
    EXPECT_EQ(processed, kJobChunk);
    EXPECT_EQ(pair->contactNeighbourEntries, 32);
    pair->releaseContactNeighbours();
    delete pair;
}

// A list that cannot grow fails the whole linking and leaves no list behind, as the serial
// linking does.
TEST_F(ContactLinkTest, RefusedListGrowthReleasesEveryList) {
    static int allowed;
    zel->SetMallocCallback([](uint64_t size, uint64_t alignment, const char* category) -> void* {
        if (!category && allowed-- <= 0) return nullptr;
        return defaultMalloc(size, alignment, category);
    });
    allowed = 40;
    ParData slot;
    JobScratch scratch;
    slot.job.store(jobword::make(0, 0, 1, 0));
    const bool linked = k->linkContactNeighboursShared(slot, scratch);
    zel->SetMallocCallback(nullptr);
    EXPECT_FALSE(linked);
    EXPECT_EQ(k->contactNeighbourEntries, 0);
    for (CNode* n : allNodes()) {
        EXPECT_EQ(n->contactNeighbours.count, 0) << n->id;
        EXPECT_EQ(n->contactNeighbours.items, nullptr) << n->id;
    }
    // The next linking starts clean.
    ASSERT_TRUE(k->linkContactNeighboursShared(slot, scratch));
    expectSoundLists();
}

} // namespace
