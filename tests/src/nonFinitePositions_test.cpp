// A node the host moves to a huge, infinite or undefined position must not break the broad phase
// of the scene (a huge node's box is meaningless, but the other bodies go on stepping; a
// non-finite position is refused).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "hostScene.h"

namespace {

struct PositionCase {
    const char* name;
    double value;
};
constexpr PositionCase kPositions[] = {
    {"1e300", 1e300},
    {"-1e300", -1e300},
    {"inf", std::numeric_limits<double>::infinity()},
    {"-inf", -std::numeric_limits<double>::infinity()},
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
};

TEST(NonFinitePositions, ANodeMovedOutOfRangeLeavesTheSceneStepping) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    for (const PositionCase& pc : kPositions) {
        for (int axis = 0; axis < 3; ++axis) {
            Scene* scene = zel->CreateScene();
            ASSERT_NE(scene, nullptr);
            hostScene::Bodies b;
            ASSERT_TRUE(hostScene::build(scene, &b));
            scene->Step(1.0 / 192, nullptr, 0);
            Node* n = b.cube->GetNode(b.cube->GetNumNodes() - 1);
            Vec3 p = n->GetPosition();
            (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = pc.value;
            n->SetPosition(p);
            for (int s = 0; s < 6; ++s) scene->Step(1.0 / 192, nullptr, 0);
            // The slab stays where it is: nothing of the broken box reached it.
            for (Node** m = b.slab->NodesBegin(); m != b.slab->NodesEnd(); ++m)
                EXPECT_TRUE(std::isfinite((*m)->GetPosition().y)) << pc.name << " axis " << axis;
            zel->DestroyScene(scene);
            zel->GetError();
        }
    }
}

// A serialized body the reader accepts may carry any coordinate (a node's setters refuse a
// non-finite one, the reader does not); a huge or non-finite one must not break the broad phase
// either.
TEST(NonFinitePositions, ABodyReadWithAHugeCoordinateLeavesTheSceneStepping) {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    for (const double huge :
         {-1.87e291, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        Scene* scene = zel->CreateScene();
        ASSERT_NE(scene, nullptr);
        hostScene::Bodies b;
        ASSERT_TRUE(hostScene::build(scene, &b));
        std::vector<uint8_t> bytes(1 << 16);
        bytes.resize(size_t(b.projectile->Serialize(bytes.data(), int32_t(bytes.size()), false)));
        ASSERT_FALSE(bytes.empty());
        // The projectile's top nodes are the only ones at y = 1.5.
        const double mark = 1.5;
        int replaced = 0;
        for (size_t at = 0; at + sizeof mark <= bytes.size(); ++at)
            if (std::memcmp(&bytes[at], &mark, sizeof mark) == 0) {
                std::memcpy(&bytes[at], &huge, sizeof huge);
                if (++replaced == 2) break;
            }
        ASSERT_GT(replaced, 0);
        Object* read = scene->CreateObjectFromData(bytes.data(), int32_t(bytes.size()));
        ASSERT_NE(read, nullptr);
        for (int s = 0; s < 6; ++s) scene->Step(1.0 / 192, nullptr, 0);
        for (Node** m = b.slab->NodesBegin(); m != b.slab->NodesEnd(); ++m)
            EXPECT_TRUE(std::isfinite((*m)->GetPosition().y)) << huge;
        // The solve that met the coordinate counts a numeric failure and puts the body back on
        // finite places.
        EXPECT_GT(scene->GetNumericFailureCount(false), 0) << huge;
        for (Node** m = read->NodesBegin(); m != read->NodesEnd(); ++m) {
            const Vec3& p = (*m)->GetPosition();
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << huge;
        }
        zel->DestroyScene(scene);
        zel->GetError();
    }
}

} // namespace
