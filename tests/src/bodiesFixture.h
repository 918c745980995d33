// Test helper: a scene with builders for small procedural meshes.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"

struct BodiesFixture : testing::Test {
    ZEL* zel = GetZEL(ZEL_VERSION, 0, nullptr);
    CScene* scene = static_cast<CScene*>(zel->CreateScene());
    ~BodiesFixture() override {
        if (scene) zel->DestroyScene(scene);
    }

    static double volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
        const double ax = c.x - a.x, ay = c.y - a.y, az = c.z - a.z;
        const double bx = b.x - a.x, by = b.y - a.y, bz = b.z - a.z;
        const double cx = d.x - a.x, cy = d.y - a.y, cz = d.z - a.z;
        return ((ay * bz - az * by) * cx + (az * bx - ax * bz) * cy + (ax * by - ay * bx) * cz) / 6.0;
    }

    // Adds a tetrahedron over nodes i, j, k, l, swapping corners 1 and 2 when needed so that
    // its rest volume is positive.
    static Tet* addPositive(Object* o, const std::vector<Node*>& n, int i, int j, int k, int l) {
        Node* c[4] = {n[i], n[j], n[k], n[l]};
        if (volume(c[0]->GetRestPosition(), c[1]->GetRestPosition(), c[2]->GetRestPosition(), c[3]->GetRestPosition()) <
            0)
            std::swap(c[1], c[2]);
        return o->AddTet(c);
    }

    // One free tetrahedron in an object of its own: the unit corner tetrahedron moved by `shift`.
    CTet* tetAt(Vec3 shift) {
        Object* o = scene->CreateObject(4, 1);
        const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)};
        std::vector<Node*> n;
        for (const Vec3& c : corners) n.push_back(o->AddNode(Vec3(c.x + shift.x, c.y + shift.y, c.z + shift.z)));
        return static_cast<CTet*>(addPositive(o, n, 0, 1, 2, 3));
    }

    // The unit cube as five tetrahedra: the centre one over alternate corners (volume 1/3) and
    // four corner ones (1/6 each). Cube corner bit b of index i is coordinate b.
    struct Cube {
        Object* object;
        std::vector<Node*> nodes;
        Tet* centre;
        Tet* corner[4];
    };
    Cube buildCube(bool isStatic = false) {
        Cube c{};
        c.object = scene->CreateObject(8, 5);
        if (isStatic) c.object->SetFlags(OBJECT_STATIC);
        for (int i = 0; i < 8; ++i) c.nodes.push_back(c.object->AddNode(Vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1)));
        c.centre = addPositive(c.object, c.nodes, 1, 2, 4, 7);
        c.corner[0] = addPositive(c.object, c.nodes, 0, 1, 2, 4);
        c.corner[1] = addPositive(c.object, c.nodes, 3, 1, 2, 7);
        c.corner[2] = addPositive(c.object, c.nodes, 5, 1, 4, 7);
        c.corner[3] = addPositive(c.object, c.nodes, 6, 2, 4, 7);
        return c;
    }
};
