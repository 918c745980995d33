/*
 * Runs short sequences of engine calls on small objects: an operation builds its fixture, changes
 * some state and usually steps the scene. The two build helpers leave the object and its first
 * tetrahedron in the members, and a false result ends the operation before anything uses them.
 * Objects pile up in the one scene, so a later operation also steps what earlier ones built. The
 * sliding test works on local tetrahedra instead and compares final positions with a limit.
 */
#include "scene/TestObject.h"
#include "selftest/zelSelfTest.h"

#include <cstring>
#include <initializer_list>

#include "selftest/selfTestFixtures.h"

namespace {

// Checks are reported from the object's source file, like the engine's own object assertions.
constexpr const char* kFile = "CObject.cpp";

// The one-tetrahedron operations step by 0.01 in single precision.
constexpr double kSmallStep = double(0.01f);
constexpr double kTwoTetStep = 0.1;
// The sliding test takes 180 of these steps, 5.94 s in all.
constexpr double kSlidingStep = 0.033;

} // namespace

// Only the object is checked here; tet is stored as it comes, so operations that use it test it
// for null first.
bool TestObject::buildOneTet() {
    const FixtureObject made = buildOneTetObject(*scene);
    SELFTEST_ASSERT(kFile, made.object != nullptr, "CreateObject(4, 1) failed");
    if (!made.object) return false;
    object = made.object;
    tet = made.tet;
    return true;
}

bool TestObject::buildTwoTet(bool makeStatic) {
    const FixtureObject made = buildTwoTetObject(*scene, makeStatic);
    SELFTEST_ASSERT(kFile, made.object != nullptr, "CreateObject(5, 2) failed");
    if (!made.object) return false;
    object = made.object;
    tet = made.tet;
    return true;
}

void TestObject::TestStep() {
    if (!buildOneTet()) return;
    scene->Step(kSmallStep, nullptr, 0);
}

// Steps the scene with the object before and after clearing it, then builds and steps a second
// object while the cleared one is still in the scene.
void TestObject::TestClear() {
    if (!buildOneTet()) return;
    scene->Step(kSmallStep, nullptr, 0);
    object->Clear();
    scene->Step(kSmallStep, nullptr, 0);
    // Replaces object and tet with those of the new fixture.
    TestStep();
}

void TestObject::TestBounds() {
    if (!buildOneTet()) return;
    Vec3 minimum, maximum;
    object->GetBounds(&minimum, &maximum);
}

void TestObject::TestPositionArray() {
    if (!buildOneTet()) return;
    int32_t stride = 0;
    object->GetPositionArray(&stride);
}

void TestObject::TestVelocityArray() {
    if (!buildOneTet()) return;
    int32_t stride = 0;
    object->GetVelocityArray(&stride);
}

void TestObject::TestTaggedTets() {
    if (!buildOneTet()) return;
    object->SetTagReportMode(1);
    // Any value other than 0x7fffffff counts as a tag. It is set before the step, so the step
    // already runs with a tagged tetrahedron.
    if (tet) tet->SetTag(16);
    scene->Step(kSmallStep, nullptr, 0);
    // One tagged tetrahedron's report fits in 160 bytes.
    alignas(16) unsigned char report[160];
    std::memset(report, 0, sizeof(report));
    // The call takes no buffer size, so the buffer has to hold the whole report; tagging more
    // tetrahedra here would need a larger one.
    object->GetTaggedTetData(report);
}

void TestObject::TestIslandBounds() {
    if (!buildOneTet()) return;
    // The step comes first because a newly built object has no island until the scene has prepared
    // one.
    scene->Step(kSmallStep, nullptr, 0);
    Island** first = object->IslandsBegin();
    Island** last = object->IslandsEnd();
    Vec3 minimum, maximum;
    object->GetBounds(&minimum, &maximum);
    // chosen: an object left without an island after the step has no island bounds to read.
    if (first != last && first && *first) (*first)->GetBounds(&minimum, &maximum);
}

void TestObject::TestNodeRange() {
    if (!buildOneTet()) return;
    Node** first = object->NodesBegin();
    Node** last = object->NodesEnd();
    object->SetNodesVelocity(first, last, Vec3(1, 0, 0));
    object->SetNodesFlags(first, last, NODE_FIXED);
    for (Node** n = first; n != last; ++n) (*n)->GetVelocity();
    // The nodes are released before the force is added, so the step below does not run with them
    // fixed.
    object->ClearNodesFlags(first, last, NODE_FIXED);
    object->AddNodesForce(first, last, Vec3(0, 1, 0));
    scene->Step(kSmallStep, nullptr, 0);
    // The range is fetched again after the step instead of reusing the pointers taken before it.
    for (Node** n = object->NodesBegin(); n != object->NodesEnd(); ++n) (*n)->GetPosition();
}

void TestObject::TestMaterial() {
    if (!buildTwoTet(false)) return;
    Material* material = scene->CreateMaterial();
    SELFTEST_ASSERT(kFile, material != nullptr, "CreateMaterial failed");
    if (material) {
        material->SetReal(MATERIAL_DENSITY, 1234);
        material->SetName("testMat");
        // Only the first of the two tetrahedra gets the new material, so the step can run on an
        // object with mixed materials.
        if (tet) tet->SetMaterial(material);
    }
    // Set and cleared with no step between, so the object is enabled again when the scene steps;
    // TestDisable covers stepping while disabled.
    object->SetFlags(OBJECT_DISABLED);
    object->ClearFlags(OBJECT_DISABLED);
    object->TetsBegin();
    scene->Step(kTwoTetStep, nullptr, 0);
}

void TestObject::TestDisable() {
    if (!buildTwoTet(true)) return;
    object->SetFlags(OBJECT_DISABLED);
    scene->Step(kTwoTetStep, nullptr, 0);
    object->ClearFlags(OBJECT_DISABLED);
    scene->Step(kTwoTetStep, nullptr, 0);
    // The first two steps ran disabled and then enabled. This pair cancels out before the third,
    // which checks that a quick toggle leaves the object usable.
    object->SetFlags(OBJECT_DISABLED);
    object->ClearFlags(OBJECT_DISABLED);
    scene->Step(kTwoTetStep, nullptr, 0);
}

namespace {

// CreateObject(4, 1) with the four given nodes and one tetrahedron over them; null tetrahedron
// when the object could not be made.
Tet* buildTetAt(Scene& scene, const Vec3 (&corners)[4]) {
    // The capacities are exactly what is added below: four nodes and one tetrahedron.
    Object* object = scene.CreateObject(4, 1);
    if (!object) return nullptr;
    Node* nodes[4];
    for (int i = 0; i < 4; ++i) nodes[i] = object->AddNode(corners[i]);
    return object->AddTet(nodes);
}

} // namespace

void TestObject::TestSliding() {
    const Vec3 slider[4] = {Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(0, 0, 1), Vec3(0, 1, 0)};
    Tet* tetA = buildTetAt(*scene, slider);
    Tet* tetB = buildTetAt(*scene, slider);
    SELFTEST_ASSERT(kFile, tetA != nullptr && tetB != nullptr, "sliding tetrahedra could not be made");
    if (!tetA || !tetB) return;

    for (Tet* t : {tetA, tetB}) t->GetMaterial()->SetReal(MATERIAL_YOUNGS, 4000000.0);
    for (Tet* t : {tetA, tetB}) t->GetMaterial()->SetReal(MATERIAL_FRICTION, 1.0);
    for (Tet* t : {tetA, tetB}) t->GetMaterial()->SetReal(MATERIAL_DENSITY, 500.0);
    for (Tet* t : {tetA, tetB}) t->GetMaterial()->SetInt(MATERIAL_MAX_ITER, 100);

    // B stands beside A.
    for (int c = 0; c < 4; ++c) {
        // Both were built at the same place. Adding 2 to each corner's x keeps B's shape and puts
        // it at x 1 to 3, while A covers -1 to 1.
        Node* n = tetB->GetNode(c);
        Vec3 p = n->GetPosition();
        p.x += 2.0;
        n->SetPosition(p);
    }

    // Fixed ground whose top face lies in y = 0, under both bases.
    const Vec3 ground[4] = {Vec3(28, 0, -28), Vec3(-28, 0, -28), Vec3(0, 0, 28), Vec3(0, -8, 0)};
    // The first two corners run opposite to the slider's because the apex points down, which gives
    // both shapes the same orientation sign. At z = 3.1 the top face still reaches 12.45 to either
    // side, so B stays above it.
    Tet* groundTet = buildTetAt(*scene, ground);
    SELFTEST_ASSERT(kFile, groundTet != nullptr, "ground could not be made");
    if (!groundTet) return;
    // All four corners are fixed, so the ground can neither move nor turn under the sliders.
    for (int c = 0; c < 4; ++c) groundTet->GetNode(c)->SetFlags(NODE_FIXED);

    for (Tet* t : {tetA, tetB})
        for (int c = 0; c < 4; ++c) t->GetNode(c)->SetVelocity(Vec3(0, 0, 10));

    // Only B's object joins the group, so the same slide runs with and without a group time scale
    // and both results must meet the same limit.
    tetB->GetObject()->SetTimeScaleGroup(-1);
    scene->EnableGroupTimeScale();

    for (int i = 0; i < 180; ++i) {
        scene->Step(kSlidingStep, nullptr, 0);
        tetA->GetNode(0)->GetVelocity();
        tetB->GetNode(0)->GetVelocity();
    }

    // Corner 0 starts at z = -1: each tetrahedron may travel less than 2.1 in 5.94 s.
    const double x0 = tetA->GetNode(0)->GetPosition().z;
    SELFTEST_ASSERT(kFile, x0 < 1.1,
                    "Tet is sliding more than it did in 0.3.45.2. Was around 0.8 in 0.3.45.2 and 1.03 in "
                    "0.3.47.0, now around %g",
                    x0);
    const double x1 = tetB->GetNode(0)->GetPosition().z;
    SELFTEST_ASSERT(kFile, x1 < 1.1,
                    "Tet is sliding more than it did in 0.3.45.2. Was around 0.8 in 0.3.45.2 and 1.03 in "
                    "0.3.47.0, now around %g",
                    x1);
}

void* _TestObjectCreate() { return createSceneTest<TestObject>(); }

// The pointer must come from _TestObjectCreate, since its type is taken from the template argument
// alone.
void _TestObjectDestroy(void* test) { destroySceneTest<TestObject>(test); }
