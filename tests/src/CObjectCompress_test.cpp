/*
 * Exercises disabling an object, which empties its node and tetrahedron lists, and enabling it
 * again, which rebuilds them from what was stored. Each test drives this through SetFlags and
 * ClearFlags with OBJECT_DISABLED. Pointers and ids taken before the disable do not describe the
 * restored elements, so the tests fetch them again from the object. The memory-test callback
 * installed by the fixture lets a test refuse one labelled request through gRefused, which shows
 * that a failed transition leaves the object in its previous state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "objectMeshes.h"
#include "objectSnapshot.h"

namespace {

const char* gRefused = nullptr; // memory-test label to refuse, or null
bool refuseLabel(uint64_t size, uint64_t alignment, const char* label) {
    // The label is checked for null before strcmp, and any request that is not refused gets the
    // default answer.
    if (gRefused && label && std::strcmp(label, gRefused) == 0) return false;
    return defaultMallocTest(size, alignment, label);
}

// The callback is in place before a test body starts. The destructor resets gRefused as well,
// because it is a global and a test that stops at a failed ASSERT would otherwise pass its refusal
// on to the next one. This runs before the base fixture's destructor.
struct CompressTest : BodiesFixture {
    CompressTest() { zel->SetMallocTestCallback(refuseLabel); }
    ~CompressTest() override {
        gRefused = nullptr;
        zel->SetMallocTestCallback(nullptr);
        zel->GetError();
    }
};

} // namespace

TEST_F(CompressTest, DisableThenEnableKeepsTheBodyWithNewIds) {
    LaggedRng rng(31);
    std::vector<Material*> mats = {scene->GetDefaultMaterial(), scene->CreateMaterial(), scene->CreateMaterial()};
    // Odd rounds offer all three materials and even rounds only one, while the boolean argument is
    // true every third round. Over 12 rounds each of the four combinations comes up at least
    // twice.
    for (int round = 0; round < 12; ++round) {
        CObject* o = randomObject(scene, rng, round % 3 == 0, round % 2 ? mats : std::vector<Material*>{mats[1]});
        const ObjectSnapshot before = snapshot(o, false);
        // A random object may have no nodes, so 0 stands in for the id, and the comparison at the
        // end has the same guard.
        const int32_t firstId = o->GetNumNodes() ? o->NodesBegin()[0]->GetId() : 0;
        o->SetFlags(OBJECT_DISABLED);
        ASSERT_NE(o->GetFlags() & OBJECT_DISABLED, 0u);
        EXPECT_EQ(o->GetNumNodes(), 0);
        EXPECT_EQ(o->GetNumTets(), 0);
        EXPECT_EQ(o->GetMemoryUsage(), 0);
        uint8_t buffer[64];
        EXPECT_EQ(o->Serialize(buffer, sizeof buffer, false), 0);
        o->ClearFlags(OBJECT_DISABLED);
        ASSERT_EQ(o->GetFlags() & OBJECT_DISABLED, 0u);
        ObjectSnapshot after = snapshot(o, false);
        expectSame(before, after, kHostObjectFlags);
        // Plastic and strain-driven flags come back with their state (compared in the snapshots).
        for (size_t i = 0; i < before.tets.size(); ++i) EXPECT_EQ(after.tets[i].ownYoungs, before.tets[i].ownYoungs);
        // Velocity is not carried through the disabled state: the restored nodes start at rest.
        for (CStaticNode* n : o->nodes) {
            EXPECT_EQ(n->velocity.x, 0.0);
            EXPECT_EQ(n->velocity.y, 0.0);
        }
        if (o->GetNumNodes()) {
            EXPECT_NE(o->NodesBegin()[0]->GetId(), firstId);
        }
    }
}

TEST_F(CompressTest, EnabledObjectsAreQueuedAgainAndReportChangesAgain) {
    Object* o = scene->CreateObject(27, 48);
    buildGrid(o, 2, 2, 1);
    auto* co = static_cast<CObject*>(o);
    CStaticTet* t = co->tets[0];
    scene->queueChangedTet(t);
    ASSERT_NE(t->flags & kTetChangedListed, 0u);
    // Emptying the dirty list first means that the count after enabling comes from the restored
    // nodes alone.
    scene->clearDirtyNodes();
    o->SetFlags(OBJECT_DISABLED);
    o->ClearFlags(OBJECT_DISABLED);
    // Every restored node is waiting for an island again, and none looks listed.
    EXPECT_EQ(scene->dirtyNodeCount(), uint32_t(o->GetNumNodes()));
    for (CStaticNode* n : co->nodes) EXPECT_NE(n->flags & kNodeDirty, 0u);
    for (CStaticTet* u : co->tets) EXPECT_EQ(u->flags & (kTetChangedListed | kTetGlued), 0u);
    // Queueing works here only because the restored tetrahedron no longer carries the listed flag.
    // A count of 1 also shows that the entry made for t before the disable is gone.
    scene->queueChangedTet(co->tets[0]);
    int32_t count = 0;
    ChangedTetRecord* rec = o->GetChangedTets(&count);
    EXPECT_EQ(count, 1);
    // The record array is handed back through the object that returned it.
    o->FreeArray(rec);
    // Face links are rebuilt.
    int linked = 0;
    for (CStaticTet* u : co->tets) linked += static_cast<CTet*>(u)->countNeighbours();
    EXPECT_GT(linked, 0);
}

TEST_F(CompressTest, RefusedMemoryTestsLeaveTheObjectAsItWas) {
    Object* o = scene->CreateObject(8, 6);
    buildGrid(o, 1, 1, 1);
    // Reads out any earlier error, so the check below sees the one raised by the refused request.
    zel->GetError();
    gRefused = "MallocTest_Object_compress";
    o->SetFlags(OBJECT_DISABLED);
    EXPECT_EQ(o->GetFlags() & OBJECT_DISABLED, 0u);
    EXPECT_EQ(o->GetNumTets(), 6);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);

    // Disabling now succeeds because its label is different, and the refusal hits the way back.
    // The object must then stay disabled without losing its stored content, since the same
    // ClearFlags call restores all 6 tetrahedra once the refusal is lifted.
    gRefused = "MallocTest_Object_uncompress";
    o->SetFlags(OBJECT_DISABLED);
    ASSERT_NE(o->GetFlags() & OBJECT_DISABLED, 0u);
    o->ClearFlags(OBJECT_DISABLED);
    EXPECT_NE(o->GetFlags() & OBJECT_DISABLED, 0u);
    EXPECT_EQ(o->GetNumNodes(), 0);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    gRefused = nullptr;
    o->ClearFlags(OBJECT_DISABLED);
    EXPECT_EQ(o->GetNumTets(), 6);
}

TEST_F(CompressTest, MaterialsOfADisabledObjectOutliveTheirDestruction) {
    Material* m = scene->CreateMaterial();
    Object* o = scene->CreateObject(8, 6);
    GridMesh g = buildGrid(o, 1, 1, 1);
    for (Tet* t : g.tets) t->SetMaterial(m);
    o->SetFlags(OBJECT_DISABLED);
    scene->DestroyMaterial(m);
    scene->lazyDelete(); // the disabled object still holds it
    o->ClearFlags(OBJECT_DISABLED);
    ASSERT_EQ(o->GetNumTets(), 6);
    // The loop goes through TetsBegin instead of g.tets, whose pointers date from before the
    // disable.
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) EXPECT_EQ((*t)->GetMaterial(), m);
    scene->DestroyObject(o);
    scene->lazyDelete();
}

TEST_F(CompressTest, ClearAndDestroyOfADisabledObject) {
    Object* a = scene->CreateObject(8, 6);
    buildGrid(a, 1, 1, 1);
    a->SetFlags(OBJECT_DISABLED);
    // Clear also ends the disabled state, so a node can be added straight away.
    a->Clear();
    EXPECT_EQ(a->GetFlags() & OBJECT_DISABLED, 0u);
    EXPECT_NE(a->AddNode(Vec3(0, 0, 0)), nullptr);
    Object* b = scene->CreateObject(8, 6);
    buildGrid(b, 1, 1, 1);
    // A flag passed in the same call as OBJECT_DISABLED must still take effect.
    b->SetFlags(OBJECT_DISABLED | OBJECT_SELF_COLLISION);
    EXPECT_NE(b->GetFlags() & OBJECT_SELF_COLLISION, 0u);
    // Destroyed while disabled: released with the scene (ASan checks for leaks).
}

TEST_F(CompressTest, AMaterialSetOnATetrahedronIsKeptUntilUnused) {
    Material* m = scene->CreateMaterial();
    Object* o = scene->CreateObject(8, 6);
    GridMesh g = buildGrid(o, 1, 1, 1);
    g.tets[0]->SetMaterial(m);
    scene->DestroyMaterial(m);
    scene->lazyDelete();
    EXPECT_EQ(scene->removedMaterialCount(), 1u); // still used
    // This replaces the last use of m, but the material leaves the removed list only at the next
    // lazyDelete.
    g.tets[0]->SetMaterial(scene->GetDefaultMaterial());
    scene->lazyDelete();
    EXPECT_EQ(scene->removedMaterialCount(), 0u);
}

TEST_F(CompressTest, ObjectsWithChangedTetrahedraCanBeDisabledAndDestroyed) {
    Object* a = scene->CreateObject(8, 6);
    GridMesh g = buildGrid(a, 1, 1, 1);
    scene->queueChangedTet(static_cast<CStaticTet*>(g.tets[0]));
    a->SetFlags(OBJECT_DISABLED);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int32_t count = -1;
    EXPECT_EQ(a->GetChangedTets(&count), nullptr);
    EXPECT_EQ(count, 0);
    a->ClearFlags(OBJECT_DISABLED);
    scene->queueChangedTet(static_cast<CStaticTet*>(a->TetsBegin()[0]));
    scene->DestroyObject(a); // the entry goes before the blocks
    scene->lazyDelete();
}
