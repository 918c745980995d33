// Impacts with gravity off, through the public interfaces: the contact pushes between two free
// bodies conserve momentum, so a light body gives a heavy one no more momentum than it brings.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "islandFixtures.h"
#include "placedBlock.h"
#include "zel.h"

namespace {

constexpr double kImpactStep = 1.0 / 192;
constexpr double kImpactSpeed = 10; // units/s

// A scene without gravity whose bodies are of Young's 2e7, Poisson 0.25, damping 0.01 x Young's.
struct ImpactScene {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Scene* scene = zel->CreateScene();
    ImpactScene() {
        zel->GetError();
        scene->SetGravity(Vec3(0, 0, 0));
        scene->SetTempMemoryLimit(0x1800000);
    }
    ~ImpactScene() { zel->DestroyScene(scene); }
    ImpactScene(const ImpactScene&) = delete;
    ImpactScene& operator=(const ImpactScene&) = delete;
    // A box of nx x ny x nz cells of 0.25 x cellYZ x cellYZ, its minimum corner at origin.
    Object* box(int32_t nx, int32_t ny, int32_t nz, double cellYZ, Vec3 origin, double density, bool isStatic) {
        Material* m = scene->CreateMaterial();
        m->SetReal(MATERIAL_DENSITY, density);
        m->SetReal(MATERIAL_YOUNGS, 2e7);
        m->SetReal(MATERIAL_POISSONS, 0.25);
        m->SetReal(MATERIAL_YOUNGS_DAMP, 2e5);
        Object* o = placedBlock(
            scene, nx, ny, nz, isStatic,
            [&](int32_t i, int32_t j, int32_t k) {
                return Vec3(origin.x + 0.25 * i, origin.y + cellYZ * j, origin.z + cellYZ * k);
            },
            [](int32_t, int32_t, int32_t) { return false; });
        if (!o) return nullptr;
        for (int32_t t = 0; t < o->GetNumTets(); ++t) o->GetTet(t)->SetMaterial(m);
        return o;
    }
    void step() {
        scene->Step(kImpactStep, nullptr, 0);
        scene->UpdateIslands();
    }
};

// The mean of the body's nodes' velocities along x: for a box of one density moving as a whole,
// its momentum per unit of mass.
double meanVelocityX(Object* o) {
    double v = 0;
    int32_t count = 0;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n, ++count) v += (*n)->GetVelocity().x;
    return v / count;
}

// A cube of 0.5 (2 x 2 x 2 cells) at 10 units/s strikes a free block 0.5 x 2 x 2 (2 x 4 x 4 cells,
// density 5,000: 10,000 mass units) square on its face. Half a second on, the block carries at
// most the momentum the cube brought (a quarter over it allowed) and the two together carry what
// it brought, within 2 %. Measured: 0.999, 0.994 and 0.63 of it at the mass ratios 1,600, 160 and
// 1.6, the two together 1.000 of it in each.
struct LightOnHeavyCase {
    double cubeDensity; // the block's mass over the cube's: 1,600 at 50, 160 at 500, 1.6 at 50,000
};

TEST(ContactImpacts, ALightBodyGivesAHeavyOneNoMoreMomentumThanItBrings) {
    for (const LightOnHeavyCase& k : {LightOnHeavyCase{50}, LightOnHeavyCase{500}, LightOnHeavyCase{50000}}) {
        const std::string what = "cube of density " + std::to_string(k.cubeDensity);
        ImpactScene s;
        const double blockMass = 5000 * 0.5 * 2 * 2, cubeMass = k.cubeDensity * 0.125;
        Object* block = s.box(2, 4, 4, 0.5, Vec3(0, -1, -1), 5000, false);
        Object* cube = s.box(2, 2, 2, 0.25, Vec3(-0.6, -0.25, -0.25), k.cubeDensity, false);
        ASSERT_TRUE(block && cube) << what;
        cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(kImpactSpeed, 0, 0));
        const double brought = cubeMass * kImpactSpeed;
        for (int32_t i = 0; i < 96; ++i) s.step();
        const double given = blockMass * meanVelocityX(block), kept = cubeMass * meanVelocityX(cube);
        EXPECT_GT(given, 0.5 * brought) << what << ": the block was hardly moved";
        EXPECT_LT(given, 1.25 * brought) << what << ": the block took more momentum than the cube brought";
        EXPECT_NEAR(given + kept, brought, 0.02 * brought) << what << ": momentum not conserved";
        EXPECT_EQ(s.zel->GetError(), 0) << what;
    }
}

} // namespace
