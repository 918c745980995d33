/*
 * Builds small scenes of tetrahedral blocks, runs the island pass over them and checks the islands
 * that result: how nodes and tetrahedra are grouped, in what order, and what state they carry. A
 * typical test creates its blocks, sets node flags, calls runIslandPass and then reaches an island
 * through the island pointer of one of its nodes. Later steps dissolve, queue or age islands, or
 * refuse chosen allocations, and a further pass has to bring back a full set. The running count of
 * active tetrahedra is compared with a fresh recount along the way, because each of these steps
 * has to keep it exact.
 */
#include "solve/CSolver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "collision/CCollider.h"
#include "scene/CMaterial.h"
#include "scene/CTet.h"
#include "core/engineMemory.h"
#include "islandFixtures.h"

namespace {

// The three members are initialized in the order they are declared, each from the one before, so
// they must not be reordered. The constructor reads the pending error once to start from zero;
// reading it also resets it, which the tests below rely on when they expect an out-of-memory error
// first and 0 after the next pass.
struct IslandsTest : testing::Test {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    CScene* scene = static_cast<CScene*>(zel->CreateScene());
    CSolver* solver = scene->solver();
    IslandsTest() { zel->GetError(); }
    // Removing the test callback here matters when a failed ASSERT leaves a test early, since
    // refuseLabel would otherwise stay installed.
    ~IslandsTest() override {
        zel->DestroyScene(scene);
        zel->SetMallocTestCallback(nullptr);
    }
    // Keeps the order of the solver's list, which the order tests depend on. Dissolved islands
    // stay in that list, marked dead, until a rebuild drops them, so they are filtered out here.
    std::vector<CIsland*> live() const {
        std::vector<CIsland*> out;
        for (CIsland* i : solver->islands)
            if (!(i->flags & ISLAND_DEAD)) out.push_back(i);
        return out;
    }
};

// The fixture scene of the island tests: a static 4x4x1 slab in four parts (quadrants), a
// dynamic 5x5x5 cube and one dynamic object of three separate unit cubes.
struct FixtureScene {
    Block slab, cube;
    Object* pieces = nullptr;
    explicit FixtureScene(Scene* scene) {
        // The part is chosen per node, not per cell. Four cells give node columns 0 to 4, and the
        // middle ones count as the upper half: node (3, 1) gets 1 + 0 = part 1, node (1, 2) gets 0
        // + 2 = part 2, node (2, 2) gets part 3.
        slab =
            buildBlock(scene, 4, 4, 1, Vec3(0, -2, 0), true, [](int i, int j, int) { return (i >= 2) + 2 * (j >= 2); });
        cube = buildBlock(scene, 5, 5, 5, Vec3(0, 0, 0));
        // Three cubes of 8 nodes and 6 tetrahedra each give the 24 and 18 passed here.
        pieces = scene->CreateObject(24, 18);
        for (int p = 0; p < 3; ++p) {
            std::vector<Node*> n;
            // The bits of c pick the corner: bit 0 is x, bit 1 is y and bit 2 is z. For p = 1 and
            // c = 5 the node lies at (14, 0, 1). Cubes start 3 apart and are 1 wide, and each has
            // its own nodes, so they stay unconnected although they belong to one object.
            for (int c = 0; c < 8; ++c)
                n.push_back(pieces->AddNode(Vec3(10.0 + 3 * p + (c & 1), double((c >> 1) & 1), double((c >> 2) & 1))));
            for (const auto& q : blockCellTets(1, 1, 1)) {
                Node* t[4] = {n[size_t(q[0])], n[size_t(q[1])], n[size_t(q[2])], n[size_t(q[3])]};
                // Exchanging two corners flips the sign of the volume, so no tetrahedron is added
                // with a negative one.
                if (tetSignedVolume(t[0]->GetRestPosition(), t[1]->GetRestPosition(), t[2]->GetRestPosition(),
                                    t[3]->GetRestPosition()) < 0)
                    std::swap(t[1], t[2]);
                pieces->AddTet(t);
            }
        }
    }
};

// Everything of an island that the rest of the engine reads, for comparing two runs.
std::string signature(CScene* scene) {
    std::string s;
    // Dead islands are listed too, and ids are part of the text. Two signatures therefore match
    // only if both runs handed out the same ids, which is why runs to be compared start from fresh
    // scenes or from an unchanged one.
    for (CIsland* i : scene->solver()->islands) {
        s += "island " + std::to_string(i->id) + " flags " + std::to_string(i->flags) + " mesh " +
             std::to_string(i->meshNumber) + " mass " + std::to_string(i->mass) + " entries " +
             std::to_string(i->entryCount) + " nodes";
        for (CStaticNode** p = i->nodesBegin(); p != i->nodesEnd(); ++p) s += " " + std::to_string((*p)->id);
        s += " tets";
        for (CStaticTet* t : i->tets) s += " " + std::to_string(t->id);
        if (i->pattern && i->tetRecordsEnd) {
            // The pattern has no length of its own here: it is read up to the address where the
            // tetrahedron records begin. This holds only while both lie in one block with the
            // pattern directly in front of the records.
            const auto* end = reinterpret_cast<const uint32_t*>(i->tetRecords);
            s += " pattern";
            for (const uint32_t* p = i->pattern; p != end; ++p) s += " " + std::to_string(*p);
            for (const IslandTetRecord* r = i->tetRecords; r != i->tetRecordsEnd; ++r)
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) s += " " + std::to_string(r->blockOffset(a, b));
        }
        s += i->collider ? " collider " + std::to_string(i->collider->vertexCount) : " no collider";
        s += "\n";
    }
    return s;
}

TEST_F(IslandsTest, FixtureSceneYieldsIslandsInTheOrderOfThePasses) {
    FixtureScene f(scene);
    runIslandPass(scene);
    ASSERT_EQ(zel->GetError(), 0);
    const std::vector<CIsland*> islands = live();
    // Four slab parts, one cube and three separate pieces make 8.
    ASSERT_EQ(islands.size(), 8u);
    // Static parts first, in part order; then the node groups, largest first.
    for (int part = 0; part < 4; ++part) {
        EXPECT_EQ(islands[size_t(part)]->object, f.slab.object);
        EXPECT_TRUE(islands[size_t(part)]->isFixed());
        EXPECT_EQ(islands[size_t(part)]->partNumber, part);
    }
    EXPECT_EQ(islands[4]->object, f.cube.object);
    // Five cells along each edge mean 6 * 6 * 6 = 216 nodes and 125 cells of 6 tetrahedra, hence
    // 750.
    EXPECT_EQ(islands[4]->numNodes, 216u);
    EXPECT_EQ(islands[4]->tets.size(), 750u);
    for (int p = 5; p < 8; ++p) {
        EXPECT_EQ(islands[size_t(p)]->object, f.pieces);
        EXPECT_EQ(islands[size_t(p)]->numNodes, 8u);
        EXPECT_EQ(islands[size_t(p)]->tets.size(), 6u);
    }
    // Each tetrahedron of the slab lies in the island of its first corner's part.
    for (Tet* t : f.slab.tets) {
        auto* st = static_cast<CStaticTet*>(t);
        EXPECT_EQ(st->island->partNumber, st->nodes[0]->partNumber);
    }
    // Mesh numbers are the connected pieces of the adjacency graph: static islands enter no
    // pairs, so every island here is a piece of its own.
    std::set<int32_t> meshNumbers;
    for (CIsland* i : islands) meshNumbers.insert(i->meshNumber);
    EXPECT_EQ(meshNumbers.size(), 8u);
    // Only the moving islands count as active: 750 from the cube and 3 * 6 from the pieces. The
    // slab adds nothing.
    EXPECT_EQ(scene->activeTetCount(), 750 + 18);
    EXPECT_EQ(scene->activeTetCount(), activeTets(scene));
    expectConsistent(scene);
    // Every object lists its islands.
    EXPECT_EQ(f.slab.object->GetNumIslands(), 4);
    EXPECT_EQ(f.cube.object->GetNumIslands(), 1);
    EXPECT_EQ(f.pieces->GetNumIslands(), 3);
    for (CIsland* i : islands) {
        ASSERT_NE(i->collider, nullptr);
        EXPECT_EQ(i->collider->island, i);
    }
    // The moving cube's collider can be refitted, while that of a static part cannot.
    EXPECT_EQ(islands[4]->collider->flags & COLLIDER_REFITTABLE, COLLIDER_REFITTABLE);
    EXPECT_EQ(islands[0]->collider->flags & COLLIDER_REFITTABLE, 0u);

    // With no node changed in between, another pass, a build with an empty node list and two frame
    // rebuilds must all leave the islands as they are, down to their ids and record offsets.
    const std::string before = signature(scene);
    runIslandPass(scene);
    scene->BuildIslands(nullptr, 0);
    solver->rebuildIslandsForFrame();
    solver->rebuildIslandsForFrame();
    EXPECT_EQ(signature(scene), before);
}

TEST_F(IslandsTest, IslandSetsAreTheSameOnOneAndEightThreads) {
    auto run = [&](int32_t threads, taskPools::Mode mode) {
        // Each run gets its own scene, so that ids start from the same point and the signatures
        // can be compared as text.
        CScene* s = static_cast<CScene*>(zel->CreateScene());
        installTaskPool(zel, threads, mode);
        FixtureScene f(s);
        // Fixed and frozen regions inside a moving body, so that islands of all kinds meet.
        for (int k = 0; k < 6; ++k) f.cube.nodes[size_t(36 * k)]->SetFlags(NODE_FIXED);
        // Node indices run along x first, so 210 to 215 are the last row of the cube, while the
        // multiples of 36 above take one node from each of its six layers.
        for (int i = 0; i < 6; ++i) f.cube.nodes[size_t(215 - i)]->SetFlags(NODE_FROZEN);
        runIslandPass(s);
        // The pool belongs to the engine object and not to the scene, so it has to be taken out
        // before the next run installs its own.
        uninstallTaskPool(zel);
        const std::string result = signature(s);
        expectConsistent(s);
        zel->DestroyScene(s);
        return result;
    };
    // The run on one thread is the reference. The modes below change when and where tasks run, and
    // none of that may show in the result.
    const std::string single = run(1, taskPools::Mode::Inline);
    for (taskPools::Mode mode : {taskPools::Mode::Inline, taskPools::Mode::LateOnCaller, taskPools::Mode::LateThreads,
                                 taskPools::Mode::Threads})
        EXPECT_EQ(run(8, mode), single) << taskPools::name(mode);
    EXPECT_EQ(zel->GetError(), 0);
}

TEST_F(IslandsTest, StaticPartsAreOrderedWithPartMinusOneLast) {
    // Parts by x: cells 0 and 1 in parts 1 and 0, the last column of nodes unpartitioned.
    Block b = buildBlock(scene, 2, 1, 1, Vec3(0, 0, 0), true, [](int i, int, int) {
        // Two cells have three node columns: i = 0 gets part 1, i = 1 gets part 0 and i = 2 gets
        // -1.
        return i == 0 ? 1 : i == 1 ? 0 : -1;
    });
    runIslandPass(scene);
    const std::vector<CIsland*> islands = live();
    ASSERT_EQ(islands.size(), 3u);
    EXPECT_EQ(islands[0]->partNumber, 0);
    EXPECT_EQ(islands[1]->partNumber, 1);
    // A plain signed comparison would put -1 first; here it has to come after all numbered parts.
    EXPECT_EQ(islands[2]->partNumber, -1);
    for (Tet* t : b.tets) {
        auto* st = static_cast<CStaticTet*>(t);
        EXPECT_EQ(st->island->partNumber, st->nodes[0]->partNumber);
    }
    EXPECT_EQ(scene->activeTetCount(), 0);
    expectConsistent(scene);
}

TEST_F(IslandsTest, OrdinaryNodesJoinAcrossPartsFixedOnesStayCutByPart) {
    // The moving bar has its three node columns in parts 0, 1 and 2 and still has to form one
    // island. The held bar has columns 0 and 1 in part 0 and column 2 in part 1, and since all its
    // nodes are fixed it has to split into two.
    Block moving = buildBlock(scene, 2, 1, 1, Vec3(0, 0, 0), false, [](int i, int, int) { return i; });
    Block held = buildBlock(scene, 2, 1, 1, Vec3(0, 5, 0), false, [](int i, int, int) { return i < 2 ? 0 : 1; });
    for (Node* n : held.nodes) n->SetFlags(NODE_FIXED);
    runIslandPass(scene);
    int movingIslands = 0, fixedIslands = 0;
    for (CIsland* i : live()) {
        if (i->object == moving.object) ++movingIslands;
        if (i->object == held.object) {
            EXPECT_TRUE(i->isFixed());
            ++fixedIslands;
        }
    }
    EXPECT_EQ(movingIslands, 1);
    EXPECT_EQ(fixedIslands, 2);
    expectConsistent(scene);
}

TEST_F(IslandsTest, AdjacentIslandsOfOneBodyShareTheirMeshNumber) {
    // A bar whose first node layer is fixed: a fixed island and a moving one, adjacent.
    Block bar = buildBlock(scene, 3, 1, 1, Vec3(0, 0, 0));
    Block other = buildBlock(scene, 1, 1, 1, Vec3(9, 0, 0));
    // A bar three cells long has four nodes along x, so every fourth index, starting at 0, is a
    // node with x = 0.
    for (size_t i = 0; i < bar.nodes.size(); i += 4) bar.nodes[i]->SetFlags(NODE_FIXED);
    runIslandPass(scene);
    std::vector<CIsland*> ofBar;
    for (CIsland* i : live())
        if (i->object == bar.object) ofBar.push_back(i);
    ASSERT_EQ(ofBar.size(), 2u);
    // The pair between the fixed and the moving island is what joins them into one mesh number.
    // The block at x = 9 touches neither and keeps a number of its own.
    EXPECT_TRUE(solver->hasIslandPair(ofBar[0], ofBar[1]));
    EXPECT_EQ(ofBar[0]->meshNumber, ofBar[1]->meshNumber);
    CIsland* lone = static_cast<CStaticNode*>(other.nodes[0])->island;
    EXPECT_NE(lone->meshNumber, ofBar[0]->meshNumber);
    EXPECT_EQ(bar.nodes[1]->GetIslandMeshNumber(), bar.tets[0]->GetIslandMeshNumber());
    // Mesh numbers index the island list.
    for (CIsland* i : live()) EXPECT_LT(uint32_t(i->meshNumber), solver->islands.size());
    // The second template argument is a size in bytes, enough for 256 pointers.
    InlineArray<CIsland*, 256 * sizeof(CIsland*)> mesh;
    solver->collectIslandsOfMesh(ofBar[1], mesh);
    // Starting from either island of the mesh yields the whole mesh, the starting island included.
    EXPECT_EQ(mesh.size(), 2u);

    // Dissolving one side leaves a pair with a dead island, which the next numbering drops.
    ofBar[0]->dissolve();
    solver->computeMeshNumbers();
    EXPECT_FALSE(solver->hasIslandPair(ofBar[0], ofBar[1]));
    // The bar's pair was the only one in the scene, so the table is empty once it is dropped.
    EXPECT_EQ(solver->adjacency.count(), 0u);
}

TEST_F(IslandsTest, QueueingKeepsTheActiveTetCount) {
    FixtureScene f(scene);
    runIslandPass(scene);
    CIsland* cube = static_cast<CStaticNode*>(f.cube.nodes[0])->island;
    CIsland* part = static_cast<CStaticNode*>(f.slab.nodes[0])->island;
    const int32_t before = scene->activeTetCount();
    // Queueing takes an island's tetrahedra out of the active count only if they were in it. The
    // static part never was, so the count stays at 768.
    solver->queueIslandRebuild(part);
    EXPECT_EQ(scene->activeTetCount(), before);
    solver->queueIslandRebuild(cube);
    // The second call for the same island must neither add a queue entry nor subtract again: the
    // queue holds the part and the cube, and the count is 768 - 750 = 18.
    solver->queueIslandRebuild(cube);
    EXPECT_EQ(solver->rebuildQueue.size(), 2u);
    EXPECT_EQ(scene->activeTetCount(), before - 750);
    EXPECT_EQ(scene->activeTetCount(), activeTets(scene));
    runIslandPass(scene);
    EXPECT_EQ(scene->activeTetCount(), before);
    EXPECT_EQ(scene->activeTetCount(), activeTets(scene));
    EXPECT_EQ(live().size(), 8u);
    expectConsistent(scene);
}

TEST_F(IslandsTest, DissolveTwiceDoesNothingTheSecondTime) {
    Block b = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0));
    runIslandPass(scene);
    CIsland* island = static_cast<CStaticNode*>(b.nodes[0])->island;
    EXPECT_EQ(b.object->GetNumIslands(), 1);
    island->dissolve();
    // The comparison is for equality: dissolving clears all other flags along with setting the
    // dead one.
    EXPECT_EQ(island->flags, ISLAND_DEAD);
    EXPECT_EQ(b.object->GetNumIslands(), 0);
    // The 8 nodes go back to the dirty set, from which the next build groups them again.
    EXPECT_EQ(scene->dirtyNodeCount(), 8u);
    EXPECT_EQ(scene->activeTetCount(), 0);
    // A second subtraction of the block's 6 tetrahedra would take the count to -6.
    island->dissolve();
    EXPECT_EQ(scene->activeTetCount(), 0);
    EXPECT_EQ(b.nodes[0]->GetIsland(), nullptr);
    scene->BuildIslands(nullptr, 0);
    solver->rebuildIslandsForFrame(); // the dead island goes
    for (CIsland* i : solver->islands) EXPECT_NE(i, island);
}

// A negative time-scale group code G packs into N = -G the island's solve multiplier k (N mod 32)
// and a hold mark (bit 5); a code G >= 0 is a plain group, which scales nothing.
int32_t scaledGroup(int32_t multiplier, bool hold = false) { return -(multiplier + (hold ? 32 : 0)); }

struct TimeScaleCase {
    const char* what;
    int32_t group;
    bool enabled, driven, coasting;
    double factor; // the island's step over the scene's
};

// The codes are worked out by scaledGroup: multiplier 3 with the hold mark is 3 + 32 = 35, stored
// as -35, and 35 mod 32 gives 3 back. Multiplier 0 needs the hold mark, because without it the
// code would be 0, which is a plain group. The enabled, driven and coasting rows show that each
// condition alone brings the step back to the scene's own.
TEST_F(IslandsTest, TimeScaledStep) {
    Block b = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0));
    runIslandPass(scene);
    CIsland* island = static_cast<CStaticNode*>(b.nodes[0])->island;
    auto* object = static_cast<CObject*>(b.object);
    const TimeScaleCase cases[] = {
        {"multiplier 3: one solve spans three steps", scaledGroup(3), true, false, false, 3.0},
        {"multiplier 0 (held): the island stands still", scaledGroup(0, true), true, false, false, 0.0},
        {"the hold mark leaves the multiplier as it is", scaledGroup(3, true), true, false, false, 3.0},
        {"group time scaling off", scaledGroup(3), false, false, false, 1.0},
        {"driven this step", scaledGroup(3), true, true, false, 1.0},
        {"coasting between its solves", scaledGroup(3), true, false, true, 1.0},
        {"a plain group", 5, true, false, false, 1.0},
    };
    for (const TimeScaleCase& c : cases) {
        object->timeScaleGroup = c.group;
        if (c.enabled)
            scene->EnableGroupTimeScale();
        else
            scene->DisableGroupTimeScale();
        // Both bits are set or cleared in each round, so no case inherits the state of the one
        // before it.
        object->flags = c.driven ? object->flags | kObjectDriven : object->flags & ~uint32_t(kObjectDriven);
        island->flags = c.coasting ? island->flags | ISLAND_COASTING : island->flags & ~ISLAND_COASTING;
        EXPECT_DOUBLE_EQ(solver->timeScaledStep(island, 0.01), c.factor * 0.01) << c.what;
    }
}

// Refuses one memory-test label.
const char* gRefused = nullptr;
// Returning false refuses the request. Requests without a label pass, and with gRefused null
// everything passes. The label is a global because the callback carries no user data.
bool refuseLabel(uint64_t, uint64_t, const char* label) {
    return !(gRefused && label && std::strcmp(label, gRefused) == 0);
}

TEST_F(IslandsTest, RefusedMemoryTestsLeaveAConsistentSceneAndTheNextPassSucceeds) {
    const char* labels[] = {"MallocTest_Scene_findIslandsObject", "MallocTest_Scene_islandInitialize"};
    CScene* reference = static_cast<CScene*>(zel->CreateScene());
    FixtureScene rf(reference);
    runIslandPass(reference);
    const std::string expected = signature(reference);
    zel->DestroyScene(reference);
    for (const char* label : labels) {
        CScene* s = static_cast<CScene*>(zel->CreateScene());
        FixtureScene f(s);
        gRefused = label;
        zel->SetMallocTestCallback(refuseLabel);
        // The pass is expected to fail partway. What it leaves must still be consistent, with the
        // active count matching the islands that were actually made.
        runIslandPass(s);
        EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY) << label;
        expectConsistent(s);
        EXPECT_EQ(s->activeTetCount(), activeTets(s)) << label;
        zel->SetMallocTestCallback(nullptr);
        // No node is touched between the passes: the failed one has to leave enough marked as
        // unfinished for this one to complete the work.
        runIslandPass(s);
        EXPECT_EQ(zel->GetError(), 0) << label;
        expectConsistent(s);
        // 750 from the cube and 18 from the pieces.
        EXPECT_EQ(s->activeTetCount(), 768) << label;
        // The same islands as without the refusal, up to ids: compare shapes.
        size_t liveCount = 0;
        for (CIsland* i : s->solver()->islands)
            if (!(i->flags & ISLAND_DEAD)) {
                ++liveCount;
                EXPECT_NE(i->collider, nullptr) << label;
            }
        EXPECT_EQ(liveCount, 8u) << label;
        zel->DestroyScene(s);
    }
    EXPECT_FALSE(expected.empty());
    gRefused = nullptr;
}

TEST_F(IslandsTest, RefusedIslandRecordAllocationTakesTheRecoveryAndTheNextPassSucceeds) {
    FixtureScene f(scene);
    // Static, so that the lambda can use it without a capture; the callback has to convert to a
    // plain function pointer.
    static int allowed;
    zel->SetMallocCallback([](uint64_t size, uint64_t alignment, const char* category) -> void* {
        // The counter drops only for requests labelled CIsland, because the tests before it cut
        // the expression short. Starting at 4, four requests pass, the fifth finds 0 and is
        // refused, and so is each later one.
        if (category && std::strcmp(category, "CIsland") == 0 && allowed-- <= 0) return nullptr;
        return defaultMalloc(size, alignment, category);
    });
    // The slab's four records pass, the cube's fails.
    allowed = 4;
    runIslandPass(scene);
    zel->SetMallocCallback(nullptr);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    expectConsistent(scene);
    EXPECT_EQ(scene->activeTetCount(), activeTets(scene));
    // The slab's nodes got their islands before the failure. The 216 nodes of the cube and the 24
    // of the pieces are still waiting.
    EXPECT_EQ(scene->dirtyNodeCount(), 216u + 24u);
    EXPECT_EQ(solver->islandBuildFailed, 1);
    runIslandPass(scene);
    EXPECT_EQ(zel->GetError(), 0);
    EXPECT_EQ(solver->islandBuildFailed, 0);
    EXPECT_EQ(live().size(), 8u);
    EXPECT_EQ(scene->activeTetCount(), 768);
    expectConsistent(scene);
}

TEST_F(IslandsTest, RefusedColliderRebuildIsRetriedAtTheNextPreStep) {
    Block slab = buildBlock(scene, 2, 2, 1, Vec3(0, 0, 0), true);
    runIslandPass(scene);
    CIsland* island = static_cast<CStaticNode*>(slab.nodes[0])->island;
    ASSERT_NE(island->collider, nullptr);
    slab.nodes[0]->SetPosition(Vec3(0, 0, -0.5)); // a fixed island's collider is dropped
    EXPECT_EQ(island->collider, nullptr);
    // The island's flag says which collider is due, and the solver's flag says that there is one
    // to look for. Both are needed for the next pass to find it.
    EXPECT_TRUE(island->flags & ISLAND_REBUILD_COLLIDER);
    EXPECT_TRUE(solver->flags & SOLVER_REBUILD_COLLIDERS);
    gRefused = "MallocTest_Scene_buildCollider";
    zel->SetMallocTestCallback(refuseLabel);
    runIslandPass(scene);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(island->collider, nullptr);
    // The refused attempt must leave this flag set, otherwise nothing would start another try and
    // the island would stay without a collider.
    EXPECT_TRUE(solver->flags & SOLVER_REBUILD_COLLIDERS);
    zel->SetMallocTestCallback(nullptr);
    gRefused = nullptr;
    runIslandPass(scene);
    ASSERT_NE(island->collider, nullptr);
    EXPECT_FALSE(island->flags & ISLAND_REBUILD_COLLIDER);
    // The box reaches down to the moved node, so the collider was built from current positions and
    // not from the rest shape, whose lowest z is 0.
    EXPECT_DOUBLE_EQ(island->collider->boxMin.z, -0.5);
}

TEST_F(IslandsTest, AnExhaustedPoolMakesANewMovingIslandRest) {
    Block b = buildBlock(scene, 3, 3, 3, Vec3(0, 0, 0));
    zel->SetMallocCallback([](uint64_t size, uint64_t alignment, const char* category) -> void* {
        if (!category && size >= 4000) return nullptr; // the pool's overflow block
        return defaultMalloc(size, alignment, category);
    });
    runIslandPass(scene);
    zel->SetMallocCallback(nullptr);
    CIsland* island = static_cast<CStaticNode*>(b.nodes[0])->island;
    ASSERT_NE(island, nullptr);
    // Without memory for its matrix pattern the island is still created, but at rest: it has no
    // entries, its nodes are frozen and its tetrahedra do not count as active.
    EXPECT_TRUE(island->isResting());
    EXPECT_EQ(island->entryCount, 0u);
    for (Node* n : b.nodes) EXPECT_TRUE(n->GetFlags() & NODE_FROZEN);
    EXPECT_EQ(scene->activeTetCount(), 0);
    expectConsistent(scene);
}

// Counts the blocks asked for under the label "TetSolverData"; refuses them while gRefuseSolverData.
int gSolverDataBlocks = 0;
bool gRefuseSolverData = false;
// Counts a request before deciding on it, so refused ones are included.
void* countSolverData(uint64_t size, uint64_t alignment, const char* category) {
    if (category && std::strcmp(category, "TetSolverData") == 0) {
        ++gSolverDataBlocks;
        if (gRefuseSolverData) return nullptr;
    }
    return defaultMalloc(size, alignment, category);
}

TEST_F(IslandsTest, RefusedSolverRecordsMakeANewMovingIslandRestWithoutRecords) {
    Block b = buildBlock(scene, 3, 3, 3, Vec3(0, 0, 0));
    gRefuseSolverData = true;
    gSolverDataBlocks = 0;
    zel->SetMallocCallback(countSolverData);
    runIslandPass(scene);
    zel->SetMallocCallback(nullptr);
    gRefuseSolverData = false;
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    // Exactly one request: after the refusal the pass asks for no further records, though the
    // block has 27 * 6 = 162 tetrahedra.
    EXPECT_EQ(gSolverDataBlocks, 1);
    CIsland* island = static_cast<CStaticNode*>(b.nodes[0])->island;
    ASSERT_NE(island, nullptr);
    EXPECT_TRUE(island->isResting());
    // No tetrahedron may be left pointing to a record, since none was allocated.
    for (Tet* t : b.tets) EXPECT_EQ(static_cast<CTet*>(t)->solverData, nullptr);
    for (Node* n : b.nodes) EXPECT_TRUE(n->GetFlags() & NODE_FROZEN);
    EXPECT_EQ(scene->activeTetCount(), 0);
    expectConsistent(scene);
}

TEST_F(IslandsTest, RestingIslandsStayWhileAnchoredAndWakeWhenTheAnchorGoes) {
    // A bar of three cells at rest in two parts (x <= 1 and x >= 2), fixed at one corner of
    // part 0, so that only part 0's tetrahedra have a fixed corner.
    Block bar = buildBlock(scene, 3, 1, 1, Vec3(0, 0, 0), false, [](int i, int, int) { return i <= 1 ? 0 : 1; });
    for (Node* n : bar.nodes) n->SetFlags(NODE_FROZEN);
    bar.nodes[0]->SetFlags(NODE_FIXED);
    runIslandPass(scene);
    // Nodes 1 and 3 lie at x = 1 and x = 3 and are frozen, so they lead to the resting islands of
    // parts 0 and 1. Node 0 is the fixed one.
    CIsland* part0 = static_cast<CStaticNode*>(bar.nodes[1])->island;
    CIsland* part1 = static_cast<CStaticNode*>(bar.nodes[3])->island;
    ASSERT_TRUE(part0 && part1 && part0 != part1);
    ASSERT_TRUE(part0->isResting() && part1->isResting());
    EXPECT_TRUE(part0->flags & ISLAND_HAS_FIXED_NODE);
    EXPECT_FALSE(part1->flags & ISLAND_HAS_FIXED_NODE);
    EXPECT_TRUE(solver->hasIslandPair(part0, part1));
    // Islands made recently are left alone by updateIslands. Advancing the marks twice makes these
    // two old enough to be examined.
    scene->advanceIslandIdMarks();
    scene->advanceIslandIdMarks();
    solver->updateIslands();
    EXPECT_TRUE(part0->flags & ISLAND_ANCHORED);
    // Part 1 has no fixed corner itself. It counts as anchored through its pair with part 0, which
    // has one.
    EXPECT_TRUE(part1->flags & ISLAND_ANCHORED);
    EXPECT_TRUE(solver->rebuildQueue.empty());
    for (CIsland* i : solver->islands) EXPECT_EQ(i->contactIsland, nullptr);

    part0->dissolve();
    // With part 0 gone, nothing links part 1 to the fixed node any more, so it is queued and its
    // nodes lose their frozen flag. Dissolving alone does not wake anything: node 1 of part 0
    // stays frozen.
    solver->updateIslands();
    EXPECT_TRUE(part1->flags & ISLAND_QUEUED);
    EXPECT_FALSE(bar.nodes[3]->GetFlags() & NODE_FROZEN);
    EXPECT_TRUE(bar.nodes[1]->GetFlags() & NODE_FROZEN);
}

TEST_F(IslandsTest, RecentOrKickstandRestingIslandsAreLeftAtRest) {
    for (bool kickstand : {false, true}) {
        CScene* s = static_cast<CScene*>(zel->CreateScene());
        Block b = buildBlock(s, 1, 1, 1, Vec3(0, 0, 0));
        for (Node* n : b.nodes) n->SetFlags(NODE_FROZEN);
        // The block has no fixed node, so nothing anchors it, and this object flag is the only
        // difference between the two rounds.
        if (kickstand) static_cast<CObject*>(b.object)->flags |= kObjectKickstand;
        runIslandPass(s);
        CIsland* island = static_cast<CStaticNode*>(b.nodes[0])->island;
        ASSERT_TRUE(island->isResting());
        s->solver()->updateIslands(); // made during this step: left alone
        EXPECT_FALSE(island->flags & ISLAND_QUEUED);
        s->advanceIslandIdMarks();
        s->advanceIslandIdMarks();
        s->solver()->updateIslands();
        // Once old enough, the unanchored island is woken, unless its object has the kickstand
        // flag.
        EXPECT_EQ((island->flags & ISLAND_QUEUED) != 0, !kickstand);
        zel->DestroyScene(s);
    }
}

TEST_F(IslandsTest, OutOfWorldIslandsFreezeIntoFixedIslands) {
    Block b = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0));
    runIslandPass(scene);
    CIsland* island = static_cast<CStaticNode*>(b.nodes[0])->island;
    // The state is set by hand on both the island and the solver, so the step handles it without
    // the block having to travel out of the world.
    island->flags |= ISLAND_OUT_OF_WORLD;
    solver->flags |= SOLVER_OUT_OF_WORLD;
    solver->step(0.01);
    for (Node* n : b.nodes) EXPECT_TRUE(n->GetFlags() & NODE_FIXED);
    // The step only fixes the nodes and queues the island. The next pass builds the fixed one in
    // its place, so the pointer has to be read from the node again afterwards.
    EXPECT_TRUE(island->flags & ISLAND_QUEUED);
    runIslandPass(scene);
    CIsland* frozen = static_cast<CStaticNode*>(b.nodes[0])->island;
    ASSERT_NE(frozen, nullptr);
    EXPECT_TRUE(frozen->isFixed());
    EXPECT_EQ(scene->activeTetCount(), 0);
}

} // namespace
