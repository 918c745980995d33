#include "aabbkit/AABBTreeCollider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "CZEL.h"
#include "aabbkit/triTriIntersect.h"
#include "engineMemory.h"
#include "kitMeshes.h"

using namespace aabbkit;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

Pairs bruteForce(const KitMesh& a, const KitMesh& b, const float* ta = nullptr, const float* tb = nullptr) {
    const float zero[3] = {0, 0, 0};
    if (!ta) ta = zero;
    if (!tb) tb = zero;
    Pairs out;
    auto corners = [](const KitMesh& m, uint32_t t, const float* tr, float c[3][3]) {
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) c[i][k] = m.vertices[m.triangles[t].vertexIndex[i]].p[k] + tr[k];
    };
    for (uint32_t i = 0; i < a.triangles.size(); ++i) {
        float ca[3][3];
        corners(a, i, ta, ca);
        for (uint32_t j = 0; j < b.triangles.size(); ++j) {
            float cb[3][3];
            corners(b, j, tb, cb);
            if (triTriIntersect(ca[0], ca[1], ca[2], cb[0], cb[1], cb[2])) out.emplace_back(i, j);
        }
    }
    return out;
}

Pairs sorted(const AABBTreeCollider& c) {
    Pairs out;
    for (uint32_t i = 0; i < c.pairCount(); ++i) out.emplace_back(c.pairs()[i].first, c.pairs()[i].second);
    std::sort(out.begin(), out.end());
    return out;
}

std::atomic<int64_t> gAllocations{0};
void* countingMalloc(uint64_t size, uint64_t alignment, const char* category) {
    ++gAllocations;
    return defaultMalloc(size, alignment, category);
}

TEST(AABBTreeCollider, QueriesEqualBruteForceAfterBuildRefitAndTranslation) {
    KitMesh a = torusMesh(50, 20, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
    const KitMesh b = torusMesh(50, 20, 1.0f, 0.35f, 0.9f, 0.2f, 0.1f, 0.2f, 1.3f);
    ASSERT_EQ(a.triangles.size(), 2000u);
    const MeshView va = viewOf(a), vb = viewOf(b);
    Model ma, mb;
    ASSERT_TRUE(ma.build(va));
    ASSERT_TRUE(mb.build(vb));
    EXPECT_EQ(ma.nodeCount(), 3999u);

    AABBTreeCollider collider;
    PairCache cache{&ma, &mb};
    ASSERT_TRUE(collider.collide(cache));
    const Pairs expected = bruteForce(a, b);
    ASSERT_GT(expected.size(), 50u);
    EXPECT_EQ(sorted(collider), expected);
    // No duplicates (sorted equals the brute-force list, which has none) and a fixed order.
    std::vector<TrianglePair> first(collider.pairs(), collider.pairs() + collider.pairCount());
    ASSERT_TRUE(collider.collide(cache));
    EXPECT_EQ(std::memcmp(first.data(), collider.pairs(), first.size() * sizeof(TrianglePair)), 0);

    // A repeated query allocates nothing.
    CZEL::instance().SetMallocCallback(countingMalloc);
    gAllocations = 0;
    collider.collide(cache);
    CZEL::instance().SetMallocCallback(defaultMalloc);
    EXPECT_EQ(gAllocations.load(), 0);

    // Deform a and refit: the same pairs as a fresh build, and as brute force.
    for (auto& v : a.vertices) {
        v.p[0] += 0.1f * std::sin(3 * v.p[1]);
        v.p[2] += 0.05f * std::cos(2 * v.p[0]);
    }
    ASSERT_TRUE(ma.refit());
    ASSERT_TRUE(collider.collide(cache));
    const Pairs afterRefit = sorted(collider);
    Model fresh;
    ASSERT_TRUE(fresh.build(va));
    ASSERT_TRUE(collider.collide(PairCache{&fresh, &mb}));
    EXPECT_EQ(sorted(collider), afterRefit);
    EXPECT_EQ(afterRefit, bruteForce(a, b));

    // Translations on either side.
    const float t[3] = {0.3f, -0.2f, 0.05f};
    ASSERT_TRUE(collider.collide(cache, t, nullptr));
    EXPECT_EQ(sorted(collider), bruteForce(a, b, t, nullptr));
    ASSERT_TRUE(collider.collide(cache, nullptr, t));
    EXPECT_EQ(sorted(collider), bruteForce(a, b, nullptr, t));
}

TEST(AABBTreeCollider, ModelWithoutTreeFails) {
    const KitMesh a = torusMesh(8, 6, 1.0f, 0.3f, 0, 0, 0, 0.0f, 0.0f);
    const MeshView va = viewOf(a);
    Model built, empty;
    ASSERT_TRUE(built.build(va));
    AABBTreeCollider collider;
    EXPECT_FALSE(collider.collide(PairCache{&built, &empty}));
    EXPECT_FALSE(collider.collide(PairCache{nullptr, &built}));
    EXPECT_FALSE(collider.contactStatus());
    EXPECT_FALSE(empty.refit());

    MeshView bad;
    EXPECT_FALSE(bad.setPointers(nullptr, a.vertices.data()));
    EXPECT_FALSE(bad.setStrides(8, 16));
    EXPECT_FALSE(empty.build(bad));  // no arrays
    MeshView outOfRange = viewOf(a);
    outOfRange.setCounts(uint32_t(a.triangles.size()), 3);  // indices beyond the vertex count
    EXPECT_FALSE(empty.build(outOfRange));
    EXPECT_FALSE(empty.hasTree());
}

TEST(AABBTreeCollider, ModelsBuiltOnSeveralThreadsAreIdentical) {
    const KitMesh a = torusMesh(60, 30, 1.0f, 0.3f, 0, 0, 0, 0.2f, 0.5f);
    const MeshView va = viewOf(a);
    Model reference;
    ASSERT_TRUE(reference.build(va));
    std::vector<Model> models(4);
    std::vector<std::thread> threads;
    for (auto& m : models) threads.emplace_back([&m, &va] { m.build(va); });
    for (auto& t : threads) t.join();
    for (const auto& m : models) {
        ASSERT_EQ(m.nodeCount(), reference.nodeCount());
        EXPECT_EQ(std::memcmp(m.nodes(), reference.nodes(), m.nodeCount() * sizeof(AABBNode)), 0);
    }
}

}  // namespace
