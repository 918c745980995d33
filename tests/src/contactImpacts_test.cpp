// Impacts with gravity off, through the public interfaces: the contact pushes between two free
// bodies conserve momentum, so a light body gives a heavy one no more momentum than it brings; a
// body fired at a fixed wall faster than its own size a Step is stopped at the wall, not inside it,
// and one landing on a fixed slab at a slant keeps its slide less Coulomb friction's share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "islandFixtures.h"
#include "placedBlock.h"
#include "zel.h"

namespace {

constexpr double kImpactStep = 1.0 / 192;
constexpr double kImpactSpeed = 10; // units/s
constexpr double kContactSkin = 0.02;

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
        return block(nx, ny, nz, isStatic, density, [&](int32_t i, int32_t j, int32_t k) {
            return Vec3(origin.x + 0.25 * i, origin.y + cellYZ * j, origin.z + cellYZ * k);
        });
    }
    // A cube of 2 x 2 x 2 cells of 0.25 turned by `turn` about its centre, then placed so its
    // centre is at `centre`.
    template <class Turn>
    Object* turnedCube(Turn turn, Vec3 centre, double density) {
        return block(2, 2, 2, false, density, [&](int32_t i, int32_t j, int32_t k) {
            const Vec3 p = turn(Vec3(0.25 * (i - 1), 0.25 * (j - 1), 0.25 * (k - 1)));
            return Vec3(centre.x + p.x, centre.y + p.y, centre.z + p.z);
        });
    }
    // A block of nx x ny x nz cells whose lattice point (i, j, k) is at place(i, j, k), of one
    // material of the given density (E 2e7, Poisson 0.25, Young's damping 0.01 E, the default
    // friction 0.6).
    template <class Place>
    Object* block(int32_t nx, int32_t ny, int32_t nz, bool isStatic, double density, Place place) {
        Material* m = newMaterial(scene, {density, 2e7, 0.25, 2e5, 0.6});
        Object* o = placedBlock(scene, nx, ny, nz, isStatic, place, [](int32_t, int32_t, int32_t) { return false; });
        if (!o) return nullptr;
        setObjectMaterial(o, m);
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

// A cube of 0.5 (2 x 2 x 2 cells) strikes a free block 0.5 x 2 x 2 (2 x 4 x 4 cells, density
// 5,000: 10,000 mass units) square on its face. Half a second on, the block carries at most the
// momentum the cube brought (a quarter over it allowed) and the two together carry what it
// brought, within 2 %. At 80 units/s the cube is swept as a fast collider, whose placement at the
// impact must not add momentum either. Measured: docs/fastSweep.md.
struct LightOnHeavyCase {
    double cubeDensity; // the block's mass over the cube's: 1,600 at 50, 160 at 500, 1.6 at 50,000
    double speed;       // units/s
};
constexpr LightOnHeavyCase kLightOnHeavy[] = {{50, kImpactSpeed}, {500, kImpactSpeed}, {50000, kImpactSpeed}, {50, 80}};

TEST(ContactImpacts, ALightBodyGivesAHeavyOneNoMoreMomentumThanItBrings) {
    for (const LightOnHeavyCase& k : kLightOnHeavy) {
        const std::string what =
            "cube of density " + std::to_string(k.cubeDensity) + " at " + std::to_string(k.speed) + " units/s";
        ImpactScene s;
        const double blockMass = 5000 * 0.5 * 2 * 2, cubeMass = k.cubeDensity * 0.125;
        Object* block = s.box(2, 4, 4, 0.5, Vec3(0, -1, -1), 5000, false);
        Object* cube = s.box(2, 2, 2, 0.25, Vec3(-0.6, -0.25, -0.25), k.cubeDensity, false);
        ASSERT_TRUE(block && cube) << what;
        cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(k.speed, 0, 0));
        const double brought = cubeMass * k.speed;
        for (int32_t i = 0; i < 96; ++i) s.step();
        const double given = blockMass * meanVelocityX(block), kept = cubeMass * meanVelocityX(cube);
        EXPECT_GT(given, 0.5 * brought) << what << ": the block was hardly moved";
        EXPECT_LT(given, 1.25 * brought) << what << ": the block took more momentum than the cube brought";
        EXPECT_NEAR(given + kept, brought, 0.02 * brought) << what << ": momentum not conserved";
        EXPECT_EQ(s.zel->GetError(), 0) << what;
    }
}

// The mean of the body's nodes' positions along x: for the cubes here, their centre's x.
double meanX(Object* o) {
    double x = 0;
    int32_t count = 0;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n, ++count) x += (*n)->GetPosition().x;
    return x / count;
}

double kineticEnergy(Object* o) {
    double e = 0;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
        const Vec3& v = (*n)->GetVelocity();
        e += 0.5 * (*n)->GetMass() * (v.x * v.x + v.y * v.y + v.z * v.z);
    }
    return e;
}

// p turned by `a` degrees about the x axis, then `b` about y, then `c` about z.
Vec3 turned(Vec3 p, double a, double b, double c) {
    const double r = std::numbers::pi / 180;
    const double ca = std::cos(a * r), sa = std::sin(a * r), cb = std::cos(b * r), sb = std::sin(b * r),
                 cc = std::cos(c * r), sc = std::sin(c * r);
    p = Vec3(p.x, ca * p.y - sa * p.z, sa * p.y + ca * p.z);
    p = Vec3(cb * p.x + sb * p.z, p.y, cb * p.z - sb * p.x);
    return Vec3(cc * p.x - sc * p.y, sc * p.x + cc * p.y, p.z);
}

// One shot at the wall: its thickness along x, where the cube's centre is aimed in the wall's
// plane, how the cube is turned, and how far its leading point starts from the wall's face. The
// eight vary which cells meet first (a face square on, an edge, a corner) and where in the sweep's
// checks the face is reached.
struct WallShot {
    double thickness;           // 0.25 or 0.5
    double aimY, aimZ;          // the cube's centre in the wall's plane; the wall spans [-1, 1]
    double turnX, turnY, turnZ; // degrees
    double gap;                 // from the cube's leading point to the wall's face at the start
};
constexpr WallShot kWallShots[] = {
    {0.25, 0, 0, 0, 0, 0, 0.1},         {0.5, 0, 0, 0, 0, 0, 0.1},          {0.25, 0.31, -0.17, 0, 0, 0, 0.137},
    {0.5, -0.23, 0.41, 0, 0, 0, 0.173}, {0.25, 0, 0, 0, 25, 0, 0.21},       {0.5, 0.12, 0.2, 15, 25, 0, 0.11},
    {0.25, -0.4, 0.3, 0, 0, 45, 0.155}, {0.5, 0.05, -0.1, 0, 45, 35, 0.19},
};

// A cube of 0.5 (2 x 2 x 2 cells, density 500) fired at a fixed wall 2 x 2 across (1 or 2 cells
// thick), faster than it is long each Step: the fast-collider sweep must stop it at the wall. Over
// half a second no point of it gets deeper into the wall than the contact skin, it ends in front
// of the wall, moving away from it or at rest against it, and its kinetic energy never exceeds
// what it brought.
TEST(ContactImpacts, AFastBodyFiredAtAWallIsStoppedAtItsFace) {
    for (const double speed : {80.0, 150.0, 200.0, 300.0}) {
        int32_t run = 0;
        for (const WallShot& k : kWallShots) {
            const std::string what = std::to_string(speed) + " units/s, shot " + std::to_string(++run);
            ImpactScene s;
            Object* wall = s.box(k.thickness > 0.3 ? 2 : 1, 4, 4, 0.5, Vec3(0, -1, -1), 500, true);
            auto turn = [&](Vec3 p) { return turned(p, k.turnX, k.turnY, k.turnZ); };
            double reach = 0; // the cube's farthest point along x from its centre
            for (int32_t c = 0; c < 8; ++c)
                reach = std::max(reach, turn(Vec3(c & 1 ? 0.25 : -0.25, c & 2 ? 0.25 : -0.25, c & 4 ? 0.25 : -0.25)).x);
            Object* cube = s.turnedCube(turn, Vec3(-k.gap - reach, k.aimY, k.aimZ), 500);
            ASSERT_TRUE(wall && cube) << what;
            cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(speed, 0, 0));
            double deepest = -1; // the farthest x of any of the cube's nodes, the wall's face at 0
            for (int32_t i = 0; i < 96; ++i) {
                s.step();
                for (Node** n = cube->NodesBegin(); n != cube->NodesEnd(); ++n)
                    deepest = std::max(deepest, (*n)->GetPosition().x);
            }
            const double brought = 0.5 * 500 * 0.125 * speed * speed;
            EXPECT_LT(deepest, kContactSkin) << what << ": carried " << deepest << " into the wall";
            EXPECT_LT(meanX(cube), 0.0) << what << ": ended in or behind the wall";
            EXPECT_LE(meanVelocityX(cube), 0.01 * speed) << what << ": still moving into the wall";
            EXPECT_LE(kineticEnergy(cube), brought) << what << ": gained energy";
            EXPECT_EQ(s.zel->GetError(), 0) << what;
        }
    }
}

// The same cube (friction 0.6, as the slab's) fired at 30 units/s slanting down at a fixed slab
// under gravity, fast enough to be swept. An eighth of a second on it slides on the slab: no point
// of it deeper than the contact skin, and its slide slowed as Coulomb friction slows it, by mu
// times the impulse that stopped its fall (its fall's speed, the weight's impulse since, and any
// rebound), within 2 % of its speed.
TEST(ContactImpacts, AFastBodyLandingAtASlantLosesCoulombsShareOfItsSlide) {
    constexpr double kSpeed = 30, kMu = 0.6, kGravity = 9.81;
    for (const double slant : {5.0, 15.0, 45.0}) { // degrees below the horizontal
        const std::string what = std::to_string(slant) + " degrees";
        ImpactScene s;
        s.scene->SetGravity(Vec3(0, -kGravity, 0));
        Object* slab = s.box(48, 1, 4, 0.5, Vec3(-2, -0.5, -1), 500, true);
        Object* cube = s.turnedCube([](Vec3 p) { return p; }, Vec3(-1.5, 0.45, 0), 500);
        ASSERT_TRUE(slab && cube) << what;
        const double a = slant * std::numbers::pi / 180, along = kSpeed * std::cos(a), fall = kSpeed * std::sin(a);
        cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(along, -fall, 0));
        constexpr int32_t kSteps = 24;
        double lowest = 1;
        for (int32_t i = 0; i < kSteps; ++i) {
            s.step();
            for (Node** n = cube->NodesBegin(); n != cube->NodesEnd(); ++n)
                lowest = std::min(lowest, (*n)->GetPosition().y);
        }
        double rise = 0;
        int32_t count = 0;
        for (Node** n = cube->NodesBegin(); n != cube->NodesEnd(); ++n, ++count) rise += (*n)->GetVelocity().y;
        rise = std::max(0.0, rise / count);
        const double stopped = fall + kGravity * kSteps * kImpactStep + rise; // per unit of mass
        EXPECT_GT(lowest, -kContactSkin) << what << ": sank into the slab";
        EXPECT_NEAR(meanVelocityX(cube), along - kMu * stopped, 0.02 * kSpeed) << what << ": not slowed as Coulomb's";
        EXPECT_EQ(s.zel->GetError(), 0) << what;
    }
}

} // namespace
