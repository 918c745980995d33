// End-to-end contact scenes through the public interfaces: a body lands on a fixed slab without
// falling through, comes to rest and sleeps, and wakes and falls once the slab is gone; a stack
// settles and sleeps; glue holds two bodies together.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vec3Ops.h"
#include "islandFixtures.h"
#include "placedBlock.h"
#include "zel.h"

namespace {

// The gravity a scene of these tests is given: `g` times 1 + ZEL_TEST_GRAVITY_NUDGE (a relative
// nudge of the order of 1e-9; unset, none). Run at a few nudges (scripts/contact-nudges), a scene
// shows whether its outcome holds or hangs on the rounding of one run.
Vec3 nudgedGravity(const Vec3& g) {
    static const double scale = [] {
        const char* nudge = std::getenv("ZEL_TEST_GRAVITY_NUDGE");
        return nudge ? 1.0 + std::strtod(nudge, nullptr) : 1.0;
    }();
    return g * scale;
}

#if ZEL_SANITIZED
constexpr int32_t kCells = 2; // the same scenes with coarser cubes under the sanitizers
#else
constexpr int32_t kCells = 4;
#endif
constexpr int32_t kRestSteps = 1000; // a drop from 1 m must have come to rest and slept by then
constexpr double kStep = 1.0 / 192;
constexpr double kSkin = 0.02;

// p turned about the vertical (y) axis through the origin by `heading` degrees, +x towards -z. A
// scene turned so, its meshes, slab, gravity and pushes alike, must behave as the scene itself: the
// contacts' rules name no world axis. A heading of 0 leaves p exactly as it is.
Vec3 turnedAboutY(Vec3 p, double heading) {
    const double a = heading * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    return Vec3(c * p.x + s * p.z, p.y, c * p.z - s * p.x);
}

struct ContactScenes : testing::Test {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    CScene* scene = static_cast<CScene*>(zel->CreateScene());
    Material* block = nullptr;
    ~ContactScenes() override {
        if (scene) zel->DestroyScene(scene);
    }
    void SetUp() override {
        ASSERT_NE(scene, nullptr);
        zel->GetError();
        scene->SetGravity(nudgedGravity(Vec3(0, -9.81, 0)));
        scene->SetTempMemoryLimit(0x1800000);
        block = scene->GetDefaultMaterial();
        // Stiffness-proportional damping of 0.1 s: the body's own vibrations die out within a few
        // hundred Steps. With a thousandth of that a cube rocks on its contacts for longer than the
        // rest test's thousand-Step budget.
        setMaterial(block, {1000, 1e7, 0.3, 1e6, 0.6});
    }
    // A fresh scene, set up as the fixture's first, for the next case of a table.
    void restartScene() {
        if (scene) zel->DestroyScene(scene);
        scene = static_cast<CScene*>(zel->CreateScene());
        SetUp();
    }
    // Cubes of kCells^3 unit cells; the slab's top is y = 0.
    Object* cubeAt(Vec3 origin) { return buildBlock(scene, kCells, kCells, kCells, origin).object; }
    Object* addSlab(double heading = 0) {
        return placedBlock(
            scene, 12, 1, 12, true,
            [&](int32_t i, int32_t j, int32_t k) { return turnedAboutY(Vec3(-6.0 + i, -1.0 + j, -6.0 + k), heading); },
            [](int32_t, int32_t, int32_t) { return false; });
    }
    static double lowestY(Object* o) {
        double y = DBL_MAX;
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) y = std::min(y, (*n)->GetPosition().y);
        return y;
    }
    // Every node of the body sits in a resting island.
    static bool resting(Object* o) {
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
            const CIsland* island = static_cast<CStaticNode*>(*n)->island;
            if (!island || !(island->flags & ISLAND_RESTING)) return false;
        }
        return o->NodesBegin() != o->NodesEnd();
    }
    static double speed(Object* o) {
        double v = 0;
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
            const Vec3& u = (*n)->GetVelocity();
            v = std::max(v, std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z));
        }
        return v;
    }
    double stepLength = kStep; // of step(); a case may shorten it
    void step() {
        scene->Step(stepLength, nullptr, 0);
        scene->UpdateIslands();
    }
    // No island of the scene awake (a fixed body's part is an island of its own).
    bool sceneAsleep() const {
        for (Island** i = scene->IslandsBegin(); i != scene->IslandsEnd(); ++i) {
            const auto* island = static_cast<const CIsland*>(*i);
            if (island->isActive() && !(island->flags & ISLAND_DEAD)) return false;
        }
        return true;
    }
    // Steps at least once and on until the scene sleeps, at most `steps` Steps; whether it slept.
    bool stepUntilAsleep(int32_t steps) {
        int32_t s = 0;
        do {
            step();
            ++s;
        } while (s < steps && !sceneAsleep());
        return sceneAsleep();
    }
};

TEST_F(ContactScenes, ACubeLandsRestsAndSleepsAndFallsWhenTheSlabGoes) {
    Object* slab = addSlab();
    Object* cube = cubeAt(Vec3(-kCells / 2.0, 1.0, -kCells / 2.0));
    ASSERT_TRUE(slab && cube);
    double lowest = DBL_MAX;
    int32_t sleptAt = -1;
    for (int32_t s = 0; s < kRestSteps && sleptAt < 0; ++s) {
        step();
        lowest = std::min(lowest, lowestY(cube));
        if (resting(cube)) sleptAt = s;
    }
    EXPECT_GT(lowest, -(kSkin + 0.005)) << "fell into the slab";
    EXPECT_LT(lowestY(cube), 0.05) << "did not land";
    ASSERT_GE(sleptAt, 0) << "did not come to rest within " << kRestSteps << " Steps";
    // Asleep it stays put: no motion, no contacts of its own in the contact table.
    const double restingAt = lowestY(cube);
    for (int32_t s = 0; s < 50; ++s) step();
    EXPECT_TRUE(resting(cube));
    EXPECT_EQ(lowestY(cube), restingAt);
    EXPECT_EQ(speed(cube), 0.0);
    EXPECT_EQ(zel->GetError(), 0);

    scene->DestroyObject(slab);
    for (int32_t s = 0; s < 60; ++s) step();
    EXPECT_FALSE(resting(cube)) << "did not wake once the slab was gone";
    EXPECT_LT(lowestY(cube), -0.2) << "did not fall once the slab was gone";
}

TEST_F(ContactScenes, AStackOfThreeCubesSettlesAndSleeps) {
    ASSERT_NE(addSlab(), nullptr);
    std::vector<Object*> cubes;
    for (int i = 0; i < 3; ++i) cubes.push_back(cubeAt(Vec3(-kCells / 2.0, 0.01 + i * (kCells + 0.01), -kCells / 2.0)));
    auto allResting = [&] { return std::all_of(cubes.begin(), cubes.end(), [](Object* o) { return resting(o); }); };
    for (int32_t s = 0; s < kRestSteps && !allResting(); ++s) step();
    EXPECT_TRUE(allResting()) << "the stack did not come to rest within " << kRestSteps << " Steps";
    EXPECT_GT(lowestY(cubes[0]), -(kSkin + 0.005));
    // Each cube lies on the one below within the contact skin, neither sunk in nor apart.
    for (int i = 1; i < 3; ++i) {
        const double gap = lowestY(cubes[i]) - (lowestY(cubes[i - 1]) + kCells);
        EXPECT_GT(gap, -(kCells * 0.02 + kSkin + 0.005)) << "cube " << i << " sank into the one below";
        EXPECT_LT(gap, 0.01) << "cube " << i << " does not lie on the one below";
    }
    EXPECT_EQ(zel->GetError(), 0);
}

// The rest rule's speed, units/s: an island sleeps once every node moved slower than this in two
// Steps running; "no slide" and "velocities agree with motion" are measured against it as well.
constexpr double kRestSpeed = 0.001;
// Steps within which bodies set down or dropped a little must sleep: 5 s. The cubes' own
// vibrations die out within a few hundred Steps at these dampings, and the rest rule needs two
// still Steps after that.
constexpr int32_t kSleepBound = 960;
constexpr int32_t kWatchSteps = 200; // Steps watched after everything slept
#if ZEL_SANITIZED
// Under the sanitizers the coarse cubes and one friction only (the cases differ little in what
// they exercise, and a sanitized Step is ten times slower).
const std::vector<int32_t> kMeshes = {2};
const std::vector<double> kFrictions = {1.0};
#else
const std::vector<int32_t> kMeshes = {2, 4};
const std::vector<double> kFrictions = {0.6, 1.0};
#endif

// An n x ny x n block (ny = n unless given) of cells of edge `cell`, its minimum corner at origin,
// turned about the vertical through the world's origin by `heading` degrees.
Object* scaledCube(Scene* scene, int32_t n, double cell, Vec3 origin, bool isStatic = false, int32_t ny = -1,
                   double heading = 0) {
    auto place = [&](int32_t i, int32_t j, int32_t k) {
        return turnedAboutY(Vec3(origin.x + i * cell, origin.y + j * cell, origin.z + k * cell), heading);
    };
    return placedBlock(scene, n, ny < 0 ? n : ny, n, isStatic, place, [](int32_t, int32_t, int32_t) { return false; });
}

// Starts the fixture's scene afresh as the four-cube drop scene's ground: soft, lightly damped
// blocks (density 500, Young's 2e5 unless given, Poisson 0.25, damping 0.01 x Young's) at the
// given friction, and a fixed slab 4 x 0.5 x 4 of 8 x 1 x 8 cells, its top at y = 0, turned about
// the vertical by `heading` degrees, which it returns.
Object* freshSoftScene(ContactScenes& t, double friction, double heading = 0, double youngs = 2e5) {
    t.restartScene();
    setMaterial(t.block, {500, youngs, 0.25, 0.01 * youngs, friction});
    return scaledCube(t.scene, 8, 0.5, Vec3(-2, -0.5, -2), true, 1, heading);
}

Vec3 centroid(Object* o) {
    Vec3 s(0, 0, 0);
    double count = 0;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n, ++count) {
        const Vec3 p = (*n)->GetPosition();
        s = Vec3(s.x + p.x, s.y + p.y, s.z + p.z);
    }
    return Vec3(s.x / count, s.y / count, s.z / count);
}

Vec3 meanVelocity(Object* o) {
    Vec3 s(0, 0, 0);
    double count = 0;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n, ++count) {
        const Vec3 v = (*n)->GetVelocity();
        s = Vec3(s.x + v.x, s.y + v.y, s.z + v.z);
    }
    return Vec3(s.x / count, s.y / count, s.z / count);
}

double length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

double highestY(Object* o) {
    double y = -DBL_MAX;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) y = std::max(y, (*n)->GetPosition().y);
    return y;
}

// One body and what it lies on (null: the slab, its top at y = 0).
struct Resting {
    Object* body;
    Object* support;
};

// Steps the scene until every body sleeps (at most kSleepBound Steps), then kWatchSteps more, and
// checks that they slept, that nothing slid (each body's centroid speed), that the mean node
// velocity agreed with the centroid's motion, and that no body sank into its support beyond the
// contact skin.
void expectComesToRest(ContactScenes& t, const std::vector<Resting>& bodies, const std::string& what) {
    auto allResting = [&] {
        return std::all_of(bodies.begin(), bodies.end(),
                           [](const Resting& r) { return ContactScenes::resting(r.body); });
    };
    int32_t s = 0;
    while (s < kSleepBound && !allResting()) {
        t.step();
        ++s;
    }
    EXPECT_TRUE(allResting()) << what << ": not asleep after " << kSleepBound << " Steps";
    std::vector<Vec3> before;
    for (const Resting& r : bodies) before.push_back(centroid(r.body));
    double fastest = 0, worstAgreement = 0, deepest = -DBL_MAX;
    for (int32_t k = 0; k < kWatchSteps; ++k) {
        t.step();
        for (size_t i = 0; i < bodies.size(); ++i) {
            const Vec3 now = centroid(bodies[i].body);
            const Vec3 motion((now.x - before[i].x) / kStep, (now.y - before[i].y) / kStep,
                              (now.z - before[i].z) / kStep);
            const Vec3 v = meanVelocity(bodies[i].body);
            fastest = std::max(fastest, length(motion));
            worstAgreement = std::max(worstAgreement, length(Vec3(v.x - motion.x, v.y - motion.y, v.z - motion.z)));
            before[i] = now;
            const double top = bodies[i].support ? highestY(bodies[i].support) : 0.0;
            deepest = std::max(deepest, top - ContactScenes::lowestY(bodies[i].body));
        }
    }
    EXPECT_LT(fastest, kRestSpeed) << what << ": slides";
    EXPECT_LT(worstAgreement, kRestSpeed) << what << ": node velocities disagree with the motion";
    EXPECT_LT(deepest, kSkin) << what << ": sank into its support beyond the contact skin";
}

// Cubes set down just above the slab, alone or stacked, at two frictions and two mesh sizes.
struct SetDownCase {
    int32_t cells; // per cube edge (unit cells)
    int cubes;     // stacked
    double friction;
};

TEST_F(ContactScenes, CubesAndStacksSetDownComeToRestAndSleep) {
    for (int32_t cells : kMeshes)
        for (int cubes : {1, 2, 3})
            for (double friction : kFrictions) {
                const SetDownCase k{cells, cubes, friction};
                restartScene();
                block->SetReal(MATERIAL_FRICTION, k.friction);
                ASSERT_NE(addSlab(), nullptr);
                std::vector<Resting> bodies;
                for (int i = 0; i < k.cubes; ++i) {
                    const Vec3 at(-k.cells / 2.0, 0.01 + i * (k.cells + 0.01), -k.cells / 2.0);
                    Object* cube = buildBlock(scene, k.cells, k.cells, k.cells, at).object;
                    ASSERT_NE(cube, nullptr);
                    bodies.push_back(Resting{cube, i ? bodies.back().body : nullptr});
                }
                expectComesToRest(*this, bodies,
                                  std::to_string(k.cubes) + " cube(s) of " + std::to_string(k.cells) +
                                      " cells, friction " + std::to_string(k.friction));
                EXPECT_EQ(zel->GetError(), 0);
            }
}

// The four-cube drop scene: a fixed slab 4 x 0.5 x 4 of 8 x 1 x 8 cells; a cube of side 0.5 of
// 4 x 4 x 4 cells and three of 2 x 2 x 2 cells dropped onto it from 0.15 to 0.45 above; soft,
// lightly damped material (density 500, Young's 2e5, Poisson 0.25, damping 0.01 x Young's).
TEST_F(ContactScenes, FourDroppedCubesComeToRestAndSleep) {
    for (double friction : kFrictions) {
        ASSERT_NE(freshSoftScene(*this, friction), nullptr);
        const std::vector<Resting> bodies = {
            {scaledCube(scene, 4, 0.125, Vec3(-1.2, 0.15, -1.2)), nullptr},
            {scaledCube(scene, 2, 0.25, Vec3(0.6, 0.25, -1.0)), nullptr},
            {scaledCube(scene, 2, 0.25, Vec3(-1.0, 0.35, 0.6)), nullptr},
            {scaledCube(scene, 2, 0.25, Vec3(0.5, 0.45, 0.5)), nullptr},
        };
        for (const Resting& r : bodies) ASSERT_NE(r.body, nullptr);
        expectComesToRest(*this, bodies, "friction " + std::to_string(friction));
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A cube on a slope, friction 0.6 (friction angle 31 degrees), the slope made by tilting gravity
// over the flat slab: below the friction angle static friction stops it and it sleeps where it
// was set down; above it, it keeps sliding down.
struct SlopeCase {
    double degrees;
    bool holds;
};

TEST_F(ContactScenes, StaticFrictionHoldsACubeBelowItsFrictionAngleOnly) {
    for (const SlopeCase& k : {SlopeCase{20, true}, SlopeCase{28, true}, SlopeCase{40, false}}) {
        restartScene();
        const double a = k.degrees * std::numbers::pi / 180;
        scene->SetGravity(nudgedGravity(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0)));
        ASSERT_NE(addSlab(), nullptr);
        Object* cube = buildBlock(scene, 2, 2, 2, Vec3(-1, 0.01, -1)).object;
        ASSERT_NE(cube, nullptr);
        const double x0 = centroid(cube).x;
        if (k.holds) {
            expectComesToRest(*this, {Resting{cube, nullptr}}, std::to_string(k.degrees) + " degrees");
            EXPECT_LT(centroid(cube).x - x0, 0.05) << k.degrees << " degrees: slid before it stopped";
        } else {
            bool slept = false;
            for (int32_t s = 0; s < 480; ++s) {
                step();
                slept = slept || resting(cube);
            }
            EXPECT_FALSE(slept) << k.degrees << " degrees";
            EXPECT_GT(centroid(cube).x - x0, 0.05) << k.degrees << " degrees: did not slide";
        }
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A cube set down a little above a slope below its friction angle lands, stops and sleeps, and
// friction, which only resists slip, never moves it up the slope on the way: its centroid is never
// more than 0.002 above where it was set down along the slope (the landing's elastic give), and it
// ends within the 0.05 that StaticFrictionHoldsACubeBelowItsFrictionAngleOnly allows below. Stiff
// cubes of side 0.5 (Young's 2e7, damping 0.01 x Young's, density 500), set down 0 to 0.005 above
// the four-cube drop scene's slab, at slopes of 5 to 22 degrees and three frictions, the slope made
// by tilting gravity towards +x, -x, +z or -z: the scene turned or mirrored must behave alike.
struct UphillCase {
    double degrees;
    double gap; // of the cube's bottom face above the slab
    double friction;
    Vec3 down; // the slope's downhill direction, along x or z
};

TEST_F(ContactScenes, ACubeSetDownOnASlopeBelowItsFrictionAngleNeverMovesUphill) {
    constexpr int32_t kSteps = 600;
    constexpr double kUphill = 0.002;
    constexpr UphillCase cases[] = {
        {22.2, 0.001, 0.45, Vec3(1, 0, 0)}, {22.2, 0.001, 0.45, Vec3(0, 0, -1)}, {20, 0.0, 0.45, Vec3(0, 0, 1)},
        {15, 0.002, 0.45, Vec3(-1, 0, 0)},  {15, 0.002, 0.3, Vec3(0, 0, 1)},     {10, 0.005, 0.3, Vec3(1, 0, 0)},
        {22, 0.001, 0.8, Vec3(-1, 0, 0)},   {5, 0.005, 0.8, Vec3(0, 0, -1)},
    };
    for (const UphillCase& k : cases) {
        const std::string what = std::to_string(k.degrees) + " degrees towards (" + std::to_string(k.down.x) + ", " +
                                 std::to_string(k.down.z) + "), set down " + std::to_string(k.gap) +
                                 " above, friction " + std::to_string(k.friction);
        ASSERT_NE(freshSoftScene(*this, k.friction, 0, 2e7), nullptr);
        const double a = k.degrees * std::numbers::pi / 180;
        scene->SetGravity(
            nudgedGravity(Vec3(9.81 * std::sin(a) * k.down.x, -9.81 * std::cos(a), 9.81 * std::sin(a) * k.down.z)));
        Object* cube = scaledCube(scene, kCells, 0.5 / kCells, Vec3(-0.25, k.gap, -0.25));
        ASSERT_NE(cube, nullptr) << what;
        auto downhill = [&] {
            const Vec3 c = centroid(cube);
            return c.x * k.down.x + c.z * k.down.z;
        };
        const double start = downhill();
        double uphill = 0;
        for (int32_t s = 0; s < kSteps; ++s) {
            step();
            uphill = std::max(uphill, start - downhill());
        }
        EXPECT_LT(uphill, kUphill) << what << ": moved up the slope";
        EXPECT_LT(downhill() - start, 0.05) << what << ": slid down the slope";
        EXPECT_TRUE(resting(cube)) << what << ": not asleep after " << kSteps << " Steps";
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// Two plates lying on each other on a slope (gravity tilted over the slab) at friction 0.6, the
// friction angle 31 degrees: a plate of 2 x 1 x 2 cells on one of 4 x 1 x 4, the heavier ten times
// as dense (and stiff) as the lighter, either way up, each set down 0.002 above what it lies on.
// Coulomb friction holds each plate on what lies under it with mu times the load it carries,
// whatever the two densities, so below the friction angle both come to rest within the first
// second and do not creep in the next (a slide on landing of at most 0.1: set down at once on the
// slope, each lands with the speed it gained along it over its fall); above it the pair slides.
struct PlatesOnASlopeCase {
    double upperDensity, lowerDensity;
    double degrees;
    bool holds;
};

TEST_F(ContactScenes, PlatesLyingOnEachOtherHoldBelowTheFrictionAngleWhateverTheirDensities) {
    constexpr int32_t kSecond = 192;
    const std::vector<PlatesOnASlopeCase> cases = {
        {10000, 1000, 20, true}, {10000, 1000, 25, true}, {10000, 1000, 28, true},  {1000, 10000, 20, true},
        {1000, 10000, 25, true}, {1000, 10000, 28, true}, {10000, 1000, 35, false},
    };
    for (const PlatesOnASlopeCase& k : cases) {
        restartScene();
        const std::string what = std::to_string(int32_t(k.upperDensity)) + " on " +
                                 std::to_string(int32_t(k.lowerDensity)) + ", " + std::to_string(k.degrees) +
                                 " degrees";
        const double a = k.degrees * std::numbers::pi / 180;
        scene->SetGravity(nudgedGravity(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0)));
        ASSERT_NE(addSlab(), nullptr);
        Object* lower = buildBlock(scene, 4, 1, 4, Vec3(-2, 0.002, -2)).object;
        Object* upper = buildBlock(scene, 2, 1, 2, Vec3(-1, 1.004, -1)).object;
        ASSERT_NE(lower, nullptr);
        ASSERT_NE(upper, nullptr);
        for (auto [o, density] : {std::pair{lower, k.lowerDensity}, std::pair{upper, k.upperDensity}}) {
            setObjectMaterial(o, newMaterial(scene, {density, density * 1e4, 0.3, density * 1e3, 0.6}));
        }
        // Travel down the slope: the lower plate's over the slab, the upper's over the lower.
        auto travel = [&, lower0 = centroid(lower).x, upper0 = centroid(upper).x] {
            const double overSlab = centroid(lower).x - lower0;
            return std::pair{overSlab, centroid(upper).x - upper0 - overSlab};
        };
        for (int32_t s = 0; s < kSecond; ++s) step();
        const auto [landed, landedOver] = travel();
        for (int32_t s = 0; s < kSecond; ++s) step();
        const auto [slid, slidOver] = travel();
        if (k.holds) {
            EXPECT_LT(std::fabs(slid), 0.1) << what << ": the lower plate slid " << slid << " on the slab";
            EXPECT_LT(std::fabs(slidOver), 0.1) << what << ": the upper plate slid " << slidOver << " on the lower";
            EXPECT_LT(std::fabs(slid - landed), 0.002) << what << ": the lower plate crept " << slid - landed;
            EXPECT_LT(std::fabs(slidOver - landedOver), 0.002)
                << what << ": the upper plate crept " << slidOver - landedOver << " on the lower";
        } else {
            EXPECT_GT(slid, 0.5) << what << ": the plates slid only " << slid;
        }
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// Above its friction angle a cube slides down the slope as Coulomb friction says: kinetic
// friction of mu times the normal load leaves the acceleration g (sin a - mu cos a), so from rest
// it covers d = g (sin a - mu cos a) t^2 / 2 in t seconds. The band's lower edge, half of d,
// leaves room for the Steps in which the cube lands and breaks loose (it is set down 0.01 above
// the slab) while still failing friction well above mu times the load: a fifth more would hold
// the cube at 35 degrees and halve d at 40 degrees, and twice as much holds it at all three. Friction
// never helps the cube down, so the upper edge is d plus a tenth of the frictionless distance
// g sin a t^2 / 2, room for the landing Steps in which the load is not yet carried in full. Slab,
// cube and slope turned about the vertical, the cube slides down the turned slope alike.
struct SlideCase {
    double degrees; // the slope
    double heading; // of the scene about the vertical, degrees
};

TEST_F(ContactScenes, AboveItsFrictionAngleACubeSlidesAsCoulombFrictionSays) {
    constexpr double kMu = 0.6;
    constexpr double kSeconds = 1.5; // the cube stays on the slab over this time
    constexpr SlideCase cases[] = {{35, 0}, {40, 0}, {45, 0}, {35, 30}, {45, 45}};
    for (const auto [degrees, heading] : cases) {
        restartScene();
        block->SetReal(MATERIAL_FRICTION, kMu);
        const double a = degrees * std::numbers::pi / 180;
        scene->SetGravity(nudgedGravity(turnedAboutY(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0), heading)));
        ASSERT_NE(addSlab(heading), nullptr);
        Object* cube = scaledCube(scene, 2, 1.0, Vec3(-4, 0.01, -1), false, -1, heading);
        ASSERT_NE(cube, nullptr);
        const Vec3 down = turnedAboutY(Vec3(1, 0, 0), heading);
        auto downhill = [&] {
            const Vec3 c = centroid(cube);
            return c.x * down.x + c.z * down.z;
        };
        const double x0 = downhill();
        const int32_t steps = static_cast<int32_t>(kSeconds / kStep + 0.5);
        for (int32_t s = 0; s < steps; ++s) step();
        const double slid = downhill() - x0;
        const double coulomb = 0.5 * 9.81 * (std::sin(a) - kMu * std::cos(a)) * kSeconds * kSeconds;
        const double frictionless = 0.5 * 9.81 * std::sin(a) * kSeconds * kSeconds;
        EXPECT_GT(slid, 0.5 * coulomb) << degrees << " degrees, heading " << heading << ": slid " << slid
                                       << ", Coulomb " << coulomb;
        EXPECT_LT(slid, coulomb + 0.1 * frictionless)
            << degrees << " degrees, heading " << heading << ": slid " << slid << ", Coulomb " << coulomb;
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A box on a slope at friction 1.0 stands while the line of its weight through its centre of mass
// meets the slope inside its downhill edge, and tips over beyond that: a cube at 45 degrees (where
// friction gives way as well, so past it the cube tumbles or slides), a box 0.5 x 1.0 x 0.5 at
// atan(0.5) = 26.6 degrees. The slope steepens slowly, as on a tilting table: gravity turns from
// straight down to the slope's angle over 2 s (a zero force each Step of the turn wakes a box that
// fell asleep, since an asleep body does not notice gravity turn), and is then held for 1.25 s. Stiff
// blocks (Young's 2e7, damping 0.01 x Young's; otherwise the four-cube drop scene's material), so
// that the tipping angle is the rigid body's: a soft block leans and shears under the slope's pull
// and tips earlier. A box stands when it never leans more than 5 degrees and its centroid travels
// less than 0.1; it has fallen when it leaned past 45 degrees, or (the cube, past its friction
// angle) slid more than 0.5. The same boxes also meet their slope at once (gravity turned in the
// first Step, as when a box is set down on a tilted slab): static friction must hold them from
// the start, so that they neither slide down before it grips nor lean onto their downhill edge
// and tip early. Turned about the vertical (slab, box and slope alike) by 30 and 45 degrees, the
// boxes stand and fall at the same angles.
struct TippingCase {
    double degrees; // the slope
    bool stands;
    double heading = 0; // of the scene about the vertical, degrees
};

// Sets a box with a base of 0.5 x 0.5 and the given height on the slab at each slope in turn, on
// each mesh, and checks that it stands or falls as the case says.
void checkTipping(ContactScenes& t, double height, std::initializer_list<TippingCase> cases) {
    constexpr int32_t kTurnSteps = 384; // 2 s
    constexpr int32_t kHoldSteps = 240; // 1.25 s: boxes past their angle fall within 0.8 s
    for (const int32_t turnSteps : {kTurnSteps, int32_t(0)})
        for (const int32_t cells : kMeshes)
            for (const TippingCase& k : cases) {
                const std::string what = "box of height " + std::to_string(height) + ", " + std::to_string(cells) +
                                         " cells across, at " + std::to_string(k.degrees) + " degrees" +
                                         (turnSteps ? "" : " met at once") + ", heading " + std::to_string(k.heading);
                freshSoftScene(t, 1.0, k.heading, 2e7);
                const double cell = 0.5 / cells;
                const int32_t rows = int32_t(std::lround(height / cell));
                Object* box = scaledCube(t.scene, cells, cell, Vec3(-0.25, 0, -0.25), false, rows, k.heading);
                ASSERT_NE(box, nullptr) << what;
                // An upright edge of the box: its bottom and top nodes at the corner (-0.25, -0.25).
                Node* foot = nullptr;
                Node* head = nullptr;
                for (Node** n = box->NodesBegin(); n != box->NodesEnd(); ++n) {
                    const Vec3 r = turnedAboutY((*n)->GetRestPosition(), -k.heading);
                    if (std::fabs(r.x + 0.25) > 1e-9 || std::fabs(r.z + 0.25) > 1e-9) continue;
                    if (std::fabs(r.y) < 1e-9) foot = *n;
                    if (std::fabs(r.y - height) < 1e-9) head = *n;
                }
                ASSERT_TRUE(foot && head) << what;
                const Vec3 start = centroid(box);
                double lean = 0, travel = 0;
                for (int32_t s = 0; s < turnSteps + kHoldSteps; ++s) {
                    const double a =
                        k.degrees * std::numbers::pi / 180 * (turnSteps ? std::min(1.0, double(s) / turnSteps) : 1.0);
                    t.scene->SetGravity(
                        nudgedGravity(turnedAboutY(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0), k.heading)));
                    if (s <= turnSteps) box->AddNodesForce(box->NodesBegin(), box->NodesEnd(), Vec3(0, 0, 0));
                    t.step();
                    const Vec3 p = foot->GetPosition(), q = head->GetPosition();
                    const Vec3 up(q.x - p.x, q.y - p.y, q.z - p.z);
                    lean = std::max(lean, std::acos(std::clamp(up.y / length(up), -1.0, 1.0)) * 180 / std::numbers::pi);
                    const Vec3 c = centroid(box);
                    travel = std::max(travel, length(Vec3(c.x - start.x, c.y - start.y, c.z - start.z)));
                    if (lean > 45.0 || travel > 0.5) break; // fallen: nothing more to see
                }
                if (k.stands) {
                    EXPECT_LT(lean, 5.0) << what << ": leaned over";
                    EXPECT_LT(travel, 0.1) << what << ": slid";
                } else {
                    EXPECT_TRUE(lean > 45.0 || travel > 0.5)
                        << what << ": still stands (leans " << lean << " degrees, travelled " << travel << ")";
                }
                EXPECT_EQ(t.zel->GetError(), 0) << what;
            }
}

TEST_F(ContactScenes, ACubeStandsUpTo45DegreesAndFallsBeyond) {
    checkTipping(*this, 0.5,
                 {{43, true}, {50, false}, {43, true, 30}, {50, false, 30}, {43, true, 45}, {50, false, 45}});
}

TEST_F(ContactScenes, ATallBoxStandsBelowItsTippingAngleAndTipsBeyond) {
    checkTipping(*this, 1.0,
                 {{25, true}, {30, false}, {25, true, 30}, {30, false, 30}, {25, true, 45}, {30, false, 45}});
}

// A body given a push over the slab slides, slows under friction and stops. Coulomb friction
// resists slip and never drives it, so once the body has stopped it stays where it stopped: its
// bottom face (the face in contact, whose motion is the slip) may give back a little as the body's
// own elastic shear dies out, but no more than a tenth of its travel, and then it sleeps. Cubes
// also rock forward onto their front edge as they stop (the friction at their base tips them) and
// swing back after: the contacts holding the face must carry that swing without letting the face
// creep back with it. Soft, lightly damped blocks on the four-cube drop scene's material, pushed
// along different directions, on the flat slab and across a slope below the friction angle
// (gravity tilted towards +x), where the stopped body must not start down the slope either; and
// the same with slab, body, slope and push turned about the vertical.
// With shorter Steps (sub-steps, as used against thin walls) friction must hold the face as well:
// two cases at 1/768 s, on blocks ten times stiffer. The soft blocks are not held to the bar there:
// at E 2e5 a pushed cube's bottom face stops within a hundredth of a second under Coulomb friction
// and the body then swings over it at some 20 rad/s, damped only by its 0.01 s of Young's damping.
// Steps of 1/768 s resolve that swing where 1/192 s damp it: the cube rocks the edge it unloads
// off the slab and that edge swings back in the air (38 % of the face's travel at friction 1, the
// loaded contacts slipping back less than a tenth of that). On the 20 degree slope the swing asks
// the base for up to nine tenths of what friction has left beyond holding the weight while the
// rocked cube bears on its downhill edge: the face slips there with the contacts' friction summed
// at 0.95 of its Coulomb bound, most of them at their own.
struct PushCase {
    const char* what;
    int32_t cells;  // per side of the footprint
    int32_t layers; // cells in height
    double cell;
    double friction;
    Vec3 push;            // units/s
    double slope;         // degrees
    double young = 2e5;   // Young's modulus, Pa; the damping stays 0.01 x it
    int32_t subSteps = 1; // Steps per 1/192 s
    double heading = 0;   // of the scene about the vertical, degrees
};
constexpr double kGiveBack = 0.1; // largest share of the travel given back

TEST_F(ContactScenes, APushedBodyStaysWhereItStopped) {
#if ZEL_SANITIZED
    const std::vector<PushCase> cases = {{"flat box", 2, 1, 0.25, 1.0, Vec3(0.3, 0, 0), 0}};
#else
    const std::vector<PushCase> cases = {{"flat box", 4, 2, 0.125, 1.0, Vec3(0.3, 0, 0), 0},
                                         {"flat box", 4, 2, 0.125, 1.0, Vec3(0, 0, -0.3), 20},
                                         {"flat box", 4, 2, 0.125, 0.6, Vec3(0, 0, 0.3), 20},
                                         {"flat box", 2, 1, 0.25, 0.6, Vec3(0, 0, -0.3), 20},
                                         {"cube", 4, 4, 0.125, 0.6, Vec3(0, 0, 0.3), 0},
                                         {"cube", 4, 4, 0.125, 1.0, Vec3(-0.3, 0, 0), 0},
                                         {"cube", 2, 2, 0.25, 0.6, Vec3(0.3, 0, 0), 0},
                                         {"cube", 2, 2, 0.25, 1.0, Vec3(0.3, 0, 0), 0, 2e6, 4},
                                         {"cube", 4, 4, 0.125, 0.6, Vec3(-0.3, 0, 0), 20, 2e6, 4},
                                         {"flat box", 4, 2, 0.125, 1.0, Vec3(0.3, 0, 0), 0, 2e5, 1, 30},
                                         {"flat box", 2, 1, 0.25, 0.6, Vec3(0, 0, -0.3), 20, 2e5, 1, 45},
                                         {"cube", 4, 4, 0.125, 0.6, Vec3(0, 0, 0.3), 0, 2e5, 1, 45},
                                         {"cube", 4, 4, 0.125, 0.6, Vec3(-0.3, 0, 0), 20, 2e6, 4, 30}};
#endif
    for (const PushCase& k : cases) {
        const std::string what = std::string(k.what) + ", friction " + std::to_string(k.friction) + ", slope " +
                                 std::to_string(k.slope) + ", E " + std::to_string(int64_t(k.young)) + ", " +
                                 std::to_string(k.subSteps) + " Steps per 1/192 s, heading " +
                                 std::to_string(k.heading);
        ASSERT_NE(freshSoftScene(*this, k.friction, k.heading, k.young), nullptr);
        stepLength = kStep / k.subSteps;
        const double a = k.slope * std::numbers::pi / 180;
        scene->SetGravity(nudgedGravity(turnedAboutY(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0), k.heading)));
        const double half = k.cells * k.cell / 2;
        Object* body = scaledCube(scene, k.cells, k.cell, Vec3(-half, 0.0, -half), false, k.layers, k.heading);
        ASSERT_NE(body, nullptr);
        for (int32_t s = 0; s < 100 * k.subSteps && !resting(body); ++s) step();
        std::vector<Node*> bottom;
        for (Node** n = body->NodesBegin(); n != body->NodesEnd(); ++n)
            if ((*n)->GetRestPosition().y < 1e-9) bottom.push_back(*n);
        const Vec3 push = turnedAboutY(k.push, k.heading);
        const double speed = length(push);
        const Vec3 along(push.x / speed, push.y / speed, push.z / speed);
        auto travelled = [&] {
            double sum = 0;
            for (Node* n : bottom) {
                const Vec3 p = n->GetPosition();
                sum += p.x * along.x + p.y * along.y + p.z * along.z;
            }
            return sum / double(bottom.size());
        };
        const double start = travelled();
        body->SetNodesVelocity(body->NodesBegin(), body->NodesEnd(), push);
        double farthest = 0;
        for (int32_t s = 0; s < 300 * k.subSteps; ++s) {
            step();
            farthest = std::max(farthest, travelled() - start);
        }
        const double end = travelled() - start;
        EXPECT_GT(farthest, 0.0) << what << ": did not move";
        EXPECT_LT(farthest - end, kGiveBack * farthest)
            << what << ": slid back " << farthest - end << " of " << farthest;
        EXPECT_TRUE(resting(body)) << what << ": still moving";
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// A body fired at a fixed slab or at a cube resting on it, at 10 and 14 units/s, light and heavy.
// A contact is found at the start of a Step from the positions the last Step left, so the body
// may already be up to one Step's travel, v x Step length (0.05 to 0.07 here), into its target
// when the contact first acts; from then on the contact must stop the approach instead of letting
// it go on at the impact speed. So no Step may show the body deeper in its target than that one
// Step's travel plus twice the skin (the skin the contact does not push within, and as much again
// for the target's surface giving way under the blow); an approach the contact did not stop
// would carry the body twice that one Step's travel in two Steps.
struct ImpactCase {
    double speed;   // units/s
    double density; // of the fired body
    bool ontoCube;  // onto a cube resting on the slab instead of the slab itself
};

TEST_F(ContactScenes, AFastBodyIsStoppedWithinOneStepsTravelOfTheSkin) {
    for (const ImpactCase& k : {ImpactCase{10, 1000, false}, ImpactCase{14, 10000, false}, ImpactCase{10, 1000, true},
                                ImpactCase{14, 10000, true}}) {
        const std::string what = std::to_string(k.speed) + " units/s, density " + std::to_string(k.density) +
                                 (k.ontoCube ? ", onto a cube" : ", onto the slab");
        restartScene();
        ASSERT_NE(addSlab(), nullptr);
        Object* target = nullptr;
        if (k.ontoCube) {
            target = buildBlock(scene, 2, 2, 2, Vec3(-1, 0.01, -1)).object;
            ASSERT_NE(target, nullptr);
            for (int32_t s = 0; s < kSleepBound && !resting(target); ++s) step();
            ASSERT_TRUE(resting(target)) << what;
        }
        Material* heavy = newMaterial(scene, {k.density, 1e8, 0.3, 1e6, 0.6});
        const double top = target ? highestY(target) : 0.0;
        Object* body = buildBlock(scene, 2, 2, 2, Vec3(-1, top + 0.3, -1)).object;
        ASSERT_NE(body, nullptr);
        setObjectMaterial(body, heavy);
        body->SetNodesVelocity(body->NodesBegin(), body->NodesEnd(), Vec3(0, -k.speed, 0));
        // The body's bottom nodes face the target's top nodes (the same grid in plan): how far
        // each bottom node lies below the top node it faces is how deep the body is in.
        std::vector<std::pair<Node*, Node*>> facing;
        for (Node** n = body->NodesBegin(); n != body->NodesEnd(); ++n) {
            const Vec3 p = (*n)->GetPosition();
            if (p.y > lowestY(body) + 1e-9) continue;
            Node* across = nullptr;
            double nearest = DBL_MAX;
            if (target)
                for (Node** m = target->NodesBegin(); m != target->NodesEnd(); ++m) {
                    const Vec3 q = (*m)->GetPosition();
                    const double plan = (q.x - p.x) * (q.x - p.x) + (q.z - p.z) * (q.z - p.z);
                    if (q.y > highestY(target) - 0.1 && plan < nearest) {
                        nearest = plan;
                        across = *m;
                    }
                }
            facing.emplace_back(*n, across);
        }
        const double bound = kSkin + k.speed * kStep + kSkin;
        double deepest = -DBL_MAX;
        for (int32_t s = 0; s < 60; ++s) {
            step();
            for (const auto& [bottom, faced] : facing)
                deepest = std::max(deepest, (faced ? faced->GetPosition().y : 0.0) - bottom->GetPosition().y);
        }
        EXPECT_LT(deepest, bound) << what << ": sank into its target";
        EXPECT_GT(deepest, 0.0) << what << ": never reached its target";
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// A block of n x n x n cells of edge `cell` from origin without the cells `hollow` marks, each node
// moved from its grid place by `shift`.
template <class Hollow, class Shift>
Object* hollowBlock(Scene* scene, int32_t n, double cell, Vec3 origin, bool isStatic, Hollow hollow, Shift shift) {
    auto place = [&](int32_t i, int32_t j, int32_t k) {
        const Vec3 d = shift(i, j, k);
        return Vec3(origin.x + i * cell + d.x, origin.y + j * cell + d.y, origin.z + k * cell + d.z);
    };
    return placedBlock(scene, n, n, n, isStatic, place, hollow);
}

// A block lying in a pit of another body, touching the pit's sides as a fragment touches the faces
// of the crack it lies in: a block of 3 x 3 x 3 cells of 0.5 on the slab, free or fixed, its middle
// cell of the top layer taken out and the pit's rim widened by `flare` on each side, and a cube of
// 2 x 2 x 2 cells wider than the pit's floor set down where the slanted sides meet it (in the
// upright pit, on the floor and touching the sides, or pressed between them). Its contacts with
// the pit have normals pointing up, sideways and everything between, their sum over the pair
// about straight up. It must come to rest and sleep within the bound of the set-down cubes,
// without sliding, and stay in the pit, neither pushed out nor into its floor nor towards one of
// its sides: the scene is mirror symmetric but for the cells' diagonals, so the block stays over
// the pit's middle within the contact skin.
struct PitCase {
    const char* what;
    double flare;  // how far the pit's rim is moved out on each side
    double width;  // of the block set into it
    double height; // of its bottom above the pit's floor
    bool fixed;    // the body with the pit is fixed
};
constexpr double kPitCell = 0.5;
constexpr double kPitFloor = 0.01 + 2 * kPitCell; // of the pit

// How far node (i, j, kk) of the pitted block's grid is moved: the pit's rim, out by the flare.
Vec3 pitRimShift(const PitCase& k, int32_t i, int32_t j, int32_t kk) {
    if (j != 3 || i < 1 || i > 2 || kk < 1 || kk > 2) return Vec3(0, 0, 0);
    return Vec3(i == 1 ? -k.flare : k.flare, 0, kk == 1 ? -k.flare : k.flare);
}

TEST_F(ContactScenes, ABlockWedgedInAPitComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<PitCase> cases = {{"wide V pit", 0.2, 0.7, 0.25, false}, {"fixed V pit", 0.1, 0.6, 0.25, true}};
#else
    const std::vector<PitCase> cases = {
        {"wide V pit", 0.2, 0.7, 0.25, false},         {"V pit", 0.1, 0.6, 0.25, false},
        {"fixed V pit", 0.1, 0.6, 0.25, true},         {"fixed wide V pit", 0.2, 0.7, 0.25, true},
        {"fixed wider V pit", 0.3, 0.8, 0.25, true},   {"fixed upright pit", 0.0, 0.5, 0.0, true},
        {"pressed upright pit", 0.0, 0.51, 0.0, false}};
#endif
    for (const PitCase& k : cases) {
        restartScene();
        ASSERT_NE(addSlab(), nullptr);
        Object* pitted = hollowBlock(
            scene, 3, kPitCell, Vec3(-1.5 * kPitCell, 0.01, -1.5 * kPitCell), k.fixed,
            [](int32_t i, int32_t j, int32_t kk) { return i == 1 && j == 2 && kk == 1; },
            [&](int32_t i, int32_t j, int32_t kk) { return pitRimShift(k, i, j, kk); });
        ASSERT_NE(pitted, nullptr);
        Object* block = scaledCube(scene, 2, k.width / 2, Vec3(-k.width / 2, kPitFloor + k.height, -k.width / 2));
        ASSERT_NE(block, nullptr);
        std::vector<Resting> bodies = {Resting{block, nullptr}};
        if (!k.fixed) bodies.push_back(Resting{pitted, nullptr});
        expectComesToRest(*this, bodies, k.what);
        EXPECT_GT(lowestY(block), kPitFloor - kSkin) << k.what << ": sank into the pit's floor";
        EXPECT_LT(lowestY(block), kPitFloor + k.height + kSkin) << k.what << ": pushed up the pit";
        const Vec3 middle = centroid(block);
        EXPECT_LT(std::hypot(middle.x, middle.z), kSkin) << k.what << ": pushed towards a side of the pit";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// One grid of cells for twoPiecesOfOneBody: nx x ny x nz cells, node (i, j, k) at place(i, j, k),
// the cells hollow marks left out.
struct PieceGrid {
    int32_t nx, ny, nz;
    std::function<Vec3(int32_t, int32_t, int32_t)> place;
    std::function<bool(int32_t, int32_t, int32_t)> hollow;
};

// Two pieces of one body, as a fracture leaves them: one object holding both grids' nodes, their
// tetrahedra added in turn (one of the first piece, one of the second, ...), so that the ids of
// the two pieces' tetrahedra interleave as those of a split body's pieces do.
Object* twoPiecesOfOneBody(Scene* scene, const PieceGrid& a, const PieceGrid& b) {
    const PieceGrid* grids[2] = {&a, &b};
    int32_t nodeCount = 0, tetCount = 0;
    for (const PieceGrid* g : grids) {
        nodeCount += (g->nx + 1) * (g->ny + 1) * (g->nz + 1);
        tetCount += 6 * g->nx * g->ny * g->nz;
    }
    Object* object = scene->CreateObject(nodeCount, tetCount);
    if (!object) return nullptr;
    std::vector<std::array<Node*, 4>> tets[2];
    for (int p = 0; p < 2; ++p) {
        const PieceGrid& g = *grids[p];
        std::vector<Node*> nodes;
        for (int32_t k = 0; k <= g.nz; ++k)
            for (int32_t j = 0; j <= g.ny; ++j)
                for (int32_t i = 0; i <= g.nx; ++i) nodes.push_back(object->AddNode(g.place(i, j, k)));
        const auto cells = blockCellTets(g.nx, g.ny, g.nz);
        for (size_t t = 0; t < cells.size(); ++t) {
            const int32_t c = int32_t(t / 6);
            if (g.hollow(c % g.nx, (c / g.nx) % g.ny, c / (g.nx * g.ny))) continue;
            std::array<Node*, 4> q = {nodes[size_t(cells[t][0])], nodes[size_t(cells[t][1])],
                                      nodes[size_t(cells[t][2])], nodes[size_t(cells[t][3])]};
            if (tetSignedVolume(q[0]->GetRestPosition(), q[1]->GetRestPosition(), q[2]->GetRestPosition(),
                                q[3]->GetRestPosition()) < 0)
                std::swap(q[1], q[2]);
            tets[p].push_back(q);
        }
    }
    for (size_t t = 0; t < std::max(tets[0].size(), tets[1].size()); ++t)
        for (int p = 0; p < 2; ++p)
            if (t < tets[p].size() && !object->AddTet(tets[p][t].data())) return nullptr;
    return object;
}

// The pits above with the block a piece of the pitted body itself, as a fragment lies in the crack
// of the body it broke from: one object, its two pieces' tetrahedra's ids interleaved. The block
// must come to rest and sleep in the pit as a separate body does. A negative flare moves the rim in,
// so that the pit's sides overhang the block.
TEST_F(ContactScenes, APieceLyingInAPitOfItsOwnBodyComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<PitCase> cases = {{"V pit", 0.1, 0.6, 0.25, false}};
#else
    const std::vector<PitCase> cases = {
        {"wide V pit", 0.2, 0.7, 0.25, false},     {"V pit", 0.1, 0.6, 0.25, false},
        {"upright pit", 0.0, 0.5, 0.0, false},     {"pressed upright pit", 0.0, 0.51, 0.0, false},
        {"overhung pit", -0.15, 0.34, 0.0, false}, {"pressed overhung pit", -0.2, 0.3, 0.0, false}};
#endif
    for (const PitCase& k : cases) {
        restartScene();
        ASSERT_NE(addSlab(), nullptr);
        const PieceGrid pitted{3, 3, 3,
                               [&](int32_t i, int32_t j, int32_t kk) {
                                   const Vec3 d = pitRimShift(k, i, j, kk);
                                   return Vec3(-1.5 * kPitCell + i * kPitCell + d.x, 0.01 + j * kPitCell,
                                               -1.5 * kPitCell + kk * kPitCell + d.z);
                               },
                               [](int32_t i, int32_t j, int32_t kk) { return i == 1 && j == 2 && kk == 1; }};
        const double cell = k.width / 2;
        const PieceGrid piece{2, 2, 2,
                              [&](int32_t i, int32_t j, int32_t kk) {
                                  return Vec3(-k.width / 2 + i * cell, kPitFloor + k.height + j * cell,
                                              -k.width / 2 + kk * cell);
                              },
                              [](int32_t, int32_t, int32_t) { return false; }};
        Object* body = twoPiecesOfOneBody(scene, pitted, piece);
        ASSERT_NE(body, nullptr) << k.what;
        // The piece's nodes are the object's last 27.
        auto pieceLowest = [&] {
            double y = DBL_MAX;
            for (Node** n = body->NodesEnd() - 27; n != body->NodesEnd(); ++n) y = std::min(y, (*n)->GetPosition().y);
            return y;
        };
        auto pieceMiddle = [&] {
            Vec3 m(0, 0, 0);
            for (Node** n = body->NodesEnd() - 27; n != body->NodesEnd(); ++n) {
                const Vec3 p = (*n)->GetPosition();
                m = Vec3(m.x + p.x / 27, m.y + p.y / 27, m.z + p.z / 27);
            }
            return m;
        };
        expectComesToRest(*this, {Resting{body, nullptr}}, k.what);
        EXPECT_GT(pieceLowest(), kPitFloor - kSkin) << k.what << ": sank into the pit's floor";
        EXPECT_LT(pieceLowest(), kPitFloor + k.height + kSkin) << k.what << ": pushed up the pit";
        const Vec3 middle = pieceMiddle();
        EXPECT_LT(std::hypot(middle.x, middle.z), kSkin) << k.what << ": pushed towards a side of the pit";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// Within this of the surface of what holds it a body rests, as one set down there does (some 0.0005
// deep) and one landing on static ground does (test CubesDroppedOntoTheSlabRestWhereSetDownOnesDo).
constexpr double kSurfaceRest = 0.005;

// How deep the nodes of `body` lie below the top face of `block` (nx x ny x nz cells in
// placedBlock's node order), at most: under the plane through three corners of the face as they lie
// now; negative where every node lies above it.
double depthBelowTop(Object* body, Object* block, int32_t nx, int32_t ny, int32_t nz) {
    Node** nodes = block->NodesBegin();
    auto corner = [&](int32_t i, int32_t k) { return nodes[(k * (ny + 1) + ny) * (nx + 1) + i]->GetPosition(); };
    const Vec3 a = corner(0, 0), b = corner(nx, 0), c = corner(0, nz);
    Vec3 n = cross(b - a, c - a);
    n = n / (n.y < 0 ? -length(n) : length(n)); // the face's outward normal points up
    double deepest = -DBL_MAX;
    for (Node** q = body->NodesBegin(); q != body->NodesEnd(); ++q)
        deepest = std::max(deepest, dot(a - (*q)->GetPosition(), n));
    return deepest;
}

// A block lying in a V between two free wedges on the slab, as a fragment or the projectile lies
// in a crater: each wedge 1 x 0.5 x 1 (2 x 1 x 2 cells) its top sloping down towards the middle at
// `slope` degrees, the wedges 0.2 apart, and a cube of side 0.5 (2 x 2 x 2 cells) set down on
// their slopes, of the blocks' density or five times it. The cube's supports do not lie in one
// plane, so its resting loads, sized to carry its weight, part each slope from it faster than the
// resting creep where nothing else pressed them together. All three must come to rest and sleep,
// the cube within 0.005 of each slope, as a body on static ground rests, once the wedges sleep
// under it (they sleep first: it then lies on sides that do not move).
struct WedgeCase {
    const char* what;
    double slope;   // degrees
    double density; // of the cube
};

TEST_F(ContactScenes, ABlockInAVOfTwoFreeWedgesComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<WedgeCase> cases = {{"30 degrees, heavy", 30, 5000}};
#else
    const std::vector<WedgeCase> cases = {{"30 degrees", 30, 1000},
                                          {"30 degrees, heavy", 30, 5000},
                                          {"40 degrees", 40, 1000},
                                          {"40 degrees, heavy", 40, 5000}};
#endif
    constexpr double kInner = 0.1, kWidth = 1.0, kLow = 0.2;
    for (const WedgeCase& k : cases) {
        restartScene();
        ASSERT_NE(addSlab(), nullptr);
        const double rise = std::tan(k.slope * std::numbers::pi / 180);
        std::vector<Object*> wedges;
        for (double side : {-1.0, 1.0}) {
            // Node (i, j, kk): x from the inner edge outwards, the top (j = 1) rising with x.
            auto place = [&](int32_t i, int32_t j, int32_t kk) {
                const double out = kInner + i * kWidth / 2;
                return Vec3(side * out, j == 0 ? 0.001 : kLow + (out - kInner) * rise, -0.5 + kk * 0.5);
            };
            wedges.push_back(
                placedBlock(scene, 2, 1, 2, false, place, [](int32_t, int32_t, int32_t) { return false; }));
            ASSERT_NE(wedges.back(), nullptr);
        }
        const double bottom = kLow + (0.25 - kInner) * rise + 0.002;
        Object* cube = scaledCube(scene, 2, 0.25, Vec3(-0.25, bottom, -0.25));
        ASSERT_NE(cube, nullptr);
        setObjectMaterial(cube, newMaterial(scene, {k.density, 1e7, 0.3, 1e6, 0.6}));
        std::vector<Resting> bodies = {Resting{cube, nullptr}, Resting{wedges[0], nullptr},
                                       Resting{wedges[1], nullptr}};
        expectComesToRest(*this, bodies, k.what);
        EXPECT_GT(lowestY(cube), kLow) << k.what << ": fell through the V";
        for (Object* wedge : wedges)
            EXPECT_LT(depthBelowTop(cube, wedge, 2, 1, 2), kSurfaceRest) << k.what << ": rests too deep in a wedge";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A piece lying on two 45 degree faces, as a piece of a cube (whose cells split into tetrahedra
// around their diagonals, so that cracks run along 45 degree faces) lies in a crack: a cube of
// side 0.3 (2 x 2 x 2 cells) turned 45 degrees about z, its two lower faces set down flat on the
// slopes of a V between two free wedges (as in the V above, at 45 degrees), 0.002 above them.
// Between free bodies a contact carries its resting load in full only within 45 degrees of
// upright, and these supports tilt by the bodies' jitter either way of it. Gravity is tilted
// `tilt` degrees towards +x, far below the friction angle: the piece must come to rest and sleep
// and stay where it was set down, and the mirror image of the scene (mesh and tilt mirrored
// across x) must come to rest as the mirror image of its result.
struct TiltedVCase {
    const char* what;
    double tilt;    // degrees
    double density; // of the piece
};

// Where the piece came to rest: its centroid's offset from where it was set down, mirrored back.
struct TiltedVRest {
    Vec3 moved{0, 0, 0};
    bool ok = false;
};

TiltedVRest settleInTiltedV(ContactScenes& t, const TiltedVCase& k, double sx, const std::string& what) {
    constexpr double kInner = 0.1, kWidth = 1.0, kLow = 0.2, kSide = 0.3, kGap = 0.002;
    const double r = std::sqrt(0.5);
    TiltedVRest rest;
    t.restartScene();
    const double a = sx * k.tilt * std::numbers::pi / 180;
    t.scene->SetGravity(nudgedGravity(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0)));
    if (!t.addSlab()) return rest;
    std::vector<Resting> bodies;
    for (double side : {-1.0, 1.0}) {
        auto place = [&](int32_t i, int32_t j, int32_t kk) {
            const double out = kInner + i * kWidth / 2;
            return Vec3(sx * side * out, j == 0 ? 0.001 : kLow + (out - kInner), -0.5 + kk * 0.5);
        };
        Object* wedge = placedBlock(t.scene, 2, 1, 2, false, place, [](int32_t, int32_t, int32_t) { return false; });
        if (!wedge) return rest;
        bodies.push_back(Resting{wedge, nullptr});
    }
    // The piece's lower corner edge hangs over the gap between the wedges, its faces parallel to
    // the slopes y = kLow + |x| - kInner.
    const double bottom = kLow - kInner + kGap / r;
    auto place = [&](int32_t i, int32_t j, int32_t kk) {
        const double u = i * kSide / 2, v = j * kSide / 2;
        return Vec3(sx * (u - v) * r, bottom + (u + v) * r, -kSide / 2 + kk * kSide / 2);
    };
    Object* piece = placedBlock(t.scene, 2, 2, 2, false, place, [](int32_t, int32_t, int32_t) { return false; });
    if (!piece) return rest;
    setObjectMaterial(piece, newMaterial(t.scene, {k.density, 1e7, 0.3, 1e6, 0.6}));
    bodies.insert(bodies.begin(), Resting{piece, nullptr});
    const Vec3 start = centroid(piece);
    expectComesToRest(t, bodies, what);
    const Vec3 end = centroid(piece);
    rest.moved = Vec3(sx * (end.x - start.x), end.y - start.y, end.z - start.z);
    rest.ok = true;
    return rest;
}

TEST_F(ContactScenes, APieceOnTwo45DegreeFacesComesToRestAndSleepsAndMirrorsAlike) {
#if ZEL_SANITIZED
    const std::vector<TiltedVCase> cases = {{"tilted 0.5 degrees", 0.5, 1000}};
#else
    const std::vector<TiltedVCase> cases = {{"not tilted", 0, 1000},
                                            {"tilted 0.5 degrees", 0.5, 1000},
                                            {"tilted -0.5 degrees", -0.5, 1000},
                                            {"tilted 0.5 degrees, heavy", 0.5, 5000}};
#endif
    constexpr double kMirrorAgreement = 0.001;
    for (const TiltedVCase& k : cases) {
        const TiltedVRest built = settleInTiltedV(*this, k, 1.0, k.what);
        const TiltedVRest mirrored = settleInTiltedV(*this, k, -1.0, std::string(k.what) + ", mirrored");
        ASSERT_TRUE(built.ok && mirrored.ok) << k.what;
        EXPECT_LT(length(built.moved), kSkin) << k.what << ": moved off where it was set down";
        EXPECT_LT(length(Vec3(mirrored.moved.x - built.moved.x, mirrored.moved.y - built.moved.y,
                              mirrored.moved.z - built.moved.z)),
                  kMirrorAgreement)
            << k.what << ": the mirror image came to rest " << mirrored.moved.x << ", " << mirrored.moved.y
            << " against " << built.moved.x << ", " << built.moved.y;
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A block lying in the corner between a 45 degree face and an upright wall, as a fragment lies
// where a crack's slanted face meets an upright one: a fixed or free wedge whose top rises at 45
// degrees away from a fixed upright wall, and a block of 2 x 2 x 2 cells whose bottom lies on the
// slope and whose side lies on the wall (a sheared box), set down just clear of both, at a friction
// below the slope's (tan 45 = 1): the slope alone would let it slide, the wall stops it. The wall
// must push back what the slope pushes it against it with, so that the block neither creeps into
// the wall nor slides down it. Built on either side of the wall (mirrored across x).
struct CornerCase {
    const char* what;
    double side;     // +1: the slope rises towards +x, the wall on its -x side; -1: mirrored
    bool freeWedge;  // the slope is a free body lying on the slab
    double friction; // of every body
};

TEST_F(ContactScenes, ABlockInTheCornerOfASlopeAndAWallComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<CornerCase> cases = {{"fixed slope", 1, false, 0.6}};
#else
    const std::vector<CornerCase> cases = {{"fixed slope", 1, false, 0.6},
                                           {"fixed slope, mirrored", -1, false, 0.6},
                                           {"fixed slope, friction 0.3", 1, false, 0.3},
                                           {"free wedge", 1, true, 0.6}};
#endif
    constexpr double kWidth = 1.0, kBase = 0.2; // of the slope; its top at the wall is kBase high
    constexpr double kPiece = 0.3, kGap = 0.002;
    for (const CornerCase& k : cases) {
        restartScene();
        block->SetReal(MATERIAL_FRICTION, k.friction);
        ASSERT_NE(addSlab(), nullptr);
        const double sx = k.side;
        // The wall: fixed, x in [-0.5, 0] (mirrored: [0, 0.5]), up to 1.5.
        Object* wall = placedBlock(
            scene, 1, 3, 2, true,
            [&](int32_t i, int32_t j, int32_t kk) { return Vec3(sx * (-0.5 + 0.5 * i), 0.5 * j, -0.5 + 0.5 * kk); },
            [](int32_t, int32_t, int32_t) { return false; });
        ASSERT_NE(wall, nullptr);
        // The slope: x from the wall out to kWidth, its top at kBase + x.
        Object* slope = placedBlock(
            scene, 2, 1, 2, !k.freeWedge,
            [&](int32_t i, int32_t j, int32_t kk) {
                const double x = (k.freeWedge ? kGap : 0.0) + i * kWidth / 2;
                return Vec3(sx * x, j == 0 ? (k.freeWedge ? 0.001 : 0.0) : kBase + x, -0.5 + 0.5 * kk);
            },
            [](int32_t, int32_t, int32_t) { return false; });
        ASSERT_NE(slope, nullptr);
        // The block: its side at x = 2 kGap (k.freeWedge: 3 kGap) upright, its bottom kGap above
        // the slope.
        const double inner = (k.freeWedge ? 3 : 2) * kGap;
        Object* piece = placedBlock(
            scene, 2, 2, 2, false,
            [&](int32_t i, int32_t j, int32_t kk) {
                const double x = inner + i * kPiece / 2;
                return Vec3(sx * x, kBase + x + kGap + j * kPiece / 2, -kPiece / 2 + kk * kPiece / 2);
            },
            [](int32_t, int32_t, int32_t) { return false; });
        ASSERT_NE(piece, nullptr);
        std::vector<Resting> bodies = {Resting{piece, nullptr}};
        if (k.freeWedge) bodies.push_back(Resting{slope, nullptr});
        const Vec3 start = centroid(piece);
        expectComesToRest(*this, bodies, k.what);
        const Vec3 end = centroid(piece);
        EXPECT_LT(length(Vec3(end.x - start.x, end.y - start.y, end.z - start.z)), 0.02)
            << k.what << ": moved off the corner";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A small piece lying in a V groove of one fixed body, as a fragment lies in the crack it broke
// from: the groove's faces rise at `left` and `right` degrees from its bottom line (along z, which
// tilted gravity makes rise), so that with left + right above 90 degrees their normals lie more
// than 90 degrees apart; the piece (2 x 1 x 2 cells, 0.3 deep) fits the groove, its bottom nodes
// on the faces, reaching further over one face than the other, set down just clear of them.
// Whichever face holds the larger overlap turns the pair's summed normal against the other face's
// normal; the piece must still be held by both, come to rest and sleep, and stay in the groove
// (friction 1.0, as the demo's blocks).
struct GrooveCase {
    const char* what;
    double left, right;           // degrees
    double tilt;                  // of gravity along the groove, degrees: its bottom line rises at this angle
    double reachLeft, reachRight; // of the piece's bottom over each face, from the bottom line
};

TEST_F(ContactScenes, APieceInANarrowGrooveOfOneBodyComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<GrooveCase> cases = {{"70 and 45 degrees, mostly on the slope", 70, 45, 0, 0.05, 0.25}};
#else
    const std::vector<GrooveCase> cases = {{"70 and 45 degrees, mostly on the slope", 70, 45, 0, 0.05, 0.25},
                                           {"70 and 45 degrees, mostly on the steep face", 70, 45, 0, 0.25, 0.05},
                                           {"60 and 45 degrees, mostly on the slope", 60, 45, 0, 0.05, 0.3},
                                           {"75 and 45 degrees rising at 15 degrees", 75, 45, 15, 0.05, 0.25},
                                           {"65 and 40 degrees rising at 10 degrees", 65, 40, 10, 0.3, 0.04}};
#endif
    constexpr double kHalf = 0.15, kGap = 0.002, kBase = 0.3; // kHalf: half the piece's depth
    for (const GrooveCase& k : cases) {
        restartScene();
        block->SetReal(MATERIAL_FRICTION, 1.0); // the demo's blocks'
        const double tilt = k.tilt * std::numbers::pi / 180;
        scene->SetGravity(nudgedGravity(Vec3(0, -9.81 * std::cos(tilt), -9.81 * std::sin(tilt))));
        const double tl = std::tan(k.left * std::numbers::pi / 180), tr = std::tan(k.right * std::numbers::pi / 180);
        auto surface = [&](double x) { return kBase + (x < 0 ? -x * tl : x * tr); };
        Object* groove = placedBlock(
            scene, 2, 1, 2, true,
            [&](int32_t i, int32_t j, int32_t kk) {
                const double x = -0.5 + 0.5 * i;
                return Vec3(x, j == 0 ? 0.0 : surface(x), -0.5 + 0.5 * kk);
            },
            [](int32_t, int32_t, int32_t) { return false; });
        ASSERT_NE(groove, nullptr);
        const double top = std::max(surface(-k.reachLeft), surface(k.reachRight)) + 0.1;
        Object* piece = placedBlock(
            scene, 2, 1, 2, false,
            [&](int32_t i, int32_t j, int32_t kk) {
                const double x = i == 0 ? -k.reachLeft : i == 1 ? 0.0 : k.reachRight;
                return Vec3(x, j == 0 ? surface(x) + kGap : top, -kHalf + kHalf * kk);
            },
            [](int32_t, int32_t, int32_t) { return false; });
        ASSERT_NE(piece, nullptr);
        const Vec3 start = centroid(piece);
        expectComesToRest(*this, {Resting{piece, nullptr}}, k.what);
        const Vec3 end = centroid(piece);
        EXPECT_LT(length(Vec3(end.x - start.x, end.y - start.y, end.z - start.z)), 0.02)
            << k.what << ": moved off the groove";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A heavy, stiff cube (2 x 2 x 2 cells of 0.5, density 10,000, Young's 2e8, friction 0.4: the
// demo's projectile) dropped at 3 units/s onto a block of the same cells that already sleeps on
// the slab, the cube's cells a little off the block's, as the projectile lands on a piece of the
// cube it broke. Where it sinks into the contact skin, the cells' diagonal faces of the two bodies
// run side by side through the thin layer between them and cut it lengthwise into slivers that
// end at the cube's side. It must come to rest and sleep within the bound of the set-down cubes,
// without sliding, and stay where it landed.
struct OffGridCase {
    double dx, dz; // of the cube's cells from the block's
};

TEST_F(ContactScenes, AHeavyCubeDroppedOffTheCellsOfASleepingBlockComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<OffGridCase> cases = {{-0.008, -0.022}};
#else
    const std::vector<OffGridCase> cases = {{-0.008, -0.022}, {-0.01, -0.025}, {-0.022, -0.008},
                                            {0.008, 0.022},   {-0.008, 0.022}, {-0.003, 0.003}};
#endif
    for (const OffGridCase& k : cases) {
        const std::string what = "cells off by (" + std::to_string(k.dx) + ", " + std::to_string(k.dz) + ")";
        restartScene();
        ASSERT_NE(addSlab(), nullptr);
        Object* base = scaledCube(scene, 4, 0.5, Vec3(-1, 0.001, -1), false, 2);
        ASSERT_NE(base, nullptr);
        for (int32_t s = 0; s < kSleepBound && !resting(base); ++s) step();
        ASSERT_TRUE(resting(base)) << what << ": the block did not sleep";
        Material* heavy = newMaterial(scene, {10000, 2e8, 0.3, 2e5, 0.4});
        Object* cube = scaledCube(scene, 2, 0.5, Vec3(-0.5 + k.dx, 1.003, -0.5 + k.dz));
        ASSERT_NE(cube, nullptr);
        setObjectMaterial(cube, heavy);
        cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(0, -3, 0));
        const Vec3 start = centroid(cube);
        expectComesToRest(*this, {Resting{cube, base}, Resting{base, nullptr}}, what);
        const Vec3 end = centroid(cube);
        EXPECT_LT(std::hypot(end.x - start.x, end.z - start.z), kSkin) << what << ": moved off where it landed";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A block of n x ny x n cells of edge `cell` from origin, every node placed through the mirror
// (x, z) -> (sx x, sz z) and then turned about the vertical by `heading` degrees: a mirror image or
// turned copy of the same mesh, not a mesh of the mirrored or turned place.
Object* mirroredBlock(Scene* scene, int32_t n, int32_t ny, double cell, Vec3 origin, bool isStatic, double sx,
                      double sz, double heading) {
    auto place = [&](int32_t i, int32_t j, int32_t k) {
        return turnedAboutY(Vec3(sx * (origin.x + i * cell), origin.y + j * cell, sz * (origin.z + k * cell)), heading);
    };
    return placedBlock(scene, n, ny, n, isStatic, place, [](int32_t, int32_t, int32_t) { return false; });
}

// A straight stack of cubes of side 0.5 set down 0.005 apart on a fixed slab 4 x 0.5 x 4 (8 x 1 x
// 8 cells, top at y = 0), the lowest cube of density 500 and the others of `upperDensity`;
// Poisson 0.25, damping 0.01 x Young's, friction 0.6.
struct StackCase {
    const char* what;
    int32_t cells; // per cube edge
    int cubes;
    double upperDensity;
    double youngs;
    double heading = 0; // of the scene about the vertical, degrees
};

// Where a stack came to rest: the top cube's centroid offset from the bottom cube's (x, z), and
// whether everything slept within the bound and then stood still.
struct StackRest {
    double dx = 0, dz = 0;
    bool slept = false;
    double fastest = 0; // largest centroid speed over the watch after sleeping
};

StackRest settleStack(ContactScenes& t, const StackCase& k, double sx, double sz) {
    t.restartScene();
    setMaterial(t.block, {500, k.youngs, 0.25, 0.01 * k.youngs, 0.6});
    Material* upper = newMaterial(t.scene, {k.upperDensity, k.youngs, 0.25, 0.01 * k.youngs, 0.6});
    StackRest r;
    if (!mirroredBlock(t.scene, 8, 1, 0.5, Vec3(-2, -0.5, -2), true, sx, sz, k.heading)) return r;
    std::vector<Object*> cubes;
    constexpr double kGap = 0.005;
    for (int i = 0; i < k.cubes; ++i) {
        Object* cube = mirroredBlock(t.scene, k.cells, k.cells, 0.5 / k.cells,
                                     Vec3(-0.25, kGap + i * (0.5 + kGap), -0.25), false, sx, sz, k.heading);
        if (!cube) return r;
        if (i > 0) setObjectMaterial(cube, upper);
        cubes.push_back(cube);
    }
    auto allResting = [&] { return std::all_of(cubes.begin(), cubes.end(), ContactScenes::resting); };
    for (int32_t s = 0; s < kSleepBound && !allResting(); ++s) t.step();
    r.slept = allResting();
    std::vector<Vec3> before;
    for (Object* o : cubes) before.push_back(centroid(o));
    for (int32_t s = 0; s < kWatchSteps; ++s) {
        t.step();
        for (size_t i = 0; i < cubes.size(); ++i) {
            const Vec3 now = centroid(cubes[i]);
            r.fastest = std::max(r.fastest,
                                 length(Vec3(now.x - before[i].x, now.y - before[i].y, now.z - before[i].z)) / kStep);
            before[i] = now;
        }
    }
    const Vec3 bottom = centroid(cubes.front()), top = centroid(cubes.back());
    // Back through the turn and the mirror, so that the copies' results compare directly.
    const Vec3 d = turnedAboutY(Vec3(top.x - bottom.x, 0, top.z - bottom.z), -k.heading);
    r.dx = sx * d.x;
    r.dz = sz * d.z;
    return r;
}

// A symmetric scene stays symmetric: each case as built and its mirror images across x and across
// z rest on the bottom cube's axis (within 0.01, a fiftieth of a cube), sleep and stay put, and
// the mirror images come to rest as the mirror images of its result. The contacts must hold no
// preference for a world axis or a direction of the mesh's cell split. A case may turn the whole
// scene about the vertical (its heading); the mirrors are then taken before the turn.
void expectStacksRestOnTheAxisAndMirrorAlike(ContactScenes& t, const std::vector<StackCase>& cases) {
    constexpr double kOffAxis = 0.01;
    constexpr double kMirrorAgreement = 0.001;
    struct Mirror {
        const char* what;
        double sx, sz;
    };
    for (const StackCase& k : cases) {
        StackRest built;
        for (const Mirror& m :
             {Mirror{"as built", 1, 1}, Mirror{"mirrored across x", -1, 1}, Mirror{"mirrored across z", 1, -1}}) {
            const std::string what = std::string(k.what) + ", " + m.what + ", heading " + std::to_string(k.heading);
            const StackRest r = settleStack(t, k, m.sx, m.sz);
            EXPECT_TRUE(r.slept) << what << ": not asleep after " << kSleepBound << " Steps";
            EXPECT_LT(r.fastest, kRestSpeed) << what << ": moves after sleeping";
            EXPECT_LT(std::hypot(r.dx, r.dz), kOffAxis)
                << what << ": top cube off the axis by (" << r.dx << ", " << r.dz << ")";
            if (m.sx == 1 && m.sz == 1)
                built = r;
            else
                EXPECT_LT(std::hypot(r.dx - built.dx, r.dz - built.dz), kMirrorAgreement)
                    << what << ": (" << r.dx << ", " << r.dz << ") against (" << built.dx << ", " << built.dz
                    << ") as built";
            EXPECT_EQ(t.zel->GetError(), 0);
        }
    }
}

// Straight stacks of 5 and 7 cubes, stiff enough to stand (E 2e7), and the stack of 5 turned about
// the vertical. The stack of 7 two-cell cubes is not turned: a turned scene's mirror image differs
// from the mirror of its node places in the last bits, and a one-bit nudge of one node per cube
// moves that stack's rest offset by up to 0.002 (well on the axis still, but twice the mirror
// agreement).
TEST_F(ContactScenes, StraightStacksRestOnTheAxisAndMirrorAlike) {
#if ZEL_SANITIZED
    expectStacksRestOnTheAxisAndMirrorAlike(*this, {{"5 cubes of 2 cells", 2, 5, 500, 2e7}});
#else
    expectStacksRestOnTheAxisAndMirrorAlike(*this, {{"5 cubes of 2 cells", 2, 5, 500, 2e7},
                                                    {"7 cubes of 2 cells", 2, 7, 500, 2e7},
                                                    {"5 cubes of 4 cells", 4, 5, 500, 2e7},
                                                    {"7 cubes of 4 cells", 4, 7, 500, 2e7},
                                                    {"5 cubes of 2 cells", 2, 5, 500, 2e7, 30},
                                                    {"5 cubes of 2 cells", 2, 5, 500, 2e7, 45}});
#endif
}

// A cube of density 500,000 on one of 500 (both E 2e8), statically stable by far: it must neither
// creep nor tip off, whatever its heading.
TEST_F(ContactScenes, AHeavyCubeOnALightOneSleepsOnItsAxisAndMirrorsAlike) {
    expectStacksRestOnTheAxisAndMirrorAlike(*this, {{"heavy on light", 2, 2, 500000, 2e8},
                                                    {"heavy on light", 2, 2, 500000, 2e8, 30},
                                                    {"heavy on light", 2, 2, 500000, 2e8, 45}});
}

// Starts the fixture's scene afresh for the landing scenes: stiff cubes (density 500, Young's 2e7,
// Poisson 0.25, damping 0.01 x Young's) at the given friction, under gravity tilted `degrees` towards
// +x over a slab n x 0.5 x n (2n x 1 x 2n cells) centred on the origin, its top at y = 0: static,
// or (`passive`) a body held by fixing all its nodes, as the plug-in holds a passive object.
void freshLandingScene(ContactScenes& t, double friction, double degrees, int32_t n, bool passive = false) {
    t.restartScene();
    t.block->SetReal(MATERIAL_DENSITY, 500);
    t.block->SetReal(MATERIAL_YOUNGS, 2e7);
    t.block->SetReal(MATERIAL_POISSONS, 0.25);
    t.block->SetReal(MATERIAL_YOUNGS_DAMP, 2e5);
    t.block->SetReal(MATERIAL_FRICTION, friction);
    const double a = degrees * std::numbers::pi / 180;
    t.scene->SetGravity(nudgedGravity(Vec3(9.81 * std::sin(a), -9.81 * std::cos(a), 0)));
    Object* slab = scaledCube(t.scene, 2 * n, 0.5, Vec3(-0.5 * n, -0.5, -0.5 * n), !passive, 1);
    ASSERT_NE(slab, nullptr);
    if (passive)
        for (Node** node = slab->NodesBegin(); node != slab->NodesEnd(); ++node) (*node)->SetFlags(NODE_FIXED);
}

// A body that lands rests where one set down rests: a cube dropped onto the level slab comes to rest
// with its lowest node at most 0.005 into it (one set down rests 0.0004 deep), whatever its size and
// fall, and sleeps. Whatever pushes it back out of a deeper landing adds no speed: once it has
// touched, it never comes off the slab again.
struct LandingCase {
    double size;   // of the cube
    int32_t cells; // along its edge
    double drop;   // of its lowest node above the slab
    bool passive;  // the slab held by fixed nodes instead of static
};

TEST_F(ContactScenes, CubesDroppedOntoTheSlabRestWhereSetDownOnesDo) {
    constexpr double kRestDepth = 0.005;
    constexpr int32_t kLandingBound = 1500; // Steps within which every cube sleeps
#if ZEL_SANITIZED
    const std::vector<LandingCase> cases = {{0.5, 2, 1.0, false}, {0.05, 2, 2.0, true}};
#else
    const std::vector<LandingCase> cases = {{0.5, 4, 0.2, false},  {0.5, 4, 1.0, false},  {0.5, 4, 2.0, false},
                                            {0.1, 2, 0.2, false},  {0.1, 2, 1.0, false},  {0.1, 2, 2.0, false},
                                            {0.05, 2, 0.2, false}, {0.05, 2, 1.0, false}, {0.05, 2, 2.0, false},
                                            {0.5, 4, 1.0, true},   {0.1, 2, 1.0, true},   {0.05, 2, 2.0, true}};
#endif
    for (const LandingCase& k : cases) {
        const std::string what = "cube of " + std::to_string(k.size) + " dropped from " + std::to_string(k.drop) +
                                 (k.passive ? " onto a passive slab" : "");
        freshLandingScene(*this, 0.6, 0, 1, k.passive);
        Object* cube = scaledCube(scene, k.cells, k.size / k.cells, Vec3(-k.size / 2, k.drop, -k.size / 2));
        ASSERT_NE(cube, nullptr);
        bool touched = false;
        double highestAfter = -DBL_MAX;
        for (int32_t s = 0; s < kLandingBound && !resting(cube); ++s) {
            step();
            const double y = lowestY(cube);
            if (touched) highestAfter = std::max(highestAfter, y);
            touched = touched || y <= 0;
        }
        EXPECT_TRUE(resting(cube)) << what << ": not asleep after " << kLandingBound << " Steps";
        EXPECT_LT(-lowestY(cube), kRestDepth) << what << ": rests too deep in the slab";
        EXPECT_LE(highestAfter, 0.0) << what << ": came off the slab after landing";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A cube landing on a slope above its friction angle slides as Coulomb friction says once it has
// landed, whatever its fall: at friction 0.3 on 30 degrees (gravity tilted over the slab) its
// acceleration down the slope over half a second, from 0.8 s after it first touched, is within 5 %
// of g (sin 30 - 0.3 cos 30). Sunk deeper than a body set down, more of its cells' inclined faces
// would hold it and it would slide slower. Whatever lifts it out of a deep landing gives it no
// energy to roll over its downhill edge: its bottom face stays short of the cube's tipping angle
// (15 degrees from flat on 30), its nodes less than 0.5 sin 15 apart across the slope.
struct SlopeLandingCase {
    double x, z; // of the cube's corner
    double drop; // of its lowest node above the slab
};

TEST_F(ContactScenes, ACubeLandingOnASlopeSlidesAsCoulombFrictionSays) {
    constexpr double kDegrees = 30, kMu = 0.3;
    constexpr int32_t kLanded = 150, kWindow = 96; // Steps after the first touch; of the measurement
    const double a = kDegrees * std::numbers::pi / 180;
    const double coulomb = 9.81 * (std::sin(a) - kMu * std::cos(a));
    const double tipping = 0.5 * std::sin(15 * std::numbers::pi / 180);
#if ZEL_SANITIZED
    const std::vector<SlopeLandingCase> cases = {{-4.5, -0.25, 1.0}};
#else
    const std::vector<SlopeLandingCase> cases = {{-4.5, -0.25, 0.2},  {-4.5, -0.25, 0.5},  {-4.5, -0.25, 1.0},
                                                 {-4.5, -0.25, 2.0},  {-4.21, -0.18, 0.5}, {-4.21, -0.18, 1.0},
                                                 {-4.37, -0.18, 1.5}, {-4.5, -0.18, 2.0}};
#endif
    for (const SlopeLandingCase& k : cases) {
        const std::string what = "at x " + std::to_string(k.x) + " dropped from " + std::to_string(k.drop);
        freshLandingScene(*this, kMu, kDegrees, 10);
        Object* cube = scaledCube(scene, kCells, 0.5 / kCells, Vec3(k.x, k.drop, k.z));
        ASSERT_NE(cube, nullptr);
        std::vector<Node*> bottom;
        const double low = lowestY(cube);
        for (Node** n = cube->NodesBegin(); n != cube->NodesEnd(); ++n)
            if ((*n)->GetPosition().y < low + 1e-9) bottom.push_back(*n);
        double tilt = 0; // largest height spread of the bottom face's nodes
        auto stepAndTilt = [&] {
            step();
            double lo = DBL_MAX, hi = -DBL_MAX;
            for (Node* n : bottom) {
                lo = std::min(lo, n->GetPosition().y);
                hi = std::max(hi, n->GetPosition().y);
            }
            tilt = std::max(tilt, hi - lo);
        };
        int32_t s = 0;
        while (lowestY(cube) > 0 && s < 1000) {
            stepAndTilt();
            ++s;
        }
        for (int32_t i = 0; i < kLanded; ++i) stepAndTilt();
        const double v0 = meanVelocity(cube).x;
        for (int32_t i = 0; i < kWindow; ++i) stepAndTilt();
        const double slide = (meanVelocity(cube).x - v0) / (kWindow * kStep);
        EXPECT_NEAR(slide, coulomb, 0.05 * coulomb) << what;
        EXPECT_LT(tilt, tipping) << what << ": tipped over its downhill edge";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

TEST_F(ContactScenes, TwoGluedCubesFallAsOne) {
    Object* a = cubeAt(Vec3(-kCells, 1.0, -kCells / 2.0));
    Object* b = cubeAt(Vec3(-0.02, 1.0, -kCells / 2.0)); // overlapping a by 0.02 along x
    ASSERT_TRUE(a && b);
    // Glue every pair of tetrahedra across the overlap: those of a reaching past x = -0.02 and
    // those of b reaching below x = 0.
    auto reach = [](Tet* t, bool maxX) {
        double v = maxX ? -DBL_MAX : DBL_MAX;
        for (int i = 0; i < 4; ++i) {
            const double x = t->GetNode(i)->GetPosition().x;
            v = maxX ? std::max(v, x) : std::min(v, x);
        }
        return v;
    };
    int glued = 0;
    for (Tet** ta = a->TetsBegin(); ta != a->TetsEnd(); ++ta) {
        if (reach(*ta, true) <= -0.02) continue;
        for (Tet** tb = b->TetsBegin(); tb != b->TetsEnd(); ++tb)
            if (reach(*tb, false) < 0 && scene->GlueTets(*ta, *tb, 1000.0, 0.1, 0)) ++glued;
    }
    ASSERT_GT(glued, 0);
    // Dropped together (free fall): the nearest corners of the two cubes keep their offset.
    Node* na = a->GetNode((kCells + 1) * (kCells + 1) * (kCells + 1) - 1); // a's corner at the seam
    Node* nb = b->GetNode((kCells + 1) * (kCells + 1) * kCells);           // b's corner next to it
    const Vec3 p0a = na->GetPosition(), p0b = nb->GetPosition();
    double worst = 0;
    for (int s = 0; s < 200; ++s) {
        step();
        const Vec3 pa = na->GetPosition(), pb = nb->GetPosition();
        const double dx = (pb.x - pa.x) - (p0b.x - p0a.x);
        const double dy = (pb.y - pa.y) - (p0b.y - p0a.y);
        const double dz = (pb.z - pa.z) - (p0b.z - p0a.z);
        worst = std::max(worst, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    EXPECT_LT(na->GetPosition().y, p0a.y - 1.0) << "did not fall";
    EXPECT_LT(worst, 1e-3);
    EXPECT_EQ(zel->GetError(), 0);
}

// Two tetrahedra set on a fixed ground with friction 1.0 (the scene's default material otherwise,
// no damping of its own), each lying on a face with one contact point, given a start speed along z.
struct SlidingRun {
    Vec3 start[2][4];
    Vec3 end[2][4];
    double endSpeed[2] = {}; // largest corner speed over the last 30 Steps (1 s)
    double speedAt30[2] = {};
    int error = 0;
};

SlidingRun slideTwoTetrahedra(double speed) {
    SlidingRun run;
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Scene* scene = zel->CreateScene();
    auto tetAt = [&](const Vec3(&corners)[4]) {
        Object* object = scene->CreateObject(4, 1);
        Node* nodes[4];
        for (int i = 0; i < 4; ++i) nodes[i] = object->AddNode(corners[i]);
        return object->AddTet(nodes);
    };
    const Vec3 slider[4] = {Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(0, 0, 1), Vec3(0, 1, 0)};
    Tet* sliders[2] = {tetAt(slider), tetAt(slider)};
    Material* m = sliders[0]->GetMaterial();
    m->SetReal(MATERIAL_YOUNGS, 4e6);
    m->SetReal(MATERIAL_FRICTION, 1.0);
    m->SetReal(MATERIAL_DENSITY, 500);
    m->SetInt(MATERIAL_MAX_ITER, 100);
    for (int c = 0; c < 4; ++c) {
        Node* n = sliders[1]->GetNode(c);
        const Vec3 p = n->GetPosition();
        n->SetPosition(Vec3(p.x + 2, p.y, p.z));
    }
    const Vec3 ground[4] = {Vec3(28, 0, -28), Vec3(-28, 0, -28), Vec3(0, 0, 28), Vec3(0, -8, 0)};
    Tet* groundTet = tetAt(ground);
    for (int c = 0; c < 4; ++c) groundTet->GetNode(c)->SetFlags(NODE_FIXED);
    for (Tet* t : sliders)
        for (int c = 0; c < 4; ++c) t->GetNode(c)->SetVelocity(Vec3(0, 0, speed));
    sliders[1]->GetObject()->SetTimeScaleGroup(-1);
    scene->EnableGroupTimeScale();
    auto fastest = [](Tet* t) {
        double most = 0;
        for (int c = 0; c < 4; ++c) {
            const Vec3 v = t->GetNode(c)->GetVelocity();
            most = std::max(most, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
        }
        return most;
    };
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 4; ++c) run.start[k][c] = sliders[k]->GetNode(c)->GetPosition();
    for (int s = 0; s < 180; ++s) {
        scene->Step(0.033, nullptr, 0);
        if (s == 30)
            for (int k = 0; k < 2; ++k) run.speedAt30[k] = fastest(sliders[k]);
        if (s >= 150)
            for (int k = 0; k < 2; ++k) run.endSpeed[k] = std::max(run.endSpeed[k], fastest(sliders[k]));
    }
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 4; ++c) run.end[k][c] = sliders[k]->GetNode(c)->GetPosition();
    run.error = zel->GetError();
    zel->DestroyScene(scene);
    return run;
}

// Set down at rest, a tetrahedron lying on one face stays where it is: it settles into the
// contact skin along the normal (y) and does not wander over the ground.
TEST(ContactSliding, ATetrahedronSetDownAtRestStaysPut) {
    const SlidingRun run = slideTwoTetrahedra(0);
    for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 4; ++c) {
            const double dx = run.end[k][c].x - run.start[k][c].x, dz = run.end[k][c].z - run.start[k][c].z;
            EXPECT_LT(std::sqrt(dx * dx + dz * dz), 0.01) << "tetrahedron " << k << " corner " << c;
            EXPECT_NEAR(run.end[k][c].y, run.start[k][c].y, 0.05) << "tetrahedron " << k << " corner " << c;
        }
        EXPECT_LT(run.endSpeed[k], 0.01) << "tetrahedron " << k;
    }
    EXPECT_EQ(run.error, 0);
}

// Pushed along the ground at 10 units/s they stop within the object self-test's bound (corner 0,
// starting at z = -1, stays below z = 1.1 over 180 Steps of 0.033 s) and come to rest there, also
// for other start speeds: one contact point per body must not leave it rocking, nor rattling about
// on the spot through the last second.
TEST(ContactSliding, TetrahedraPushedAlongTheGroundStopWithinTheBound) {
    for (double speed : {3.5, 5.0, 8.0, 9.0, 10.0, 11.0, 11.5, 12.0}) {
        const SlidingRun run = slideTwoTetrahedra(speed);
        for (int k = 0; k < 2; ++k) {
            EXPECT_LT(run.speedAt30[k], 1.0) << "still sliding after 1 s, start speed " << speed;
            EXPECT_LT(run.end[k][0].z, 1.1) << "start speed " << speed;
            EXPECT_GT(run.end[k][0].y, -0.1) << "sank into the ground, start speed " << speed;
            EXPECT_LT(run.endSpeed[k], 0.05) << "still moving, start speed " << speed;
        }
        EXPECT_EQ(run.error, 0);
    }
}

// Bodies lying on each other and on the slab where the loads each contact really carries are not
// the shares the weights are balanced by: a heavy block tipped off a light plate onto the slab,
// resting across both, and a block lying off-centre on a plate that overhangs the cube below it.
// Each contact must hold the depth its sides have sunk to: the bodies stop sinking, sleep, stay
// put, and a stack whose centres of mass lie over its supports stands where it was set.
struct PiledBlock {
    int32_t nx, ny, nz;
    double cell;
    Vec3 origin;
    bool dense; // of the case's dense material instead of the fixture's block
};
struct PileCase {
    const char* what;
    double youngs;
    double denseDensity;
    std::vector<PiledBlock> blocks;
    bool stands; // each block stays on the one set below it
};

TEST_F(ContactScenes, BodiesLyingOnEachOtherStopSinkingAndSleep) {
    const std::vector<PileCase> cases = {
        {"a heavy block across a light plate and the slab",
         2e7,
         10000,
         {{2, 1, 2, 0.125, Vec3(0.0, 0.002, -0.125), false}, {4, 2, 2, 0.25, Vec3(-0.6, 0.13, -0.25), true}},
         false},
        {"a block across a light plate and the slab",
         2e5,
         2000,
         {{2, 1, 2, 0.125, Vec3(0.0, 0.002, -0.125), false}, {4, 2, 2, 0.25, Vec3(-0.6, 0.13, -0.25), true}},
         false},
        {"a block off-centre on a plate overhanging a cube",
         2e7,
         500,
         {{2, 2, 2, 0.25, Vec3(-0.25, 0.005, -0.25), false},
          {2, 1, 2, 0.25, Vec3(-0.1, 0.51, -0.2), false},
          {2, 2, 2, 0.25, Vec3(-0.3, 0.77, -0.3), false}},
         true},
    };
    for (const PileCase& k : cases) {
        ASSERT_NE(freshSoftScene(*this, 1.0, 0, k.youngs), nullptr);
        Material* dense = newMaterial(scene, {k.denseDensity, k.youngs, 0.25, 0.01 * k.youngs, 1.0});
        std::vector<Resting> bodies;
        for (const PiledBlock& b : k.blocks) {
            Object* o = buildBlock(
                            scene, b.nx, b.ny, b.nz, b.origin, false, [](int, int, int) { return -1; }, b.cell)
                            .object;
            ASSERT_NE(o, nullptr) << k.what;
            if (b.dense) setObjectMaterial(o, dense);
            bodies.push_back(Resting{o, nullptr});
        }
        expectComesToRest(*this, bodies, k.what);
        // Each block lies on the one it was set on, level: neither sunk in beyond the skin nor off it.
        for (size_t i = 1; k.stands && i < bodies.size(); ++i)
            EXPECT_NEAR(lowestY(bodies[i].body), highestY(bodies[i - 1].body), kSkin) << k.what << ": block " << i;
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A piece lying in a crack of a broken block beside the shot's projectile, as the demo's shots leave
// one: a block of 4 x ny x 4 cells of 0.5 (the demo's cubes' cells and material) whose lowest
// `fixedLayers` layers of nodes are held where they are, as the resting part of a broken cube
// holds the part above it. Its cells split into tetrahedra around their diagonals, so a crack runs
// along their 45 degree diagonal faces: in its top layer, along two cells of one column, the
// halves above the diagonal are gone but for a piece of four tetrahedra (two of each cell) that lies
// on the 45 degree faces of the halves below and against the upright face of the next column,
// 0.002 clear of the slope. A dense cube (the projectile: edge 1, density 20,000) lies on the block
// beside the crack. The piece's faces lie almost flat on the block's, so its overlaps are slivers
// whose centroids flip from end to end as it rocks. All must come to rest and sleep within 3 s,
// the piece in the crack, sunk into neither of its faces beyond the contact skin (by its corners, to
// within 0.005, as a cube landing on the slab above).
struct CrackCase {
    const char* what;
    int32_t layers;      // of cells
    int32_t fixedLayers; // of nodes, from the bottom
    bool sameBody;       // the piece is a piece of the block's own object
};

TEST_F(ContactScenes, APieceInACrackBesideTheProjectileComesToRestAndSleeps) {
#if ZEL_SANITIZED
    const std::vector<CrackCase> cases = {{"a piece of the block", 2, 1, true}};
#else
    const std::vector<CrackCase> cases = {{"a piece of the block", 2, 1, true},
                                          {"a separate piece, deeper block", 4, 3, false}};
#endif
    constexpr int32_t kSide = 4, kColumn = 1, kFirstCell = 1; // the crack: cells (kColumn, top, 1..2)
    constexpr double kCell = 0.5, kLift = 0.002, kBottom = 0.001;
    constexpr int32_t kThreeSeconds = 576;
    const double r = std::sqrt(0.5);
    for (const CrackCase& k : cases) {
        restartScene();
        setMaterial(block, {2000, 2e7, 0.25, 2e6, 1.0});
        const int32_t ny = k.layers, vx = kSide + 1, vy = ny + 1;
        // Cell c's tetrahedron p (blockCellTets' order of paths through the cell: 2, 3 and 5 step
        // up in y before x, so they lie above the diagonal plane x = y of the cell).
        auto inCrack = [&](int32_t c) {
            const int32_t i = c % kSide, j = (c / kSide) % ny, kk = c / (kSide * ny);
            return i == kColumn && j == ny - 1 && (kk == kFirstCell || kk == kFirstCell + 1) ? kk - kFirstCell : -1;
        };
        auto inPiece = [&](int32_t c, int32_t p) {
            const int32_t cell = inCrack(c);
            return cell == 0 ? (p == 3 || p == 5) : cell == 1 ? (p == 2 || p == 3) : false;
        };
        auto gone = [&](int32_t c, int32_t p) {
            return inCrack(c) >= 0 && !inPiece(c, p) && (p == 2 || p == 3 || p == 5);
        };
        const auto cells = blockCellTets(kSide, ny, kSide);
        Object* body = scene->CreateObject(2 * vx * vy * vx, int32_t(cells.size()));
        Object* pieceObject = k.sameBody ? body : scene->CreateObject(vx * vy * vx, 4);
        ASSERT_TRUE(body && pieceObject) << k.what;
        // Only the nodes the tetrahedra use, the piece's moved off the slope along its normal.
        std::vector<Node*> nodes[2] = {std::vector<Node*>(cells.size() * 4, nullptr),
                                       std::vector<Node*>(cells.size() * 4, nullptr)};
        auto nodeAt = [&](int32_t index, bool piece) {
            Node*& n = nodes[piece][size_t(index)];
            if (n) return n;
            const int32_t i = index % vx, j = (index / vx) % vy, kk = index / (vx * vy);
            const double off = piece ? kLift * r : 0.0;
            n = (piece ? pieceObject : body)
                    ->AddNode(Vec3(-1.0 + i * kCell - off, kBottom + j * kCell + off, -1.0 + kk * kCell));
            if (!piece && j < k.fixedLayers) n->SetFlags(NODE_FIXED);
            return n;
        };
        std::vector<Node*> pieceNodes;
        for (size_t t = 0; t < cells.size(); ++t) {
            const int32_t c = int32_t(t / 6), p = int32_t(t % 6);
            if (gone(c, p)) continue;
            const bool piece = inPiece(c, p);
            Node* q[4];
            for (int i = 0; i < 4; ++i) q[i] = nodeAt(cells[t][size_t(i)], piece);
            if (tetSignedVolume(q[0]->GetRestPosition(), q[1]->GetRestPosition(), q[2]->GetRestPosition(),
                                q[3]->GetRestPosition()) < 0)
                std::swap(q[1], q[2]);
            ASSERT_NE((piece ? pieceObject : body)->AddTet(q), nullptr) << k.what;
            if (piece)
                for (Node* n : q)
                    if (std::find(pieceNodes.begin(), pieceNodes.end(), n) == pieceNodes.end()) pieceNodes.push_back(n);
        }
        ASSERT_EQ(pieceNodes.size(), 7u) << k.what;
        Material* dense = newMaterial(scene, {20000, 2e8, 0.3, 2e5, 0.4});
        Object* projectile = scaledCube(scene, 2, 0.5, Vec3(0, kBottom + ny * kCell + 0.001, -0.5));
        ASSERT_NE(projectile, nullptr) << k.what;
        setObjectMaterial(projectile, dense);

        const bool asleep = stepUntilAsleep(kThreeSeconds);
        double fastest = 0;
        for (Node* n : pieceNodes) fastest = std::max(fastest, length(n->GetVelocity()));
        EXPECT_TRUE(asleep) << k.what << ": not asleep 3 s after it was set down (piece's nodes at " << fastest
                            << " units/s)";
        // Below the top layer's 45 degree faces (through x = -0.5 at the layer's bottom, rising to
        // +x) and left of the upright face x = -0.5, by how far.
        const double floorY = kBottom + (ny - 1) * kCell;
        double intoSlope = 0, intoWall = 0;
        for (Node* n : pieceNodes) {
            const Vec3 p = n->GetPosition();
            intoSlope = std::max(intoSlope, ((p.x + 0.5) - (p.y - floorY)) * r);
            intoWall = std::max(intoWall, -0.5 - p.x);
        }
        EXPECT_LT(intoSlope, kSkin + 0.005) << k.what << ": sank into the crack's slope";
        EXPECT_LT(intoWall, kSkin + 0.005) << k.what << ": pushed into the crack's upright face";
        EXPECT_EQ(zel->GetError(), 0) << k.what;
    }
}

// A dense body on a block cracked into pieces along its cells' 45 degree faces: a block of
// 2 x 1 x 2 cells of 0.5 of the demo's breakable cube material, each column of cells split along
// the cells' diagonal faces into its upper and lower half (four free pieces, the upper ones 0.001
// off the slopes), on a fixed slab, and a cube of edge 1 set on top. The cracks lie at 45 degrees,
// well within the friction angle (friction 1.5), and Coulomb friction holds the pieces whatever
// the cube weighs: under a cube of the pieces' density and one ten times as dense alike, all comes
// to rest and sleeps within 3 s, and no piece cracks.
TEST_F(ContactScenes, PiecesUnderADenseBodyComeToRestWithoutCracking) {
    struct Case {
        const char* what;
        double density; // of the cube on top
    };
    const Case cases[] = {{"a cube of the pieces' density", 2000}, {"a cube ten times as dense", 20000}};
    constexpr int32_t kColumns = 2, kDepth = 2, kThreeSeconds = 576;
    constexpr double kCell = 0.5, kGap = 0.001;
    for (const Case& k : cases) {
        restartScene();
        block->SetReal(MATERIAL_FRICTION, 0.8);
        ASSERT_NE(scaledCube(scene, 12, 1.0, Vec3(-6, -1, -6), true, 1), nullptr) << k.what;
        Material* piece = newMaterial(scene, {2000, 2e7, 0.25, 2e6, 1.5});
        piece->SetReal(MATERIAL_TOUGHNESS, 1.5e3);
        Material* dense = newMaterial(scene, {k.density, 2e8, 0.3, 2e5, 1.0});
        // Cell c's tetrahedron p (blockCellTets' order of paths through the cell: 2, 3 and 5 step
        // up in y before x, so they lie above the cell's diagonal plane x = y).
        const auto cells = blockCellTets(kColumns, 1, kDepth);
        const int32_t vx = kColumns + 1;
        std::vector<Object*> pieces;
        for (int32_t column = 0; column < kColumns; ++column)
            for (bool upper : {false, true}) {
                Object* o = scene->CreateObject(4 * vx * 2 * (kDepth + 1), 3 * kDepth);
                ASSERT_NE(o, nullptr) << k.what;
                std::vector<Node*> nodes(size_t(vx * 2 * (kDepth + 1)), nullptr);
                for (size_t t = 0; t < cells.size(); ++t) {
                    const int32_t c = int32_t(t / 6), p = int32_t(t % 6);
                    if (c % kColumns != column || (p == 2 || p == 3 || p == 5) != upper) continue;
                    Node* q[4];
                    for (int i = 0; i < 4; ++i) {
                        const int32_t index = cells[t][size_t(i)];
                        Node*& n = nodes[size_t(index)];
                        const int32_t x = index % vx, y = (index / vx) % 2, z = index / (vx * 2);
                        if (!n)
                            n = o->AddNode(Vec3(-0.5 + x * kCell - (upper ? kGap : 0.0),
                                                kGap + y * kCell + (upper ? kGap : 0.0), -0.5 + z * kCell));
                        q[i] = n;
                    }
                    if (tetSignedVolume(q[0]->GetRestPosition(), q[1]->GetRestPosition(), q[2]->GetRestPosition(),
                                        q[3]->GetRestPosition()) < 0)
                        std::swap(q[1], q[2]);
                    Tet* tet = o->AddTet(q);
                    ASSERT_NE(tet, nullptr) << k.what;
                    tet->SetMaterial(piece);
                }
                pieces.push_back(o);
            }
        Object* top = scaledCube(scene, 2, 0.5, Vec3(-0.5, kCell + 3 * kGap, -0.5));
        ASSERT_NE(top, nullptr) << k.what;
        setObjectMaterial(top, dense);
        std::vector<ptrdiff_t> nodeCounts;
        for (Object* o : pieces) nodeCounts.push_back(o->NodesEnd() - o->NodesBegin());

        EXPECT_TRUE(stepUntilAsleep(kThreeSeconds)) << k.what << ": not asleep 3 s after it was set down";
        for (size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(pieces[i]->NodesEnd() - pieces[i]->NodesBegin(), nodeCounts[i])
                << k.what << ": piece " << i << " cracked";
        EXPECT_EQ(zel->GetError(), 0) << k.what;
    }
}

// A body lying flat on the slab is carried by resting loads whose moment about its centre of mass
// vanishes as well as their sum balancing its weight: shared by overlap volume alone, the loads lay
// where the body had sunk in after landing tilted, one end sank on at the damper's speed while the
// other rose, and the tilt settled over half a second after the landing's motion had died down.
// Plates and a bar of 0.25 cells, built turned by a few degrees about a level axis and set down
// on one edge: once no node moves at 0.01 units/s any more, each must sleep within 40 Steps.
struct TiltedLandingCase {
    const char* what;
    int32_t nx, ny, nz;
    Vec3 axis; // level, unit
    double degrees;
};

TEST_F(ContactScenes, ABodyLandingTiltedLiesFlatAndSleepsSoonAfterItsMotionDies) {
    constexpr double kCell = 0.25;
    constexpr int32_t kSettleSteps = 40;
    const TiltedLandingCase cases[] = {
        {"plate 1 x 0.25 x 1 turned 8 degrees about z", 4, 1, 4, Vec3(0, 0, 1), 8},
        {"plate 0.5 x 0.25 x 1 turned 5 degrees about x", 2, 1, 4, Vec3(1, 0, 0), 5},
        {"bar 1 x 0.25 x 0.25 turned 6 degrees about z", 4, 1, 1, Vec3(0, 0, 1), 6},
    };
    for (const TiltedLandingCase& k : cases) {
        restartScene();
        ASSERT_NE(addSlab(), nullptr);
        const double a = k.degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
        // Rodrigues' rotation about k.axis through the origin.
        auto turn = [&](int i, int j, int l) {
            const Vec3 p(i * kCell - 0.5, j * kCell, l * kCell - 0.5);
            const Vec3& u = k.axis;
            const double d = (u.x * p.x + u.y * p.y + u.z * p.z) * (1 - c);
            const Vec3 x(u.y * p.z - u.z * p.y, u.z * p.x - u.x * p.z, u.x * p.y - u.y * p.x);
            return Vec3(p.x * c + x.x * s + u.x * d, p.y * c + x.y * s + u.y * d, p.z * c + x.z * s + u.z * d);
        };
        double low = DBL_MAX;
        for (int l = 0; l <= k.nz; ++l)
            for (int j = 0; j <= k.ny; ++j)
                for (int i = 0; i <= k.nx; ++i) low = std::min(low, turn(i, j, l).y);
        auto place = [&](int32_t i, int32_t j, int32_t l) {
            const Vec3 q = turn(i, j, l);
            return Vec3(q.x, q.y - low + 0.005, q.z);
        };
        Object* body =
            placedBlock(scene, k.nx, k.ny, k.nz, false, place, [](int32_t, int32_t, int32_t) { return false; });
        ASSERT_NE(body, nullptr) << k.what;
        int32_t lastMoving = -1, steps = 0;
        for (; steps < kSleepBound && !resting(body); ++steps) {
            step();
            if (speed(body) > 10 * kRestSpeed) lastMoving = steps;
        }
        ASSERT_TRUE(resting(body)) << k.what << ": not asleep after " << kSleepBound << " Steps";
        EXPECT_LE(steps - lastMoving, kSettleSteps) << k.what << ": settled for " << steps - lastMoving << " Steps";
        EXPECT_GT(lowestY(body), -kSkin) << k.what << ": sank into the slab";
        EXPECT_LT(highestY(body) - lowestY(body), kCell + 0.01) << k.what << ": does not lie flat";
        EXPECT_EQ(zel->GetError(), 0) << k.what;
    }
}

// A tetrahedron lying on one face on a static ground tetrahedron touches it through one contact, and
// Coulomb friction over its face must still stop a spin about the vertical: the torque it can take,
// up to some mu g m times the face's size, stops these spins within a second, and the body then
// sleeps. Without friction nothing holds the spin.
struct SpinCase {
    double spin;     // rad/s about the vertical through the corners' mean
    double friction; // of both bodies
    bool stops;
};

TEST_F(ContactScenes, ABodySpunOnOneContactStopsAndSleepsUnderFrictionOnly) {
    constexpr SpinCase cases[] = {{1.0, 0.6, true}, {2.0, 0.3, true}, {1.0, 0.0, false}};
    constexpr int32_t kStopSteps = 192;  // 1 s
    constexpr int32_t kSleepSteps = 480; // 2.5 s
    for (const SpinCase& k : cases) {
        restartScene();
        block->SetReal(MATERIAL_FRICTION, k.friction);
        auto tetAt = [&](const Vec3(&corners)[4], bool isStatic) {
            Object* object = scene->CreateObject(4, 1);
            if (isStatic) object->SetFlags(OBJECT_STATIC);
            Node* nodes[4];
            for (int i = 0; i < 4; ++i) nodes[i] = object->AddNode(corners[i]);
            return object->AddTet(nodes);
        };
        const Vec3 lying[4] = {Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(0, 0, 1), Vec3(0, 1, 0)};
        const Vec3 ground[4] = {Vec3(28, 0, -28), Vec3(-28, 0, -28), Vec3(0, 0, 28), Vec3(0, -8, 0)};
        Tet* body = tetAt(lying, false);
        ASSERT_NE(tetAt(ground, true), nullptr);
        for (int s = 0; s < 60; ++s) step();
        auto centre = [&] {
            Vec3 m(0, 0, 0);
            for (int c = 0; c < 4; ++c) {
                const Vec3 p = body->GetNode(c)->GetPosition();
                m = Vec3(m.x + p.x / 4, m.y + p.y / 4, m.z + p.z / 4);
            }
            return m;
        };
        const Vec3 m0 = centre();
        for (int c = 0; c < 4; ++c) {
            const Vec3 p = body->GetNode(c)->GetPosition();
            body->GetNode(c)->SetVelocity(Vec3(k.spin * (p.z - m0.z), 0, -k.spin * (p.x - m0.x)));
        }
        // The corners' rigid spin about the vertical: their angular momentum over their moment of inertia.
        auto spin = [&] {
            const Vec3 m = centre();
            double L = 0, I = 0;
            for (int c = 0; c < 4; ++c) {
                const Vec3 p = body->GetNode(c)->GetPosition(), v = body->GetNode(c)->GetVelocity();
                const double x = p.x - m.x, z = p.z - m.z;
                L += z * v.x - x * v.z;
                I += x * x + z * z;
            }
            return L / I;
        };
        const std::string what = "spin " + std::to_string(k.spin) + ", friction " + std::to_string(k.friction);
        for (int32_t s = 0; s < kStopSteps; ++s) step();
        if (!k.stops) {
            EXPECT_GT(spin(), 0.5 * k.spin) << what;
            continue;
        }
        EXPECT_LT(std::fabs(spin()), 0.01) << what;
        int32_t s = 0;
        while (s < kSleepSteps && !resting(body->GetObject())) {
            step();
            ++s;
        }
        EXPECT_TRUE(resting(body->GetObject())) << what << ": spin " << spin();
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// Resting bodies met by moving ones: stiff blocks (density 500, Young's 2e7, Poisson 0.25, damping
// 0.01 x Young's) at the given friction, on the slab, each set down just above it and left to
// sleep before anything moves.
void stiffRestingMaterial(ContactScenes& t, double friction) {
    t.restartScene();
    setMaterial(t.block, {500, 2e7, 0.25, 2e5, friction});
}

// A box of nx x ny x nz cubic cells of edge `cell`, its minimum corner at origin.
Object* boxAt(Scene* scene, int32_t nx, int32_t ny, int32_t nz, double cell, Vec3 origin) {
    return placedBlock(
        scene, nx, ny, nz, false,
        [&](int32_t i, int32_t j, int32_t k) {
            return Vec3(origin.x + i * cell, origin.y + j * cell, origin.z + k * cell);
        },
        [](int32_t, int32_t, int32_t) { return false; });
}

double extentX(Object* o, bool highest) {
    double x = highest ? -DBL_MAX : DBL_MAX;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n)
        x = highest ? std::max(x, (*n)->GetPosition().x) : std::min(x, (*n)->GetPosition().x);
    return x;
}

// Sends the sleeping `mover` along +x so that, slowed by friction mu over the gap to `target`, it
// meets the target at `speed`.
void launchAt(Object* mover, Object* target, double speed, double mu) {
    const double gap = std::max(0.0, extentX(target, false) - extentX(mover, true));
    const double v = std::sqrt(speed * speed + 2 * mu * 9.81 * gap);
    mover->SetNodesVelocity(mover->NodesBegin(), mover->NodesEnd(), Vec3(v, 0, 0));
}

// A sleeping cube is no wall: one sliding into it below the impact speed (1 unit/s) pushes it along,
// as far as it would push a body awake (sharing the approach as in a plastic collision, then
// sliding to a stop: 0.0057, 0.023 and 0.063 at friction 0.2; measured 0.0049, 0.021 and 0.057),
// and both sleep again. Before, the sleeper moved 0.
struct NudgeCase {
    double speed;   // units/s, when the mover meets the sleeper
    double atLeast; // the sleeper's travel
};

TEST_F(ContactScenes, ASleepingCubeNudgedSlowlyMoves) {
    for (const NudgeCase& k : {NudgeCase{0.3, 0.0025}, NudgeCase{0.6, 0.012}, NudgeCase{0.99, 0.03}}) {
        const std::string what = "met at " + std::to_string(k.speed) + " units/s";
        stiffRestingMaterial(*this, 0.2);
        ASSERT_NE(addSlab(), nullptr);
        Object* sleeper = boxAt(scene, 2, 2, 2, 0.25, Vec3(0, 0.001, -0.25));
        Object* mover = boxAt(scene, 2, 2, 2, 0.25, Vec3(-0.56, 0.001, -0.25));
        ASSERT_TRUE(sleeper && mover);
        ASSERT_TRUE(stepUntilAsleep(kSleepBound)) << what << ": not asleep before the nudge";
        const double before = centroid(sleeper).x;
        launchAt(mover, sleeper, k.speed, 0.2);
        for (int32_t s = 0; s < 192; ++s) step();
        EXPECT_GT(centroid(sleeper).x - before, k.atLeast) << what;
        EXPECT_TRUE(stepUntilAsleep(2 * 192)) << what << ": not asleep again within 3 s";
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// A row of sleeping dominoes 0.2 x 1.0 x 0.5 (cells of 0.1) at a pitch of 0.5, the first tipped
// over towards the next at 1.5 rad/s: each knocks the next over down to the last, which ends lying
// on the slab, and the row sleeps within 3 s of the last one's fall (each one leaning 20 degrees
// counts as falling; the first ends leaning on the second, past 60 only after it). Before, the third one met
// the second at about 0.8 units/s and stood, and the chain stopped there.
TEST_F(ContactScenes, ARowOfSleepingDominoesFallsToTheEnd) {
    // Before, the third stood: three are the least that show it, four that the chain goes on. Under
    // the sanitizers, where a Step of these fine dominoes takes ten times as long, two: the paths
    // a push on a sleeper takes are the sleeping-cube nudge's, and coarser dominoes (one cell
    // thick) do not fall as dominoes do.
#if ZEL_SANITIZED
    constexpr int32_t kDominoes = 2;
#else
    constexpr int32_t kDominoes = 4;
#endif
    stiffRestingMaterial(*this, 0.6);
    ASSERT_NE(addSlab(), nullptr);
    std::vector<Object*> row;
    for (int32_t i = 0; i < kDominoes; ++i) row.push_back(boxAt(scene, 2, 10, 5, 0.1, Vec3(i * 0.5, 0.001, -0.25)));
    ASSERT_TRUE(stepUntilAsleep(kSleepBound)) << "the row did not sleep";
    // Turned about its foot's far edge (x = 0.2, y = 0), its top towards +x.
    Object* first = row.front();
    for (Node** n = first->NodesBegin(); n != first->NodesEnd(); ++n) {
        const Vec3 p = (*n)->GetPosition();
        (*n)->SetVelocity(Vec3(1.5 * p.y, -1.5 * (p.x - 0.2), 0));
    }
    // Lean off upright, degrees: of the line from the mean of its foot's nodes to that of its top's.
    auto lean = [](Object* o) {
        Vec3 top(0, 0, 0), foot(0, 0, 0);
        for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
            const Vec3 r = (*n)->GetRestPosition(), p = (*n)->GetPosition();
            Vec3& end = r.y > 0.95 ? top : foot;
            if (r.y > 0.95 || r.y < 0.05) end = Vec3(end.x + p.x, end.y + p.y, end.z + p.z);
        }
        return std::atan2(top.x - foot.x, top.y - foot.y) * 180 / std::numbers::pi;
    };
    std::vector<int32_t> fellAt(row.size(), -1);
    int32_t s = 0;
    for (; s < 4 * 192 && fellAt.back() < 0; ++s) {
        step();
        for (size_t i = 0; i < row.size(); ++i)
            if (fellAt[i] < 0 && lean(row[i]) > 20) fellAt[i] = s;
    }
    for (size_t i = 0; i < row.size(); ++i) {
        EXPECT_GE(fellAt[i], 0) << "domino " << i << " stands at " << lean(row[i]) << " degrees";
        if (i > 0) {
            EXPECT_GT(fellAt[i], fellAt[i - 1]) << "domino " << i << " fell out of order";
        }
    }
    EXPECT_TRUE(stepUntilAsleep(3 * 192)) << "not asleep within 3 s of the last fall";
    for (size_t i = 0; i + 1 < row.size(); ++i) EXPECT_GT(lean(row[i]), 60.0) << "domino " << i;
    EXPECT_GT(lean(row.back()), 85.0) << "the last domino does not lie on the slab";
    EXPECT_EQ(zel->GetError(), 0);
}

// A sleeping bar 0.5 x 0.5 across struck end-on at 4 units/s by a cube of 0.5 (friction 0.3) takes up
// the momentum a rigid body would: it slides as far as the plastic collision of two rigid bodies
// sends it (m v / (m + M) = 1.33, 0.8 and 0.57 units/s, then friction stops it: 0.30, 0.11 and
// 0.055), within a factor 0.7 to 1.2 (measured 0.85, 0.79 and 0.77). Before, its frozen part held
// the woken end in place and it moved 0.002 or nothing.
TEST_F(ContactScenes, ASleepingBarStruckEndOnTakesUpTheMomentumOfARigidBody) {
    for (int32_t cells : {4, 8, 12}) {
        const double length = 0.25 * cells;
        const std::string what = "bar " + std::to_string(length) + " long";
        stiffRestingMaterial(*this, 0.3);
        ASSERT_NE(addSlab(), nullptr);
        Object* bar = boxAt(scene, cells, 2, 2, 0.25, Vec3(0, 0.001, -0.25));
        Object* cube = boxAt(scene, 2, 2, 2, 0.25, Vec3(-0.56, 0.001, -0.25));
        ASSERT_TRUE(bar && cube);
        ASSERT_TRUE(stepUntilAsleep(kSleepBound)) << what << ": not asleep before the blow";
        const double before = centroid(bar).x;
        launchAt(cube, bar, 4.0, 0.3);
        for (int32_t s = 0; s < 192; ++s) step();
        const double m = 500 * 0.125, M = 500 * length * 0.25, v = m * 4.0 / (m + M);
        const double rigid = v * v / (2 * 0.3 * 9.81), travel = centroid(bar).x - before;
        EXPECT_GT(travel, 0.7 * rigid) << what;
        EXPECT_LT(travel, 1.2 * rigid) << what;
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// The wake-up radius keeps its purpose on a large resting body: a light blow on a long wall
// (6 x 1 x 0.5, cells of 0.25) wakes the nodes around it only, and a blow its friction holds
// none; a heavy one, that moves the whole wall, wakes all of it. A wall held by its fixed foot
// too wakes only around a light blow (its frozen part is judged by the pull on it as well).
struct WallBlowCase {
    double cube;            // the striking cube's edge
    double speed;           // units/s
    int32_t fewest, most;   // of the wall's 375 nodes awake at once (not fixed, not frozen)
    bool fixedFoot = false; // the wall's bottom nodes fixed
};

TEST_F(ContactScenes, ABlowOnALongRestingWallWakesWhatItMoves) {
    for (const WallBlowCase& k : {WallBlowCase{0.25, 1.5, 1, 120}, WallBlowCase{0.25, 0.5, 0, 0},
                                  WallBlowCase{0.5, 1.5, 375, 375}, WallBlowCase{0.25, 1.5, 1, 120, true}}) {
        const std::string what = "cube " + std::to_string(k.cube) + " at " + std::to_string(k.speed) +
                                 (k.fixedFoot ? " on a fixed foot" : "");
        stiffRestingMaterial(*this, 0.6);
        ASSERT_NE(addSlab(), nullptr);
        Object* wall = boxAt(scene, 24, 4, 2, 0.25, Vec3(-3, 0.001, -0.25));
        Object* cube = boxAt(scene, 2, 2, 2, k.cube / 2, Vec3(-3.06 - k.cube, 0.001, -k.cube / 2));
        ASSERT_TRUE(wall && cube);
        for (Node** n = wall->NodesBegin(); n != wall->NodesEnd() && k.fixedFoot; ++n)
            if ((*n)->GetRestPosition().y < 0.01) (*n)->SetFlags(NODE_FIXED);
        ASSERT_TRUE(stepUntilAsleep(kSleepBound)) << what << ": not asleep before the blow";
        launchAt(cube, wall, k.speed, 0.6);
        int32_t most = 0;
        for (int32_t s = 0; s < 96; ++s) {
            step();
            int32_t awake = 0;
            for (Node** n = wall->NodesBegin(); n != wall->NodesEnd(); ++n)
                awake += !(static_cast<CStaticNode*>(*n)->flags & (kNodeFrozen | kNodeFixed));
            most = std::max(most, awake);
        }
        EXPECT_GE(most, k.fewest) << what;
        EXPECT_LE(most, k.most) << what;
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}

// A cantilever 2 x 0.5 x 0.5 (cells of 0.25) fixed at x = 0 that came to rest under its weight,
// then loaded at its tip (the load spread over the tip face's nodes, pressing along gravity): a
// steady load for 1 s, or one rising at `rate` until the beam splits. Awake means the whole beam
// wakes with the load (a wake-up radius of 3 reaches its root); resting means the radius of 1.
struct CantileverRun {
    double deflection = 0; // the tip face's mean drop after 1 s of a steady load, from where it rested
    double splitLoad = 0;  // the load when the first split is made; 0: none within 4 s
    double splitAt = -1;   // rest x of the first node a split made
};

CantileverRun loadRestedCantilever(ContactScenes& t, double radius, double load, double rate, double toughness) {
    constexpr int32_t kBeamCells = 2;
    constexpr double kCell = 0.5 / kBeamCells;
    stiffRestingMaterial(t, 0.6);
    t.block->SetReal(MATERIAL_WAKE_UP_RADIUS, radius);
    if (toughness > 0) t.block->SetReal(MATERIAL_TOUGHNESS, toughness);
    Object* beam = placedBlock(
        t.scene, 4 * kBeamCells, kBeamCells, kBeamCells, false,
        [&](int32_t i, int32_t j, int32_t k) { return Vec3(i * kCell, 1 + j * kCell, -0.25 + k * kCell); },
        [](int32_t, int32_t, int32_t) { return false; }, 100);
    CantileverRun run;
    if (!beam) {
        ADD_FAILURE() << "no beam";
        return run;
    }
    std::vector<Node*> tip;
    for (Node** n = beam->NodesBegin(); n != beam->NodesEnd(); ++n) {
        const Vec3 r = (*n)->GetRestPosition();
        if (r.x < 1e-9) (*n)->SetFlags(NODE_FIXED);
        if (r.x > 2 - 1e-9) tip.push_back(*n);
    }
    EXPECT_TRUE(t.stepUntilAsleep(kSleepBound)) << "not asleep before the load";
    auto tipY = [&] {
        double y = 0;
        for (Node* n : tip) y += n->GetPosition().y;
        return y / double(tip.size());
    };
    const double rested = tipY();
    const int32_t nodes = beam->GetNumNodes();
    for (int32_t s = 0; s < (rate > 0 ? 4 : 1) * 192; ++s) {
        const double f = rate > 0 ? rate * (s + 1) * kStep : load;
        for (Node* n : tip) n->AddForce(Vec3(0, -f / double(tip.size()), 0));
        t.step();
        if (beam->GetNumNodes() != nodes) {
            run.splitLoad = f;
            run.splitAt = beam->GetNode(nodes)->GetRestPosition().x;
            break;
        }
    }
    run.deflection = rested - tipY();
    EXPECT_EQ(t.zel->GetError(), 0);
    return run;
}

// The frozen part of a partly woken body is no anchor fixed in space: a resting cantilever loaded
// at its tip bends and breaks as it does awake (within 20 % of the deflection and of the load at
// the first split, at the same place). Before, only the region within the wake-up radius of the
// tip woke and the frozen half held it: 0.0019 and 0.0076 against 0.0144 and 0.0573, and it split
// at mid-span (x = 1.25) at 13.9 kN where awake it splits beside the root (x = 0.25) at 4.5 kN.
struct CantileverCase {
    double load;      // steady, N
    double rate;      // of a rising load, N/s; 0: steady
    double toughness; // Pa; 0: unbreakable
};

TEST_F(ContactScenes, ARestingCantileverLoadedAtItsTipBendsAndBreaksAsItDoesAwake) {
    for (const CantileverCase& k :
         {CantileverCase{1000, 0, 0}, CantileverCase{4000, 0, 0}, CantileverCase{0, 5000, 1e4}}) {
        const std::string what = k.rate > 0 ? "a load rising at " + std::to_string(k.rate) + " N/s"
                                            : "a load of " + std::to_string(k.load) + " N";
        const CantileverRun awake = loadRestedCantilever(*this, 3, k.load, k.rate, k.toughness);
        const CantileverRun rested = loadRestedCantilever(*this, 1, k.load, k.rate, k.toughness);
        if (k.rate > 0) {
            ASSERT_GT(awake.splitLoad, 0) << what << ": the beam awake does not split";
            EXPECT_NEAR(rested.splitLoad, awake.splitLoad, 0.2 * awake.splitLoad) << what;
            EXPECT_EQ(rested.splitAt, awake.splitAt) << what;
        } else {
            EXPECT_NEAR(rested.deflection, awake.deflection, 0.2 * awake.deflection) << what;
        }
    }
}

} // namespace

// Offset towers: cubes of side 0.5 (2 x 2 x 2 cells) on the fixed slab 4 x 0.5 x 4 (top at y = 0),
// each shifted `offset` along x over the one below and set down `gap` apart; density 500, E 2e7,
// Poisson 0.25, damping 0.01 x Young's, friction 0.6. By statics the m cubes above any cube have
// their centre of mass (m + 1) x offset / 2 off its centre, so a tower of n cubes stands while
// n x offset < 0.5 (the sub-stack on the bottom cube within its edge at 0.25) and falls beyond.
struct TowerCase {
    int cubes;
    double offset; // per cube, along x before the mirror and the turn
    double gap;
    bool stands;
    double sx = 1;      // -1: the scene mirrored across x
    double heading = 0; // of the scene about the vertical, degrees
};

// How a tower fared: the most any cube leaned off upright (degrees), the top cube's centroid's drift
// across gravity from where it was set, when a cube first leaned beyond 20 degrees (s; -1 never),
// and whether every cube slept by the end.
struct TowerRun {
    double lean = 0;
    double drift = 0;
    double fellAt = -1;
    bool slept = false;
};

// A cube's tilt off upright, degrees: the axis from the middle of its lowest rest layer of nodes to
// that of its highest.
double leanOf(Object* o) {
    double low = DBL_MAX, high = -DBL_MAX;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
        low = std::min(low, (*n)->GetRestPosition().y);
        high = std::max(high, (*n)->GetRestPosition().y);
    }
    Vec3 bottom(0, 0, 0), top(0, 0, 0);
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) {
        const double y = (*n)->GetRestPosition().y;
        if (y != low && y != high) continue;
        Vec3& end = y == low ? bottom : top;
        const Vec3 p = (*n)->GetPosition();
        end = Vec3(end.x + p.x, end.y + p.y, end.z + p.z);
    }
    const Vec3 axis(top.x - bottom.x, top.y - bottom.y, top.z - bottom.z);
    return std::acos(std::clamp(axis.y / length(axis), -1.0, 1.0)) * 180 / std::numbers::pi;
}

// Sets the tower down in a fresh scene and steps it `steps` times (a falling tower only until it
// has fallen).
TowerRun runTower(ContactScenes& t, const TowerCase& k, int32_t steps) {
    TowerRun r;
    stiffRestingMaterial(t, 0.6);
    if (!mirroredBlock(t.scene, 8, 1, 0.5, Vec3(-2, -0.5, -2), true, k.sx, 1, k.heading)) return r;
    std::vector<Object*> cubes;
    for (int i = 0; i < k.cubes; ++i) {
        Object* cube = mirroredBlock(t.scene, 2, 2, 0.25, Vec3(-0.25 + i * k.offset, k.gap + i * (0.5 + k.gap), -0.25),
                                     false, k.sx, 1, k.heading);
        if (!cube) return r;
        cubes.push_back(cube);
    }
    const Vec3 start = centroid(cubes.back());
    for (int32_t s = 0; s < steps; ++s) {
        t.step();
        double lean = 0;
        for (Object* o : cubes) lean = std::max(lean, leanOf(o));
        r.lean = std::max(r.lean, lean);
        if (lean > 20 && r.fellAt < 0) {
            r.fellAt = (s + 1) * kStep;
            if (!k.stands) break;
        }
    }
    const Vec3 end = centroid(cubes.back());
    r.drift = std::hypot(end.x - start.x, end.z - start.z);
    r.slept = std::all_of(cubes.begin(), cubes.end(), ContactScenes::resting);
    return r;
}

// A tower within the static limit stands for 4 s, no cube leaning more than 3 degrees, its top
// within 0.02 of where it was set, and sleeps; one beyond it falls within 3 s. The same holds for
// the scene mirrored and turned.
TEST_F(ContactScenes, OffsetTowersStandWithinTheStaticLimitAndFallBeyond) {
#if ZEL_SANITIZED
    const std::vector<TowerCase> cases = {{3, 0.10, 0.005, true}, {3, 0.20, 0.005, false}};
#else
    const std::vector<TowerCase> cases = {
        {3, 0.10, 0.005, true},        {3, 0.10, 0.005, true, -1},  {3, 0.10, 0.005, true, 1, 30},
        {3, 0.10, 0.0, true},          {2, 0.15, 0.005, true},      {3, 0.14, 0.005, true},
        {4, 0.10, 0.005, true},        {6, 0.05, 0.005, true},      {6, 0.05, 0.005, true, -1},
        {6, 0.05, 0.005, true, 1, 30}, {6, 0.05, 0.0025, true},     {6, 0.05, 0.0, true},
        {3, 0.20, 0.005, false},       {3, 0.20, 0.005, false, -1}, {4, 0.15, 0.005, false},
        {6, 0.125, 0.005, false},
    };
#endif
    for (const TowerCase& k : cases) {
        const std::string what = std::to_string(k.cubes) + " cubes shifted " + std::to_string(k.offset) + " set " +
                                 std::to_string(k.gap) + " apart, mirror " + std::to_string(k.sx) + ", heading " +
                                 std::to_string(k.heading);
        const TowerRun r = runTower(*this, k, k.stands ? 768 : 576);
        if (k.stands) {
            EXPECT_LT(r.lean, 3.0) << what << ": leans";
            EXPECT_LT(r.drift, 0.02) << what << ": its top moved";
            EXPECT_TRUE(r.slept) << what << ": not asleep after 4 s";
        } else {
            EXPECT_GE(r.fellAt, 0.0) << what << ": stands beyond the static limit (leaned " << r.lean << " degrees)";
        }
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// Fast bodies along the floor, momentum kept at every phase of a sub-step, blows on sleeping
// bodies.

// The farthest x of any node of the body.
double farthestX(Object* o) {
    double x = -DBL_MAX;
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) x = std::max(x, (*n)->GetPosition().x);
    return x;
}

// A cube of 0.5 (2 x 2 x 2 cells; density 500, Young's 2e7, friction 0.6) lying on the slab is
// shot along it at a static upright wall 0.5 thick (one cell of 0.5) standing on the slab, from
// eight start distances across one Step's travel. It touches the floor when each Step starts, and
// must still be stopped at the wall's face: over half a second no node gets deeper into the wall
// than the contact skin, and it ends in front of the wall, not moving into it.
TEST_F(ContactScenes, ACubeShotAlongTheFloorStopsAtTheFaceOfAWall) {
    for (const double speed : {80.0, 150.0, 200.0, 300.0})
        for (int32_t start = 0; start < 8; ++start) {
            const double gap = 0.1 + start * speed * kStep / 8;
            const std::string what = std::to_string(speed) + " units/s from " + std::to_string(gap);
            freshSoftScene(*this, 0.6, 0, 2e7);
            Object* wall = placedBlock(
                scene, 1, 4, 8, true,
                [](int32_t i, int32_t j, int32_t k) { return Vec3(0.5 * i, 0.5 * j, -2 + 0.5 * k); },
                [](int32_t, int32_t, int32_t) { return false; });
            Object* cube = scaledCube(scene, 2, 0.25, Vec3(-0.5 - gap, 0, -0.25));
            ASSERT_TRUE(wall && cube) << what;
            cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(speed, 0, 0));
            double deepest = -DBL_MAX; // the wall's face is at x = 0
            for (int32_t s = 0; s < 96; ++s) {
                step();
                deepest = std::max(deepest, farthestX(cube));
            }
            EXPECT_LT(deepest, kSkin) << what << ": carried " << deepest << " into the wall";
            EXPECT_LT(centroid(cube).x, -0.2) << what << ": ended in or behind the wall";
            EXPECT_LE(meanVelocity(cube).x, 0.01 * speed) << what << ": still moving into the wall";
            EXPECT_EQ(zel->GetError(), 0) << what;
        }
}

// With gravity off, a cube of 0.5 (2 x 2 x 2 cells) strikes a free block 0.5 x 2 x 2 (2 x 4 x 4
// cells, density 5,000) square on, from sixteen start distances across one Step's travel, so that
// it first touches at every phase of a sub-step. Half a second on, the block carries at most the
// momentum the cube can give it, m (v + its rebound), a quarter over allowed, and the two carry
// what the cube brought, within 2 %.
struct StrikeCase {
    double cubeDensity; // the block's mass over the cube's: 1,600 at 50, 160 at 500
    double speed;       // units/s
};
constexpr StrikeCase kStrikes[] = {{50, 10}, {500, 6}};

TEST_F(ContactScenes, ALightBodyGivesAHeavyOneNoMoreMomentumThanItBringsAtEveryPhaseOfASubStep) {
    for (const StrikeCase& k : kStrikes)
        for (int32_t start = 0; start < 16; ++start) {
            const double gap = 0.05 + start * k.speed * kStep / 16;
            const std::string what = "density " + std::to_string(k.cubeDensity) + " at " + std::to_string(k.speed) +
                                     " units/s from " + std::to_string(gap);
            restartScene();
            scene->SetGravity(Vec3(0, 0, 0));
            setMaterial(block, {5000, 2e7, 0.25, 2e5, 0.6});
            Object* heavy = placedBlock(
                scene, 2, 4, 4, false,
                [](int32_t i, int32_t j, int32_t m) { return Vec3(0.25 * i, -1 + 0.5 * j, -1 + 0.5 * m); },
                [](int32_t, int32_t, int32_t) { return false; });
            Object* cube = scaledCube(scene, 2, 0.25, Vec3(-0.5 - gap, -0.25, -0.25));
            ASSERT_TRUE(heavy && cube) << what;
            setObjectMaterial(cube, newMaterial(scene, {k.cubeDensity, 2e7, 0.25, 2e5, 0.6}));
            cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(k.speed, 0, 0));
            for (int32_t s = 0; s < 96; ++s) step();
            const double m = 0.125 * k.cubeDensity, M = 0.5 * 2 * 2 * 5000;
            const double given = M * meanVelocity(heavy).x, kept = m * meanVelocity(cube).x;
            const double bound = m * (k.speed + std::max(0.0, -meanVelocity(cube).x));
            EXPECT_LT(given, 1.25 * bound) << what << ": the block took " << given / bound << " times what it can";
            EXPECT_NEAR(given + kept, m * k.speed, 0.02 * m * k.speed) << what << ": momentum not conserved";
            EXPECT_EQ(zel->GetError(), 0) << what;
        }
}

// The body's momentum: its nodes' masses times their velocities.
Vec3 momentumOf(Object* o) {
    Vec3 p(0, 0, 0);
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n) p = p + (*n)->GetVelocity() * (*n)->GetMass();
    return p;
}

// A wall of bricks 0.4 x 0.2 x 0.2 (2 x 1 x 1 cells; density 500, Young's 2e7, friction 0.6), five
// to a row and four rows in running bond, stands on the slab until it sleeps; then gravity goes
// and a cube of 0.3 (2 x 2 x 2 cells, density 3,000) strikes its middle square on at 6 units/s. The
// blow must reach the sleeping bricks as it reaches awake ones: the wall and the cube keep
// the momentum the cube brought, within 5 %, through the Step of impact and the eleven after it.
TEST_F(ContactScenes, ABlowOnASleepingBrickWallKeepsTheMomentumItBrings) {
    freshSoftScene(*this, 0.6, 0, 2e7);
    std::vector<Object*> bodies;
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t b = 0; b < 5; ++b) {
            const Vec3 origin(-1.0 + 0.4 * b + (row % 2 ? 0.2 : 0.0), 0.2 * row + 0.0005 * row, -0.1);
            bodies.push_back(placedBlock(
                scene, 2, 1, 1, false,
                [&](int32_t i, int32_t j, int32_t k) {
                    return Vec3(origin.x + 0.2 * i, origin.y + 0.2 * j, origin.z + 0.2 * k);
                },
                [](int32_t, int32_t, int32_t) { return false; }));
            ASSERT_NE(bodies.back(), nullptr);
        }
    ASSERT_TRUE(stepUntilAsleep(kSleepBound)) << "the wall did not sleep";
    scene->SetGravity(Vec3(0, 0, 0));
    Object* cube = scaledCube(scene, 2, 0.15, Vec3(-0.15, 0.25, -0.45));
    ASSERT_NE(cube, nullptr);
    setObjectMaterial(cube, newMaterial(scene, {3000, 2e7, 0.25, 2e5, 0.6}));
    cube->SetNodesVelocity(cube->NodesBegin(), cube->NodesEnd(), Vec3(0, 0, 6));
    bodies.push_back(cube);
    const double brought = 0.3 * 0.3 * 0.3 * 3000 * 6;
    for (int32_t s = 0; s < 14; ++s) {
        step();
        double kept = 0;
        for (Object* o : bodies) kept += momentumOf(o).z;
        EXPECT_GT(kept, 0.95 * brought) << "Step " << s << ": " << kept << " of " << brought << " kept";
    }
    EXPECT_LT(momentumOf(cube).z, 0.9 * brought) << "the cube did not strike the wall";
    EXPECT_EQ(zel->GetError(), 0);
}

// Bodies resting on two supports at an angle: a bar leaning with its foot on the slab and its head
// against a fixed wall, as a ladder does, and a box in the corner of the slab and the wall. A ladder
// of friction mu on floor and wall stands where tan(angle) >= (1 - mu^2) / (2 mu) (28.1 degrees at
// mu 0.6, 56.6 at 0.3, 78.6 at 0.1) and slides down below it. The wall pushes the leaning bar with
// what keeps it from turning about its foot, a push no weight stands for: the bar must stop at the
// wall's face, not sink into it and creep away along the floor, and sleep. E 2e7, density 500,
// Poisson 0.25, damping 0.01 x E.
struct LeaningCase {
    const char* what;
    double degrees; // of the bar's long axis from the floor (90: an upright box against the wall)
    double length, thick, width;
    int32_t cells; // along the length; thickness and width in cells of the same edge
    double friction;
    bool stands;         // by the statics above
    double heading = 0;  // degrees: the scene turned about the vertical
    double wallLean = 0; // degrees the wall's face leans back from upright, away from the bar
    double tilt = 0;     // degrees gravity is tilted towards the wall
    double give = 0.005; // most its head may drop and its foot slide, standing
};

struct LeaningRun {
    double headDrop = 0;  // most the bar's highest node came below where it was set
    double footSlide = 0; // most its lowest node moved away from the wall
    double depth = 0;     // most any node reached into the wall, across its face
    double sleptAt = -1;  // s, since when it sleeps; -1: awake at the end
};

LeaningRun runLeaning(ContactScenes& t, const LeaningCase& k, int32_t steps) {
    LeaningRun r;
    t.restartScene();
    setMaterial(t.block, {500, 2e7, 0.25, 2e5, k.friction});
    const double tilt = k.tilt * std::numbers::pi / 180;
    t.scene->SetGravity(nudgedGravity(turnedAboutY(Vec3(9.81 * std::sin(tilt), -9.81 * std::cos(tilt), 0), k.heading)));
    if (!t.addSlab(k.heading)) return r;
    constexpr double kGap = 0.0005; // set down this far clear of floor and wall
    const double a = k.degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    const double lean = std::tan(k.wallLean * std::numbers::pi / 180);
    const double cell = k.length / k.cells;
    // The wall's face: x = face + y lean; the bar's head touches it at height length x s.
    const double face = c * k.length - s * k.length * lean + kGap;
    const double across = std::sqrt(1 + lean * lean); // a reach along x over the face's normal
    Object* wall = placedBlock(
        t.scene, 1, 6, 4, true,
        [&](int32_t i, int32_t j, int32_t kk) {
            return turnedAboutY(Vec3(face + 0.5 * j * lean + 0.5 * i, 0.5 * j, -1.0 + 0.5 * kk), k.heading);
        },
        [](int32_t, int32_t, int32_t) { return false; });
    const int32_t thick = int32_t(std::lround(k.thick / cell)), wide = int32_t(std::lround(k.width / cell));
    Object* bar = placedBlock(
        t.scene, k.cells, thick, wide, false,
        [&](int32_t i, int32_t j, int32_t kk) {
            const double u = cell * i, v = cell * j;
            return turnedAboutY(Vec3(u * c - v * s, kGap + u * s + v * c, cell * kk - k.width / 2), k.heading);
        },
        [](int32_t, int32_t, int32_t) { return false; });
    if (!wall || !bar) return r;
    // Highest y, least x and most reach into the wall of the bar, in the unturned scene.
    auto measure = [&](double& top, double& foot, double& reach) {
        top = -DBL_MAX, foot = DBL_MAX, reach = -DBL_MAX;
        for (Node** n = bar->NodesBegin(); n != bar->NodesEnd(); ++n) {
            const Vec3 p = turnedAboutY((*n)->GetPosition(), -k.heading);
            top = std::max(top, p.y);
            foot = std::min(foot, p.x);
            reach = std::max(reach, (p.x - face - p.y * lean) / across);
        }
    };
    double top0, foot0, reach0;
    measure(top0, foot0, reach0);
    for (int32_t i = 0; i < steps; ++i) {
        t.step();
        double top, foot, reach;
        measure(top, foot, reach);
        r.headDrop = std::max(r.headDrop, top0 - top);
        r.footSlide = std::max(r.footSlide, foot0 - foot);
        r.depth = std::max(r.depth, reach);
        const bool asleep = ContactScenes::resting(bar);
        if (!asleep)
            r.sleptAt = -1;
        else if (r.sleptAt < 0)
            r.sleptAt = (i + 1) * kStep;
    }
    return r;
}

// Within 6 s a standing body's head drops and its foot slides less than its give (0.005), it
// reaches at most 0.005 into the wall, and it sleeps; one below its static limit slides down, its
// head falling more than half a unit.
TEST_F(ContactScenes, ABarLeaningOnAWallStandsAboveItsStaticLimitAndSlidesDownBelow) {
#if ZEL_SANITIZED
    const std::vector<LeaningCase> cases = {{"plank at 60 degrees, mu 0.6", 60, 2.0, 0.1, 0.3, 20, 0.6, true}};
#else
    const std::vector<LeaningCase> cases = {
        {"plank at 60 degrees, mu 0.6", 60, 2.0, 0.1, 0.3, 20, 0.6, true},
        {"plank at 60 degrees, mu 0.9", 60, 2.0, 0.1, 0.3, 20, 0.9, true},
        {"plank at 60 degrees, mu 0.6, turned 30 degrees", 60, 2.0, 0.1, 0.3, 20, 0.6, true, 30},
        {"plank at 60 degrees, mu 0.6, the wall leaning back 10 degrees", 60, 2.0, 0.1, 0.3, 20, 0.6, true, 0, 10},
        {"plank at 60 degrees, mu 0.6, the wall overhanging 10 degrees", 60, 2.0, 0.1, 0.3, 20, 0.6, true, 0, -10},
        // Near its limit the foot slips while the floor's friction builds, which grows with the slip.
        {"plank at 35 degrees, mu 0.6", 35, 2.0, 0.1, 0.3, 20, 0.6, true, 0, 0, 0, 0.1},
        {"cube 0.5 in the corner, gravity tilted 20 degrees into the wall", 90, 0.5, 0.5, 0.5, 2, 0.6, true, 0, 0, 20},
        {"plank at 75 degrees, mu 0.3", 75, 2.0, 0.1, 0.3, 20, 0.3, true},
        {"post 1.0 x 0.2 x 0.2 at 70 degrees, mu 0.6", 70, 1.0, 0.2, 0.2, 10, 0.6, true},
        {"plank at 60 degrees, mu 0.1", 60, 2.0, 0.1, 0.3, 20, 0.1, false},
        {"plank at 45 degrees, mu 0.3", 45, 2.0, 0.1, 0.3, 20, 0.3, false},
        {"plank at 25 degrees, mu 0.6", 25, 2.0, 0.1, 0.3, 20, 0.6, false},
    };
#endif
    for (const LeaningCase& k : cases) {
        const LeaningRun r = runLeaning(*this, k, 6 * 192);
        if (k.stands) {
            EXPECT_LT(r.headDrop, k.give) << k.what << ": its head sank";
            EXPECT_LT(r.footSlide, k.give) << k.what << ": its foot slid";
            EXPECT_LT(r.depth, 0.005) << k.what << ": sank into the wall";
            EXPECT_GE(r.sleptAt, 0.0) << k.what << ": awake after 6 s";
        } else {
            EXPECT_GT(r.headDrop, 0.5) << k.what << ": stands below its static limit";
        }
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// A body dropped onto a sleeping one rests at its surface and sleeps, as on static ground: the
// sleeping body does not move while it lies on it. Cubes of 1.0, 0.5 and 0.2 (4^3 cells) dropped
// from 3.0 onto a free block 3 x 1 x 3 (6 x 2 x 6 cells), or onto a stack of two free blocks
// 3 x 0.5 x 3 (6 x 1 x 6 cells), set down on the slab and asleep before the drop.
struct SleepingSupportCase {
    double size;    // of the dropped cube
    int32_t layers; // blocks stacked under it, their total height 1.0
};

TEST_F(ContactScenes, ABodyDroppedOntoASleepingOneRestsAtItsSurfaceAndSleeps) {
    constexpr int32_t kSettleSteps = 576, kDropSteps = 1152;
    for (const SleepingSupportCase& k : {SleepingSupportCase{1.0, 1}, SleepingSupportCase{0.5, 1},
                                         SleepingSupportCase{0.2, 1}, SleepingSupportCase{0.5, 2}}) {
        const std::string what =
            "cube of " + std::to_string(k.size) + " onto " + std::to_string(k.layers) + " sleeping block(s)";
        freshLandingScene(*this, 0.6, 0, 8);
        const int32_t cells = 2 / k.layers;
        std::vector<Object*> blocks;
        for (int32_t b = 0; b < k.layers; ++b) {
            const double bottom = 0.0005 + b * (cells * 0.5 + 0.0005);
            blocks.push_back(scaledCube(scene, 6, 0.5, Vec3(-1.5, bottom, -1.5), false, cells));
            ASSERT_NE(blocks.back(), nullptr);
        }
        ASSERT_TRUE(stepUntilAsleep(kSettleSteps)) << what << ": the blocks do not sleep";
        const double top = highestY(blocks.back());
        Object* cube = scaledCube(scene, 4, k.size / 4, Vec3(-k.size / 2, top + 3.0, -k.size / 2));
        ASSERT_NE(cube, nullptr);
        EXPECT_TRUE(stepUntilAsleep(kDropSteps)) << what << ": not asleep after " << kDropSteps << " Steps";
        EXPECT_LT(depthBelowTop(cube, blocks.back(), 6, cells, 6), kSurfaceRest) << what << ": rests too deep";
        EXPECT_LT(-lowestY(blocks.front()), kSurfaceRest) << what << ": the blocks lie too deep in the slab";
        EXPECT_EQ(zel->GetError(), 0);
    }
}

// How deep the nodes of `body` lie inside box-shaped `other`, at most: each node's distance to the
// nearest face of `other`'s box, read in the frame its faces span now (from the means of its nodes
// on each face at rest), against its rest extent; 0 where no node lies inside.
double depthInside(Object* body, Object* other) {
    Vec3 lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (Node** n = other->NodesBegin(); n != other->NodesEnd(); ++n) expandBounds(lo, hi, (*n)->GetRestPosition());
    auto part = [](const Vec3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; };
    Vec3 axes[3];
    double half[3];
    for (int a = 0; a < 3; ++a) {
        Vec3 low(0, 0, 0), high(0, 0, 0);
        double nl = 0, nh = 0;
        for (Node** n = other->NodesBegin(); n != other->NodesEnd(); ++n) {
            const double r = part((*n)->GetRestPosition(), a);
            const Vec3 p = (*n)->GetPosition();
            if (r == part(lo, a)) low = low + p, ++nl;
            if (r == part(hi, a)) high = high + p, ++nh;
        }
        Vec3 d = high / nh - low / nl;
        for (int b = 0; b < a; ++b) d = d - axes[b] * dot(d, axes[b]);
        axes[a] = d / length(d);
        half[a] = 0.5 * (part(hi, a) - part(lo, a));
    }
    const Vec3 c = centroid(other);
    double deepest = 0;
    for (Node** n = body->NodesBegin(); n != body->NodesEnd(); ++n) {
        const Vec3 d = (*n)->GetPosition() - c;
        double depth = DBL_MAX;
        for (int a = 0; a < 3; ++a) depth = std::min(depth, half[a] - std::fabs(dot(d, axes[a])));
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// Bodies in a heap rest at the surface of what holds them, as a body set down there does: small
// cubes of 0.15 (2^3 cells) set down in rows 0.16 apart on the slab, a cube of 0.6 (4^3 cells)
// dropped onto them. No body ends more than 0.005 below the slab's top (one set down rests 0.0005
// deep) nor more than the skin (0.02) inside another, and the heap sleeps within 6 s. E 2e7,
// density 500, damping 0.01 x E, friction 0.6.
struct HeapCase {
    int32_t rows, columns; // of small cubes
    double density;        // of the cube dropped on them
    double drop;           // of its lowest node above the slab
};

void expectHeapsAtTheSurface(ContactScenes& t, const std::vector<HeapCase>& cases) {
    constexpr double kSlabDepth = 0.005, kInside = 0.02;
    for (const HeapCase& k : cases) {
        const std::string what = std::to_string(k.rows) + " x " + std::to_string(k.columns) +
                                 " cubes under a cube of density " + std::to_string(int32_t(k.density)) +
                                 " dropped from " + std::to_string(k.drop);
        freshLandingScene(t, 0.6, 0, 8);
        std::vector<Object*> small;
        for (int32_t i = 0; i < k.rows; ++i)
            for (int32_t j = 0; j < k.columns; ++j) {
                const Vec3 at(0.16 * (i - 0.5 * (k.rows - 1)) - 0.075, 0.0005,
                              0.16 * (j - 0.5 * (k.columns - 1)) - 0.075);
                small.push_back(scaledCube(t.scene, 2, 0.075, at));
                ASSERT_NE(small.back(), nullptr) << what;
            }
        Object* heavy = scaledCube(t.scene, 4, 0.15, Vec3(-0.3, k.drop, -0.3));
        ASSERT_NE(heavy, nullptr) << what;
        setObjectMaterial(heavy, newMaterial(t.scene, {k.density, 2e7, 0.25, 2e5, 0.6}));
        for (int32_t s = 0; s < 6 * 192; ++s) t.step();
        double below = 0, inside = 0;
        for (Object* o : small) {
            below = std::max(below, -ContactScenes::lowestY(o));
            inside = std::max({inside, depthInside(heavy, o), depthInside(o, heavy)});
        }
        EXPECT_LT(below, kSlabDepth) << what << ": a cube lies too deep in the slab";
        EXPECT_LT(inside, kInside) << what << ": the cubes lie too deep in each other";
        EXPECT_TRUE(t.sceneAsleep()) << what << ": not asleep at 6 s";
    }
}

TEST_F(ContactScenes, BodiesInAHeapRestAtTheSurfaceOfWhatHoldsThem) {
    expectHeapsAtTheSurface(*this, {{5, 4, 5000, 1.5},
                                    {3, 3, 5000, 1.5},
                                    {3, 3, 500, 1.5},
                                    {4, 4, 5000, 1.5},
                                    {4, 4, 2000, 1.0},
                                    {5, 4, 5000, 0.5}});
}

// Open: under a light cube the heap's cubes lie up to 0.0099 deep (docs/contactSkin.md, "Heaps:
// lifted together" and "Heaps traced again"). Run with --gtest_also_run_disabled_tests.
TEST_F(ContactScenes, DISABLED_ALightCubeDroppedOnAHeapLeavesItAtTheSurface) {
    expectHeapsAtTheSurface(*this, {{5, 4, 500, 1.5}});
}

// Broken pieces lying on the ground do not sink on into it: a weak block (1 x 0.5 x 1 of 8 x 4 x 8
// cells; density 2,500, Young's 4e5, damping 0.01 s, friction 0.6) dropped from 1.0 onto the slab,
// held by fixed nodes or static, shatters into pieces that lie on the slab and on each other. From
// 2 s to 4 s after the drop no piece goes deeper beyond the contact skin by more than kSinkOn, and
// at 4 s none lies deeper than twice the skin: beyond the skin the slab pushes a piece out,
// whatever other pieces touch it within the skin.
struct ShatterCase {
    double toughness; // of the block, stress
    bool passive;     // the slab held by fixed nodes instead of static
};

// Open: pieces still sink on by a few millimetres (docs/contactSkin.md, "Broken pieces: resting loads
// that change branch from Step to Step"). Run with --gtest_also_run_disabled_tests.
TEST_F(ContactScenes, DISABLED_BrokenPiecesOnTheGroundDoNotSinkOnIntoIt) {
    constexpr double kSinkOn = 0.002;
    constexpr int32_t kEarly = 2 * 192, kLate = 4 * 192, kLeastPieces = 20;
#if ZEL_SANITIZED
    const std::vector<ShatterCase> cases = {{2, true}};
#else
    const std::vector<ShatterCase> cases = {{2, true}, {5, true}, {2, false}};
#endif
    auto beyondSkin = [](double lowest) { return std::max(0.0, -lowest - kSkin); };
    for (const ShatterCase& k : cases) {
        const std::string what =
            "toughness " + std::to_string(k.toughness) + (k.passive ? " on a passive slab" : " on a static slab");
        freshLandingScene(*this, 0.6, 0, 4, k.passive);
        setMaterial(block, {2500, 4e5, 0.0, 4e3, 0.6});
        Material* brittle = newMaterial(scene, {2500, 4e5, 0.0, 4e3, 0.6});
        brittle->SetReal(MATERIAL_TOUGHNESS, k.toughness);
        Object* weak = placedBlock(
            scene, 8, 4, 8, false,
            [](int32_t i, int32_t j, int32_t kk) { return Vec3(-0.5 + i * 0.125, 1.0 + j * 0.125, -0.5 + kk * 0.125); },
            [](int32_t, int32_t, int32_t) { return false; }, 20000);
        ASSERT_NE(weak, nullptr) << what;
        setObjectMaterial(weak, brittle);
        std::unordered_map<const Node*, double> early; // every node's height at kEarly
        for (int32_t s = 1; s <= kLate; ++s) {
            step();
            if (s == kEarly)
                for (Node** n = weak->NodesBegin(); n != weak->NodesEnd(); ++n) early[*n] = (*n)->GetPosition().y;
        }
        int32_t pieces = 0;
        double deepest = 0, sinkOn = 0;
        for (Island** i = scene->IslandsBegin(); i != scene->IslandsEnd(); ++i) {
            if ((*i)->GetObject() != weak) continue;
            ++pieces;
            double before = DBL_MAX, after = DBL_MAX;
            for (Node** n = (*i)->NodesBegin(); n != (*i)->NodesEnd(); ++n) {
                after = std::min(after, (*n)->GetPosition().y);
                if (const auto at = early.find(*n); at != early.end()) before = std::min(before, at->second);
            }
            deepest = std::min(deepest, after);
            if (before < DBL_MAX) sinkOn = std::max(sinkOn, beyondSkin(after) - beyondSkin(before));
        }
        EXPECT_GE(pieces, kLeastPieces) << what << ": the block did not shatter";
        EXPECT_LE(sinkOn, kSinkOn) << what << ": a piece sank on beyond the skin";
        EXPECT_GE(deepest, -2 * kSkin) << what << ": a piece lies deeper than twice the skin";
        EXPECT_EQ(zel->GetError(), 0) << what;
    }
}
