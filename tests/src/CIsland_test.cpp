/*
 * Builds small scenes through the public interface, runs the island pass on them and checks the
 * islands it leaves behind. Nodes and tetrahedra have to be in place before runIslandPass, since
 * the tests reach an island through the pointer the pass leaves in a node. The first half looks at
 * the data laid out for the solver: row pattern, block offsets, node order, tetrahedron records
 * and their spans. The second half follows the collider, bounds, mass and stiffness measure,
 * including which changes keep a collider and which drop it until the next pass.
 */
#include "solve/CIsland.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "collision/CCollider.h"
#include "scene/CMaterial.h"
#include "islandFixtures.h"
#include "solve/islandSystem.h"
#include "scene/tetModel.h"

namespace {

// The scene is created from zel, so the member order matters: zel has to be initialised first. The
// constructor reads the error once so that one left by an earlier test does not carry over.
struct IslandTest : testing::Test {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    CScene* scene = static_cast<CScene*>(zel->CreateScene());
    IslandTest() { zel->GetError(); }
    ~IslandTest() override { zel->DestroyScene(scene); }

    // One tetrahedron over four new nodes of a fresh object.
    std::vector<Node*> oneTet(Object** objectOut = nullptr) {
        Object* o = scene->CreateObject(4, 1);
        std::vector<Node*> n = {o->AddNode(Vec3(0, 0, 0)), o->AddNode(Vec3(0, 1, 0)), o->AddNode(Vec3(1, 0, 0)),
                                o->AddNode(Vec3(0, 0, 1))};
        Node* c[4] = {n[0], n[1], n[2], n[3]};
        o->AddTet(c);
        if (objectOut) *objectOut = o;
        return n;
    }
    // The pointer is the one the latest pass stored, so look it up again after a pass that may
    // regroup the nodes.
    static CIsland* islandOf(Node* n) { return static_cast<CStaticNode*>(n)->island; }
};

// With four free corners every node couples to every other, so the pattern is full: 4 x 4 = 16
// entries.
TEST_F(IslandTest, SingleTetrahedronPatternAndRecord) {
    std::vector<Node*> n = oneTet();
    runIslandPass(scene);
    CIsland* island = islandOf(n[0]);
    ASSERT_NE(island, nullptr);
    EXPECT_EQ(island->numNodes, 4u);
    EXPECT_EQ(island->entryCount, 16u);
    ASSERT_EQ(island->tetRecordsEnd - island->tetRecords, 1);
    const IslandTetRecord& r = island->tetRecords[0];
    // A row stores its diagonal block and the columns after it in system order; the columns
    // before it are the transposes of blocks stored in their rows.
    auto systemIndex = [&](const CStaticNode* node) {
        // std::find gives nodesEnd() for a node outside the island, so the index then equals the
        // node count. Here all four corners are free and are found.
        return int(std::find(island->nodesBegin(), island->nodesEnd(), node) - island->nodesBegin());
    };
    for (int i = 0; i < 4; ++i) {
        const int own = systemIndex(r.tet->nodes[i]);
        std::vector<int32_t> later;
        for (int j = 0; j < 4; ++j) {
            const int column = systemIndex(r.tet->nodes[j]);
            if (i == j)
                EXPECT_EQ(r.blockOffset(i, j), int32_t(kSystemRowHeaderBytes));
            else if (column < own)
                EXPECT_EQ(r.blockSlot[i][j], IslandTetRecord::kTransposedSlot);
            else
                later.push_back(r.blockOffset(i, j));
        }
        // Corner order within the tetrahedron need not match system order, so the offsets are
        // sorted before comparing.
        std::sort(later.begin(), later.end());
        std::vector<int32_t> expected;
        // Later blocks follow the diagonal at a stride of 96 bytes. The row at system index 0
        // expects 128, 224 and 320, the one at index 2 just 128, and the last row none.
        for (int m = 1; m <= 3 - own; ++m) expected.push_back(32 + 96 * m);
        EXPECT_EQ(later, expected);
    }
    // Each node's row: length word, then its own offset first.
    const uint32_t* p = island->pattern;
    for (uint32_t k = 0; k < 4; ++k) {
        // The length counts bytes and includes itself: one length word and four offsets are 5 x 4
        // = 20 bytes, hence the step of five words below.
        EXPECT_EQ(p[0], 20u);
        EXPECT_EQ(p[1], 32 * k);
        p += 5;
    }
    // After four rows of 20 bytes the walk has to end exactly where the tetrahedron records begin:
    // the two arrays are adjacent, with no gap.
    EXPECT_EQ(reinterpret_cast<const void*>(p), reinterpret_cast<const void*>(island->tetRecords));
    auto* tet = static_cast<CTet*>(island->tets[0]);
    ASSERT_NE(tet->solverData, nullptr);
    EXPECT_EQ(static_cast<TetSolverData*>(tet->solverData)->tetRecordIndex, 0);
    // The corner tetrahedron has volume 1/6 and the default material gives it a mass of the same
    // number, shared equally by four nodes: 1/24 for each.
    EXPECT_DOUBLE_EQ(island->GetMass(), 1.0 / 6.0);
    for (Node* node : n) EXPECT_DOUBLE_EQ(node->GetMass(), 1.0 / 24.0);
    EXPECT_TRUE(island->flags & ISLAND_STIFFNESS_CHANGED);
    EXPECT_EQ(island->material, tet->material);
    // The interface.
    EXPECT_EQ(island->GetNumNodes(), 4);
    EXPECT_EQ(island->GetNumTets(), 1);
    EXPECT_EQ(island->NodesEnd() - island->NodesBegin(), 4);
    EXPECT_EQ(island->TetsBegin()[0], static_cast<Tet*>(tet));
    EXPECT_EQ(n[0]->GetIsland(), static_cast<Island*>(island));
}

// Fixing one corner leaves a 3 x 3 system, so 9 entries. The fixed node moves to an island of its
// own, which has no tetrahedra and therefore no collider, and takes the scene's first material.
TEST_F(IslandTest, AFixedCornerHasNoRowAndNoColumn) {
    std::vector<Node*> n = oneTet();
    n[2]->SetFlags(NODE_FIXED);
    runIslandPass(scene);
    CIsland* island = islandOf(n[0]);
    ASSERT_NE(island, nullptr);
    EXPECT_TRUE(island->isActive());
    EXPECT_TRUE(island->flags & ISLAND_HAS_FIXED_NODE);
    EXPECT_EQ(island->numNodes, 3u);
    EXPECT_EQ(island->entryCount, 9u);
    const IslandTetRecord& r = island->tetRecords[0];
    // Offset 0 stands for "no block". It cannot be mistaken for a real one, because the first
    // block of a row starts after the row header.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.blockOffset(2, j), 0);
    for (int i = 0; i < 4; ++i)
        if (i != 2) {
            EXPECT_EQ(r.blockOffset(i, 2), 0);
            EXPECT_EQ(r.blockOffset(i, i), int32_t(kSystemRowHeaderBytes));
        }
    CIsland* fixed = islandOf(n[2]);
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(fixed->isFixed());
    EXPECT_TRUE(fixed->tets.empty());
    EXPECT_EQ(fixed->collider, nullptr);
    EXPECT_EQ(fixed->material, scene->firstMaterial());
}

TEST_F(IslandTest, NodesOfIslandsAboveFiftyNodesAreSortedByPartThenId) {
    auto keyOrdered = [](CIsland* island) {
        // Part number in the high half, id in the low half, so one signed comparison orders by
        // part and then by id. The shift is done unsigned because a part number may be negative.
        // Ids have to stay below 65536, or they would spill into the part.
        auto key = [](const CStaticNode* n) { return int32_t(uint32_t(int32_t(n->partNumber)) << 16) | n->id; };
        for (uint32_t i = 1; i < island->numNodes; ++i)
            if (key(island->nodes[i - 1]) > key(island->nodes[i])) return false;
        return true;
    };
    // Parts that run against the id order.
    auto part = [](int i, int j, int) { return 9 - i - j; };
    // 5 x 5 x 2 grid nodes make exactly 50, the largest island that is left unsorted.
    Block fifty = buildBlock(scene, 4, 4, 1, Vec3(0, 0, 0), false, part); // 50 nodes
    Block more = buildBlock(scene, 4, 4, 1, Vec3(20, 0, 0), false, part);
    Node* extra = more.object->AddNode(Vec3(20.5, 0.5, 2.0));
    static_cast<CStaticNode*>(extra)->partNumber = 0;
    // Nodes 25, 26 and 30 are neighbours in the upper layer, which starts at index 25. Sharing
    // them ties the extra node to the block's island and brings it to 51 nodes.
    Node* c[4] = {more.nodes[25], more.nodes[26], more.nodes[30], extra};
    if (tetSignedVolume(c[0]->GetRestPosition(), c[1]->GetRestPosition(), c[2]->GetRestPosition(),
                        c[3]->GetRestPosition()) < 0)
        std::swap(c[1], c[2]);
    ASSERT_NE(more.object->AddTet(c), nullptr);
    runIslandPass(scene);
    CIsland* small = islandOf(fifty.nodes[0]);
    CIsland* large = islandOf(more.nodes[0]);
    ASSERT_EQ(small->numNodes, 50u);
    ASSERT_EQ(large->numNodes, 51u);
    // The unsorted island must fail the check. If it passed, the parts would already agree with
    // the id order and the check on the large island would prove nothing.
    EXPECT_FALSE(keyOrdered(small));
    EXPECT_TRUE(keyOrdered(large));
}

// An island above kOneReductionRows nodes lies along the longest extent of its rest shape,
// whichever axis that is: rest coordinates along it never fall in system order (equal ones by
// id), and its tet records follow the first row their corners reach, each tetrahedron pointing
// at its own record.
struct LongAxisCase {
    int cells[3]; // cells along x, y, z
    int axis;     // the longest
};
constexpr LongAxisCase kLongAxisCases[] = {{{20, 8, 8}, 0}, {{8, 20, 8}, 1}, {{8, 8, 20}, 2}};

TEST_F(IslandTest, NodesOfIslandsAboveTheOneReductionBoundFollowTheLongestAxis) {
    for (const LongAxisCase& c : kLongAxisCases) {
        // The case's index in the table spaces the blocks 100 apart along z. The longest is 20, so
        // they cannot overlap in the shared scene.
        Block block = buildBlock(scene, c.cells[0], c.cells[1], c.cells[2], Vec3(0, 0, 100.0 * (&c - kLongAxisCases)));
        runIslandPass(scene);
        CIsland* island = islandOf(block.nodes[0]);
        ASSERT_NE(island, nullptr);
        ASSERT_GT(island->numNodes, kOneReductionRows);
        auto along = [&](const CStaticNode* n) {
            const Vec3& r = n->restPosition;
            return c.axis == 0 ? r.x : c.axis == 1 ? r.y : r.z;
        };
        for (uint32_t i = 1; i < island->numNodes; ++i) {
            const CStaticNode* a = island->nodes[i - 1];
            const CStaticNode* b = island->nodes[i];
            // Breaking ties by id makes the order strict, so exactly one arrangement of the nodes
            // passes.
            ASSERT_TRUE(along(a) < along(b) || (along(a) == along(b) && a->id < b->id)) << c.axis << " " << i;
        }
        // The smallest system index among the four corners, which is the first row this record
        // contributes to.
        auto firstRow = [&](const IslandTetRecord& r) {
            uint32_t first = island->numNodes;
            for (const CStaticNode* n : r.tet->nodes)
                first = std::min(
                    first, uint32_t(std::find(island->nodesBegin(), island->nodesEnd(), n) - island->nodesBegin()));
            return first;
        };
        const uint32_t records = uint32_t(island->tetRecordsEnd - island->tetRecords);
        // The block has six tetrahedra per cell, so 20 x 8 x 8 cells give 7680 records.
        ASSERT_EQ(records, uint32_t(6 * c.cells[0] * c.cells[1] * c.cells[2]));
        for (uint32_t r = 0; r < records; ++r) {
            const IslandTetRecord& record = island->tetRecords[r];
            EXPECT_EQ(static_cast<const TetSolverData*>(record.tet->solverData)->tetRecordIndex, int32_t(r));
            if (r > 0) {
                ASSERT_LE(firstRow(island->tetRecords[r - 1]), firstRow(record)) << c.axis << " " << r;
            }
        }
    }
}

// Every group of kTetRecordGroup records spans exactly the system-order indices of its corners
// with rows (a fixed corner has none), whatever the block's size and the length of its last group.
struct RecordSpanCase {
    int nx, ny, nz;
    bool fixedBottom; // the nodes of the lowest layer fixed
};
constexpr RecordSpanCase kRecordSpanCases[] = {{1, 1, 1, false}, {4, 3, 2, false}, {5, 4, 3, true}};

TEST_F(IslandTest, RecordGroupsSpanTheNodesOfTheirCornersWithRows) {
    for (const RecordSpanCase& c : kRecordSpanCases) {
        Block block = buildBlock(scene, c.nx, c.ny, c.nz, Vec3(0, 0, 10.0 * (&c - kRecordSpanCases)));
        // Nodes are numbered layer by layer from the bottom, so the first (nx + 1)(ny + 1) are the
        // lowest layer: 30 of them in the 5 x 4 x 3 case.
        if (c.fixedBottom)
            for (int k = 0; k < (c.nx + 1) * (c.ny + 1); ++k) block.nodes[k]->SetFlags(NODE_FIXED);
        runIslandPass(scene);
        // The last node lies in the top layer and stays free in all the cases. The first one would
        // lead to a fixed island when the bottom is fixed.
        CIsland* island = islandOf(block.nodes.back());
        ASSERT_NE(island, nullptr);
        ASSERT_TRUE(island->isActive());
        const uint32_t records = uint32_t(island->tetRecordsEnd - island->tetRecords);
        ASSERT_EQ(records, uint32_t(6 * c.nx * c.ny * c.nz));
        for (uint32_t g = 0; g < tetRecordSpanCount(records); ++g) {
            // Start values of an empty range. A group whose corners are all fixed would be
            // expected to keep them: low 0xffffffff, high 0.
            uint32_t low = 0xffffffffu, high = 0;
            // The last group may be short, so its end is cut at the record count.
            for (uint32_t r = g * kTetRecordGroup; r < std::min(records, (g + 1) * kTetRecordGroup); ++r)
                for (int i = 0; i < 4; ++i) {
                    // A zero diagonal slot marks a corner without a row. It has no system index
                    // and must not widen the span.
                    if (island->tetRecords[r].blockSlot[i][i] == 0) continue;
                    const CStaticNode* node = island->tetRecords[r].tet->nodes[i];
                    const auto index =
                        uint32_t(std::find(island->nodesBegin(), island->nodesEnd(), node) - island->nodesBegin());
                    ASSERT_LT(index, island->numNodes);
                    low = std::min(low, index);
                    high = std::max(high, index);
                }
            EXPECT_EQ(island->tetRecordSpans[g].lowNode, low) << c.nx << " " << g;
            EXPECT_EQ(island->tetRecordSpans[g].highNode, high) << c.nx << " " << g;
        }
    }
}

// The second object is two tetrahedra glued at the face of m[1], m[2] and m[3]. Of their 2 x 4 = 8
// faces the shared pair is stored once, which leaves 7 triangles, 6 of them on the boundary.
TEST_F(IslandTest, ColliderOfOneAndTwoTetrahedra) {
    std::vector<Node*> n = oneTet();
    Object* o2 = scene->CreateObject(5, 2);
    std::vector<Node*> m = {o2->AddNode(Vec3(5, 0, 0)), o2->AddNode(Vec3(5, 1, 0)), o2->AddNode(Vec3(6, 0, 0)),
                            o2->AddNode(Vec3(5, 0, 1)), o2->AddNode(Vec3(6, 1, 1))};
    Node* a[4] = {m[0], m[1], m[2], m[3]};
    Node* b[4] = {m[4], m[1], m[3], m[2]};
    if (tetSignedVolume(b[0]->GetRestPosition(), b[1]->GetRestPosition(), b[2]->GetRestPosition(),
                        b[3]->GetRestPosition()) < 0)
        std::swap(b[1], b[2]);
    o2->AddTet(a);
    o2->AddTet(b);
    runIslandPass(scene);
    CCollider* one = islandOf(n[0])->collider;
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->triangles.size(), 4u);
    EXPECT_EQ(one->vertexCount, 4);
    EXPECT_EQ(islandOf(n[0])->surfaceNodes.size(), 4u);
    EXPECT_DOUBLE_EQ(islandOf(n[0])->inverseVertexCount, 0.25);
    CCollider* two = islandOf(m[0])->collider;
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->triangles.size(), 7u); // six boundary faces and the shared face once
    EXPECT_EQ(two->triangleCount, 6);
    EXPECT_EQ(two->vertexCount, 5);
    EXPECT_EQ(two->flags & COLLIDER_REFITTABLE, COLLIDER_REFITTABLE);
}

// Moving a dynamic island keeps its collider object and marks the box stale. The bounds follow on
// refitCollider, which takes the z range from 0..1 to 2..3 and clears the mark.
TEST_F(IslandTest, TranslateAndRefitKeepADynamicCollider) {
    std::vector<Node*> n = oneTet();
    runIslandPass(scene);
    CIsland* island = islandOf(n[0]);
    CCollider* collider = island->collider;
    ASSERT_NE(collider, nullptr);
    island->translate(Vec3(0, 0, 2));
    EXPECT_EQ(island->collider, collider);
    EXPECT_TRUE(island->flags & ISLAND_BOX_STALE);
    EXPECT_DOUBLE_EQ(n[0]->GetPosition().z, 2.0);
    island->refitCollider();
    EXPECT_FALSE(island->flags & ISLAND_BOX_STALE);
    EXPECT_DOUBLE_EQ(collider->boxMin.z, 2.0);
    EXPECT_DOUBLE_EQ(collider->boxMax.z, 3.0);
    EXPECT_FLOAT_EQ(collider->vertices[2], 2.0f);
    Vec3 lo, hi;
    island->GetBounds(&lo, &hi);
    EXPECT_DOUBLE_EQ(lo.z, 2.0);
    EXPECT_DOUBLE_EQ(hi.x, 1.0);
}

// With no tetrahedra there is no collider to take a box from and no volume to weigh, so the bounds
// come from the node's position and the mass is zero.
TEST_F(IslandTest, AnIslandWithoutTetrahedraReportsItsNodes) {
    Object* o = scene->CreateObject(1, 0);
    Node* lone = o->AddNode(Vec3(3, 4, 5));
    runIslandPass(scene);
    CIsland* island = islandOf(lone);
    ASSERT_NE(island, nullptr);
    EXPECT_EQ(island->collider, nullptr);
    EXPECT_EQ(island->material, scene->firstMaterial());
    EXPECT_EQ(island->GetMass(), 0.0);
    Vec3 lo, hi;
    island->GetBounds(&lo, &hi);
    EXPECT_EQ(lo.x, 3.0);
    EXPECT_EQ(hi.z, 5.0);
}

TEST_F(IslandTest, StaticIslandsWeighTheirRestVolumeAndMovedNodesMakeThemMove) {
    Block slab = buildBlock(scene, 1, 1, 1, Vec3(0, 0, 0), true);
    runIslandPass(scene);
    CIsland* island = islandOf(slab.nodes[0]);
    ASSERT_TRUE(island->isFixed());
    EXPECT_NEAR(island->GetMass(), 1.0, 1e-12);
    CCollider* collider = island->collider;
    ASSERT_NE(collider, nullptr);
    // The first move of a fixed node turns the island into a moving one and stamps it with the
    // current frame.
    slab.nodes[0]->MoveTo(Vec3(0, 0, 0.1), 0.5);
    EXPECT_TRUE(island->flags & ISLAND_MOVING_STATIC);
    EXPECT_EQ(island->motionStamp, scene->frameNumber());
    // A fixed island's collider is not refittable: the move dropped it for a rebuild.
    EXPECT_EQ(island->collider, nullptr);
    EXPECT_TRUE(island->flags & ISLAND_REBUILD_COLLIDER);
    // The next pass builds the collider again, this time refittable because the island is now
    // known to move. That is why the second move below can keep it.
    runIslandPass(scene);
    ASSERT_NE(island->collider, nullptr);
    EXPECT_TRUE(island->collider->flags & COLLIDER_REFITTABLE);
    slab.nodes[1]->MoveTo(Vec3(1, 0, 0.1), 0.5); // already moving: the collider stays
    EXPECT_NE(island->collider, nullptr);
}

TEST_F(IslandTest, StiffnessMeasureIsTheLargerOfYoungsAndItsDampedValue) {
    std::vector<Node*> n = oneTet();
    runIslandPass(scene);
    CIsland* island = islandOf(n[0]);
    auto* m = static_cast<CMaterial*>(island->material);
    m->SetReal(MATERIAL_YOUNGS, 1000.0);
    m->SetReal(MATERIAL_YOUNGS_DAMP, 5000.0);
    // Takes max(1000, 5000) = 5000 and clears the changed flag. With the damped value lowered to
    // 10, the plain modulus of 1000 wins.
    island->updateStiffnessMeasure();
    EXPECT_DOUBLE_EQ(island->stiffnessMeasure, 5000.0);
    EXPECT_FALSE(island->flags & ISLAND_STIFFNESS_CHANGED);
    m->SetReal(MATERIAL_YOUNGS_DAMP, 10.0);
    island->updateStiffnessMeasure();
    EXPECT_DOUBLE_EQ(island->stiffnessMeasure, 1000.0);
}

} // namespace
