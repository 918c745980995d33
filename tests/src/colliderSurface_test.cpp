#include "collision/colliderSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bodiesFixture.h"

namespace {

struct SurfaceTest : BodiesFixture {
    // Tetrahedra (0,1,2,3) and, when two, (1,2,3,4) sharing the face (1,2,3).
    std::vector<CStaticTet*> tets(bool two, bool isStatic) {
        Object* o = scene->CreateObject(5, 2);
        if (isStatic) o->SetFlags(OBJECT_STATIC);
        const Vec3 p[5] = {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(1, 1, 1)};
        std::vector<Node*> n;
        for (const Vec3& v : p) n.push_back(o->AddNode(v));
        std::vector<CStaticTet*> out{static_cast<CStaticTet*>(addPositive(o, n, 0, 1, 2, 3))};
        if (two) out.push_back(static_cast<CStaticTet*>(addPositive(o, n, 4, 1, 2, 3)));
        return out;
    }
};

// The face of the owning tetrahedron whose corners, in face order, are the triangle's
// vertices' nodes; -1 when there is none.
int ownerFace(const ColliderTriangle& tri, const Array<CStaticNode*>& surface) {
    for (int f = 0; f < 4; ++f) {
        bool all = true;
        for (int k = 0; k < 3; ++k) all &= tri.tets[0]->nodes[kTetFaceCorners[f][k]] == surface[tri.vertexIndex[k]];
        if (all) return f;
    }
    return -1;
}

struct SurfaceCase {
    const char* what;
    bool two, isStatic;
    uint32_t given; // tetrahedra handed to the build (the island's), the first ones of tets()
    uint32_t triangles, boundary, vertices;
};
const SurfaceCase kSurfaces[] = {
    {"one tetrahedron", false, false, 1, 4, 4, 4},
    {"two sharing a face: the shared face once as an inner triangle", true, false, 2, 7, 6, 5},
    {"two sharing a face, only the first in the island: the shared face from its side", true, false, 1, 4, 3, 4},
    {"static: same boundary, no inner triangles", true, true, 2, 6, 6, 5},
};

TEST_F(SurfaceTest, BoundaryAndInnerTriangles) {
    for (const auto& s : kSurfaces) {
        std::vector<CStaticTet*> t = tets(s.two, s.isStatic);
        CCollider c(scene, nullptr, 0, 1, 0, nullptr);
        Array<CStaticNode*> surface;
        float inverse = 0;
        ASSERT_TRUE(buildColliderSurface(c, t.data(), s.given, s.isStatic, surface, inverse)) << s.what;
        EXPECT_EQ(c.triangles.size(), s.triangles) << s.what;
        EXPECT_EQ(uint32_t(c.triangleCount), s.boundary) << s.what;
        EXPECT_EQ(uint32_t(c.vertexCount), s.vertices) << s.what;
        EXPECT_EQ(surface.size(), s.vertices) << s.what;
        EXPECT_EQ(inverse, 1.0f / float(s.vertices));
        for (uint32_t i = 0; i < c.triangles.size(); ++i) {
            const ColliderTriangle& tri = c.triangles[i];
            EXPECT_EQ(tri.tets[1] == nullptr, int32_t(i) < c.triangleCount) << s.what << " " << i;
            EXPECT_GE(ownerFace(tri, surface), 0) << s.what << " " << i;
        }
        EXPECT_TRUE(c.model.hasTree());
    }
}

// A cube of five tetrahedra: the centre one shares a face with each corner one, and every vertex
// lies on the boundary. Each inner face is one triangle naming the two tetrahedra it separates
// (a second copy from the other side could meet only what the first meets).
TEST_F(SurfaceTest, EachInnerFaceOnceNamingBothTetrahedra) {
    Cube cube = buildCube();
    std::vector<CStaticTet*> t{static_cast<CStaticTet*>(cube.centre)};
    for (Tet* corner : cube.corner) t.push_back(static_cast<CStaticTet*>(corner));
    CCollider c(scene, nullptr, 0, 1, 0, nullptr);
    Array<CStaticNode*> surface;
    float inverse = 0;
    ASSERT_TRUE(buildColliderSurface(c, t.data(), uint32_t(t.size()), false, surface, inverse));
    EXPECT_EQ(c.triangleCount, 12);
    ASSERT_EQ(c.triangles.size(), 16u);
    std::vector<CStaticTet*> cornersMet;
    for (uint32_t i = uint32_t(c.triangleCount); i < c.triangles.size(); ++i) {
        const ColliderTriangle& tri = c.triangles[i];
        const bool centreFirst = tri.tets[0] == t[0];
        ASSERT_TRUE(centreFirst || tri.tets[1] == t[0]) << i;
        cornersMet.push_back(tri.tets[centreFirst ? 1 : 0]);
        EXPECT_GE(ownerFace(tri, surface), 0) << i;
    }
    std::sort(cornersMet.begin(), cornersMet.end());
    std::vector<CStaticTet*> corners(t.begin() + 1, t.end());
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(cornersMet, corners);
}

// Separate tetrahedra have four vertices each, more than a mesh's usual node count per
// tetrahedron: every vertex is still found once and maps back to its node.
TEST_F(SurfaceTest, SeparateTetrahedraKeepEveryVertex) {
    constexpr int kTets = 40;
    Object* o = scene->CreateObject(4 * kTets, kTets);
    std::vector<CStaticTet*> t;
    for (int i = 0; i < kTets; ++i) {
        const Vec3 shift(2.0 * i, 0, 0);
        std::vector<Node*> n;
        for (const Vec3& v : {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)})
            n.push_back(o->AddNode(Vec3(v.x + shift.x, v.y, v.z)));
        t.push_back(static_cast<CStaticTet*>(addPositive(o, n, 0, 1, 2, 3)));
    }
    CCollider c(scene, nullptr, 0, 1, 0, nullptr);
    Array<CStaticNode*> surface;
    float inverse = 0;
    ASSERT_TRUE(buildColliderSurface(c, t.data(), kTets, false, surface, inverse));
    EXPECT_EQ(c.vertexCount, 4 * kTets);
    ASSERT_EQ(surface.size(), uint32_t(4 * kTets));
    for (uint32_t i = 0; i < surface.size(); ++i)
        for (uint32_t j = 0; j < i; ++j) ASSERT_NE(surface[i], surface[j]);
    ASSERT_EQ(c.triangles.size(), uint32_t(4 * kTets));
    for (const ColliderTriangle& tri : c.triangles) EXPECT_GE(ownerFace(tri, surface), 0);
}

TEST_F(SurfaceTest, RefitCopiesPositionsBoxAndMeanVelocity) {
    std::vector<CStaticTet*> t = tets(true, false);
    CCollider c(scene, nullptr, 0, 1, 0, nullptr);
    Array<CStaticNode*> surface;
    float inverse = 0;
    ASSERT_TRUE(buildColliderSurface(c, t.data(), 2, false, surface, inverse));
    for (uint32_t i = 0; i < surface.size(); ++i) {
        surface[i]->position = Vec3(surface[i]->position.x + 2, surface[i]->position.y, surface[i]->position.z);
        surface[i]->velocity = Vec3(i == 0 ? 5.0 : 0.0, 0, 0);
    }
    refitColliderSurface(c, surface, inverse, 9);
    EXPECT_EQ(c.boxMin.x, 2.0);
    EXPECT_EQ(c.boxMax.x, 3.0);
    EXPECT_EQ(c.vertices[0], float(surface[0]->position.x));
    EXPECT_NEAR(c.velocity.x, 1.0, 1e-6); // 5 / 5 vertices
    EXPECT_EQ(c.refitStamp, 9);
}

} // namespace
