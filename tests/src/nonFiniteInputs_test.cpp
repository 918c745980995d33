// A non-finite value given to the engine, or produced by a solve from settings it cannot use,
// is reported (an error code or a counted numeric failure) and stays with the body it reached:
// the other bodies of the scene keep finite positions and velocities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "hostScene.h"

namespace {

// Both constants are non-finite, but they spread differently: NaN survives nearly all arithmetic,
// while an infinity can drop out again, since 1 / inf is 0. That is why many of the setters below
// are tried with each.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Steps after the wrong value: the projectile strikes the cube within them.
#if ZEL_SANITIZED
constexpr int kSteps = 6;
#else
constexpr int kSteps = 12;
#endif

// hostScene::build's projectile starts downward at this speed, length / time.
constexpr double kProjectileSpeed = 20.0;

// A single NaN or infinite component is enough to fail the whole vector.
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every node of the object at a finite position with a finite velocity.
bool objectFinite(Object* o) {
    // Stops at the first bad node. Position and velocity are both tested because a velocity can
    // already be non-finite while the position it will be added to still looks right.
    for (Node** n = o->NodesBegin(); n != o->NodesEnd(); ++n)
        if (!finite((*n)->GetPosition()) || !finite((*n)->GetVelocity())) return false;
    return true;
}

// One row of the table. The test runs each row in a scene of its own, and the body returned by
// apply decides which of the per-body checks are made afterwards.
struct Case {
    const char* name;
    // Material settings take effect when islands are built, so those cases come before the
    // first Step; the others after it, on bodies in motion.
    bool beforeFirstStep;
    // What the host does wrong; it names the body it touched (null: the whole scene).
    std::function<Object*(Scene*, const hostScene::Bodies&)> apply;
};

// The cube's last node, so the cube must have at least one. Spoiling a single node leaves its
// neighbours finite at first.
Node* cubeNode(const hostScene::Bodies& b) { return b.cube->GetNode(b.cube->GetNumNodes() - 1); }
// Reached through the cube's first tetrahedron, which therefore has to exist.
Material* cubeMaterial(const hostScene::Bodies& b) { return (*b.cube->TetsBegin())->GetMaterial(); }

// Built on the first call and returned by reference, so the rows outlive the loop that walks them.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"position NaN", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->SetPosition(Vec3(0, kNaN, 0));
             return b.cube;
         }},
        {"position inf", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->SetPosition(Vec3(kInf, 0, 0));
             return b.cube;
         }},
        {"positions bulk NaN", false,
         [](Scene*, const hostScene::Bodies& b) {
             std::vector<Vec3> p(size_t(b.projectile->GetNumNodes()), Vec3(0, 2, 0));
             // Only the second entry is wrong, so the projectile needs at least two nodes. The
             // other entries are finite, which makes the bulk setter look past the first element
             // to find the fault.
             p[1] = Vec3(kNaN, kNaN, kNaN);
             b.projectile->SetNodePositions(b.projectile->NodesBegin(), b.projectile->NodesEnd(), p.data());
             return b.projectile;
         }},
        {"velocity NaN", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->SetVelocity(Vec3(kNaN, 0, 0));
             return b.cube;
         }},
        {"velocity -inf", false,
         [](Scene*, const hostScene::Bodies& b) {
             b.projectile->SetNodesVelocity(b.projectile->NodesBegin(), b.projectile->NodesEnd(), Vec3(0, -kInf, 0));
             return b.projectile;
         }},
        {"velocity 1e300", false,
         [](Scene*, const hostScene::Bodies& b) {
             // Finite, so a plain isfinite test lets it through, yet its square would be 1e600,
             // beyond the largest double of about 1.8e308, and becomes infinite as soon as a
             // length or an energy is taken.
             cubeNode(b)->SetVelocity(Vec3(0, 1e300, 1e300));
             return b.cube;
         }},
        {"MoveTo NaN", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->MoveTo(Vec3(kNaN, 0, 0), 1.0 / 192);
             return b.cube;
         }},
        {"MoveTo of a static body inf", false,
         [](Scene*, const hostScene::Bodies& b) {
             Node* n = b.slab->GetNode(0);
             n->MoveTo(Vec3(0, kInf, 0), 1.0 / 192);
             return b.slab;
         }},
        {"force NaN", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->AddForce(Vec3(0, kNaN, 0));
             return b.cube;
         }},
        {"force inf", false,
         [](Scene*, const hostScene::Bodies& b) {
             b.projectile->AddNodesForce(b.projectile->NodesBegin(), b.projectile->NodesEnd(), Vec3(kInf, 0, 0));
             return b.projectile;
         }},
        {"axis spring NaN direction", false,
         [](Scene*, const hostScene::Bodies& b) {
             // Each of the three spring cases spoils one argument and keeps the others finite, so
             // a report can be traced to that argument.
             cubeNode(b)->AddAxisSpring(Vec3(kNaN, 0, 0), 0.0, 100.0, 1.0);
             return b.cube;
         }},
        {"axis spring inf stiffness", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->AddAxisSpring(Vec3(0, 1, 0), 0.5, kInf, 1.0);
             return b.cube;
         }},
        {"axis spring NaN target", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->AddAxisSpring(Vec3(0, 1, 0), kNaN, 100.0, 1.0);
             return b.cube;
         }},
        {"rest position NaN", false,
         [](Scene*, const hostScene::Bodies& b) {
             cubeNode(b)->SetRestPosition(Vec3(kNaN, 0, 0));
             return b.cube;
         }},
        {"gravity NaN", false,
         [](Scene* s, const hostScene::Bodies&) {
             // Gravity belongs to no single body. The null result skips the touched body's failure
             // count and the projectile's travel limit, while the finiteness checks still cover
             // all three bodies.
             s->SetGravity(Vec3(0, kNaN, 0));
             return static_cast<Object*>(nullptr);
         }},
        {"gravity inf", false,
         [](Scene* s, const hostScene::Bodies&) {
             s->SetGravity(Vec3(kInf, -9.81, 0));
             return static_cast<Object*>(nullptr);
         }},
        {"friction NaN", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_FRICTION, kNaN);
             return b.cube;
         }},
        {"Young's modulus NaN", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_YOUNGS, kNaN);
             return b.cube;
         }},
        {"Poisson's ratio 0.5", true,
         [](Scene*, const hostScene::Bodies& b) {
             // The usual Lamé formula divides by (1 + v)(1 - 2v), which is 0 here because 1 - 2 *
             // 0.5 = 0.
             cubeMaterial(b)->SetReal(MATERIAL_POISSONS, 0.5);
             return b.cube;
         }},
        {"Poisson's ratio -1", true,
         [](Scene*, const hostScene::Bodies& b) {
             // The other zero of the same denominator: 1 + v = 0.
             cubeMaterial(b)->SetReal(MATERIAL_POISSONS, -1.0);
             return b.cube;
         }},
        // Finite values on the wrong side of a parameter's range break no solve: refused.
        {"density -2000", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_DENSITY, -2000.0);
             return b.cube;
         }},
        {"Poisson's ratio 3", true,
         [](Scene*, const hostScene::Bodies& b) {
             // Here (1 + 3)(1 - 6) = -20, a finite divisor, so the formula alone yields no NaN
             // that could give the setting away.
             cubeMaterial(b)->SetReal(MATERIAL_POISSONS, 3.0);
             return b.cube;
         }},
        {"Poisson's ratio -3", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_POISSONS, -3.0);
             return b.cube;
         }},
        {"friction -3", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_FRICTION, -3.0);
             return b.cube;
         }},
        {"Young's modulus -1e7", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_YOUNGS, -1e7);
             return b.cube;
         }},
        {"Young's modulus inf", true,
         [](Scene*, const hostScene::Bodies& b) {
             cubeMaterial(b)->SetReal(MATERIAL_YOUNGS, kInf);
             return b.cube;
         }},
    };
    return all;
}

TEST(NonFiniteInputs, EachIsReportedAndTheOtherBodiesStayFinite) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    // Discards an error left pending by earlier use of the shared engine object, which would
    // otherwise be blamed on the first case.
    zel->GetError();
    for (const Case& c : cases()) {
        Scene* scene = zel->CreateScene();
        ASSERT_NE(scene, nullptr);
        hostScene::Bodies b;
        ASSERT_TRUE(hostScene::build(scene, &b));
        std::vector<Vec3> projectileStart;
        for (Node** n = b.projectile->NodesBegin(); n != b.projectile->NodesEnd(); ++n)
            projectileStart.push_back((*n)->GetPosition());
        Object* touched = nullptr;
        if (c.beforeFirstStep) touched = c.apply(scene, b);
        scene->Step(1.0 / 192, nullptr, 0);
        if (!c.beforeFirstStep) {
            // The step before the wrong value has to be clean, so that whatever is reported later
            // comes from apply.
            ASSERT_EQ(zel->GetError(), 0) << c.name;
            ASSERT_EQ(scene->GetNumericFailureCount(true), 0) << c.name;
            touched = c.apply(scene, b);
        }
        // Read before the loop so that a refusal by the setter itself is caught. For the material
        // cases this also covers the first step.
        int32_t error = zel->GetError();
        for (int s = 0; s < kSteps; ++s) {
            scene->Step(1.0 / 192, nullptr, 0);
            // Keeps the first error; once one is held, later ones are left unread.
            if (!error) error = zel->GetError();
        }
        const int32_t failures = scene->GetNumericFailureCount(false);
        EXPECT_TRUE(error != 0 || failures > 0) << c.name << ": neither an error nor a numeric failure";
        // When the setter refused the value, no solve need have failed, so the body's own count is
        // checked only if the scene counted something.
        if (touched && failures > 0) {
            EXPECT_GT(touched->GetNumericFailureCount(), 0) << c.name;
        }
        EXPECT_TRUE(finite(scene->GetGravity())) << c.name;
        for (Object* o : {b.slab, b.cube, b.projectile})
            EXPECT_TRUE(objectFinite(o)) << c.name << ": object " << o->GetId();
        // Kept to its body: a wrong cube leaves the projectile no faster than its start and
        // gravity allow (a rebound at most reverses it), so within twice that reach.
        if (touched == b.cube) {
            // The start positions were taken before the first step, hence kSteps + 1. With 12
            // steps t is 13/192 = 0.0677 s, the speed at most 20 + 0.66, and the reach 2 * 20.66 *
            // 0.0677, about 2.8.
            const double t = (kSteps + 1) / 192.0;
            const double reach = 2.0 * (kProjectileSpeed + 9.81 * t) * t;
            // Nodes are paired with their start positions by index, which relies on the projectile
            // keeping its node order and count during the run.
            for (size_t i = 0; i < projectileStart.size(); ++i) {
                const Vec3& p = b.projectile->NodesBegin()[i]->GetPosition();
                const Vec3& p0 = projectileStart[i];
                const double moved =
                    std::sqrt((p.x - p0.x) * (p.x - p0.x) + (p.y - p0.y) * (p.y - p0.y) + (p.z - p0.z) * (p.z - p0.z));
                EXPECT_LE(moved, reach) << c.name << ": projectile node " << i;
            }
        }
        // The scene counts every failure its objects count.
        EXPECT_GE(failures, b.slab->GetNumericFailureCount() + b.cube->GetNumericFailureCount() +
                                b.projectile->GetNumericFailureCount())
            << c.name;
        zel->DestroyScene(scene);
        // The engine object outlives the scene, so errors still pending are drained here;
        // otherwise the next case would fail its clean-start check.
        zel->GetError();
    }
}

} // namespace
