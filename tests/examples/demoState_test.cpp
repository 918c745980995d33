// The engine demo's scene (the pile, the shot fired early so that fracture is in the run) after a
// fixed number of Steps on one thread, pinned as one hash of every node position. A change that
// moves the physics shows here even when it moves it the same way on every thread count (the
// thread comparison of the demo check cannot see that). The same run shows what the demo is for:
// the shot breaks a piece off the pile, not only cracks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "demoScene.h"
#include "zel.h"

namespace {

// FNV-1a over the bit patterns of x, y and z of every node, objects in scene order.
//
// To update it deliberately: run engine_demo_state_tests, take the hash the failure prints, put
// it here, and say in the commit message why the physics moved. A change meant to keep the
// physics must never need a new value.
constexpr uint64_t kDemoStateHash = 0x7402cc8cddccd3f8ull;

constexpr int32_t kStepsPerFrame = 8; // as the demo: 1/192 s Steps, 24 frames per second
// The shot is fired at the demo's frame, into the pile asleep by then, and a piece is off it within
// the frame after (a few dozen splits); the run ends four frames after the shot.
constexpr int32_t kFramesAfterShot = 4;

uint64_t positionHash(Scene* scene) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            h ^= (bits >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o)
        for (Node** n = (*o)->NodesBegin(); n != (*o)->NodesEnd(); ++n) {
            const Vec3& p = (*n)->GetPosition();
            mix(p.x);
            mix(p.y);
            mix(p.z);
        }
    return h;
}

// Connected pieces of the given objects: each object's distinct island mesh numbers.
int32_t pieceCount(const std::vector<Object*>& objects) {
    int32_t pieces = 0;
    for (Object* o : objects) {
        std::set<int32_t> meshes;
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) meshes.insert((*t)->GetIslandMeshNumber());
        pieces += static_cast<int32_t>(meshes.size());
    }
    return pieces;
}

TEST(DemoState, PositionsAfterTheDemoRunMatchThePinnedHash) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    zel->SetNumThreads(1);
    Scene* scene = zel->CreateScene();
    ASSERT_NE(scene, nullptr);
    scene->SetGravity(Vec3(0, -9.81, 0));
    scene->SetTempMemoryLimit(0x1800000);
    const PileShape shape;
    const PileShot shot = pileShot(shape);
    const PileScene pile = buildPile(scene, shape);
    ASSERT_TRUE(pile.slab);
    ASSERT_EQ(int32_t(pile.cubes.size()), cubeCount(shape));
    const double dt = 1.0 / (24 * kStepsPerFrame);
    for (int32_t f = 0; f <= shot.frame + kFramesAfterShot; ++f) {
        if (f == shot.frame) {
            ASSERT_NE(fireProjectile(scene, pile.projectileMaterial, shot.centre, shot.edge, shot.velocity), nullptr);
        }
        for (int32_t s = 0; s < kStepsPerFrame; ++s) {
            scene->Step(dt, nullptr, 0);
            scene->UpdateIslands();
        }
    }
    const uint64_t hash = positionHash(scene);
    EXPECT_GT(pieceCount(pile.cubes), cubeCount(shape)) << "the shot broke no piece off the pile";
    EXPECT_EQ(zel->GetError(), 0);
    zel->DestroyScene(scene);
    char actual[32];
    std::snprintf(actual, sizeof actual, "0x%016llxull", static_cast<unsigned long long>(hash));
    EXPECT_EQ(hash, kDemoStateHash) << "the demo's final positions hash to " << actual
                                    << " (see kDemoStateHash for when to update it)";
}

} // namespace
