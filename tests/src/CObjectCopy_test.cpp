/*
 * Exercises CreateObjectFromElements, which builds a new object from nodes and tetrahedra taken
 * out of an existing one. The first test follows settings, flags, tags and motion into the new
 * object and checks what remains in the source. The second passes inputs that cannot be taken over
 * and expects an empty new object beside an unchanged source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "objectMeshes.h"

using CopyElementsTest = BodiesFixture;

TEST_F(CopyElementsTest, ElementsMoveIntoTheNewObject) {
    Object* src = scene->CreateObject(12, 12);
    src->SetFlags(OBJECT_SELF_COLLISION);
    src->SetCollisionGroup(4);
    GridMesh g = buildGrid(src, 2, 1, 1); // 12 nodes, 12 tetrahedra
    // The first cube: its 8 nodes and 6 tetrahedra.
    const int cube[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    std::vector<Node*> nodes;
    // Two cells along x need three nodes per row, so the skipped indices 2, 5, 8 and 11 are the
    // far end of each row.
    for (int i : cube) nodes.push_back(g.nodes[size_t(i)]);
    std::vector<Tet*> tets(g.tets.begin(), g.tets.begin() + 6);
    // The marks sit on different elements, so finding them at the same indices in dst shows that
    // the given order is kept.
    nodes[2]->SetFlags(NODE_FIXED);
    nodes[3]->SetVelocity(Vec3(1, 2, 3));
    tets[1]->SetFlag22();
    static_cast<CTet*>(tets[2])->SetTag(32);
    // Copied by value now, because the node leaves src in the call below.
    const Vec3 p3 = nodes[3]->GetPosition();

    Object* dst = scene->CreateObjectFromElements(8, 6, nodes.data(), nodes.data() + 8, tets.data(), tets.data() + 6);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->GetNumNodes(), 8);
    EXPECT_EQ(dst->GetNumTets(), 6);
    EXPECT_NE(dst->GetFlags() & OBJECT_SELF_COLLISION, 0u);
    EXPECT_EQ(dst->GetCollisionGroup(), 4);
    // The four nodes of the shared face stay with the source only when a source tetrahedron
    // still uses them; here every tetrahedron using them moved or was removed with them.
    EXPECT_EQ(src->GetNumNodes(), 4);
    // All 12 are gone: 6 moved, and the other cube's 6 lost the corners on the shared face.
    EXPECT_EQ(src->GetNumTets(), 0);
    Node** n = dst->NodesBegin();
    EXPECT_NE(n[2]->GetFlags() & NODE_FIXED, 0u);
    EXPECT_EQ(n[3]->GetVelocity().y, 2.0);
    EXPECT_EQ(n[3]->GetPosition().x, p3.x);
    EXPECT_EQ(dst->TetsBegin()[1]->GetFlag22(), 1);
    EXPECT_EQ(dst->TetsBegin()[2]->GetTag(), 32);
    // Corners must refer to the new object's own nodes, not to those of the source.
    for (Tet** t = dst->TetsBegin(); t != dst->TetsEnd(); ++t)
        for (int c = 0; c < 4; ++c) EXPECT_EQ((*t)->GetNode(c)->GetObject(), dst);
    for (Node** m = src->NodesBegin(); m != src->NodesEnd(); ++m)
        EXPECT_EQ(static_cast<CStaticNode*>(*m)->link, nullptr);
}

TEST_F(CopyElementsTest, OpenSetsAndTooSmallCapacitiesChangeNothing) {
    Object* src = scene->CreateObject(8, 6);
    GridMesh g = buildGrid(src, 1, 1, 1);
    std::vector<Node*> some(g.nodes.begin(), g.nodes.begin() + 7); // one corner missing
    struct Case {
        int32_t nodeCapacity, tetCapacity;
        size_t nodes;
    };
    // In turn: a corner missing, room for 7 nodes where 8 are given, room for 5 tetrahedra where 6
    // are given, and tetrahedra without any nodes. All cases use the same source, so each relies
    // on the one before having left it intact.
    for (const Case& c : {Case{8, 6, 7}, Case{7, 6, 8}, Case{8, 5, 8}, Case{8, 6, 0}}) {
        std::vector<Node*> given(g.nodes.begin(), g.nodes.begin() + long(c.nodes));
        Object* dst =
            scene->CreateObjectFromElements(c.nodeCapacity, c.tetCapacity, given.data(), given.data() + given.size(),
                                            g.tets.data(), g.tets.data() + g.tets.size());
        // A refused request still yields an object, just an empty one, so callers have to look at
        // the node count and not only for null.
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(dst->GetNumNodes(), 0);
        EXPECT_EQ(src->GetNumNodes(), 8);
        EXPECT_EQ(src->GetNumTets(), 6);
    }
    // The same node twice.
    std::vector<Node*> twice = {g.nodes[0], g.nodes[0]};
    // Two nodes fit the capacity and there are no tetrahedra, which leaves the duplicate as the
    // only reason to refuse.
    Object* dst = scene->CreateObjectFromElements(8, 6, twice.data(), twice.data() + 2, nullptr, nullptr);
    EXPECT_EQ(dst->GetNumNodes(), 0);
}
