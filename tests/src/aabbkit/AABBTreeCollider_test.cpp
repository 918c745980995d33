#include "aabbkit/AABBTreeCollider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/CZEL.h"
#include "aabbkit/triTriIntersect.h"
#include "core/engineMemory.h"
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
    EXPECT_EQ(ma.triangleCount(), 2000u);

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
        EXPECT_EQ(std::memcmp(&m.rootBox(), &reference.rootBox(), sizeof(AABBBox)), 0);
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

std::vector<std::pair<uint64_t, uint64_t>> sortedOwnerPairs(const KitMesh& a, const KitMesh& b,
                                                            const AABBTreeCollider& c) {
    auto out = firstSeenOwnerPairs(a, b, c);
    std::sort(out.begin(), out.end());
    return out;
}

// Every pair the owner query returns is a pair of the full query and adds an owner pair not
// added by the pairs before it.
void expectEachPairAddsAnOwnerPair(const KitMesh& a, const KitMesh& b, const AABBTreeCollider& owners,
                                   const AABBTreeCollider& full) {
    const Pairs all = sorted(full);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    for (uint32_t k = 0; k < owners.pairCount(); ++k) {
        const std::pair<uint32_t, uint32_t> p(owners.pairs()[k].first, owners.pairs()[k].second);
        EXPECT_TRUE(std::binary_search(all.begin(), all.end(), p))
            << "pair " << k << " is not a pair of the full query";
        uint64_t oa[2], ob[2];
        std::memcpy(oa, a.triangles[p.first].rest + 28, sizeof oa);
        std::memcpy(ob, b.triangles[p.second].rest + 28, sizeof ob);
        bool adds = false;
        for (uint64_t x : oa)
            for (uint64_t y : ob)
                if (x && y && x != y && std::find(seen.begin(), seen.end(), std::make_pair(x, y)) == seen.end()) {
                    seen.emplace_back(x, y);
                    adds = true;
                }
        EXPECT_TRUE(adds) << "pair " << k << " adds no owner pair";
    }
}

// Views of two owner-keyed meshes (keys at byte 40 of the triangle record, as setOwners puts
// them) and the trees built over them.
struct OwnerKeyedModels {
    MeshView va, vb;
    Model ma, mb;
};

void buildOwnerKeyed(const KitMesh& a, const KitMesh& b, OwnerKeyedModels& m) {
    m.va = viewOf(a);
    m.vb = viewOf(b);
    ASSERT_TRUE(m.va.setOwnerOffset(40));
    ASSERT_TRUE(m.vb.setOwnerOffset(40));
    ASSERT_TRUE(m.ma.build(m.va));
    ASSERT_TRUE(m.mb.build(m.vb));
}

// Both query orders of the trees over a and b: the owner query finds the full query's owner
// pairs, each pair adding one; check(cache, first, second, full, owners) adds what a test asks
// besides.
template <class Check>
void expectOwnerPairsBothWays(const KitMesh& a, const KitMesh& b, const Model& ma, const Model& mb, Check check) {
    for (const PairCache& cache : {PairCache{&ma, &mb}, PairCache{&mb, &ma}}) {
        const KitMesh& first = cache.model0 == &ma ? a : b;
        const KitMesh& second = cache.model0 == &ma ? b : a;
        AABBTreeCollider full, owners;
        ASSERT_TRUE(full.collide(cache));
        ASSERT_TRUE(owners.collideOwnerPairs(cache));
        check(cache, first, second, full, owners);
        EXPECT_EQ(sortedOwnerPairs(first, second, owners), sortedOwnerPairs(first, second, full));
        expectEachPairAddsAnOwnerPair(first, second, owners, full);
    }
}

// Two tori of segments x rings quads, the second's centre at x = shift, solids of `group`
// triangles, optionally a NaN coordinate in the first; whether the found owner pairs go into the
// bit table (otherwise the hash table).
struct OwnerQueryCase {
    uint32_t segments, rings, group;
    float shift;
    bool nanCorner;
    bool bitTable;
};
constexpr OwnerQueryCase kOwnerQueries[] = {
    {50, 20, 1, 0.9f, false, false},
    {50, 20, 16, 0.9f, false, true},
    // Too many owners for one table of all of them, but few enough where the tori's boxes meet;
    // not while a box may miss a corner.
    {50, 20, 4, 0.9f, false, true},
    {120, 50, 16, 2.2f, false, true},
    {120, 50, 16, 2.2f, true, false},
    // The whole bit table while a box may miss a corner: the node-pair descent keeps the pairs.
    {50, 20, 16, 0.9f, true, true},
};

// The owner query finds the full query's owner pairs, each through one pair; the hash table
// keeps the full query's order (the bit table walks triangle by triangle, in an order of its own).
TEST(AABBTreeCollider, OwnerPairQueryFindsEveryOwnerPairOnce) {
    for (const OwnerQueryCase& c : kOwnerQueries) {
        const uint32_t group = c.group;
        KitMesh a = torusMesh(c.segments, c.rings, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
        KitMesh b = torusMesh(c.segments, c.rings, 1.0f, 0.35f, c.shift, 0.2f, 0.1f, 0.2f, 1.3f);
        if (c.nanCorner) a.vertices[7].p[1] = std::nanf("");
        setOwners(a, 1, group);
        setOwners(b, 1000000, group);
        OwnerKeyedModels keyed;
        ASSERT_NO_FATAL_FAILURE(buildOwnerKeyed(a, b, keyed));
        auto& [va, vb, ma, mb] = keyed;
        const uint64_t bits = (uint64_t(ma.ownerCount()) + 1) * (mb.ownerCount() + 1);
        EXPECT_EQ(bits > AABBTreeCollider::kOwnerBitsLimit, c.group != 16 || c.segments > 50) << bits;
        const PairCache cache{&ma, &mb};
        AABBTreeCollider full, owners;
        ASSERT_TRUE(full.collide(cache));
        ASSERT_TRUE(owners.collideOwnerPairs(cache));
        EXPECT_EQ(owners.usedOwnerBits(), c.bitTable) << bits;
        ASSERT_GT(full.pairCount(), 50u);
        EXPECT_EQ(sortedOwnerPairs(a, b, owners), sortedOwnerPairs(a, b, full)) << group;
        expectEachPairAddsAnOwnerPair(a, b, owners, full);
        if (!owners.usedOwnerBits()) {
            // A subsequence of the full query.
            EXPECT_EQ(firstSeenOwnerPairs(a, b, owners), firstSeenOwnerPairs(a, b, full)) << group;
            uint32_t k = 0;
            for (uint32_t i = 0; i < owners.pairCount(); ++i) {
                while (k < full.pairCount() &&
                       std::memcmp(&full.pairs()[k], &owners.pairs()[i], sizeof(TrianglePair)) != 0)
                    ++k;
                ASSERT_LT(k, full.pairCount()) << "pair " << i << " is not in the full query's order";
                ++k;
            }
        }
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
    // The binary tree's triangles, each box against its corners.
    std::vector<uint32_t> stack{m.root()};
    while (!stack.empty()) {
        const uint32_t ref = stack.back();
        stack.pop_back();
        if (!isLeafRef(ref)) {
            uint32_t children[2];
            m.children(ref, children);
            stack.insert(stack.end(), children, children + 2);
            continue;
        }
        const uint32_t i = m.triangleOf(ref);
        const AABBBox n = m.box(ref);
        const uint32_t* idx = va.triangle(i);
        for (int k = 0; k < 3; ++k) {
            const float x0 = va.vertex(idx[0])[k], x1 = va.vertex(idx[1])[k], x2 = va.vertex(idx[2])[k];
            const float lo = std::fmin(x0, std::fmin(x1, x2)), hi = std::fmax(x0, std::fmax(x1, x2));
            EXPECT_EQ(std::memcmp(&n.min[k], &lo, sizeof lo), 0) << i << " " << k;
            EXPECT_EQ(std::memcmp(&n.max[k], &hi, sizeof hi), 0) << i << " " << k;
        }
    }
    const AABBBox& root = m.rootBox();
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(std::isnan(root.min[k]));
        EXPECT_FALSE(std::isnan(root.max[k]));
    }
}

namespace {

// The query's defining order, written plainly: depth-first over node pairs, the box with the
// larger largest side split (the other one when it is a triangle), the first child first; a
// triangle pair whose boxes overlap is tested with triTriIntersect.
Pairs referenceDescent(const Model& m0, const Model& m1) {
    Pairs out;
    auto overlap = [](const AABBBox& a, const AABBBox& b) {
        for (int k = 0; k < 3; ++k)
            if (a.min[k] > b.max[k] || b.min[k] > a.max[k]) return false;
        return true;
    };
    auto side = [](const AABBBox& n) {
        float e = n.max[0] - n.min[0];
        for (int k = 1; k < 3; ++k) e = std::max(e, n.max[k] - n.min[k]);
        return e;
    };
    auto corner = [](const Model& m, uint32_t t, int c) { return m.mesh()->vertex(m.mesh()->triangle(t)[c]); };
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    if (overlap(m0.box(m0.root()), m1.box(m1.root()))) stack.emplace_back(m0.root(), m1.root());
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        const AABBBox &a = m0.box(i), &b = m1.box(j);
        if (isLeafRef(i) && isLeafRef(j)) {
            const uint32_t s = m0.triangleOf(i), t = m1.triangleOf(j);
            if (triTriIntersect(corner(m0, s, 0), corner(m0, s, 1), corner(m0, s, 2), corner(m1, t, 0),
                                corner(m1, t, 1), corner(m1, t, 2)))
                out.emplace_back(s, t);
            continue;
        }
        uint32_t children[2];
        if (!isLeafRef(i) && (isLeafRef(j) || side(a) >= side(b))) {
            m0.children(i, children);
            for (uint32_t c : {children[1], children[0]})
                if (overlap(m0.box(c), b)) stack.emplace_back(c, j);
        } else {
            m1.children(j, children);
            for (uint32_t c : {children[1], children[0]})
                if (overlap(a, m1.box(c))) stack.emplace_back(i, c);
        }
    }
    return out;
}

Pairs inOrder(const AABBTreeCollider& c) {
    Pairs out;
    for (uint32_t i = 0; i < c.pairCount(); ++i) out.emplace_back(c.pairs()[i].first, c.pairs()[i].second);
    return out;
}

// An n x n grid of squares (two triangles each) of side h, spanned by the axes u and v from
// origin; 64-byte records with owner keys: the two triangles of a square share one solid, and
// every triangle also bounds the solid of its row, as inner faces do.
KitMesh gridMesh(int n, float h, const float origin[3], const float u[3], const float v[3], uint64_t base) {
    KitMesh m;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            KitVertex kv{};
            for (int k = 0; k < 3; ++k) kv.p[k] = origin[k] + h * float(i) * u[k] + h * float(j) * v[k];
            m.vertices.push_back(kv);
        }
    auto at = [n](int i, int j) { return uint32_t(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int half = 0; half < 2; ++half) {
                KitTriangle t{};
                t.vertexIndex[0] = at(i, j);
                t.vertexIndex[1] = half ? at(i + 1, j + 1) : at(i + 1, j);
                t.vertexIndex[2] = half ? at(i, j + 1) : at(i + 1, j + 1);
                const uint64_t owners[2] = {base + uint64_t(i * n + j), base + 100000 + uint64_t(i)};
                std::memcpy(t.rest + 28, owners, sizeof owners);
                m.triangles.push_back(t);
            }
    return m;
}

struct TouchCase {
    const char* what;
    float origin[3], u[3], v[3]; // of the second grid; the first lies in z = 0 over [0, 1]^2
};

// Grids meeting the unit grid at its vertices, along its edges, in its plane, and within the
// 1e-6 band that counts as touching: the cases a culling step could lose a pair in.
const TouchCase kTouchCases[] = {
    {"standing on a grid line", {0.5f, -0.25f, 0}, {0, 1, 0}, {0, 0, 1}},
    {"standing between grid lines", {0.4375f, -0.25f, 0}, {0, 1, 0}, {0, 0, 1}},
    {"crossing through grid vertices", {0.5f, -0.25f, -0.5f}, {0, 1, 0}, {0, 0, 1}},
    {"diagonal through vertices", {0, 0, -0.5f}, {0.70710678f, 0.70710678f, 0}, {0, 0, 1}},
    {"standing 1e-7 above", {0.5f, -0.25f, 1e-7f}, {0, 1, 0}, {0, 0, 1}},
    {"standing 1e-5 above", {0.5f, -0.25f, 1e-5f}, {0, 1, 0}, {0, 0, 1}},
    {"coplanar and overlapping", {0.25f, 0.25f, 0}, {1, 0, 0}, {0, 1, 0}},
    {"parallel 1e-7 above", {0.25f, 0.25f, 1e-7f}, {1, 0, 0}, {0, 1, 0}},
    {"tilted through the plane", {0.1f, 0.1f, -0.2f}, {0.8f, 0, 0.6f}, {0, 1, 0}},
    {"tilted touching at an edge", {0.3f, 0.1f, 0}, {0.8f, 0, 0.6f}, {0, 1, 0}},
};

TEST(AABBTreeCollider, TouchingGridsKeepTheReferenceOrderAndFindEveryOwnerPair) {
    const float o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    KitMesh a = gridMesh(16, 1.0f / 16, o, x, y, 1);
    for (const TouchCase& c : kTouchCases) {
        KitMesh b = gridMesh(8, 1.0f / 16, c.origin, c.u, c.v, 1000000);
        OwnerKeyedModels keyed;
        ASSERT_NO_FATAL_FAILURE(buildOwnerKeyed(a, b, keyed));
        auto& [va, vb, ma, mb] = keyed;
        SCOPED_TRACE(c.what);
        expectOwnerPairsBothWays(
            a, b, ma, mb,
            [](const PairCache& cache, const KitMesh&, const KitMesh&, const AABBTreeCollider& full,
               const AABBTreeCollider&) { EXPECT_EQ(inOrder(full), referenceDescent(*cache.model0, *cache.model1)); });
    }
}

// A NaN corner leaves the boxes without that coordinate; the query then still follows the
// reference descent exactly (no culling may rely on the boxes holding the corners).
// Keys both models carry are never paired with themselves: a triangle pair whose only owner pair
// would be a key with itself adds nothing and is not returned, whichever table keeps the found
// pairs. The second torus is the first moved a little, so that neighbouring triangles of the
// same solid cross.
TEST(AABBTreeCollider, OwnerKeysOfBothModelsArePairedOnlyWithOthers) {
    for (uint32_t group : {1u, 16u}) {
        KitMesh a = torusMesh(50, 20, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
        for (uint32_t i = 0; i < a.triangles.size(); ++i) {
            const uint64_t owners[2] = {1 + i / group, 0};
            std::memcpy(a.triangles[i].rest + 28, owners, sizeof owners);
        }
        KitMesh b = a;
        for (KitVertex& v : b.vertices)
            for (int k = 0; k < 3; ++k) v.p[k] += 0.01f * float(k + 1);
        OwnerKeyedModels keyed;
        ASSERT_NO_FATAL_FAILURE(buildOwnerKeyed(a, b, keyed));
        auto& [va, vb, ma, mb] = keyed;
        AABBTreeCollider full, owners;
        ASSERT_TRUE(full.collide(PairCache{&ma, &mb}));
        ASSERT_TRUE(owners.collideOwnerPairs(PairCache{&ma, &mb}));
        const auto expected = sortedOwnerPairs(a, b, full);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(sortedOwnerPairs(a, b, owners), expected) << group;
        // One key per triangle: every pair returned adds exactly one owner pair.
        EXPECT_EQ(owners.pairCount(), expected.size()) << group;
    }
}

TEST(AABBTreeCollider, NaNCornersKeepTheReferenceOrder) {
    const float o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    const float bo[3] = {0.5f, -0.25f, -0.5f}, bu[3] = {0, 1, 0}, bv[3] = {0, 0, 1};
    KitMesh a = gridMesh(16, 1.0f / 16, o, x, y, 1);
    KitMesh b = gridMesh(8, 1.0f / 16, bo, bu, bv, 1000000);
    b.vertices[40].p[0] = std::nanf("");
    a.vertices[100].p[2] = std::nanf("");
    const MeshView va = viewOf(a), vb = viewOf(b);
    Model ma, mb;
    ASSERT_TRUE(ma.build(va));
    ASSERT_TRUE(mb.build(vb));
    EXPECT_FALSE(ma.boxesHoldCorners());
    for (const PairCache& cache : {PairCache{&ma, &mb}, PairCache{&mb, &ma}}) {
        AABBTreeCollider full;
        ASSERT_TRUE(full.collide(cache));
        const Pairs expected = referenceDescent(*cache.model0, *cache.model1);
        EXPECT_GT(expected.size(), 0u);
        EXPECT_EQ(inOrder(full), expected);
    }
}

// n triangles with corners drawn from a fixed sequence in the unit cube, each small enough that
// a few of them cross: a mesh with no order the build could lean on.
KitMesh triangleSoup(uint32_t n, uint64_t seed) {
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return float(double(seed >> 40) * 0x1.0p-24);
    };
    KitMesh m;
    for (uint32_t t = 0; t < n; ++t) {
        const float centre[3] = {next(), next(), next()};
        KitTriangle tri{};
        for (int c = 0; c < 3; ++c) {
            KitVertex v{};
            for (int k = 0; k < 3; ++k) v.p[k] = centre[k] + 0.5f * (next() - 0.5f);
            tri.vertexIndex[c] = uint32_t(m.vertices.size());
            m.vertices.push_back(v);
        }
        m.triangles.push_back(tri);
    }
    return m;
}

// The box of triangle t's corners.
AABBBox cornerBox(const MeshView& v, uint32_t t) {
    const uint32_t* idx = v.triangle(t);
    AABBBox b;
    for (int k = 0; k < 3; ++k) {
        b.min[k] = std::min({v.vertex(idx[0])[k], v.vertex(idx[1])[k], v.vertex(idx[2])[k]});
        b.max[k] = std::max({v.vertex(idx[0])[k], v.vertex(idx[1])[k], v.vertex(idx[2])[k]});
    }
    return b;
}

void expectSameBox(const AABBBox& a, const AABBBox& b, const char* what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.min[k], b.min[k]) << what;
        EXPECT_EQ(a.max[k], b.max[k]) << what;
    }
}

// The binary tree: every triangle is reached from the root exactly once, through n - 1 inner
// nodes; each inner node's box is the smallest box that holds its children's, and a triangle's
// box is its corners' minimum and maximum. The stored nodes: each reached once from the first,
// after its parent, with two to four children; a child's box is its triangle's, or the smallest
// box that holds the child node's children's; between (n - 1) / 3 and n - 1 nodes.
void expectSoundTree(const Model& m, const MeshView& v) {
    const uint32_t n = m.triangleCount();
    std::vector<int> triangleSeen(n, 0);
    uint32_t inner = 0;
    std::vector<uint32_t> stack{m.root()};
    while (!stack.empty()) {
        const uint32_t ref = stack.back();
        stack.pop_back();
        const AABBBox b = m.box(ref);
        if (isLeafRef(ref)) {
            const uint32_t t = m.triangleOf(ref);
            ASSERT_LT(t, n);
            ++triangleSeen[t];
            expectSameBox(b, cornerBox(v, t), "triangle");
            continue;
        }
        ++inner;
        uint32_t children[2];
        m.children(ref, children);
        AABBBox both;
        for (int k = 0; k < 3; ++k) {
            both.min[k] = std::min(m.box(children[0]).min[k], m.box(children[1]).min[k]);
            both.max[k] = std::max(m.box(children[0]).max[k], m.box(children[1]).max[k]);
        }
        expectSameBox(b, both, "inner node");
        stack.push_back(children[0]);
        stack.push_back(children[1]);
    }
    EXPECT_EQ(inner, n - 1);
    EXPECT_EQ(std::count(triangleSeen.begin(), triangleSeen.end(), 1), std::ptrdiff_t(n));
    expectSameBox(m.rootBox(), m.box(m.root()), "root");

    EXPECT_LE(m.nodeCount(), n - 1);
    EXPECT_GE(3 * m.nodeCount(), n - 1);
    std::vector<int> nodeSeen(m.nodeCount(), 0);
    std::vector<uint32_t> nodes;
    if (m.nodeCount()) nodes.push_back(0);
    std::fill(triangleSeen.begin(), triangleSeen.end(), 0);
    while (!nodes.empty()) {
        const uint32_t i = nodes.back();
        nodes.pop_back();
        ASSERT_LT(i, m.nodeCount());
        ++nodeSeen[i];
        const AABBNode& node = m.nodes()[i];
        ASSERT_GE(node.children, 2);
        ASSERT_LE(node.children, 4);
        for (uint32_t c = 0; c < node.children; ++c) {
            const uint32_t entry = node.child[c];
            if (isTriangleEntry(entry)) {
                ASSERT_LT(entryTriangle(entry), n);
                ++triangleSeen[entryTriangle(entry)];
                expectSameBox(node.childBox(c), cornerBox(v, entryTriangle(entry)), "stored triangle");
                continue;
            }
            ASSERT_GT(entryNode(entry), i);
            ASSERT_LT(entryNode(entry), m.nodeCount());
            const AABBNode& child = m.nodes()[entryNode(entry)];
            AABBBox all = child.childBox(0);
            for (uint32_t d = 1; d < child.children; ++d)
                for (int k = 0; k < 3; ++k) {
                    all.min[k] = std::min(all.min[k], child.childBox(d).min[k]);
                    all.max[k] = std::max(all.max[k], child.childBox(d).max[k]);
                }
            expectSameBox(node.childBox(c), all, "stored node");
            nodes.push_back(entryNode(entry));
        }
    }
    EXPECT_EQ(std::count(nodeSeen.begin(), nodeSeen.end(), 1), std::ptrdiff_t(m.nodeCount()));
    if (m.nodeCount()) {
        EXPECT_EQ(std::count(triangleSeen.begin(), triangleSeen.end(), 1), std::ptrdiff_t(n));
    }
}

// Small trees of every shape from one triangle up: sound, and queried from either side, with and
// without a translation, they find the brute force's pairs in the reference order.
TEST(AABBTreeCollider, SmallSoupsQueryLikeBruteForce) {
    const float shift[3] = {0.05f, -0.1f, 0.02f};
    uint32_t hits = 0;
    for (uint32_t na = 1; na <= 24; ++na)
        for (uint32_t nb : {1u, 2u, 3u, 7u, 16u, 33u}) {
            const KitMesh a = triangleSoup(na, 1000 + na), b = triangleSoup(nb, 77 * nb);
            const MeshView va = viewOf(a), vb = viewOf(b);
            Model ma, mb;
            ASSERT_TRUE(ma.build(va));
            ASSERT_TRUE(mb.build(vb));
            expectSoundTree(ma, va);
            AABBTreeCollider collider;
            ASSERT_TRUE(collider.collide(PairCache{&ma, &mb}));
            const Pairs expected = bruteForce(a, b);
            hits += uint32_t(expected.size());
            EXPECT_EQ(sorted(collider), expected) << na << " " << nb;
            EXPECT_EQ(inOrder(collider), referenceDescent(ma, mb)) << na << " " << nb;
            ASSERT_TRUE(collider.collide(PairCache{&mb, &ma}));
            EXPECT_EQ(sorted(collider), bruteForce(b, a)) << na << " " << nb;
            EXPECT_EQ(inOrder(collider), referenceDescent(mb, ma)) << na << " " << nb;
            ASSERT_TRUE(collider.collide(PairCache{&ma, &mb}, shift, nullptr));
            EXPECT_EQ(sorted(collider), bruteForce(a, b, shift, nullptr)) << na << " " << nb;
        }
    EXPECT_GT(hits, 100u); // the soups do cross
}

// Soups for the owner query with every triangle a solid of its own, so that each intersecting
// pair adds an owner pair no other pair adds: the query must return exactly the pairs the brute
// force finds. Model a is a soup of na triangles; model b one of nb, in one of these forms.
enum class SoupForm {
    kPlain,
    kFlat,       // every corner in the plane z = 0.5: boxes without thickness, one shared plane
    kDegenerate, // every third triangle a segment and every fifth a point
    kOneCentre,  // every triangle around the same centre, turned (equal centres at every split)
};
struct SoupCase {
    const char* what;
    uint32_t na, nb;
    SoupForm formB;
    // Triangles added to each model far off (on opposite sides, outside the other's root box),
    // each its own solid: together with the others more owners than one bit table of all of them
    // takes, so the query numbers the owners it meets.
    uint32_t far;
    bool nanCorner; // a NaN coordinate in model a: boxes may miss corners
};
const SoupCase kSoupCases[] = {
    {"one against one", 1, 1, SoupForm::kPlain, 0, false},
    {"one against two", 1, 2, SoupForm::kPlain, 0, false},
    {"two against many", 2, 33, SoupForm::kPlain, 0, false},
    {"three against five", 3, 5, SoupForm::kPlain, 0, false},
    {"many against one", 40, 1, SoupForm::kPlain, 0, false},
    {"many against many", 120, 90, SoupForm::kPlain, 0, false},
    {"flat", 60, 60, SoupForm::kFlat, 0, false},
    {"degenerate", 60, 60, SoupForm::kDegenerate, 0, false},
    {"one centre", 60, 24, SoupForm::kOneCentre, 0, false},
    {"owners met numbered", 60, 60, SoupForm::kPlain, 800, false},
    {"one against far owners", 1, 7, SoupForm::kPlain, 800, false},
    {"NaN corner", 60, 60, SoupForm::kPlain, 0, true},
    {"NaN corner, owners met numbered", 60, 60, SoupForm::kPlain, 800, true},
};

KitMesh soupOf(uint32_t n, uint64_t seed, SoupForm form, uint32_t far, float farOffset) {
    KitMesh m = triangleSoup(n, seed);
    for (uint32_t t = 0; t < n; ++t) {
        KitVertex* c[3];
        for (int i = 0; i < 3; ++i) c[i] = &m.vertices[m.triangles[t].vertexIndex[i]];
        switch (form) {
        case SoupForm::kPlain:
            break;
        case SoupForm::kFlat:
            for (KitVertex* v : c) v->p[2] = 0.5f;
            break;
        case SoupForm::kDegenerate:
            if (t % 3 == 0) *c[2] = *c[1];
            if (t % 5 == 0) *c[1] = *c[2] = *c[0];
            break;
        case SoupForm::kOneCentre: {
            const float angle = 0.7f * float(t), r = 0.3f;
            for (int i = 0; i < 3; ++i) {
                const float a = angle + 2.0943951f * float(i);
                c[i]->p[0] = 0.5f + r * std::cos(a);
                c[i]->p[1] = 0.5f + r * std::sin(a) * std::cos(0.3f * float(t));
                c[i]->p[2] = 0.5f + r * std::sin(a) * std::sin(0.3f * float(t));
            }
            break;
        }
        }
    }
    const KitMesh distant = triangleSoup(far, seed + 1);
    for (KitTriangle tri : distant.triangles) {
        for (uint32_t& index : tri.vertexIndex) index += uint32_t(m.vertices.size());
        m.triangles.push_back(tri);
    }
    for (size_t i = 0; i < distant.vertices.size(); ++i) {
        KitVertex v = distant.vertices[i];
        v.p[0] += farOffset;
        m.vertices.push_back(v);
    }
    return m;
}

// Triangle i of m is the only triangle of solid base + i.
void ownEachTriangle(KitMesh& m, uint64_t base) {
    for (uint32_t i = 0; i < m.triangles.size(); ++i) {
        const uint64_t owners[2] = {base + i, 0};
        std::memcpy(m.triangles[i].rest + 28, owners, sizeof owners);
    }
}

// Queried from either side, the owner query returns the brute force's pairs (with a NaN corner,
// where boxes may miss triangles, the full query's); after the vertices move and both trees are
// refit, again, and the refit trees are those a new build makes.
TEST(AABBTreeCollider, OwnerQueryOnSoupsReturnsEveryIntersectingPair) {
    uint32_t hits = 0;
    for (const SoupCase& c : kSoupCases) {
        KitMesh a = soupOf(c.na, 500 + c.na, SoupForm::kPlain, c.far, 100.0f);
        KitMesh b = soupOf(c.nb, 900 + c.nb, c.formB, c.far, -100.0f);
        if (c.nanCorner) a.vertices[1].p[1] = std::nanf("");
        ownEachTriangle(a, 1);
        ownEachTriangle(b, 1000000);
        OwnerKeyedModels keyed;
        ASSERT_NO_FATAL_FAILURE(buildOwnerKeyed(a, b, keyed)) << c.what;
        auto& [va, vb, ma, mb] = keyed;
        EXPECT_EQ(ma.boxesHoldCorners(), !c.nanCorner) << c.what;
        const uint64_t bits = (uint64_t(ma.ownerCount()) + 1) * (mb.ownerCount() + 1);
        EXPECT_EQ(bits > AABBTreeCollider::kOwnerBitsLimit, c.far > 0) << c.what;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                uint64_t seed = 31;
                for (KitMesh* m : {&a, &b})
                    for (KitVertex& v : m->vertices)
                        for (float& x : v.p) {
                            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                            x += 0.05f * (float(double(seed >> 40) * 0x1.0p-24) - 0.5f);
                        }
                ASSERT_TRUE(ma.refit());
                ASSERT_TRUE(mb.refit());
                for (const auto& [m, v] : {std::make_pair(&ma, &va), std::make_pair(&mb, &vb)}) {
                    Model fresh;
                    ASSERT_TRUE(fresh.build(*v));
                    if (c.nanCorner) continue;
                    ASSERT_EQ(fresh.nodeCount(), m->nodeCount());
                    expectSoundTree(*m, *v);
                }
            }
            for (const PairCache& cache : {PairCache{&ma, &mb}, PairCache{&mb, &ma}}) {
                const KitMesh& first = cache.model0 == &ma ? a : b;
                const KitMesh& second = cache.model0 == &ma ? b : a;
                AABBTreeCollider owners, full;
                ASSERT_TRUE(owners.collideOwnerPairs(cache)) << c.what;
                ASSERT_TRUE(full.collide(cache)) << c.what;
                if (!c.nanCorner) {
                    const Pairs expected = bruteForce(first, second);
                    hits += uint32_t(expected.size());
                    EXPECT_TRUE(owners.usedOwnerBits()) << c.what;
                    EXPECT_EQ(sorted(owners), expected) << c.what << " round " << round;
                }
                EXPECT_EQ(sorted(owners), sorted(full)) << c.what << " round " << round;
            }
        }
    }
    EXPECT_GT(hits, 200u);
}

TEST(AABBTreeCollider, TorusTreeIsSoundAfterRefit) {
    KitMesh a = torusMesh(50, 20, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
    const MeshView va = viewOf(a);
    Model m;
    ASSERT_TRUE(m.build(va));
    expectSoundTree(m, va);
    for (auto& v : a.vertices) v.p[1] += 0.2f * std::sin(4 * v.p[0]);
    ASSERT_TRUE(m.refit());
    expectSoundTree(m, va);
}

TEST(AABBTreeCollider, TorusQueryKeepsTheReferenceOrder) {
    const KitMesh a = torusMesh(50, 20, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
    const KitMesh b = torusMesh(50, 20, 1.0f, 0.35f, 0.9f, 0.2f, 0.1f, 0.2f, 1.3f);
    const MeshView va = viewOf(a), vb = viewOf(b);
    Model ma, mb;
    ASSERT_TRUE(ma.build(va));
    ASSERT_TRUE(mb.build(vb));
    EXPECT_TRUE(ma.boxesHoldCorners());
    AABBTreeCollider full;
    ASSERT_TRUE(full.collide(PairCache{&ma, &mb}));
    EXPECT_EQ(inOrder(full), referenceDescent(ma, mb));
}

// A tree of one triangle has no inner node (its root is the triangle), one of two a root with two
// triangles, one of three a root with a triangle and an inner node: each queried from either side
// finds what the brute force finds, in the reference order.
TEST(AABBTreeCollider, MeshesOfOneToThreeTrianglesQueryLikeBruteForce) {
    const KitMesh whole = torusMesh(50, 20, 1.0f, 0.35f, 0, 0, 0, 0.15f, 0.0f);
    const KitMesh b = torusMesh(50, 20, 1.0f, 0.35f, 0.9f, 0.2f, 0.1f, 0.2f, 1.3f);
    std::vector<uint32_t> hitting;
    for (const auto& [t, u] : bruteForce(whole, b))
        if (std::find(hitting.begin(), hitting.end(), t) == hitting.end()) hitting.push_back(t);
    ASSERT_GE(hitting.size(), 3u);
    const MeshView vb = viewOf(b);
    Model mb;
    ASSERT_TRUE(mb.build(vb));
    for (uint32_t count = 1; count <= 3; ++count) {
        KitMesh a = whole;
        a.triangles.clear();
        for (uint32_t i = 0; i < count; ++i) a.triangles.push_back(whole.triangles[hitting[i]]);
        const MeshView va = viewOf(a);
        Model ma;
        ASSERT_TRUE(ma.build(va)) << count;
        EXPECT_EQ(isLeafRef(ma.root()), count == 1);
        AABBTreeCollider collider;
        ASSERT_TRUE(collider.collide(PairCache{&ma, &mb})) << count;
        EXPECT_EQ(sorted(collider), bruteForce(a, b)) << count;
        EXPECT_EQ(inOrder(collider), referenceDescent(ma, mb)) << count;
        ASSERT_TRUE(collider.collide(PairCache{&mb, &ma})) << count;
        EXPECT_EQ(sorted(collider), bruteForce(b, a)) << count;
        EXPECT_EQ(inOrder(collider), referenceDescent(mb, ma)) << count;
        EXPECT_FALSE(bruteForce(a, b).empty());

        // The owner query with the bit table walks triangle by triangle, here from a root or into
        // a tree that may be a single triangle.
        KitMesh ao = a, bo = b;
        setOwners(ao, 1, 1);
        setOwners(bo, 1000000, 4);
        OwnerKeyedModels keyed;
        ASSERT_NO_FATAL_FAILURE(buildOwnerKeyed(ao, bo, keyed));
        auto& [vao, vbo, mao, mbo] = keyed;
        SCOPED_TRACE(count);
        expectOwnerPairsBothWays(ao, bo, mao, mbo,
                                 [](const PairCache&, const KitMesh& first, const KitMesh& second,
                                    const AABBTreeCollider& full, const AABBTreeCollider& owners) {
                                     EXPECT_TRUE(owners.usedOwnerBits());
                                     EXPECT_FALSE(sortedOwnerPairs(first, second, full).empty());
                                 });
    }
}

} // namespace
