#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CObject.h"
#include "solve/CSolver.h"
#include "bodiesFixture.h"
#include "solve/islandPasses.h"
#include "islandFixtures.h"
#include "systemTestKit.h"

namespace {

// The islands of the given tetrahedra's object as the island finder makes them; `hand` names the
// dynamic island holding the tetrahedra and its nodes.
struct HandIsland {
    CIsland* island = nullptr;
    std::vector<CStaticNode*> nodes;

    void build(CScene* scene, const std::vector<CTet*>& tets) {
        runIslandPass(scene);
        island = tets[0]->island;
        ASSERT_NE(island, nullptr);
        ASSERT_TRUE(island->isActive());
        nodes.assign(island->nodesBegin(), island->nodesEnd());
    }
};

class SolveIslandTest : public BodiesFixture {
protected:
    CSolver& solver() { return *scene->solver(); }
    CMaterial* material() { return static_cast<CMaterial*>(scene->GetDefaultMaterial()); }

    std::vector<CTet*> oneTet(Object*& o) {
        o = scene->CreateObject(4, 1);
        std::vector<Node*> n;
        const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
        for (const Vec3& v : p) n.push_back(o->AddNode(v));
        return {static_cast<CTet*>(addPositive(o, n, 0, 1, 2, 3))};
    }
    std::vector<CTet*> cube(Object*& o) {
        Cube c = buildCube();
        o = c.object;
        std::vector<CTet*> t{static_cast<CTet*>(c.centre)};
        for (Tet* k : c.corner) t.push_back(static_cast<CTet*>(k));
        return t;
    }
    // A one-tetrahedron island whose object has time-scale group value `group`; returns a node.
    CStaticNode* grouped(HandIsland& hand, int32_t group) {
        Object* o;
        hand.build(scene, oneTet(o));
        static_cast<CObject*>(o)->timeScaleGroup = group;
        return hand.nodes[0];
    }
    // Blocks the solves took from the pool outside a step are overflow blocks; give them back.
    void TearDown() override { solver().resetTempMemory(nullptr, 0); }
    void SetUp() override {
        ASSERT_NE(scene->solver(), nullptr);
        material()->youngs = 5e4;
        material()->poissons = 0.3;
        material()->density = 2.0;
    }
};

TEST_F(SolveIslandTest, FreeFallGetsHTimesGravityAndNeverRests) {
    Object* o;
    HandIsland hand;
    hand.build(scene, cube(o));
    const double h = 1.0 / 60;
    const Vec3 g = scene->GetGravity();
    for (int step = 1; step <= 3; ++step) {
        solver().solveIsland(hand.island, h);
        for (CStaticNode* n : hand.nodes) {
            EXPECT_NEAR(n->velocity.y, step * h * g.y, 1e-6 * std::fabs(h * g.y));
            EXPECT_NEAR(n->velocity.x, 0.0, 1e-9);
            EXPECT_EQ(n->flags & kNodeFrozen, 0u);
        }
        EXPECT_EQ(hand.island->restCounter, 0);
    }
    // x_3 = x_0 + h (v1 + v2 + v3) = x_0 + 6 h^2 g.
    for (CStaticNode* n : hand.nodes) EXPECT_NEAR(n->position.y - n->restPosition.y, 6 * h * h * g.y, 1e-8);
}

TEST_F(SolveIslandTest, AnchoredStillIslandComesToRestOnItsSecondStillStep) {
    struct RestCase {
        const char* name;
        bool marker; // a corner carries the keep-awake marker
        bool rests;
    };
    const RestCase cases[] = {{"anchored", false, true}, {"anchored with a marker node", true, false}};
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.name);
        scene->SetGravity(Vec3(0, 0, 0));
        Object* o;
        std::vector<CTet*> tets = oneTet(o);
        tets[0]->nodes[0]->flags |= kNodeFixed;
        if (c.marker) tets[0]->nodes[1]->flags |= kNodeMarker;
        HandIsland hand;
        hand.build(scene, tets);
        ASSERT_NE(hand.island->flags & ISLAND_HAS_FIXED_NODE, 0u);
        solver().solveIsland(hand.island, 0.01);
        EXPECT_EQ(hand.island->restCounter, c.marker ? 0 : 1);
        for (CStaticNode* n : hand.nodes) EXPECT_EQ(n->flags & kNodeFrozen, 0u);
        solver().solveIsland(hand.island, 0.01);
        for (CStaticNode* n : hand.nodes) {
            EXPECT_EQ((n->flags & kNodeFrozen) != 0, c.rests);
            EXPECT_EQ(n->link, nullptr);
        }
        EXPECT_EQ(tets[0]->nodes[0]->flags & kNodeFrozen, 0u); // the fixed corner stays fixed only
    }
}

TEST_F(SolveIslandTest, MovingNodeResetsTheRestCounter) {
    scene->SetGravity(Vec3(0, 0, 0));
    Object* o;
    std::vector<CTet*> tets = oneTet(o);
    tets[0]->nodes[0]->flags |= kNodeFixed;
    HandIsland hand;
    hand.build(scene, tets);
    solver().solveIsland(hand.island, 0.01);
    ASSERT_EQ(hand.island->restCounter, 1);
    tets[0]->nodes[2]->velocity = Vec3(0.5, 0, 0);
    solver().solveIsland(hand.island, 0.01);
    EXPECT_EQ(hand.island->restCounter, 0);
    for (CStaticNode* n : hand.nodes) EXPECT_EQ(n->flags & kNodeFrozen, 0u);
}

// A contact's position correction that undoes a node's motion into its support takes that
// approach out of the velocity too, so that a node held in place is at rest and one that moves
// moves as its velocity says; a push beyond the approach adds no velocity (no bounce), and motion
// away from the push or across it is kept.
struct CorrectionCase {
    const char* what;
    Vec3 velocity;
    Vec3 push;     // positionCorrection / correctionWeight
    Vec3 expected; // velocity after the update
};
const CorrectionCase kCorrections[] = {
    {"approach undone exactly", Vec3(0, -0.02, 0), Vec3(0, 0.0002, 0), Vec3(0, 0, 0)},
    {"push beyond the approach", Vec3(0, -0.01, 0), Vec3(0, 0.0005, 0), Vec3(0, 0, 0)},
    {"push short of the approach", Vec3(0, -0.05, 0), Vec3(0, 0.0002, 0), Vec3(0, -0.03, 0)},
    {"moving away from the push", Vec3(0, 0.01, 0), Vec3(0, 0.0002, 0), Vec3(0, 0.01, 0)},
    {"sliding across the push", Vec3(0.3, -0.02, 0.1), Vec3(0, 0.0002, 0), Vec3(0.3, 0, 0.1)},
    {"tilted push", Vec3(0, -0.02, 0), Vec3(0.0003, 0.0004, 0), Vec3(0.0096, -0.0072, 0)},
};

// Queues the push as two contacts' halves would (summed push 2 x push over weight 2), with the
// flag saying whether it pushes off a side that cannot move.
void queueCorrection(CNode& node, const Vec3& push, uint32_t supportFlag) {
    node.positionCorrection = Vec3(2 * push.x, 2 * push.y, 2 * push.z);
    node.correctionWeight = 2;
    node.flags |= kNodeCorrectionPending | supportFlag;
}

TEST_F(SolveIslandTest, PositionCorrectionTakesBackTheVelocityItUndoes) {
    const double h = 0.01;
    Object* o;
    std::vector<CTet*> tets = oneTet(o);
    auto* node = static_cast<CNode*>(tets[0]->nodes[0]);
    for (const CorrectionCase& k : kCorrections) {
        queueCorrection(*node, k.push, kNodeSupportCorrection);
        const Vec3 start = node->position;
        updateNode(*node, k.velocity, h, true);
        EXPECT_NEAR(node->velocity.x, k.expected.x, 1e-12) << k.what;
        EXPECT_NEAR(node->velocity.y, k.expected.y, 1e-12) << k.what;
        EXPECT_NEAR(node->velocity.z, k.expected.z, 1e-12) << k.what;
        // Along the push, a node the push does not carry beyond its approach moves by h v.
        const double length = std::sqrt(k.push.x * k.push.x + k.push.y * k.push.y + k.push.z * k.push.z);
        const Vec3 d(k.push.x / length, k.push.y / length, k.push.z / length);
        const double moved = (node->position.x - start.x) * d.x + (node->position.y - start.y) * d.y +
                             (node->position.z - start.z) * d.z;
        const double along = node->velocity.x * d.x + node->velocity.y * d.y + node->velocity.z * d.z;
        if (moved <= 0) {
            EXPECT_NEAR(moved, h * along, 1e-12) << k.what;
        }
        EXPECT_EQ(node->flags & kNodeCorrectionPending, 0u);
    }
}

// A push between two moving bodies moves the node and leaves its velocity to the solve, whatever
// the velocity: taking an approach back from one side only would hand that side momentum the
// other never gave.
TEST_F(SolveIslandTest, PositionCorrectionBetweenMovingBodiesKeepsTheVelocity) {
    const double h = 0.01;
    Object* o;
    std::vector<CTet*> tets = oneTet(o);
    auto* node = static_cast<CNode*>(tets[0]->nodes[0]);
    for (const CorrectionCase& k : kCorrections) {
        queueCorrection(*node, k.push, 0);
        const Vec3 start = node->position;
        updateNode(*node, k.velocity, h, true);
        EXPECT_EQ(node->velocity.x, k.velocity.x) << k.what;
        EXPECT_EQ(node->velocity.y, k.velocity.y) << k.what;
        EXPECT_EQ(node->velocity.z, k.velocity.z) << k.what;
        EXPECT_NEAR(node->position.y - start.y, h * k.velocity.y + k.push.y, 1e-12) << k.what;
        EXPECT_EQ(node->flags & (kNodeCorrectionPending | kNodeSupportCorrection), 0u);
    }
}

// The contact-neighbour list is filled anew by every solve, so after the update a node keeps
// only the storage that growing to the count just held needs: an impact's long lists do not stay
// resident once fewer contacts couple the node, and a node no contact coupled holds none.
struct LinkStorageCase {
    uint16_t filled;   // entries the solve entered
    uint16_t grownTo;  // capacity the list had reached
    uint16_t expected; // capacity after the update
};
const LinkStorageCase kLinkStorage[] = {
    {0, 0, 0}, {0, 16, 0}, {3, 64, 4}, {4, 4, 4}, {5, 8, 8}, {9, 16, 16},
};

TEST_F(SolveIslandTest, UpdateKeepsOnlyTheContactLinkStorageTheSolveNeeded) {
    Object* o;
    std::vector<CTet*> tets = oneTet(o);
    auto* node = static_cast<CNode*>(tets[0]->nodes[0]);
    NodeList& links = node->contactNeighbours;
    for (const LinkStorageCase& k : kLinkStorage) {
        links.release();
        for (uint16_t i = 0; i < k.grownTo; ++i) ASSERT_TRUE(links.pushBack(tets[0]->nodes[1 + i % 3]));
        links.count = k.filled;
        updateNode(*node, Vec3(0, 0, 0), 0.01, true);
        EXPECT_EQ(links.count, 0) << k.filled << " of " << k.grownTo;
        EXPECT_EQ(links.capacity, k.expected) << k.filled << " of " << k.grownTo;
        EXPECT_EQ(links.items == nullptr, k.expected == 0) << k.filled << " of " << k.grownTo;
    }
    links.release();
}

// Group time scaling: G = -3 solves with 3h and coasts twice; G = -35 (hold bit) moves 3h at
// once and then waits; G = -32 has a multiplier of 0 and neither moves nor accelerates.
TEST_F(SolveIslandTest, TimeScaleGroups) {
    scene->EnableGroupTimeScale();
    const double h = 0.01;
    const Vec3 g = scene->GetGravity();
    {
        SCOPED_TRACE("G = -3");
        HandIsland hand;
        CStaticNode* n = grouped(hand, -3);
        solver().solveIsland(hand.island, h);
        EXPECT_EQ(hand.island->skipCounter, 2);
        EXPECT_NE(hand.island->flags & ISLAND_COASTING, 0u);
        const double v = n->velocity.y;
        EXPECT_NEAR(v, 3 * h * g.y, 1e-6);                            // solved with 3h
        EXPECT_NEAR(n->position.y - n->restPosition.y, h * v, 1e-12); // moved by h
        for (int k = 1; k <= 2; ++k) {
            solver().solveIsland(hand.island, h);
            EXPECT_EQ(hand.island->skipCounter, 2 - k);
            EXPECT_NE(n->flags & kNodeFlag30, 0u);
            EXPECT_EQ(n->velocity.y, v);
            EXPECT_NEAR(n->position.y - n->restPosition.y, (k + 1) * h * v, 1e-12);
        }
        solver().solveIsland(hand.island, h); // due again: solved
        EXPECT_EQ(n->flags & kNodeFlag30, 0u);
        EXPECT_NEAR(n->velocity.y, 6 * h * g.y, 1e-6);
    }
    {
        SCOPED_TRACE("G = -35");
        HandIsland hand;
        CStaticNode* n = grouped(hand, -35);
        solver().solveIsland(hand.island, h);
        EXPECT_EQ(hand.island->skipCounter, 2);
        EXPECT_EQ(hand.island->flags & ISLAND_COASTING, 0u);
        const double v = n->velocity.y;
        EXPECT_NEAR(n->position.y - n->restPosition.y, 3 * h * v, 1e-12); // 3h at once
        const Vec3 held = n->position;
        solver().solveIsland(hand.island, h); // waits: the contact pass counts it down
        EXPECT_EQ(n->position.y, held.y);
        EXPECT_EQ(hand.island->skipCounter, 2);
    }
    {
        SCOPED_TRACE("G = -32");
        HandIsland hand;
        grouped(hand, -32);
        for (CStaticNode* n : hand.nodes) n->velocity = Vec3(0.25, 0, 0);
        solver().solveIsland(hand.island, h);
        for (CStaticNode* n : hand.nodes) {
            EXPECT_EQ(n->position.x, n->restPosition.x);
            EXPECT_NEAR(n->velocity.x, 0.25, 1e-9);
            EXPECT_NEAR(n->velocity.y, 0.0, 1e-9);
        }
    }
}

// A host force added before a step acts while it lasts and is consumed on the last sub-step.
TEST_F(SolveIslandTest, ForceIsConsumedOnTheLastSubStep) {
    scene->SetGravity(Vec3(0, 0, 0));
    Object* o;
    HandIsland hand;
    hand.build(scene, oneTet(o));
    for (CStaticNode* n : hand.nodes) static_cast<CNode*>(n)->addForce(Vec3(1, 0, 0));
    solver().solveIsland(hand.island, 0.01);
    for (CStaticNode* n : hand.nodes) {
        EXPECT_GT(n->velocity.x, 0.0);
        EXPECT_EQ(static_cast<CNode*>(n)->force.x, 0.0);
        EXPECT_EQ(n->flags & kNodeMoved, 0u);
    }
}

TEST_F(SolveIslandTest, FixedRestingAndEmptyIslandsAreNotSolved) {
    Object* o;
    HandIsland hand;
    hand.build(scene, oneTet(o));
    for (uint32_t bit : {ISLAND_FIXED, ISLAND_RESTING}) {
        hand.island->flags |= bit;
        solver().solveIsland(hand.island, 0.01);
        for (CStaticNode* n : hand.nodes) EXPECT_EQ(n->velocity.y, 0.0);
        hand.island->flags &= ~bit;
    }
    const uint32_t entries = hand.island->entryCount;
    hand.island->entryCount = 0;
    solver().solveIsland(hand.island, 0.01);
    for (CStaticNode* n : hand.nodes) EXPECT_EQ(n->velocity.y, 0.0);
    hand.island->entryCount = entries;
}

// A moving static island goes where the host moves it: the advance the collision pass's fast
// sweep gave it is taken back by its next move, which then adds h times the host's velocity.
TEST_F(SolveIslandTest, MovingStaticIslandDropsTheSweepAdvance) {
    Block slab = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0), true);
    runIslandPass(scene);
    CIsland* island = static_cast<CStaticNode*>(slab.nodes[0])->island;
    ASSERT_NE(island, nullptr);
    const Vec3 moving0 = slab.nodes[0]->GetPosition();
    slab.nodes[0]->MoveTo(Vec3(moving0.x, moving0.y, moving0.z + 0.5), 0.5); // 1 per second along z
    ASSERT_TRUE(island->flags & ISLAND_MOVING_STATIC);
    runIslandPass(scene); // the dropped collider is rebuilt refittable
    std::vector<Vec3> before;
    for (Node* n : slab.nodes) before.push_back(n->GetPosition());

    const double h = 0.01;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        island->translate(Vec3(0.25, 0, -0.125));
        island->translate(Vec3(0.25, 0.5, 0));
        moveStaticIsland(*island, h);
        EXPECT_EQ(island->colliderAdvance.x, 0.0);
        EXPECT_EQ(island->colliderAdvance.y, 0.0);
        EXPECT_EQ(island->colliderAdvance.z, 0.0);
        for (size_t i = 0; i < slab.nodes.size(); ++i) {
            const Vec3 p = slab.nodes[i]->GetPosition();
            EXPECT_NEAR(p.x, before[i].x, 1e-15) << i;
            EXPECT_NEAR(p.y, before[i].y, 1e-15) << i;
            // Outside a Step every pass counts as a last sub-step: the host's motion ends with
            // the first move.
            const double moved = i == 0 && pass == 0 ? h * 1.0 : 0.0;
            EXPECT_NEAR(p.z, before[i].z + moved, 1e-15) << i;
            before[i] = p;
        }
    }
    EXPECT_EQ(slab.nodes[0]->GetVelocity().z, 0.0);
    // A fixed island that does not move keeps what the sweep gives it (nothing to take back).
    stopStaticIsland(*island);
    island->translate(Vec3(1, 0, 0));
    EXPECT_EQ(island->colliderAdvance.x, 0.0);
    runIslandPass(scene);
}

// Breakable nodes: a node whose separation stress equals its threshold is not a candidate, one
// slightly above is; the shared pass gives the same candidates and tetrahedron state.
class PostSolveTest : public SolveIslandTest {
protected:
    void stretch(const std::vector<CTet*>& tets) {
        static_cast<CObject*>(tets[0]->object)->flags |= kObjectFracture;
        for (CTet* t : tets) {
            t->flags |= kTetBreakable;
            t->ensureStressBlock()->stressFrame = -1; // computed once per frame; make this frame's due
            for (CStaticNode* n : t->nodes) {
                n->position = Vec3(n->restPosition.x * 1.2, n->restPosition.y * 0.9, n->restPosition.z * 1.05);
                n->flags |= kNodeBreakable | kNodeFractureCandidate;
            }
        }
    }
};

TEST_F(PostSolveTest, CandidateOnlyAboveTheThreshold) {
    Object* o;
    std::vector<CTet*> tets = cube(o);
    stretch(tets);
    HandIsland hand;
    hand.build(scene, tets);
    FractureCandidates& set = scene->fractureCandidates();
    postSolvePass(*hand.island, 0.01, &set);
    set.clear();
    for (CTet* t : tets) t->stressBlock->stressFrame = -1;
    std::vector<CNode*> stressed;
    for (CStaticNode* n : hand.nodes)
        if (resolvedSeparationStress(static_cast<CNode*>(n)->resolvedFracture()) > 0.0)
            stressed.push_back(static_cast<CNode*>(n));
    ASSERT_GE(stressed.size(), 2u);
    CNode* equal = stressed[0];
    CNode* above = stressed[1];
    for (CStaticNode* n : hand.nodes) static_cast<CNode*>(n)->ensureFracture()->fractureThreshold = 1e300;
    const double equalStress = resolvedSeparationStress(equal->resolvedFracture());
    const double aboveStress = resolvedSeparationStress(above->resolvedFracture());
    equal->ensureFracture()->fractureThreshold = equalStress;
    above->ensureFracture()->fractureThreshold = std::nextafter(aboveStress, 0.0);
    postSolvePass(*hand.island, 0.01, &set);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].node, above);
    set.clear();
}

TEST_F(PostSolveTest, SharedPassMatchesTheSerialPass) {
    Object* o;
    std::vector<CTet*> tets = cube(o);
    stretch(tets);
    HandIsland hand;
    hand.build(scene, tets);
    for (CStaticNode* n : hand.nodes) static_cast<CNode*>(n)->ensureFracture()->fractureThreshold = 1.0;
    FractureCandidates& set = scene->fractureCandidates();
    postSolvePass(*hand.island, 0.01, &set);
    std::vector<FractureCandidate> serial(set.begin(), set.end());
    std::vector<SymTensor> tensile;
    for (CTet* t : tets) tensile.push_back(t->stressSplit().tensile);
    ASSERT_FALSE(serial.empty());
    set.clear();
    for (CTet* t : tets) *t->stressBlock = TetStressState{PackedSymTensor{}, PackedSymTensor{}, PackedSymTensor{}, -1};
    auto slot = std::make_unique<ParData>();
    slot->job.store(jobword::make(0, 0, 1, 0));
    JobScratch scratch;
    CIsland* members[1] = {hand.island};
    postSolveShared(*slot, scratch, members, 1, 0.01, &set);
    ASSERT_EQ(set.size(), serial.size());
    for (uint32_t i = 0; i < set.size(); ++i) {
        EXPECT_EQ(set[i].node, serial[i].node);
        EXPECT_EQ(set[i].stress, serial[i].stress);
    }
    for (size_t i = 0; i < tets.size(); ++i) {
        const SymTensor a = tets[i]->stressSplit().tensile;
        const SymTensor& b = tensile[i];
        EXPECT_TRUE(a.diag.x == b.diag.x && a.diag.y == b.diag.y && a.diag.z == b.diag.z && a.off.x == b.off.x &&
                    a.off.y == b.off.y && a.off.z == b.off.z);
    }
    set.clear();
}

// The shared pass over several members (their tetrahedra numbered across the members and
// claimed several at a time, the last claim running past the last member's end) gives every
// tetrahedron the rotation and tensile stress of the serial pass over each member.
TEST_F(PostSolveTest, SharedPassOverSeveralMembersMatchesTheSerialPass) {
    for (const int cubes : {1, 2, 3, 4, 13}) {
        SCOPED_TRACE(cubes);
        std::vector<CTet*> all;
        std::vector<std::vector<CTet*>> perCube;
        for (int c = 0; c < cubes; ++c) {
            Object* o;
            perCube.push_back(cube(o));
            stretch(perCube.back());
            for (CTet* t : perCube.back()) {
                all.push_back(t);
                // Each cube stretched its own way, so that no two share a rotation.
                for (CStaticNode* n : t->nodes) n->position.y += 0.01 * c * n->restPosition.x;
            }
        }
        runIslandPass(scene);
        std::vector<CIsland*> members;
        for (const std::vector<CTet*>& tets : perCube) {
            ASSERT_NE(tets[0]->island, nullptr);
            members.push_back(tets[0]->island);
        }
        FractureCandidates& set = scene->fractureCandidates();
        for (CIsland* m : members) postSolvePass(*m, 0.01, &set);
        set.clear();
        std::vector<Mat33> rotation;
        std::vector<SymTensor> tensile;
        for (CTet* t : all) {
            rotation.push_back(t->rotation);
            tensile.push_back(t->stressSplit().tensile);
            t->rotation = Mat33{};
            *t->stressBlock = TetStressState{PackedSymTensor{}, PackedSymTensor{}, PackedSymTensor{}, -1};
        }
        auto slot = std::make_unique<ParData>();
        slot->job.store(jobword::make(0, 0, 1, 0));
        JobScratch scratch;
        postSolveShared(*slot, scratch, members.data(), uint32_t(members.size()), 0.01, &set);
        set.clear();
        auto same = [](const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
        for (size_t i = 0; i < all.size(); ++i) {
            const Mat33& R = all[i]->rotation;
            const SymTensor T = all[i]->stressSplit().tensile;
            EXPECT_TRUE(same(R.row[0], rotation[i].row[0]) && same(R.row[1], rotation[i].row[1]) &&
                        same(R.row[2], rotation[i].row[2]))
                << i;
            EXPECT_TRUE(same(T.diag, tensile[i].diag) && same(T.off, tensile[i].off)) << i;
        }
    }
}

} // namespace
