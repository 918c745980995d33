/*
 * Exercises objects through the host interface and checks the bookkeeping behind it: slots, ids,
 * element order, face neighbours, and flags. Nodes live in a block of slots with a contiguous id
 * range; a free list decides which slot AddNode takes, while the node list keeps insertion order
 * separately. Small cases fix each rule with known numbers, then a random test runs the same rules
 * against a plain model. Cubes of five tetrahedra serve where removal or neighbours matter, and
 * the closing cases pass malformed ranges to the bulk removals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/LaggedRng.h"
#include "bodiesFixture.h"

using ObjectTest = BodiesFixture;

TEST_F(ObjectTest, FiveTetCubeVolumesAndFaceNeighbours) {
    Cube cube = buildCube();
    ASSERT_NE(cube.centre, nullptr);
    auto* centre = static_cast<CTet*>(cube.centre);
    // The centre takes 1/3 of the unit cube and the four corner tetrahedra 1/6 each, which adds up
    // to 1. The centre shares each of its four faces with one corner tetrahedron, hence 4
    // neighbours against 1.
    EXPECT_NEAR(centre->computeRestVolume(), 1.0 / 3.0, 1e-15);
    EXPECT_EQ(centre->countNeighbours(), 4);
    for (Tet* t : cube.corner) {
        ASSERT_NE(t, nullptr);
        auto* ct = static_cast<CTet*>(t);
        EXPECT_NEAR(ct->computeRestVolume(), 1.0 / 6.0, 1e-15);
        EXPECT_EQ(ct->countNeighbours(), 1);
        // The link sits on the face opposite the cube corner (corner 0 of these tetrahedra).
        EXPECT_EQ(ct->faceNeighbours[0], centre);
    }
    EXPECT_EQ(cube.object->GetNumTets(), 5);
}

TEST_F(ObjectTest, ChangedTetsReportFreeFaces) {
    Cube cube = buildCube();
    // Preset to -1 so the check proves that the call writes 0 when there is nothing to report.
    int32_t count = -1;
    EXPECT_EQ(cube.object->GetChangedTets(&count), nullptr);
    EXPECT_EQ(count, 0);
    uint64_t tag = 100;
    // The records come back in queueing order: the centre carries tag 100 and the corners 101 to
    // 104, so recs[i] can be matched by its index.
    for (Tet* t : {cube.centre, cube.corner[0], cube.corner[1], cube.corner[2], cube.corner[3]}) {
        t->SetUserData(tag++);
        scene->queueChangedTet(static_cast<CStaticTet*>(t));
        scene->queueChangedTet(static_cast<CStaticTet*>(t)); // listed once
    }
    ChangedTetRecord* recs = cube.object->GetChangedTets(&count);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(recs[0].userData, 100u);
    EXPECT_EQ(recs[0].freeFaces, 0u);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(recs[i].userData, 100u + i);
        // Bit i stands for face i: 0xE has bits 1, 2 and 3 set and bit 0 clear. The centre has no
        // free face and reports 0.
        EXPECT_EQ(recs[i].freeFaces, 0xEu); // face 0 (opposite the cube corner) is shared
    }
    // The returned array is handed back through the object. Fetching it also emptied the list of
    // changes, so the next call gives null and 0.
    cube.object->FreeArray(recs);
    EXPECT_EQ(cube.object->GetChangedTets(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(ObjectTest, BlocksReserveWholeIdRanges) {
    // The id range covers the capacity, not the nodes in use: the first object owns ids 1 to 100
    // with a single node added, so the second starts at 101.
    Object* a = scene->CreateObject(100, 1);
    Object* b = scene->CreateObject(10, 1);
    Node* first = a->AddNode(Vec3(0, 0, 0));
    Node* second = b->AddNode(Vec3(0, 0, 0));
    EXPECT_EQ(first->GetId(), 1);
    EXPECT_EQ(second->GetId(), 101);
    EXPECT_EQ(second->GetIndex(), 0);
    // GetNode takes a slot index, not an id. Index 100 is one past the last slot and gives null,
    // as do a negative index and an unused slot.
    EXPECT_EQ(a->GetNode(100), nullptr);
    EXPECT_EQ(a->GetNode(-1), nullptr);
    EXPECT_EQ(a->GetNode(1), nullptr); // free slot
}

TEST_F(ObjectTest, FreeListReusesTheLastRemovedSlotFirst) {
    Object* o = scene->CreateObject(5, 1);
    Node* n[3];
    for (auto& x : n) x = o->AddNode(Vec3(0, 0, 0));
    // Slots 3 and 4 are free before the removals. Removing slot 1 and then 0 puts each at the
    // head, giving 0, 1, 3, 4, and the next three adds take them in that order.
    o->RemoveNode(n[1]);
    o->RemoveNode(n[0]);
    EXPECT_EQ(o->AddNode(Vec3(1, 0, 0))->GetIndex(), 0);
    EXPECT_EQ(o->AddNode(Vec3(1, 0, 0))->GetIndex(), 1);
    EXPECT_EQ(o->AddNode(Vec3(1, 0, 0))->GetIndex(), 3);
    EXPECT_EQ(o->NodesBegin()[0], n[2]); // order of the rest kept
}

TEST_F(ObjectTest, RemovingANodeRemovesTheTetrahedraUsingIt) {
    Cube cube = buildCube();
    cube.object->RemoveNode(cube.nodes[0]); // used by corner tetrahedron 0 only
    EXPECT_EQ(cube.object->GetNumTets(), 4);
    EXPECT_EQ(cube.object->GetNumNodes(), 7);
    // Removing a tetrahedron must also clear the link held by its neighbour, so the centre drops
    // from 4 neighbours to 3.
    EXPECT_EQ(static_cast<CTet*>(cube.centre)->countNeighbours(), 3);
    cube.object->RemoveNode(cube.nodes[7]); // used by the centre and three corners
    EXPECT_EQ(cube.object->GetNumTets(), 0);
    // The six remaining nodes must not keep pointers to the removed tetrahedra in their incidence
    // lists.
    for (Node** p = cube.object->NodesBegin(); p != cube.object->NodesEnd(); ++p) {
        auto* node = static_cast<CNode*>(*p);
        EXPECT_TRUE(node->tets.empty());
    }
}

TEST_F(ObjectTest, StaticToggleIsIgnoredOnceBlocksExist) {
    Object* o = scene->CreateObject(4, 1);
    o->AddNode(Vec3(0, 0, 0));
    o->SetFlags(OBJECT_STATIC);
    EXPECT_EQ(o->GetFlags() & OBJECT_STATIC, 0u);
    Object* s = scene->CreateObject(4, 1);
    s->SetFlags(OBJECT_STATIC);
    Node* n = s->AddNode(Vec3(0, 0, 0));
    // Nodes of a static object are born with both bits of 0x820; 0x20 is the bit that NODE_FIXED
    // sets.
    EXPECT_EQ(n->GetFlags() & 0x820u, 0x820u);
    // The flag is locked in both directions: after the first node, a static object can't be made
    // dynamic either.
    s->ClearFlags(OBJECT_STATIC);
    EXPECT_NE(s->GetFlags() & OBJECT_STATIC, 0u);
}

// Seeded model test: random add/remove/clear sequences against a plain model of the slots.
TEST_F(ObjectTest, RandomSequencesAgreeWithASlotModel) {
    for (bool isStatic : {false, true}) {
        LaggedRng rng(isStatic ? 17 : 5);
        const int cap = 12;
        Object* o = scene->CreateObject(cap, cap);
        if (isStatic) o->SetFlags(OBJECT_STATIC);
        std::vector<Node*> live;    // model: live nodes in insertion order
        std::vector<int> freeOrder; // model: free slots, head first
        int firstId = -1;
        std::set<int> seenIds;
        for (int step = 0; step < 3000; ++step) {
            // Out of 100 draws about 55 add, 40 remove and 5 clear. With 12 slots this often
            // reaches the full object, where AddNode must return null and leave the model
            // unchanged.
            uint32_t r = rng.nextShuffled() % 100;
            if (r < 55) {
                // The slot is predicted before the call: 0 for the very first node, otherwise the
                // head of the free list. Once the block exists, live and free slots add up to the
                // capacity, so the list can't be empty while there is room.
                int expectIndex = -1;
                if ((int)live.size() < cap) {
                    if (firstId < 0)
                        expectIndex = 0;
                    else if (!freeOrder.empty())
                        expectIndex = freeOrder.front();
                }
                Node* n = o->AddNode(Vec3(step, 0, 0));
                if ((int)live.size() >= cap) {
                    EXPECT_EQ(n, nullptr);
                    continue;
                }
                ASSERT_NE(n, nullptr);
                if (firstId < 0) {
                    firstId = n->GetId();
                    // The first add creates the block and takes slot 0, leaving slots 1 to 11 free
                    // in ascending order.
                    for (int k = 1; k < cap; ++k) freeOrder.push_back(k);
                } else {
                    EXPECT_EQ(n->GetIndex(), expectIndex);
                    freeOrder.erase(freeOrder.begin());
                }
                // On the first add firstId is this node's own id, so the check also proves that
                // its index is 0.
                EXPECT_EQ(n->GetId(), firstId + n->GetIndex());
                seenIds.insert(n->GetId());
                live.push_back(n);
            } else if (r < 95) {
                if (live.empty()) continue;
                size_t i = rng.nextShuffled() % live.size();
                Node* n = live[i];
                int index = n->GetIndex();
                o->RemoveNode(n);
                live.erase(live.begin() + i);
                // A removed slot goes to the head, so it is the next one reused.
                freeOrder.insert(freeOrder.begin(), index);
                EXPECT_EQ(o->GetNode(index), nullptr);
            } else {
                o->Clear();
                live.clear();
                freeOrder.clear();
                // Clear keeps the block and its ids but rebuilds the free list in ascending order
                // from 0, whatever order it had before. Before the first add there is no block,
                // and the model has no free slots to list.
                if (firstId >= 0)
                    for (int k = 0; k < cap; ++k) freeOrder.push_back(k);
            }
            ASSERT_EQ(o->GetNumNodes(), (int)live.size());
            for (size_t k = 0; k < live.size(); ++k) ASSERT_EQ(o->NodesBegin()[k], live[k]);
            for (Node* n : live) ASSERT_EQ(o->GetNode(n->GetIndex()), n);
        }
        // Ids belong to slots: 3000 steps of reuse must never produce more than 12 different ones.
        EXPECT_LE(seenIds.size(), static_cast<size_t>(cap));
    }
}

TEST_F(ObjectTest, BulkNodeOperations) {
    Object* o = scene->CreateObject(3, 0);
    for (int i = 0; i < 3; ++i) o->AddNode(Vec3(1, 2, 3));
    Node** first = o->NodesBegin();
    Node** last = o->NodesEnd();
    const Vec3 targets[3] = {Vec3(2, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 4)};
    // A zero duration must leave the velocity at 0 instead of dividing by it. With 0.5 the first
    // node has to cover 1 along x, giving 1 / 0.5 = 2, and the third gets 2 along z.
    o->MoveNodesTo(first, last, targets, 0.0);
    EXPECT_EQ(first[0]->GetVelocity().x, 0.0);
    o->MoveNodesTo(first, last, targets, 0.5);
    EXPECT_EQ(first[0]->GetVelocity().x, 2.0);
    EXPECT_NE(first[0]->GetFlags() & 0x10000000u, 0u);
    EXPECT_EQ(first[2]->GetVelocity().z, 2.0);

    first[1]->SetFlags(NODE_FIXED);
    // Even a zero velocity given to a fixed node must leave bit 0x800000 on the node and on its
    // object.
    o->SetNodesVelocity(first, last, Vec3(0, 0, 0));
    EXPECT_NE(first[1]->GetFlags() & 0x800000u, 0u);
    EXPECT_NE(o->GetFlags() & 0x800000u, 0u);

    // The drive covers one node. Speed 2 times damping 3 gives the force of 6 along y, and the
    // table keeps the damping under the node's id with no stiffness and no target position.
    o->AddNodesVelocityDrive(first, first + 1, Vec3(0, 1, 0), 2.0f, 3.0f);
    EXPECT_EQ(static_cast<CNode*>(first[0])->force.y, 6.0);
    auto* co = static_cast<CObject*>(o);
    ASSERT_EQ(co->axisConstraints.size(), 1);
    const AxisConstraintTable::Entry* spring = co->axisConstraints.find(first[0]->GetId());
    ASSERT_NE(spring, nullptr);
    EXPECT_EQ(spring->first.stiffness, 0.0);
    EXPECT_EQ(spring->first.target, 0.0);
    EXPECT_EQ(spring->first.damping, 3.0);
    EXPECT_NE(first[0]->GetFlags() & 0x2000000u, 0u);

    int32_t stride = 0;
    Vec3* positions = o->GetPositionArray(&stride);
    ASSERT_NE(positions, nullptr);
    // The stride is in bytes, so the step to the next position goes through a byte pointer.
    EXPECT_EQ(reinterpret_cast<Vec3*>(reinterpret_cast<uint8_t*>(positions) + stride)->x, first[1]->GetPosition().x);
    // One word per node, in range order.
    uint32_t words[3] = {NODE_FROZEN, 0, NODE_KEEP_WHOLE};
    o->SetNodeFlags(first, last, words);
    EXPECT_NE(first[0]->GetFlags() & NODE_FROZEN, 0u);
    EXPECT_NE(first[2]->GetFlags() & NODE_KEEP_WHOLE, 0u);
    o->ClearNodesFlags(first, last, NODE_FROZEN | NODE_KEEP_WHOLE);
    EXPECT_EQ(first[0]->GetFlags() & NODE_FROZEN, 0u);
    o->SetNodesFlags(first, first, NODE_FROZEN); // empty range: nothing
    EXPECT_EQ(first[0]->GetFlags() & NODE_FROZEN, 0u);
}

// A range the host got wrong (reversed, or with a null end) names no element: RemoveNodes and
// RemoveTets remove nothing and read nothing outside the range.
struct BadRangeCase {
    const char* what;
    int first; // index into the host's copy of the list; -1: null
    int last;
};
constexpr BadRangeCase kBadRanges[] = {
    {"reversed", 3, 1}, {"null end", 0, -1}, {"null start", -1, 3}, {"both null", -1, -1}, {"empty", 2, 2},
};

TEST_F(ObjectTest, RemovalsOverABadRangeRemoveNothing) {
    for (bool isStatic : {false, true}) {
        Cube cube = buildCube(isStatic);
        // The ranges point into copies, so their addresses don't depend on the object's own lists.
        // Indices up to 3 fit both the 8 nodes and the 5 tetrahedra.
        std::vector<Node*> nodes(cube.object->NodesBegin(), cube.object->NodesEnd());
        std::vector<Tet*> tets(cube.object->TetsBegin(), cube.object->TetsEnd());
        // The cases share one cube, so anything removed by an earlier case would also show in the
        // counts of the later ones.
        for (const BadRangeCase& c : kBadRanges) {
            const auto at = [](auto& list, int i) { return i < 0 ? nullptr : list.data() + i; };
            cube.object->RemoveNodes(at(nodes, c.first), at(nodes, c.last));
            cube.object->RemoveTets(at(tets, c.first), at(tets, c.last));
            EXPECT_EQ(cube.object->GetNumNodes(), 8) << c.what;
            EXPECT_EQ(cube.object->GetNumTets(), 5) << c.what;
        }
        scene->DestroyObject(cube.object);
    }
}
