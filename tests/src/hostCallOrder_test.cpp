// Host calls between Steps that take away what other engine state still refers to: glue whose
// partner is removed, elements offered to a disabled object, a fracture pending while another
// object goes. Each row is the shortest call order that showed its fault (a read of freed or
// reused memory, seen under the sanitizers); it holds when the calls and the Steps after them run
// cleanly, the scene stays consistent and the row's own expectations hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "scene/CScene.h"
#include "hostScene.h"

namespace {

// The unit corner tetrahedron moved by `shift`, alone in an object with room for `spare` more
// nodes and tetrahedra.
Object* unitTetObject(Scene* scene, Vec3 shift, int32_t spare = 0) {
    Object* o = scene->CreateObject(4 + spare, 1 + spare);
    const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    Node* n[4];
    for (int i = 0; i < 4; ++i)
        n[i] = o->AddNode(Vec3(corners[i].x + shift.x, corners[i].y + shift.y, corners[i].z + shift.z));
    if (hostScene::volume(n) < 0) std::swap(n[1], n[2]);
    o->AddTet(n);
    return o;
}

int32_t gluedCount(Object* o) {
    int32_t n = 0;
    for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) n += (*t)->GetGluedTets(nullptr, 0);
    return n;
}

// Two overlapping glued tetrahedra, the second one's nodes frozen (as at rest): a velocity given
// to a frozen node wakes the region around it, glued partners included.
struct GluedPair {
    Object* a;
    Object* b;
};
GluedPair gluedPair(Scene* scene) {
    GluedPair p{unitTetObject(scene, Vec3(0, 0, 0)), unitTetObject(scene, Vec3(0.1, 0.1, 0.1))};
    EXPECT_TRUE(scene->GlueTets(p.a->GetTet(0), p.b->GetTet(0), 1e3, 1, 0));
    p.b->SetNodesFlags(p.b->NodesBegin(), p.b->NodesEnd(), NODE_FROZEN);
    return p;
}

// The removal, then the wake of the partner: the partner has no glue left.
void wakePartnerAfter(Scene* scene, void (*remove)(Scene*, Object*)) {
    const GluedPair p = gluedPair(scene);
    remove(scene, p.a);
    EXPECT_EQ(gluedCount(p.b), 0);
    p.b->GetNode(0)->SetVelocity(Vec3(1, 0, 0));
}

// A node forced to fracture waits for the next Step's fracture pass while another object goes.
// Both are breakable and were stepped once, so their nodes' separation stresses are only bounded
// (the sums over their tetrahedra are taken when read).
void fractureThenRemove(Scene* scene, void (*remove)(Scene*, Object*)) {
    Material* breakable = scene->CreateMaterial();
    breakable->SetReal(MATERIAL_TOUGHNESS, 1e9);
    Object* broken = unitTetObject(scene, Vec3(0, 0, 0), 4);
    Object* other = unitTetObject(scene, Vec3(3, 0, 0));
    for (Object* o : {broken, other}) o->GetTet(0)->SetMaterial(breakable);
    scene->Step(1.0 / 96, nullptr, 0);
    broken->GetNode(0)->Fracture(Vec3(0, 1, 0));
    remove(scene, other);
}

// Two tetrahedra of one object share a face whose corners are fixed, so each is an island of its
// own and the first one's collider names the second across that face. The second is removed and a
// third body lies across the face.
void removeNeighbourAcrossIslands(Scene* scene) {
    Object* o = scene->CreateObject(5, 2);
    Node* shared[3] = {o->AddNode(Vec3(0, 0, 0)), o->AddNode(Vec3(0, 1, 0)), o->AddNode(Vec3(0, 0, 1))};
    for (Node* n : shared) n->SetFlags(NODE_FIXED);
    Tet* t[2];
    for (int side = 0; side < 2; ++side) {
        Node* c[4] = {o->AddNode(Vec3(side ? 1 : -1, 0.2, 0.2)), shared[0], shared[1], shared[2]};
        if (hostScene::volume(c) < 0) std::swap(c[1], c[2]);
        t[side] = o->AddTet(c);
    }
    scene->Step(1.0 / 96, nullptr, 0);
    o->RemoveTet(t[1]);
    unitTetObject(scene, Vec3(-0.1, 0.1, 0.1));
}

// Three tetrahedra on one face (a host may add them), the last one removed, then a walk over the
// face neighbours.
void removeThirdOnOneFace(Scene* scene) {
    Object* o = scene->CreateObject(6, 3);
    Node* shared[3] = {o->AddNode(Vec3(0, 0, 0)), o->AddNode(Vec3(0, 1, 0)), o->AddNode(Vec3(0, 0, 1))};
    Tet* t[3];
    const Vec3 apex[3] = {Vec3(-1, 0.2, 0.2), Vec3(1, 0.2, 0.2), Vec3(2, 0.3, 0.3)};
    for (int i = 0; i < 3; ++i) {
        Node* c[4] = {o->AddNode(apex[i]), shared[0], shared[1], shared[2]};
        if (hostScene::volume(c) < 0) std::swap(c[1], c[2]);
        t[i] = o->AddTet(c);
    }
    o->RemoveTet(t[2]);
    o->PropagateTetGroups();
}

struct OrderCase {
    const char* name;
    void (*run)(Scene* scene);
};

const OrderCase kOrders[] = {
    {"GluePartnerDestroyedThenWake",
     [](Scene* s) { wakePartnerAfter(s, [](Scene* sc, Object* o) { sc->DestroyObject(o); }); }},
    {"GluePartnerTetRemovedThenWake",
     [](Scene* s) { wakePartnerAfter(s, [](Scene*, Object* o) { o->RemoveTet(o->GetTet(0)); }); }},
    {"GluePartnerTetRangeRemovedThenWake",
     [](Scene* s) { wakePartnerAfter(s, [](Scene*, Object* o) { o->RemoveTets(o->TetsBegin(), o->TetsEnd()); }); }},
    {"GluePartnerCornerRemovedThenWake",
     [](Scene* s) { wakePartnerAfter(s, [](Scene*, Object* o) { o->RemoveNode(o->GetNode(0)); }); }},
    {"GluePartnerClearedThenWake", [](Scene* s) { wakePartnerAfter(s, [](Scene*, Object* o) { o->Clear(); }); }},
    {"GluePartnerDisabledThenWake",
     [](Scene* s) { wakePartnerAfter(s, [](Scene*, Object* o) { o->SetFlags(OBJECT_DISABLED); }); }},
    {"DisabledObjectOfferedElementsThenCleared",
     [](Scene* s) {
         Object* o = s->CreateObject(8, 5);
         o->SetFlags(OBJECT_DISABLED);
         Node* n[4];
         for (int i = 0; i < 4; ++i) n[i] = o->AddNode(Vec3(i & 1, (i >> 1) & 1, i == 3));
         EXPECT_EQ(n[0], nullptr);
         EXPECT_EQ(o->GetNumNodes(), 0);
         o->Clear();
         EXPECT_EQ(o->GetNumNodes(), 0);
         EXPECT_EQ(o->GetNumTets(), 0);
         EXPECT_EQ(o->GetFlags() & OBJECT_DISABLED, 0u);
         o->PropagateTetGroups();
         // Cleared, the object takes elements again.
         EXPECT_NE(o->AddNode(Vec3(0, 0, 0)), nullptr);
     }},
    {"DisabledObjectOfferedNodeThenEnabled",
     [](Scene* s) {
         Object* o = unitTetObject(s, Vec3(0, 0, 0), 4);
         o->SetFlags(OBJECT_DISABLED);
         EXPECT_EQ(o->AddNode(Vec3(0.2, 0.2, 0.2)), nullptr);
         o->ClearFlags(OBJECT_DISABLED);
         EXPECT_EQ(o->GetNumNodes(), 4);
         EXPECT_EQ(o->GetNumTets(), 1);
     }},
    {"TetRemovedNextToAnotherIslandThenCollision", removeNeighbourAcrossIslands},
    {"ThirdTetOnOneFaceRemovedThenGroupsPropagated", removeThirdOnOneFace},
    {"FractureThenOtherObjectDestroyed",
     [](Scene* s) { fractureThenRemove(s, [](Scene* sc, Object* o) { sc->DestroyObject(o); }); }},
    {"FractureThenOtherObjectCleared", [](Scene* s) { fractureThenRemove(s, [](Scene*, Object* o) { o->Clear(); }); }},
    {"FractureThenOtherObjectDisabled",
     [](Scene* s) { fractureThenRemove(s, [](Scene*, Object* o) { o->SetFlags(OBJECT_DISABLED); }); }},
};

struct HostCallOrder : testing::TestWithParam<OrderCase> {};

TEST_P(HostCallOrder, RemovalsBetweenStepsLeaveNoDanglingState) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    ASSERT_NE(zel, nullptr);
    Scene* scene = zel->CreateScene();
    ASSERT_NE(scene, nullptr);
    GetParam().run(scene);
    for (int step = 0; step < 3; ++step) {
        scene->Step(1.0 / 96, nullptr, 0);
        char message[256] = "";
        EXPECT_TRUE(static_cast<CScene*>(scene)->checkConsistency(message, sizeof message))
            << "step " << step << ": " << message;
    }
    zel->DestroyScene(scene);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostCallOrder, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

} // namespace
