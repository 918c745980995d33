#include "aabbkit/AABBTreeCollider.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_FALSE(empty.build(bad)); // no arrays
    MeshView outOfRange = viewOf(a);
    outOfRange.setCounts(uint32_t(a.triangles.size()), 3); // indices beyond the vertex count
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

} // namespace

// Owner keys in the engine's place (offset 40): triangles grouped into solids of a few triangles,
// some triangles bounding a second solid as inner faces do.
void setOwners(KitMesh& m, uint64_t base, uint32_t group) {
    for (uint32_t i = 0; i < m.triangles.size(); ++i) {
        const uint64_t owners[2] = {base + i / group, i % 3 == 0 ? base + 100000 + (i + 1) / group : 0};
        std::memcpy(m.triangles[i].rest + 28, owners, sizeof owners);
    }
}

std::vector<std::pair<uint64_t, uint64_t>> firstSeenOwnerPairs(const KitMesh& a, const KitMesh& b,
                                                               const AABBTreeCollider& c) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint32_t k = 0; k < c.pairCount(); ++k) {
        uint64_t oa[2], ob[2];
        std::memcpy(oa, a.triangles[c.pairs()[k].first].rest + 28, sizeof oa);
        std::memcpy(ob, b.triangles[c.pairs()[k].second].rest + 28, sizeof ob);
        for (uint64_t x : oa)
            for (uint64_t y : ob)
                if (x && y && x != y && std::find(out.begin(), out.end(), std::make_pair(x, y)) == out.end())
                    out.emplace_back(x, y);
    }
    return out;
}

TEST(AABBTreeCollider, OwnerPairQueryKeepsEveryOwnerPairInFirstSeenOrder) {
    for (uint32_t group : {1u, 4u, 16u}) {
        KitMesh a = torusMesh(50, 20, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
        KitMesh b = torusMesh(50, 20, 1.0f, 0.35f, 0.9f, 0.2f, 0.1f, 0.2f, 1.3f);
        setOwners(a, 1, group);
        setOwners(b, 1000000, group);
        MeshView va = viewOf(a), vb = viewOf(b);
        ASSERT_TRUE(va.setOwnerOffset(40));
        ASSERT_TRUE(vb.setOwnerOffset(40));
        Model ma, mb;
        ASSERT_TRUE(ma.build(va));
        ASSERT_TRUE(mb.build(vb));
        const PairCache cache{&ma, &mb};
        AABBTreeCollider full, owners;
        ASSERT_TRUE(full.collide(cache));
        ASSERT_TRUE(owners.collideOwnerPairs(cache));
        ASSERT_GT(full.pairCount(), 50u);
        EXPECT_EQ(firstSeenOwnerPairs(a, b, owners), firstSeenOwnerPairs(a, b, full)) << group;
        // A subsequence of the full query, each pair adding an owner pair.
        uint32_t k = 0;
        for (uint32_t i = 0; i < owners.pairCount(); ++i) {
            while (k < full.pairCount() && std::memcmp(&full.pairs()[k], &owners.pairs()[i], sizeof(TrianglePair)) != 0)
                ++k;
            ASSERT_LT(k, full.pairCount()) << "pair " << i << " is not in the full query's order";
            ++k;
        }
        EXPECT_LE(owners.pairCount(), firstSeenOwnerPairs(a, b, owners).size());
        if (group > 1) {
            EXPECT_LT(owners.pairCount(), full.pairCount()) << group;
            EXPECT_GT(owners.skippedTests(), 0u) << group;
        }
        // The next query starts from no found pairs and allocates nothing.
        const std::vector<TrianglePair> first(owners.pairs(), owners.pairs() + owners.pairCount());
        CZEL::instance().SetMallocCallback(countingMalloc);
        gAllocations = 0;
        ASSERT_TRUE(owners.collideOwnerPairs(cache));
        CZEL::instance().SetMallocCallback(defaultMalloc);
        EXPECT_EQ(gAllocations.load(), 0);
        ASSERT_EQ(owners.pairCount(), first.size());
        EXPECT_EQ(std::memcmp(first.data(), owners.pairs(), first.size() * sizeof(TrianglePair)), 0);

        // Without owner keys on one side the query is the full one.
        const MeshView plain = viewOf(b);
        Model mp;
        ASSERT_TRUE(mp.build(plain));
        ASSERT_TRUE(owners.collideOwnerPairs(PairCache{&ma, &mp}));
        EXPECT_EQ(sorted(owners), sorted(full));
    }
}

TEST(AABBTreeCollider, OwnerOffsetMustFitTheRecord) {
    const KitMesh a = torusMesh(8, 6, 1.0f, 0.3f, 0, 0, 0, 0.0f, 0.0f);
    MeshView v = viewOf(a);
    EXPECT_FALSE(v.setOwnerOffset(8));  // over the indices
    EXPECT_FALSE(v.setOwnerOffset(56)); // past the 64-byte record
    EXPECT_FALSE(v.hasOwners());
    EXPECT_TRUE(v.setOwnerOffset(48));
    EXPECT_TRUE(v.hasOwners());
    EXPECT_TRUE(v.setStrides(32, 16)); // the keys no longer fit: dropped
    EXPECT_FALSE(v.hasOwners());
}

// Boxes follow std::fmin/std::fmax: a NaN coordinate is passed over, not spread.
TEST(AABBTreeCollider, BoxesIgnoreNaNCoordinatesLikeFminFmax) {
    KitMesh a = torusMesh(8, 6, 1.0f, 0.3f, 0, 0, 0, 0.1f, 0.0f);
    a.vertices[5].p[1] = std::nanf("");
    a.vertices[11].p[0] = std::nanf("");
    const MeshView va = viewOf(a);
    Model m;
    ASSERT_TRUE(m.build(va));
    for (uint32_t i = 0; i < m.nodeCount(); ++i) {
        const AABBNode& n = m.nodes()[i];
        if (!n.isLeaf()) continue;
        const uint32_t* idx = va.triangle(n.triangle());
        for (int k = 0; k < 3; ++k) {
            const float x0 = va.vertex(idx[0])[k], x1 = va.vertex(idx[1])[k], x2 = va.vertex(idx[2])[k];
            const float lo = std::fmin(x0, std::fmin(x1, x2)), hi = std::fmax(x0, std::fmax(x1, x2));
            EXPECT_EQ(std::memcmp(&n.min[k], &lo, sizeof lo), 0) << i << " " << k;
            EXPECT_EQ(std::memcmp(&n.max[k], &hi, sizeof hi), 0) << i << " " << k;
        }
    }
    const AABBNode& root = m.nodes()[0];
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(std::isnan(root.min[k]));
        EXPECT_FALSE(std::isnan(root.max[k]));
    }
}
