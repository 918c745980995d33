/*
 * Partitions small grid columns and reads back the part numbers written to their nodes and
 * tetrahedra. Setting OBJECT_PARTITION queues an object, and partitionMeshes then works the queue
 * off, so results may be read only after that call. The tests check the number of parts, that
 * equal meshes get equal numbers, and which objects are left alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "objectMeshes.h"

namespace {

struct PartitionTest : BodiesFixture {
    // A 2 x 2 x k column of nodes (4k of them) plus `extra` loose nodes, queued for partitioning.
    CObject* column(int layers, int extra) {
        // A column of k layers has k - 1 cells with room for six tetrahedra each: 12 layers give
        // 48 nodes and 66 tetrahedra.
        Object* o = scene->CreateObject(4 * layers + extra, 6 * (layers - 1));
        buildGrid(o, 1, 1, layers - 1);
        // These nodes belong to no tetrahedron; they only raise the node count, which lets a case
        // land exactly on a limit.
        for (int i = 0; i < extra; ++i) o->AddNode(Vec3(5 + i, 0, 0));
        o->SetFlags(OBJECT_PARTITION);
        return static_cast<CObject*>(o);
    }
    static std::vector<int> parts(CObject* o) {
        std::vector<int> p;
        for (CStaticNode* n : o->nodes) p.push_back(n->partNumber);
        for (CStaticTet* t : o->tets) p.push_back(t->partNumber);
        return p;
    }
};

} // namespace

TEST_F(PartitionTest, PartCountFollowsTheNodeCount) {
    struct Case {
        int layers, extra, parts;
    };
    // The node counts sit at the limits: 12 * 4 + 1 = 49 gives one part, 50 gives two and 25 * 4 =
    // 100 gives three.
    for (const Case& c : {Case{12, 1, 1}, Case{12, 2, 2}, Case{25, 0, 3}}) {
        CObject* o = column(c.layers, c.extra);
        const std::vector<int> before = parts(o);
        scene->partitionMeshes();
        EXPECT_EQ(scene->partitionQueueCount(), 0u);
        EXPECT_EQ(o->GetFlags() & 0x20000u, 0u);
        if (c.parts == 1) {
            EXPECT_EQ(parts(o), before); // 49 nodes: untouched (-1 for the nodes)
            continue;
        }
        std::set<int> seen;
        for (CStaticNode* n : o->nodes) {
            EXPECT_GE(n->partNumber, 0);
            EXPECT_LT(n->partNumber, c.parts);
            seen.insert(n->partNumber);
        }
        for (CStaticTet* t : o->tets) {
            EXPECT_GE(t->partNumber, 0);
            EXPECT_LT(t->partNumber, c.parts);
        }
        // No part may be empty: the numbers found on the nodes must cover the whole range from 0
        // to parts - 1.
        EXPECT_EQ(int(seen.size()), c.parts);
    }
}

TEST_F(PartitionTest, TheSameMeshGivesTheSameParts) {
    CObject* a = column(25, 0);
    scene->partitionMeshes();
    const std::vector<int> first = parts(a);
    a->SetFlags(OBJECT_DISABLED); // leaves the queue; enabling queues it again
    a->ClearFlags(OBJECT_DISABLED);
    // Wiping the node numbers makes sure the comparison below sees the second run's result and not
    // what the first one left.
    for (CStaticNode* n : a->nodes) n->partNumber = -1;
    EXPECT_EQ(scene->partitionQueueCount(), 1u);
    scene->partitionMeshes();
    EXPECT_EQ(parts(a), first);
    CObject* b = column(25, 0);
    scene->partitionMeshes();
    EXPECT_EQ(parts(b), first);
}

TEST_F(PartitionTest, SkippedObjects) {
    // Nodes without tetrahedra: nothing for the partitioner to cut.
    Object* loose = scene->CreateObject(60, 0);
    for (int i = 0; i < 60; ++i) loose->AddNode(Vec3(i, 0, 0));
    loose->SetFlags(OBJECT_PARTITION);
    // Cleared before the run, and destroyed before the run.
    CObject* cleared = column(25, 0);
    cleared->ClearFlags(OBJECT_PARTITION);
    CObject* destroyed = column(25, 0);
    // The destroyed object was queued too, so partitionMeshes must cope with its removal; its
    // nodes are not read afterwards.
    scene->DestroyObject(destroyed);
    scene->partitionMeshes();
    for (Node** n = loose->NodesBegin(); n != loose->NodesEnd(); ++n)
        EXPECT_EQ(static_cast<CStaticNode*>(*n)->partNumber, -1);
    for (CStaticNode* n : cleared->nodes) EXPECT_EQ(n->partNumber, -1);
}
