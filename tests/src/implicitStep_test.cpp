// Whole Steps of the implicit integration: free fall, a damped cantilever coming to rest, and
// bitwise-identical results for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/CZEL.h"
#include "blockCells.h"
#include "taskPools.h"
#include "zel.h"
#include "zelStats.h"

namespace {

// One Step of the scene with a temp-memory buffer of its own (the scene's defaults make it a
// single sub-step).
void step(Scene* scene, double dt) {
    static std::vector<unsigned char> temp(size_t(16) << 20);
    scene->Step(dt, temp.data(), int32_t(temp.size()));
}

// A block of nx x ny x nz unit cells scaled by `cell`, six positive tetrahedra per cell, as one
// object. Node (i, j, k) is nodes[i + (nx + 1) (j + (ny + 1) k)].
struct Block {
    Object* object = nullptr;
    std::vector<Node*> nodes;
    int nx = 0, ny = 0, nz = 0;
    Node* at(int i, int j, int k) const { return nodes[size_t(i + (nx + 1) * (j + (ny + 1) * k))]; }
};

double signedVolume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const double ux = c.x - a.x, uy = c.y - a.y, uz = c.z - a.z, vx = b.x - a.x, vy = b.y - a.y, vz = b.z - a.z;
    const double wx = d.x - a.x, wy = d.y - a.y, wz = d.z - a.z;
    return ((uy * vz - uz * vy) * wx + (uz * vx - ux * vz) * wy + (ux * vy - uy * vx) * wz) / 6.0;
}

Block addBlock(Scene* scene, Material* m, int nx, int ny, int nz, double cell, const Vec3& origin) {
    Block b;
    b.nx = nx;
    b.ny = ny;
    b.nz = nz;
    const int nodes = (nx + 1) * (ny + 1) * (nz + 1);
    b.object = scene->CreateObject(nodes, 6 * nx * ny * nz);
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                b.nodes.push_back(
                    b.object->AddNode(Vec3(origin.x + i * cell, origin.y + j * cell, origin.z + k * cell)));
    for (const auto& q : blockCellTets(nx, ny, nz)) {
        Node* c[4] = {b.nodes[size_t(q[0])], b.nodes[size_t(q[1])], b.nodes[size_t(q[2])], b.nodes[size_t(q[3])]};
        if (signedVolume(c[0]->GetRestPosition(), c[1]->GetRestPosition(), c[2]->GetRestPosition(),
                         c[3]->GetRestPosition()) < 0)
            std::swap(c[1], c[2]);
        Tet* t = b.object->AddTet(c);
        if (m && t) t->SetMaterial(m);
    }
    return b;
}

Material* material(Scene* scene, double youngs, double damp, double density) {
    Material* m = scene->CreateMaterial();
    m->SetReal(MATERIAL_YOUNGS, youngs);
    m->SetReal(MATERIAL_POISSONS, 0.3);
    m->SetReal(MATERIAL_DENSITY, density);
    m->SetReal(MATERIAL_YOUNGS_DAMP, damp);
    return m;
}

// Steps a new scene with the test pools on `threads` threads (stepScene builds, steps and reads
// it back) and clears the pool callbacks after.
template <class StepScene>
std::vector<double> onThreads(ZEL* zel, int threads, const StepScene& stepScene) {
    taskPools::mode() = taskPools::Mode::Threads;
    zel->SetRunTaskCallback(taskPools::runTask);
    zel->SetNewGroupCallback(taskPools::newGroup);
    zel->SetWaitGroupCallback(taskPools::waitGroup);
    zel->SetNumThreads(threads);
    Scene* s = zel->CreateScene();
    std::vector<double> out = stepScene(s);
    zel->DestroyScene(s);
    zel->SetRunTaskCallback(nullptr);
    zel->SetNewGroupCallback(nullptr);
    zel->SetWaitGroupCallback(nullptr);
    return out;
}

// What stepScene reads back is the same bits on each of `threadCounts` as on one thread.
template <class StepScene>
void expectOneThreadsBits(ZEL* zel, std::initializer_list<int> threadCounts, const StepScene& stepScene) {
    const std::vector<double> one = onThreads(zel, 1, stepScene);
    for (int threads : threadCounts) {
        SCOPED_TRACE(threads);
        const std::vector<double> other = onThreads(zel, threads, stepScene);
        ASSERT_EQ(other.size(), one.size());
        EXPECT_EQ(std::memcmp(other.data(), one.data(), one.size() * sizeof(double)), 0);
    }
}

struct StepTest : testing::Test {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    Scene* scene = zel->CreateScene();
    ~StepTest() override {
        zel->DestroyScene(scene);
        zel->SetNumThreads(1);
    }
};

// Rigid translation lies in the stiffness null space: after one Step from rest every node has
// the velocity h g, to the solver's tolerance; and a free-falling body never comes to rest.
TEST_F(StepTest, FreeFallGetsHTimesGravityAndNeverRests) {
    struct FallCase {
        const char* name;
        int cells; // 0: one tetrahedron
    };
    const FallCase cases[] = {{"one tetrahedron", 0}, {"750-tetrahedron cube", 5}};
    const double h = 1.0 / 60;
    for (const FallCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene* s = zel->CreateScene();
        Material* m = material(s, 1e5, 100, 1000);
        std::vector<Node*> nodes;
        if (c.cells == 0) {
            Object* o = s->CreateObject(4, 1);
            const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
            for (const Vec3& v : p) nodes.push_back(o->AddNode(v));
            Tet* t = o->AddTet(nodes.data());
            ASSERT_NE(t, nullptr);
            t->SetMaterial(m);
        } else {
            Block b = addBlock(s, m, c.cells, c.cells, c.cells, 0.2, Vec3(0, 0, 0));
            ASSERT_EQ(b.object->GetNumTets(), 750);
            nodes = b.nodes;
        }
        const Vec3 g = s->GetGravity();
        step(s, h);
        const double tol = 1e-6 * h * std::fabs(g.y);
        for (Node* n : nodes) {
            EXPECT_NEAR(n->GetVelocity().x, h * g.x, tol);
            EXPECT_NEAR(n->GetVelocity().y, h * g.y, tol);
            EXPECT_NEAR(n->GetVelocity().z, h * g.z, tol);
        }
        for (int i = 0; i < 20; ++i) step(s, h);
        for (Node* n : nodes) EXPECT_EQ(n->GetFlags() & NODE_FROZEN, 0u);
        EXPECT_NEAR(nodes[0]->GetVelocity().y, 21 * h * g.y, 21 * tol);
        zel->DestroyScene(s);
    }
}

// A host force acts in every sub-step of the Step it was added before and is gone after it:
// nodes keep their forces until the scene's last sub-step. The force is proportional to each
// node's mass, so the body stays rigid and its velocity change is exact to the tolerance.
TEST_F(StepTest, HostForceActsInEverySubStepOfItsStep) {
    Scene* s = zel->CreateScene();
    Material* m = material(s, 1e5, 100, 1000);
    Object* o = s->CreateObject(4, 1);
    std::vector<Node*> nodes;
    const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
    for (const Vec3& v : p) nodes.push_back(o->AddNode(v));
    o->AddTet(nodes.data())->SetMaterial(m);
    // A budget far above what three sub-steps cost: every sub-step is the shortest, dt / 3.
    s->SetSubStepParams(1000.0, 3);
    const double dt = 1.0 / 20;
    step(s, dt); // islands and lumped masses
    double lengths[8];
    ASSERT_EQ(s->GetSubSteps(lengths, 8), 3);
    const Vec3 g = s->GetGravity();
    const Vec3 a(2.0, 0.0, -1.0); // acceleration the host force gives every node
    std::vector<Vec3> before;
    for (Node* n : nodes) {
        ASSERT_GT(n->GetMass(), 0.0);
        n->AddForce(Vec3(n->GetMass() * a.x, n->GetMass() * a.y, n->GetMass() * a.z));
        before.push_back(n->GetVelocity());
    }
    step(s, dt);
    const double tol = 1e-6 * dt * std::fabs(g.y);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Vec3 v = nodes[i]->GetVelocity();
        EXPECT_NEAR(v.x - before[i].x, dt * (g.x + a.x), 3 * tol) << i;
        EXPECT_NEAR(v.y - before[i].y, dt * (g.y + a.y), 3 * tol) << i;
        EXPECT_NEAR(v.z - before[i].z, dt * (g.z + a.z), 3 * tol) << i;
        before[i] = v;
    }
    step(s, dt);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Vec3 v = nodes[i]->GetVelocity();
        EXPECT_NEAR(v.x - before[i].x, dt * g.x, 3 * tol) << i;
        EXPECT_NEAR(v.z - before[i].z, dt * g.z, 3 * tol) << i;
    }
    zel->DestroyScene(s);
}

// A slab whose nodes the host moves fast enough for the collision pass's sweep: when the sweep
// advances it to the time of impact with a body in its way, the slab still ends each Step where
// the host put it, h times the host's velocity further on.
TEST_F(StepTest, HostMovedSlabGoesWhereTheHostPutsIt) {
    Scene* s = zel->CreateScene();
    s->SetGravity(Vec3(0, 0, 0));
    Material* m = material(s, 1e6, 1e3, 1000);
    Block slab = addBlock(s, m, 4, 1, 4, 1.0, Vec3(0, 0, 0));
    for (Node* n : slab.nodes) n->SetFlags(NODE_FIXED);
    addBlock(s, m, 1, 1, 1, 1.0, Vec3(7, 0, 1.5)); // a body in the slab's way
    const double h = 1.0 / 60, speed = 120.0;      // 2 per Step: fast for a box about 6 across
    step(s, h);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        std::vector<Vec3> target;
        for (Node* n : slab.nodes) {
            const Vec3 p = n->GetPosition();
            target.push_back(Vec3(p.x + speed * h, p.y, p.z));
            n->MoveTo(target.back(), h);
        }
        step(s, h);
        // The Step takes dt in single precision: the host's velocity acts over that length.
        double taken = 0.0;
        ASSERT_EQ(s->GetSubSteps(&taken, 1), 1);
        for (size_t k = 0; k < slab.nodes.size(); ++k) {
            const Vec3 p = slab.nodes[k]->GetPosition();
            EXPECT_NEAR(p.x, target[k].x + speed * (taken - h), 1e-12) << k;
            EXPECT_NEAR(p.y, target[k].y, 1e-12) << k;
            EXPECT_NEAR(p.z, target[k].z, 1e-12) << k;
        }
    }
    zel->DestroyScene(s);
}

// A damped cantilever of 10 x 2 x 2 cells fixed at one end sags, rings down and its island comes
// to rest; the resting tip deflection does not depend on the step length.
TEST_F(StepTest, CantileverComesToRestAtTheSameDeflection) {
    double deflection[2] = {0, 0};
    const double steps[2] = {1.0 / 192, 1.0 / 384};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Scene* s = zel->CreateScene();
        // youngs 1e6 and density 1000 give a first bending frequency near 1 Hz; the damping makes
        // it close to critically damped, so it settles within a couple of seconds. (A lightly
        // damped beam can pass the rest test at the turning point of a swing, two still steps in
        // a row, and then freezes away from its equilibrium.)
        Material* m = material(s, 1e6, 3e5, 1000);
        Block b = addBlock(s, m, 10, 2, 2, 0.1, Vec3(0, 0, 0));
        for (int k = 0; k <= 2; ++k)
            for (int j = 0; j <= 2; ++j) b.at(0, j, k)->SetFlags(NODE_FIXED);
        Node* tip = b.at(10, 1, 1);
        const double h = steps[run];
        bool rested = false;
        double lowest = 0.0;
        for (int i = 0; i < int(6.0 / h) && !rested; ++i) {
            step(s, h);
            lowest = std::min(lowest, tip->GetPosition().y - tip->GetRestPosition().y);
            rested = (tip->GetFlags() & NODE_FROZEN) != 0;
        }
        ASSERT_TRUE(rested);
        deflection[run] = tip->GetPosition().y - tip->GetRestPosition().y;
        EXPECT_LT(deflection[run], -0.05); // it sagged
        // Near-critical damping: the tip settles without swinging back, and a resting island
        // stays where it came to rest.
        EXPECT_NEAR(lowest, deflection[run], 1e-4 * std::fabs(deflection[run]));
        const Vec3 restingTip = tip->GetPosition();
        for (int i = 0; i < 10; ++i) step(s, h);
        EXPECT_EQ(tip->GetPosition().y, restingTip.y);
        for (Node* n : b.nodes) EXPECT_TRUE(n->GetFlags() & (NODE_FROZEN | NODE_FIXED));
        zel->DestroyScene(s);
    }
    EXPECT_NEAR(deflection[1], deflection[0], 1e-3 * std::fabs(deflection[0]));
}

// Many single-tetrahedron bodies and some larger spinning ones: positions after a number of
// Steps are the same bits for 1, 2, 4 and 8 threads.
TEST_F(StepTest, PositionsAreBitwiseIdenticalForEveryThreadCount) {
    // The full check (1,000 single-tetrahedron bodies, 50 blocks of 384, 100 Steps) takes a
    // few seconds more and runs when ZEL_LONG_CHECKS is set; by default the test keeps the mix
    // at a size that runs in about a second (several under sanitizers).
#if ZEL_SANITIZED
    int singles = 60, blocks = 3, stepsToRun = 10;
#else
    int singles = 300, blocks = 10, stepsToRun = 30;
#endif
    if (std::getenv("ZEL_LONG_CHECKS")) {
        singles = 1000;
        blocks = 50;
        stepsToRun = 100;
    }
    expectOneThreadsBits(zel, {2, 4, 8}, [&](Scene* s) {
        Material* m = material(s, 2e5, 50, 500);
        std::vector<Node*> all;
        for (int i = 0; i < singles; ++i) {
            Object* o = s->CreateObject(4, 1);
            const double x = 3.0 * (i % 40), z = 3.0 * (i / 40);
            Node* n[4] = {o->AddNode(Vec3(x, 0, z)), o->AddNode(Vec3(x, 1, z)), o->AddNode(Vec3(x + 1, 0, z)),
                          o->AddNode(Vec3(x, 0, z + 1))};
            o->AddTet(n)->SetMaterial(m);
            for (Node* k : n) {
                k->SetVelocity(Vec3(0.1 * (i % 7), 0.3 * (k == n[1]), -0.2 * (i % 3)));
                all.push_back(k);
            }
        }
        for (int i = 0; i < blocks; ++i) {
            Block b = addBlock(s, m, 4, 4, 4, 0.25, Vec3(5.0 * i, 20, -10));
            for (Node* n : b.nodes) {
                const Vec3 p = n->GetRestPosition();
                n->SetVelocity(Vec3(-(p.z + 10), 0.1 * i, p.x - 5.0 * i)); // spin about y
                all.push_back(n);
            }
        }
        for (int i = 0; i < stepsToRun; ++i) step(s, 1.0 / 60);
        std::vector<double> out;
        for (Node* n : all) {
            const Vec3& p = n->GetPosition();
            out.insert(out.end(), {p.x, p.y, p.z});
        }
        return out;
    });
}

// Two blocks pressed into each other form one contact island of more than a thousand nodes,
// which even a dispatch of one thread solves through the shared form's entry (the fill and the
// post-solve pass there run serially): its positions are the same bits for 1, 2 and 4 threads.
TEST_F(StepTest, ALargeContactIslandOfTwoBodiesKeepsItsBitsOnEveryThreadCount) {
#if ZEL_SANITIZED
    const int stepsToRun = 2;
#else
    const int stepsToRun = 6;
#endif
    expectOneThreadsBits(zel, {2, 4}, [&](Scene* s) {
        Material* m = material(s, 1e6, 1e3, 1000);
        // 9 x 7 x 9 nodes each, the upper block sunk 0.02 into the lower one and both closing.
        const Block lower = addBlock(s, m, 8, 6, 8, 0.1, Vec3(0, 0, 0));
        const Block upper = addBlock(s, m, 8, 6, 8, 0.1, Vec3(0.03, 0.58, 0.02));
        for (Node* n : lower.nodes) n->SetVelocity(Vec3(0, 0.5, 0));
        for (Node* n : upper.nodes) n->SetVelocity(Vec3(0, -0.5, 0));
        const ZelSolveTotals before = zelGetSolveTotals();
        for (int i = 0; i < stepsToRun; ++i) step(s, 1.0 / 192);
        const ZelSolveTotals after = zelGetSolveTotals();
        // The two bodies were solved together: one system of both bodies' nodes every sub-step.
        EXPECT_EQ(after.rows - before.rows, (after.solves - before.solves) * (lower.nodes.size() + upper.nodes.size()));
        std::vector<double> out;
        for (const Block* b : {&lower, &upper})
            for (Node* n : b->nodes) {
                const Vec3 p = n->GetPosition(), v = n->GetVelocity();
                out.insert(out.end(), {p.x, p.y, p.z, v.x, v.y, v.z});
            }
        return out;
    });
}

// Bodies whose material the model cannot use (Poisson's ratio 0.5: the Lame parameter is
// infinite) fail in solves on several threads at once. Each failure is counted on its body and
// on the scene, each failed body stays frozen where it stood, and the sound bodies beside them
// fall freely.
TEST_F(StepTest, FailedSolvesOnManyThreadsAreCountedOnTheSceneAndStayWithTheirBodies) {
    taskPools::mode() = taskPools::Mode::Threads;
    zel->SetRunTaskCallback(taskPools::runTask);
    zel->SetNewGroupCallback(taskPools::newGroup);
    zel->SetWaitGroupCallback(taskPools::waitGroup);
    zel->SetNumThreads(4);
    Scene* s = zel->CreateScene();
    Material* sound = material(s, 2e5, 50, 500);
    Material* unusable = material(s, 2e5, 50, 500);
    unusable->SetReal(MATERIAL_POISSONS, 0.5);
    std::vector<Block> blocks;
    for (int i = 0; i < 16; ++i)
        blocks.push_back(addBlock(s, i % 2 ? unusable : sound, 2, 2, 2, 0.5, Vec3(3.0 * i, 10, 0)));
    for (int i = 0; i < 6; ++i) step(s, 1.0 / 60);
    int32_t total = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const int32_t failures = blocks[i].object->GetNumericFailureCount();
        total += failures;
        for (Node* n : blocks[i].nodes) {
            const Vec3 &p = n->GetPosition(), &v = n->GetVelocity();
            if (i % 2) {
                EXPECT_EQ(std::memcmp(&p, &n->GetRestPosition(), 3 * sizeof(double)), 0);
                EXPECT_EQ(v.x == 0 && v.y == 0 && v.z == 0, true);
            } else {
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                EXPECT_LT(p.y, n->GetRestPosition().y);
            }
        }
        if (i % 2) {
            EXPECT_GT(failures, 0);
        } else {
            EXPECT_EQ(failures, 0);
        }
    }
    EXPECT_EQ(s->GetNumericFailureCount(false), total);
    zel->DestroyScene(s);
    zel->SetRunTaskCallback(nullptr);
    zel->SetNewGroupCallback(nullptr);
    zel->SetWaitGroupCallback(nullptr);
}

} // namespace
