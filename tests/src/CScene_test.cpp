/*
 * Covers the scene as owner of objects, materials and their parts: defaults, capture records,
 * creation under refused memory, and above all deletion. Destroying something takes it out of the
 * counts at once but keeps its storage until lazyDelete runs, so most tests destroy first, check
 * the pending counts, then call lazyDelete and check again. A material still used by tetrahedra
 * waits even longer. The last tests make sure that removed nodes leave the fracture candidates and
 * that waking a node survives a stale neighbour list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "solve/CSolver.h"
#include "bodiesFixture.h"
#include "core/captureLog.h"
#include "captureReader.h"
#include "core/engineMemory.h"
#include "tempDir.h"

using SceneTest = BodiesFixture;

TEST_F(SceneTest, FreshSceneDefaults) {
    EXPECT_EQ(scene->GetId(), 1);
    EXPECT_EQ(scene->GetNumMaterials(), 1);
    EXPECT_EQ(scene->GetDefaultMaterial()->GetId(), 1);
    EXPECT_EQ(scene->GetNumObjects(), 0);
    Vec3 g = scene->GetGravity();
    EXPECT_EQ(g.y, -9.81);
    EXPECT_EQ(scene->GetTempMemoryLimit(), 0x4000000);
    EXPECT_EQ(scene->GetAppliedTempMemoryLimit(), 0x4000000);
    EXPECT_EQ(scene->GetSubSteps(nullptr, 0), 0);
}

TEST_F(SceneTest, CubeJournalsItsRecords) {
    // The fixture's scene was created before any capture, so it is replaced by one whose creation
    // falls inside it.
    zel->DestroyScene(scene);
    // Scene ids start again with a new root: forget the scene an earlier test logged last, so
    // that record 131 announces this one.
    captureSceneRecord(0, 0, 0, nullptr);
    TempDir dir;
    zel->SetCaptureMode(1, dir.path.c_str());
    scene = static_cast<CScene*>(zel->CreateScene());
    Material* m = scene->CreateMaterial();
    m->SetName("rock");
    m->SetReal(10, 5.0);
    m->SetInt(102, 3);
    Cube cube = buildCube();
    // Ending the capture comes before reading, so that the file is complete when it is parsed.
    zel->SetCaptureMode(0, nullptr);

    std::vector<CaptureRecordRead> recs;
    ASSERT_TRUE(parseCapture(readFileBytes(dir.files().at(0)), recs));
    std::vector<uint16_t> types;
    for (const auto& r : recs) types.push_back(r.type);
    // Eight records come before the geometry. This fixes the indices used below: 7 creates the
    // object, 8 to 15 add the nodes and 16 is the first of five tetrahedra.
    std::vector<uint16_t> expected = {1, 3, 131, 103, 300, 301, 302, 107};
    for (int i = 0; i < 8; ++i) expected.push_back(208);
    for (int i = 0; i < 5; ++i) expected.push_back(215);
    EXPECT_EQ(types, expected);
    const auto& create = recs[7];
    ASSERT_EQ(create.payload.size(), 16u);
    EXPECT_EQ(create.u32(0), 1u); // scene
    EXPECT_EQ(create.u32(4), 1u); // object id
    EXPECT_EQ(create.u32(8), 8u);
    EXPECT_EQ(create.u32(12), 5u);
    // Four bytes for the material id, then the four letters of the name and its terminating zero.
    EXPECT_EQ(recs[4].payload.size(), 4u + 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recs[4].payload.data() + 4)), "rock");
    EXPECT_EQ(recs[5].f64(8), 5.0);
    for (int i = 0; i < 8; ++i) {
        const auto& add = recs[8 + i];
        ASSERT_EQ(add.payload.size(), 40u);
        EXPECT_EQ(add.u32(36), static_cast<uint32_t>(1 + i)); // the id the node takes
    }
    const auto& tet = recs[16];
    ASSERT_EQ(tet.payload.size(), 24u);
    EXPECT_EQ(tet.u32(4), 1u);
}

TEST_F(SceneTest, DeferredDeletionReleasesOnlyAtLazyDelete) {
    Cube cube = buildCube();
    Object* other = scene->CreateObject(4, 1);
    scene->DestroyObject(cube.object);
    scene->DestroyObject(cube.object); // twice: released once
    EXPECT_EQ(scene->removedObjectCount(), 1u);
    EXPECT_EQ(scene->GetNumObjects(), 1);
    Object* list[2] = {other, other};
    // The range names the same object twice, yet the pending count rises only from 1 to 2.
    scene->DestroyObjects(list, list + 2);
    EXPECT_EQ(scene->removedObjectCount(), 2u);
    // The five ids come from the cube. The other object had room for one tetrahedron but never got
    // one.
    EXPECT_EQ(scene->deletedTetIdCount(), 5u);
    scene->lazyDelete();
    EXPECT_EQ(scene->removedObjectCount(), 0u);
    EXPECT_EQ(scene->deletedTetIdCount(), 0u);
}

TEST_F(SceneTest, DeferredDeletionDissolvesQueuedIslandsFirst) {
    buildCube();
    scene->Step(0.01, nullptr, 0);
    CSolver* solver = scene->solver();
    ASSERT_GT(scene->GetNumIslands(), 0);
    auto* island = static_cast<CIsland*>(*scene->IslandsBegin());
    // A queued island still refers to the bodies in it, so lazyDelete has to dissolve it before it
    // releases storage.
    solver->queueIslandRebuild(island);
    ASSERT_EQ(solver->rebuildQueue.size(), 1u);
    scene->lazyDelete();
    EXPECT_EQ(solver->rebuildQueue.size(), 0u);
    // The island may still be read here: dissolving marks it dead rather than freeing it on the
    // spot.
    EXPECT_NE(island->flags & ISLAND_DEAD, 0u);
}

TEST_F(SceneTest, ReserveSizesTheListsOfEveryKindAskedFor) {
    // Four different numbers show which argument sizes which list: 40 goes to the nodes, 20 to the
    // colliders and islands and 10 to the objects.
    scene->Reserve(40, 30, 20, 10);
    EXPECT_EQ(scene->dirtyNodes().capacity(), 40u);
    EXPECT_EQ(scene->dirtyObjects().capacity(), 10u);
    CollisionBlock& cb = scene->collisionBlock();
    for (const Array<CCollider*>* list : {&cb.newColliders, &cb.staticColliders, &cb.dynamicColliders})
        EXPECT_EQ(list->capacity(), 20u);
    EXPECT_EQ(scene->solver()->islands.capacity(), 20u);
}

TEST_F(SceneTest, ReusedTetSlotDropsThePendingId) {
    Object* o = scene->CreateObject(4, 2);
    std::vector<Node*> n;
    // The index bits give the corners (0,0,0), (1,0,0), (0,1,0) and (1,1,1), which do not lie in
    // one plane and so span a real volume.
    for (int i = 0; i < 4; ++i) n.push_back(o->AddNode(Vec3(i & 1, (i >> 1) & 1, i == 3 ? 1 : 0)));
    Tet* t = addPositive(o, n, 0, 1, 2, 3);
    int32_t idBefore = t->GetId();
    o->RemoveTet(t);
    EXPECT_EQ(scene->deletedTetIdCount(), 1u);
    Tet* again = addPositive(o, n, 0, 1, 2, 3);
    EXPECT_EQ(again->GetId(), idBefore);
    // The id belongs to a live tetrahedron again, so it must no longer wait among the deleted ones
    // for lazyDelete.
    EXPECT_EQ(scene->deletedTetIdCount(), 0u);
}

TEST_F(SceneTest, MaterialInUseOutlivesItsDestruction) {
    auto* m = static_cast<CMaterial*>(scene->CreateMaterial());
    // Made the default before the cube is built, because new tetrahedra take their material from
    // it.
    scene->SetDefaultMaterial(m);
    Cube cube = buildCube();
    scene->DestroyMaterial(m);
    EXPECT_EQ(scene->GetNumMaterials(), 1);
    scene->lazyDelete();
    EXPECT_EQ(scene->removedMaterialCount(), 1u); // five tetrahedra still use it
    EXPECT_EQ(cube.centre->GetMaterial(), m);
    scene->DestroyObject(cube.object);
    // One call is enough for both: releasing the cube's tetrahedra ends the last use of the
    // material, which can then go as well.
    scene->lazyDelete();
    EXPECT_EQ(scene->removedMaterialCount(), 0u);
    // New tetrahedra fall back to the first live material.
    Object* o = scene->CreateObject(4, 1);
    std::vector<Node*> n;
    for (int i = 0; i < 4; ++i) n.push_back(o->AddNode(Vec3(i & 1, (i >> 1) & 1, i == 3 ? 1 : 0)));
    Tet* t = addPositive(o, n, 0, 1, 2, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetMaterial(), scene->MaterialsBegin()[0]);
}

TEST_F(SceneTest, SceneDestructionWithLiveObjectsReleasesEverything) {
    // Counted while the fixture's empty scene is alive. Destroying that scene together with its
    // contents must therefore bring the count back to this value or below.
    int64_t before = engineLiveBlocks();
    Cube cube = buildCube();
    buildCube(true);
    scene->CreateMaterial()->SetName("x");
    // Leaves a removed node pending, so the scene is destroyed with deferred deletions as well as
    // live objects.
    cube.object->RemoveNode(cube.nodes[3]);
    EXPECT_GT(engineLiveBlocks(), before);
    zel->DestroyScene(scene);
    scene = nullptr;
    // Only the root's own list storage may remain (released with the last scene).
    EXPECT_LE(engineLiveBlocks(), before);
}

TEST_F(SceneTest, DestroyMaterialsJournalsIdsThenScene) {
    zel->DestroyScene(scene);
    TempDir dir;
    zel->SetCaptureMode(2, dir.path.c_str());
    scene = static_cast<CScene*>(zel->CreateScene());
    Material* a = scene->CreateMaterial();
    Material* b = scene->CreateMaterial();
    Material* range[2] = {a, b};
    scene->DestroyMaterials(range, range + 2);
    // An empty range destroys nothing but is still journalled, as a record holding only the 4-byte
    // scene id.
    scene->DestroyMaterials(range, range);
    zel->SetCaptureMode(0, nullptr);
    std::vector<CaptureRecordRead> recs;
    ASSERT_TRUE(parseCapture(readFileBytes(dir.files().at(0)), recs));
    ASSERT_GE(recs.size(), 2u);
    const auto& full = recs[recs.size() - 2];
    const auto& empty = recs.back();
    EXPECT_EQ(full.type, 105);
    ASSERT_EQ(full.payload.size(), 12u);
    // The default material took id 1, so the two made here are 2 and 3. Their ids come first and
    // the scene id closes the payload.
    EXPECT_EQ(full.u32(0), 2u);
    EXPECT_EQ(full.u32(4), 3u);
    EXPECT_EQ(full.u32(8), 1u);
    EXPECT_EQ(empty.payload.size(), 4u);
    EXPECT_EQ(scene->GetNumMaterials(), 1);
}

namespace {
// Fails only for the material category, so the scene gets partly built before its default material
// cannot be made. The category may be null and is tested before the compare. Size 0 becomes 1
// because malloc(0) may return null, which would look like a refusal.
void* refuseMaterials(uint64_t size, uint64_t, const char* category) {
    if (category && std::strcmp(category, "CMaterial") == 0) return nullptr;
    return std::malloc(size ? size : 1);
}
} // namespace

TEST_F(SceneTest, HalfBuiltScenesAreRefused) {
    zel->SetMallocCallback(refuseMaterials);
    EXPECT_EQ(zel->CreateScene(), nullptr);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    zel->SetMallocCallback(nullptr);
    // Only the fixture's own scene is counted; the failed one must not stay registered with the
    // root.
    EXPECT_EQ(zel->GetNumScenes(), 1);
}

TEST_F(SceneTest, CreateObjectWithRefusingMemoryTest) {
    zel->SetMallocTestCallback([](uint64_t, uint64_t, const char*) { return false; });
    EXPECT_EQ(scene->CreateObject(4, 1), nullptr);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    zel->SetMallocTestCallback(nullptr);
    EXPECT_NE(scene->CreateObject(4, 1), nullptr);
}

TEST_F(SceneTest, RemovedNodesLeaveTheFractureCandidates) {
    Cube cube = buildCube();
    auto* a = static_cast<CNode*>(cube.nodes[1]);
    auto* b = static_cast<CNode*>(cube.nodes[2]);
    a->ensureFracture()->separationStress = 5.0;
    b->ensureFracture()->separationStress = 7.0;
    // The candidates are entered by hand, with the stress and id that each node holds, so no solve
    // is needed to fill the set.
    scene->fractureCandidates().insertCandidate({a->fracture().separationStress, a->id, 0, a});
    scene->fractureCandidates().insertCandidate({b->fracture().separationStress, b->id, 0, b});
    ASSERT_EQ(scene->fractureCandidates().size(), 2u);
    cube.object->RemoveNode(a);
    ASSERT_EQ(scene->fractureCandidates().size(), 1u);
    EXPECT_EQ(scene->fractureCandidates()[0].node, b);
    Node* rest[1] = {b};
    // The second node leaves through the range call, so both ways of removing nodes are shown to
    // drop their candidates.
    cube.object->RemoveNodes(rest, rest + 1);
    EXPECT_TRUE(scene->fractureCandidates().empty());
}

// A removal leaves a corner's incident list with spare room and its neighbours stale; waking a
// frozen corner rebuilds its neighbours, which trims that list while the wake walks it. Each
// way a host wakes a node must survive it (ASan watches) and wake the node.
TEST_F(SceneTest, WakingAFrozenNodeWithStaleNeighboursAfterARemoval) {
    enum Way { kVelocity, kNodesVelocity, kForce, kMoveTo };
    // A fresh cube is built for each way, because waking repairs the very state that the test
    // depends on.
    for (Way way : {kVelocity, kNodesVelocity, kForce, kMoveTo}) {
        Cube cube = buildCube();
        cube.object->RemoveTet(cube.corner[3]);
        auto* node = static_cast<CNode*>(cube.nodes[2]);
        ASSERT_EQ(node->tets.size(), 3u);
        ASSERT_GT(node->tets.capacity(), node->tets.size()) << "the fixture needs spare room in the list";
        for (Node* n : cube.nodes) n->SetFlags(NODE_FROZEN);
        // Freezing must not have rebuilt the neighbours already; otherwise the wake below would
        // have nothing to trim and the test would prove nothing.
        ASSERT_TRUE(node->flags & kNodeNeighboursStale);
        switch (way) {
        case kVelocity:
            node->SetVelocity(Vec3(0, 1, 0));
            break;
        case kNodesVelocity: {
            Node* one[1] = {node};
            // Reaches the node through its object, with a range of one, instead of through the
            // node's own call.
            cube.object->SetNodesVelocity(one, one + 1, Vec3(0, 1, 0));
            break;
        }
        case kForce:
            node->AddForce(Vec3(0, 1, 0));
            break;
        case kMoveTo:
            node->MoveTo(Vec3(0, 1, 0), 0.1);
            break;
        }
        EXPECT_FALSE(node->flags & kNodeNeighboursStale) << way;
        // Capacity equal to size shows that the list really was trimmed during this wake, so the
        // case under test did take place.
        EXPECT_EQ(node->tets.capacity(), node->tets.size()) << way;
        EXPECT_FALSE(node->GetFlags() & NODE_FROZEN) << way;
        scene->DestroyObject(cube.object);
    }
}
