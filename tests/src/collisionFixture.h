// Test helper: a scene whose colliders are built by hand from small cubes, without islands, and
// handed to the scene as the solver would.
#pragma once

#include <new>
#include <vector>

#include "collision/CCollider.h"
#include "bodiesFixture.h"
#include "collision/colliderSurface.h"
#include "core/engineMemory.h"

struct CollisionFixture : BodiesFixture {
    // A five-tetrahedron unit cube moved by `shift`, its nodes moving with `velocity`, and its
    // collider (owned by the scene once handed over).
    struct Body {
        Cube cube;
        CCollider* collider;
    };

    Body body(const Vec3& shift, const Vec3& velocity = Vec3(0, 0, 0), bool refittable = true, bool handOver = true) {
        Body b{buildCube(), nullptr};
        for (Node* n : b.cube.nodes) {
            auto* sn = static_cast<CStaticNode*>(n);
            sn->position = Vec3(sn->position.x + shift.x, sn->position.y + shift.y, sn->position.z + shift.z);
            sn->velocity = velocity;
        }
        b.collider = colliderOf(b.cube, refittable);
        if (handOver) scene->addNewCollider(b.collider);
        return b;
    }

    CCollider* colliderOf(const Cube& c, bool refittable) {
        auto* object = static_cast<CObject*>(c.object);
        void* block = engineAlloc(sizeof(CCollider), 16, "CCollider");
        auto* collider = new (block)
            CCollider(scene, object, object->flags, scene->takeColliderId(), scene->frameNumber(), &scene->worldSap());
        if (refittable) collider->flags |= COLLIDER_REFITTABLE;
        std::vector<CStaticTet*> tets{static_cast<CStaticTet*>(c.centre)};
        for (Tet* t : c.corner) tets.push_back(static_cast<CStaticTet*>(t));
        Array<CStaticNode*> surface;
        float inverse = 0;
        EXPECT_TRUE(buildColliderSurface(*collider, tets.data(), uint32_t(tets.size()), false, surface, inverse));
        return collider;
    }
};
