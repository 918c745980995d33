/*
 * Exercises the state a node derives from the tetrahedra attached to it, and its answers to direct
 * changes of flags, motion and force. Small objects are built in the scene of BodiesFixture and
 * driven through the public Node interface, with casts to CNode where internal fields are read.
 * Fracture values are expected to follow each added or removed tetrahedron at once, whereas
 * neighbour lists are read after an explicit rebuildNeighbours call.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "scene/CMaterial.h"
#include "bodiesFixture.h"

using NodeTest = BodiesFixture;

TEST_F(NodeTest, ThresholdAndStrongestMaterialFollowTheTetrahedra) {
    auto* soft = static_cast<CMaterial*>(scene->CreateMaterial());
    auto* hard = static_cast<CMaterial*>(scene->CreateMaterial());
    soft->SetReal(10, 5.0);
    soft->SetInt(102, 12);
    hard->SetReal(10, 3.0);
    hard->SetInt(102, 20);
    Object* o = scene->CreateObject(5, 2);
    std::vector<Node*> n;
    const Vec3 p[5] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)};
    for (const Vec3& v : p) n.push_back(o->AddNode(v));
    auto* shared = static_cast<CNode*>(n[0]);
    EXPECT_EQ(shared->GetFractureThreshold(), DBL_MAX);
    // addPositive takes no material, so the default is switched before each call: a is made with
    // soft, b with hard.
    scene->SetDefaultMaterial(soft);
    Tet* a = addPositive(o, n, 0, 1, 2, 3);
    scene->SetDefaultMaterial(hard);
    Tet* b = addPositive(o, n, 0, 1, 2, 4);
    // With both attached, the node reports 3.0, the smaller of the two values set under index 10,
    // while strongestMaterial is the one with the larger integer under 102 (20 against 12).
    EXPECT_EQ(shared->GetFractureThreshold(), 3.0);
    EXPECT_NE(shared->GetFlags() & NODE_BREAKABLE, 0u);
    EXPECT_EQ(shared->strongestMaterial, hard);
    o->RemoveTet(b);
    EXPECT_EQ(shared->GetFractureThreshold(), 5.0);
    EXPECT_EQ(shared->strongestMaterial, soft);
    o->RemoveTet(a);
    EXPECT_EQ(shared->GetFractureThreshold(), DBL_MAX);
    EXPECT_EQ(shared->GetFlags() & NODE_BREAKABLE, 0u);
}

TEST_F(NodeTest, NeighbourListsHoldSelfThenEachCornerOnce) {
    Cube cube = buildCube();
    auto* corner = static_cast<CNode*>(cube.nodes[0]); // in one tetrahedron: 3 neighbours
    ASSERT_TRUE(corner->rebuildNeighbours());
    EXPECT_EQ(corner->neighbours.count, 4);
    EXPECT_EQ(corner->neighbours.capacity, 4);
    EXPECT_EQ(corner->neighbours.items[0], corner);
    auto* shared = static_cast<CNode*>(cube.nodes[1]); // centre + 3 corners: 6 others
    ASSERT_TRUE(shared->rebuildNeighbours());
    EXPECT_EQ(shared->neighbours.count, 7);
    // Capacity is not simply the count: four entries fill a capacity of 4, but seven get 8.
    EXPECT_EQ(shared->neighbours.capacity, 8);
    Node** begin = shared->NeighboursBegin();
    Node** end = shared->NeighboursEnd();
    EXPECT_EQ(end - begin, 7);
    Object* lone = scene->CreateObject(1, 0);
    auto* single = static_cast<CNode*>(lone->AddNode(Vec3(0, 0, 0)));
    ASSERT_TRUE(single->rebuildNeighbours());
    EXPECT_EQ(single->neighbours.count, 1);
}

TEST_F(NodeTest, FlagTransitionsAndMotion) {
    Object* o = scene->CreateObject(2, 0);
    Node* n = o->AddNode(Vec3(0, 0, 0));
    n->SetFlags(NODE_FIXED | NODE_FROZEN);
    EXPECT_NE(n->GetFlags() & NODE_FIXED, 0u);
    // When both flags arrive together, fixed wins and frozen is dropped, so NODE_FIXED has to be
    // cleared before NODE_FROZEN can stick.
    EXPECT_EQ(n->GetFlags() & NODE_FROZEN, 0u);
    n->ClearFlags(NODE_FIXED);
    n->SetFlags(NODE_FROZEN);
    EXPECT_NE(n->GetFlags() & NODE_FROZEN, 0u);
    n->SetFlags(NODE_HOST_MARKER); // unfreezes first
    EXPECT_EQ(n->GetFlags() & NODE_FROZEN, 0u);
    n->MoveTo(Vec3(1, 0, 0), 0.5);
    // Velocity is the displacement over the time step: (1 - 0) / 0.5 = 2.0.
    EXPECT_EQ(n->GetVelocity().x, 2.0);
    n->MoveTo(Vec3(5, 0, 0), 0.0);
    // A zero step gives nothing to divide by, so the move keeps the earlier velocity.
    EXPECT_EQ(n->GetVelocity().x, 2.0);
    n->AddForce(Vec3(1, 2, 3));
    n->AddForce(Vec3(1, 2, 3));
    EXPECT_EQ(static_cast<CNode*>(n)->force.z, 6.0);
    EXPECT_NE(o->GetFlags() & 0x800000u, 0u);
}

TEST_F(NodeTest, StaticNodesIgnoreMostMutators) {
    Object* o = scene->CreateObject(1, 0);
    o->SetFlags(OBJECT_STATIC);
    Node* n = o->AddNode(Vec3(1, 2, 3));
    uint32_t flags = n->GetFlags();
    n->SetFlags(NODE_FROZEN);
    n->ClearFlags(NODE_FIXED);
    n->AddForce(Vec3(1, 1, 1));
    n->SetFractureThreshold(3.0);
    n->SetRestPosition(Vec3(9, 9, 9));
    EXPECT_EQ(n->GetFlags(), flags);
    EXPECT_EQ(n->GetRestPosition().x, 1.0);
    EXPECT_EQ(n->GetMass(), 0.0);
    EXPECT_EQ(n->NeighboursBegin(), nullptr);
    // Position is the exception: it can still be set on a static node, although the rest position
    // above stayed at 1.0.
    n->SetPosition(Vec3(4, 5, 6));
    EXPECT_EQ(n->GetPosition().z, 6.0);
}
