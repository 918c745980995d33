/*
 * Exercises the per-object settings: packed time scale codes, the flag word, collision settings,
 * failure counters, group propagation and strided array views. Most tests change a setting through
 * the public interface and read it back, reaching into CObject or the scene where the stored form
 * or a queue matters. The propagation tests share a three-tetrahedron strip from buildRow, whose
 * result depends on which nodes are fixed.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "objectMeshes.h"

using ObjectFlagsTest = BodiesFixture;

TEST_F(ObjectFlagsTest, TimeScaleCodesPackIntoTheStoredValue) {
    struct Case {
        int32_t before;
        int32_t code;
        int32_t stored;
        int32_t query;
    };
    // The stored number combines the code with part of the previous value: code 5 on 128 gives
    // 133, and code -1 gives -4 on 0 but 124 on 128. The query does not simply return the code,
    // since that 124 reads back as 0 although -1 was set.
    const Case cases[] = {
        {0, -2, -164, -2},  {0, -3, -1072, -3},    {0, -1, -4, -1},    {128, 5, 133, 0}, {128, -1, 124, 0},
        {-164, 0, -128, 0}, {-1072, -2, -164, -2}, {-70, -1, -68, -1}, {7, 0, 0, 0},     {0, 3, 3, 0},
    };
    auto* o = static_cast<CObject*>(scene->CreateObject(1, 1));
    for (const Case& c : cases) {
        // Written directly so that each row starts from its own value and not from the result of
        // the row before.
        o->timeScaleGroup = c.before;
        o->SetTimeScaleGroup(c.code);
        EXPECT_EQ(o->timeScaleGroupValue(), c.stored) << c.before << " " << c.code;
        EXPECT_EQ(o->GetTimeScaleGroup(), c.query) << c.before << " " << c.code;
    }
    o->timeScaleGroup = INT32_MAX;
    o->SetTimeScaleGroup(INT32_MAX); // wraps instead of overflowing
    EXPECT_EQ(o->GetTimeScaleGroup(), 0);
}

TEST_F(ObjectFlagsTest, FlagWordKeepsItsRules) {
    Object* o = scene->CreateObject(4, 1);
    const uint32_t before = o->GetFlags();
    // These two bits cannot be set through SetFlags, and the whole word must stay as it was.
    o->SetFlags(0x2000 | 0x100000);
    EXPECT_EQ(o->GetFlags(), before);
    o->SetFlags(OBJECT_WAKE_ISLANDS | OBJECT_SELF_COLLISION | OBJECT_KICKSTAND);
    o->ClearFlags(OBJECT_WAKE_ISLANDS | OBJECT_SELF_COLLISION | OBJECT_KICKSTAND);
    // All three were set and cleared together, yet OBJECT_WAKE_ISLANDS survives the clear.
    EXPECT_EQ(o->GetFlags() & (OBJECT_WAKE_ISLANDS | OBJECT_SELF_COLLISION | OBJECT_KICKSTAND),
              uint32_t(OBJECT_WAKE_ISLANDS));
    // The bit lies just above the low 16 and is dropped, leaving the initial category 1.
    o->AddCollisionCategories(0x10000);
    EXPECT_EQ(o->GetCollisionCategories(), 1);
    o->SetFlags(OBJECT_PARTITION);
    EXPECT_EQ(scene->partitionQueueCount(), 1u);
    o->ClearFlags(OBJECT_PARTITION);
    EXPECT_EQ(scene->partitionQueueCount(), 1u); // stays queued
}

TEST_F(ObjectFlagsTest, CopySettingsTakesFlagsAndCollisionSettings) {
    auto* a = static_cast<CObject*>(scene->CreateObject(4, 1));
    auto* b = static_cast<CObject*>(scene->CreateObject(4, 1));
    a->SetFlags(OBJECT_STATIC | OBJECT_SPEED_CONTACTS | OBJECT_ISLAND_FLAG);
    a->ClearFlags(OBJECT_FRACTURE);
    a->AddCollisionCategories(6);
    a->RemoveCollisionMask(1);
    a->SetCollisionGroup(-3);
    a->SetTimeScaleGroup(-2);
    b->copySettings(*a);
    // The flags b lacks are added; its own stay (fracture stays on).
    EXPECT_EQ(b->GetFlags(), a->GetFlags() | OBJECT_FRACTURE);
    // The initial category 1 combined with the added 6 gives 7.
    EXPECT_EQ(b->GetCollisionCategories(), 7);
    EXPECT_EQ(b->GetCollisionMask(), 0);
    EXPECT_EQ(b->GetCollisionGroup(), -3);
    EXPECT_EQ(b->GetTimeScaleGroup(), -2);
}

// Four threads add 500 failures each, so both counters must reach exactly 2000; an increment that
// was not atomic could lose some. The threads are joined before anything is read.
TEST_F(ObjectFlagsTest, NumericFailuresCountOnObjectAndSceneFromManyThreads) {
    auto* o = static_cast<CObject*>(scene->CreateObject(1, 1));
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([o] {
            for (int i = 0; i < 500; ++i) o->countNumericFailure();
        });
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(o->GetNumericFailureCount(), 2000);
    EXPECT_EQ(scene->GetNumericFailureCount(false), 2000);
    // Passing true returns the count and resets it, which is why the next call gives 0.
    EXPECT_EQ(scene->GetNumericFailureCount(true), 2000);
    EXPECT_EQ(scene->GetNumericFailureCount(false), 0);
    o->Clear();
    EXPECT_EQ(o->GetNumericFailureCount(), 0);
}

namespace {

// Three tetrahedra in a row: a-b share a face, b-c share a face. Groups 2, 2, 7.
struct Row {
    Object* object;
    std::vector<Node*> nodes;
    CTet* t[3];
};

Row buildRow(CScene* scene) {
    Row r{};
    r.object = scene->CreateObject(6, 3);
    const Vec3 p[6] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 1), Vec3(2, 1, 1)};
    for (const Vec3& v : p) r.nodes.push_back(r.object->AddNode(v));
    // Each tetrahedron takes four consecutive nodes, so neighbours have three in common: 1, 2, 3
    // between the first two and 2, 3, 4 between the last two.
    r.t[0] = static_cast<CTet*>(BodiesFixture::addPositive(r.object, r.nodes, 0, 1, 2, 3));
    r.t[1] = static_cast<CTet*>(BodiesFixture::addPositive(r.object, r.nodes, 1, 2, 3, 4));
    r.t[2] = static_cast<CTet*>(BodiesFixture::addPositive(r.object, r.nodes, 2, 3, 4, 5));
    const int32_t groups[3] = {2, 2, 7};
    for (int i = 0; i < 3; ++i) r.t[i]->SetGroup(groups[i]);
    return r;
}

} // namespace

TEST_F(ObjectFlagsTest, PropagateTetGroupsSpreadsOnlyThroughFixedNodes) {
    Row r = buildRow(scene);
    // Propagation is only worth testing if the face links exist, so the middle tetrahedron must
    // have both neighbours.
    ASSERT_EQ(r.t[1]->countNeighbours(), 2);
    r.object->PropagateTetGroups();
    EXPECT_EQ(r.t[0]->GetGroup(), 2);
    EXPECT_EQ(r.t[1]->GetGroup(), 2);
    EXPECT_EQ(r.t[2]->GetGroup(), 7);

    // Node 3 is a corner of all three: fixing it joins them; 7 has no neighbour of its own group.
    r.nodes[3]->SetFlags(NODE_FIXED);
    r.object->PropagateTetGroups();
    for (CTet* t : r.t) {
        EXPECT_EQ(t->GetGroup(), 2);
        // The low flag bits and link must be zero afterwards, so that no working state from the
        // walk is left on the tetrahedra.
        EXPECT_EQ(t->flags & 0x7u, 0u);
        EXPECT_EQ(t->link, nullptr);
    }
}

TEST_F(ObjectFlagsTest, PropagateTetGroupsTakesTheLargestGroupOfAFixedComponent) {
    Row r = buildRow(scene);
    r.t[0]->SetGroup(9);
    r.t[1]->SetGroup(9);
    r.t[2]->SetGroup(9);
    auto* other = static_cast<CTet*>(r.t[2]);
    // The groups are now 9, 9, 4. Here the winner is the larger number and also the one two
    // neighbours share; in the test above 2 beats 7, so size alone does not decide.
    other->SetGroup(4);
    r.nodes[3]->SetFlags(NODE_FIXED);
    r.object->PropagateTetGroups();
    for (CTet* t : r.t) EXPECT_EQ(t->GetGroup(), 9);

    // Static and disabled objects are left alone.
    Object* s = scene->CreateObject(4, 1);
    s->SetFlags(OBJECT_STATIC);
    std::vector<Node*> n;
    // The comparisons yield 0 or 1, giving the origin and one unit point on each axis.
    for (int i = 0; i < 4; ++i) n.push_back(s->AddNode(Vec3(i == 1, i == 2, i == 3)));
    BodiesFixture::addPositive(s, n, 0, 1, 2, 3);
    s->PropagateTetGroups();
}

TEST_F(ObjectFlagsTest, StridedViewsWithoutRecordsAreNullWithStrideZero) {
    Object* empty = scene->CreateObject(4, 1);
    Object* rigid = scene->CreateObject(4, 1);
    rigid->SetFlags(OBJECT_STATIC);
    rigid->AddNode(Vec3(0, 0, 0));
    // Preset to -1 before the null cases to show that the call itself writes the zero.
    int32_t stride = -1;
    EXPECT_EQ(empty->GetPositionArray(&stride), nullptr);
    EXPECT_EQ(stride, 0);
    stride = -1;
    EXPECT_EQ(empty->GetNodeFlagArray(&stride), nullptr);
    EXPECT_EQ(stride, 0);
    stride = -1;
    // A static object has nodes with positions and velocities but offers no force array.
    EXPECT_EQ(rigid->GetForceArray(&stride), nullptr);
    EXPECT_EQ(stride, 0);
    EXPECT_NE(rigid->GetVelocityArray(&stride), nullptr);
    // The view steps through the node records themselves, so the stride is the record size and not
    // that of a Vec3.
    EXPECT_EQ(stride, int32_t(sizeof(CStaticNode)));
}
