#include "collision/CCollider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "aabbkit/triTriIntersect.h"
#include "core/engineMemory.h"

namespace {

// A strip of nu x nv quads, two triangles each, folded so that its second half passes through
// its first: for s in [0, 1] the sheet lies in z = 0; beyond the fold it comes back over x with
// z = 0.2 sin(2 pi (s - 1)), crossing z = 0 again at x = 0.5.
void foldedSheet(CCollider& c, int nu, int nv) {
    std::vector<Vec3> points;
    for (int i = 0; i <= nu; ++i)
        for (int j = 0; j <= nv; ++j) {
            const double s = 2.0 * i / nu, y = double(j) / nv;
            if (s <= 1.0)
                points.emplace_back(s, y, 0.0);
            else
                points.emplace_back(2.0 - s, y + 0.013, 0.2 * std::sin(2 * M_PI * (s - 1.0)));
        }
    c.vertexCount = int32_t(points.size());
    c.vertices = static_cast<float*>(engineAlloc(points.size() * 16, 16, nullptr));
    c.boxMin = Vec3(INFINITY, INFINITY, INFINITY);
    c.boxMax = Vec3(-INFINITY, -INFINITY, -INFINITY);
    for (size_t i = 0; i < points.size(); ++i) {
        c.vertices[4 * i] = float(points[i].x);
        c.vertices[4 * i + 1] = float(points[i].y);
        c.vertices[4 * i + 2] = float(points[i].z);
        c.boxMin = Vec3(std::fmin(c.boxMin.x, points[i].x), std::fmin(c.boxMin.y, points[i].y),
                        std::fmin(c.boxMin.z, points[i].z));
        c.boxMax = Vec3(std::fmax(c.boxMax.x, points[i].x), std::fmax(c.boxMax.y, points[i].y),
                        std::fmax(c.boxMax.z, points[i].z));
    }
    auto at = [nv](int i, int j) { return uint32_t(i * (nv + 1) + j); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const uint32_t q[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                      {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
            for (const auto& tri : q) {
                ColliderTriangle t{};
                for (int k = 0; k < 3; ++k) t.vertexIndex[k] = tri[k];
                c.triangles.pushBack(t);
            }
        }
    c.triangleCount = int32_t(c.triangles.size());
}

using PairSet = std::set<std::pair<uint32_t, uint32_t>>;

TEST(CCollider, FoldedSheetReportsItsCrossingPairsAndNeverNeighbours) {
    Sap world(Vec3(-10, -10, -10), Vec3(10, 10, 10));
    CCollider c(nullptr, nullptr, COLLIDER_SELF_COLLISION, 1, 0, &world);
    EXPECT_NE(c.worldHandle, 0);
    foldedSheet(c, 40, 10);
    ASSERT_TRUE(c.build());
    ASSERT_NE(c.selfSap, nullptr);

    Array<ColliderTrianglePair> found;
    ASSERT_TRUE(c.findSelfContacts(found));
    PairSet got;
    for (const auto& p : found) {
        const uint32_t a = uint32_t(p.t1 - c.triangles.begin()), b = uint32_t(p.t2 - c.triangles.begin());
        EXPECT_GT(p.t1->selfHandle, p.t2->selfHandle);
        got.insert({std::min(a, b), std::max(a, b)});
    }
    // Brute force: every pair of triangles without a common node that intersect.
    PairSet expected;
    for (uint32_t i = 0; i < c.triangles.size(); ++i)
        for (uint32_t j = i + 1; j < c.triangles.size(); ++j) {
            const ColliderTriangle &a = c.triangles[i], &b = c.triangles[j];
            bool share = false;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) share = share || a.vertexIndex[p] == b.vertexIndex[q];
            if (share) continue;
            if (aabbkit::triTriIntersect(c.vertex(a.vertexIndex[0]), c.vertex(a.vertexIndex[1]),
                                         c.vertex(a.vertexIndex[2]), c.vertex(b.vertexIndex[0]),
                                         c.vertex(b.vertexIndex[1]), c.vertex(b.vertexIndex[2])))
                expected.insert({i, j});
        }
    EXPECT_GT(expected.size(), 5u);
    EXPECT_EQ(got, expected);
    // No pair in selfPairs shares a node (a vertex: the sheet has one vertex per node).
    for (uint32_t s = 0; s < c.selfPairs.capacity(); ++s) {
        const uint32_t key = c.selfPairs.slot(s);
        if (!key) continue;
        const auto* a = static_cast<const ColliderTriangle*>(c.selfSap->client(uint16_t(key >> 16)));
        const auto* b = static_cast<const ColliderTriangle*>(c.selfSap->client(uint16_t(key & 0xFFFF)));
        for (uint32_t n : a->vertexIndex)
            for (uint32_t m : b->vertexIndex) EXPECT_NE(n, m);
    }

    // Unfold the second half flat far above: after a refit the crossings are gone.
    for (int32_t v = (40 / 2 + 1) * 11; v < c.vertexCount; ++v) c.vertices[4 * v + 2] = 3.0f; // rows past the fold
    c.refit(5);
    EXPECT_EQ(c.refitStamp, 5);
    EXPECT_TRUE(c.selfDirty);
    c.updateSelfSap();
    EXPECT_FALSE(c.selfDirty);
    ASSERT_TRUE(c.findSelfContacts(found));
    EXPECT_EQ(found.size(), 0u);
}

TEST(CCollider, SelfCollisionWorldBoxAndFlags) {
    CCollider plain(nullptr, nullptr, 0, 2, 0, nullptr);
    EXPECT_EQ(plain.flags, 0u);
    foldedSheet(plain, 4, 2);
    ASSERT_TRUE(plain.build());
    EXPECT_EQ(plain.selfSap, nullptr); // no self-collision without the object flag

    CCollider wide(nullptr, nullptr, COLLIDER_SELF_COLLISION | 0x80, 3, 0, nullptr);
    EXPECT_EQ(wide.flags, COLLIDER_SELF_COLLISION);
    foldedSheet(wide, 4, 2);
    wide.boxMin = Vec3(0, 0, 0);
    wide.boxMax = Vec3(40, 1, 0.1);
    ASSERT_TRUE(wide.build());
    EXPECT_EQ(wide.selfSap->worldMax().x, 1000.0); // min(50 x 40, 1000)
    EXPECT_EQ(wide.selfSap->worldMax().y, 50.0);
}

TEST(CCollider, WithoutTrianglesTheBuildFails) {
    CCollider c(nullptr, nullptr, 0, 4, 0, nullptr);
    EXPECT_FALSE(c.build());
}

struct FastCase {
    Vec3 v;
    double h;
    bool fast;
};
const FastCase kFast[] = {
    {Vec3(1, 0, 0), 0.5, false}, // 36 x 0.25 = 9 is not above a diagonal of 3 squared
    {Vec3(1.001, 0, 0), 0.5, true},
    {Vec3(0, 0, 0), 10.0, false},
};

TEST(CCollider, IsFastMoving) {
    CCollider c(nullptr, nullptr, 0, 5, 0, nullptr);
    c.boxMin = Vec3(0, 0, 0);
    c.boxMax = Vec3(1, 2, 2); // diagonal 3
    for (const auto& f : kFast) EXPECT_EQ(isFastMoving(c, f.h, f.v), f.fast) << f.v.x;
}

} // namespace

namespace {

// The tree follows the vertices lazily: refit only marks it stale, and the first query's
// refreshTree brings every box to the current vertices, the same as refitting the tree at once,
// however many workers ask at once.
TEST(CCollider, RefreshTreeAfterRefitMatchesAnImmediateRefit) {
    CCollider c(nullptr, nullptr, 0, 4, 0, nullptr);
    foldedSheet(c, 20, 6);
    ASSERT_TRUE(c.build());
    aabbkit::Model fresh;
    ASSERT_TRUE(fresh.build(c.meshView));
    for (int round = 1; round <= 2; ++round) {
        for (int32_t v = 0; v < c.vertexCount; ++v) c.vertices[4 * v + 2] += 0.25f * float(v % 7);
        c.refit(round);
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i) workers.emplace_back([&c] { c.refreshTree(); });
        for (auto& w : workers) w.join();
    }
    ASSERT_TRUE(fresh.refit());
    ASSERT_EQ(fresh.nodeCount(), c.model.nodeCount());
    ASSERT_EQ(fresh.triangleCount(), c.model.triangleCount());
    for (uint32_t i = 0; i < fresh.nodeCount(); ++i)
        for (int k = 0; k < 3; ++k)
            for (int c4 = 0; c4 < 4; ++c4) {
                EXPECT_EQ(c.model.nodes()[i].min[k][c4], fresh.nodes()[i].min[k][c4]) << i;
                EXPECT_EQ(c.model.nodes()[i].max[k][c4], fresh.nodes()[i].max[k][c4]) << i;
            }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c.model.rootBox().min[k], fresh.rootBox().min[k]);
        EXPECT_EQ(c.model.rootBox().max[k], fresh.rootBox().max[k]);
    }
}

} // namespace
