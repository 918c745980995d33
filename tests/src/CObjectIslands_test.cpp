/*
 * Exercises the set of islands an object keeps and the reports built on it: ordering and range
 * lookup, tagged tetrahedron data, visits and bounds. The fixture builds a grid of two cubes, and
 * the tests create CIsland objects on the stack and enter them with addIsland, together with the
 * tagged tetrahedra each one brings. Since the object holds pointers to these islands, every test
 * removes them again before they go out of scope.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "solve/CIsland.h"
#include "objectMeshes.h"

namespace {

struct IslandsTest : BodiesFixture {
    Object* object = nullptr;
    CObject* co = nullptr;
    GridMesh grid;
    // Runs before each test body, so every test gets a fresh grid.
    void SetUp() override {
        object = scene->CreateObject(12, 12);
        co = static_cast<CObject*>(object);
        grid = buildGrid(object, 2, 1, 1); // 12 nodes, 12 tetrahedra
    }
    CTet* tet(int i) { return static_cast<CTet*>(grid.tets[size_t(i)]); }
};

// Islands made on the stack for these tests hand their colliders back to the scene at the end.
struct ColliderGuard {
    std::vector<CIsland*> islands;
    ~ColliderGuard() {
        for (CIsland* i : islands) i->dropColliderForRebuild();
    }
};

std::vector<int32_t> ids(Island** first, Island** last) {
    std::vector<int32_t> out;
    for (Island** p = first; p != last; ++p) out.push_back((*p)->GetId());
    return out;
}

} // namespace

TEST_F(IslandsTest, TheSetKeepsIdOrderAndTheBoundsSortByMeshNumber) {
    auto* seed = static_cast<CStaticNode*>(grid.nodes[0]);
    CIsland a(scene, seed), b(scene, seed), c(scene, seed);
    // Declared after the islands and therefore destroyed before them, so the guard's pointers are
    // still valid when it drops the colliders.
    ColliderGuard guard{{&a, &b, &c}};
    a.meshNumber = 7;
    b.meshNumber = 3;
    c.meshNumber = 7;
    // Entered out of order on purpose: the set must sort by id itself.
    co->addIsland(&c, nullptr, 0);
    co->addIsland(&a, nullptr, 0);
    co->addIsland(&b, nullptr, 0);
    co->addIsland(&a, nullptr, 0); // entered once
    EXPECT_EQ(object->GetNumIslands(), 3);
    EXPECT_EQ(ids(object->IslandsBegin(), object->IslandsEnd()), (std::vector<int32_t>{a.id, b.id, c.id}));
    // Asking for a bound reorders the array by mesh number, with ids deciding ties. IslandsBegin
    // therefore changes from a, b, c to b, a, c, and an iterator taken earlier would point at
    // another island.
    Island** lo = object->IslandsLowerBound(7);
    Island** hi = object->IslandsUpperBound(7);
    EXPECT_EQ(ids(lo, hi), (std::vector<int32_t>{a.id, c.id}));
    EXPECT_EQ(ids(object->IslandsBegin(), object->IslandsEnd()), (std::vector<int32_t>{b.id, a.id, c.id}));
    // No island has mesh number 4, so both bounds meet and the range is empty.
    EXPECT_EQ(object->IslandsLowerBound(4), object->IslandsUpperBound(4));
    // Removal has to find b while the array is still sorted by mesh number.
    co->removeIsland(&b);
    EXPECT_EQ(ids(object->IslandsBegin(), object->IslandsEnd()), (std::vector<int32_t>{a.id, c.id}));
    co->removeIsland(&a);
    co->removeIsland(&c);
    EXPECT_EQ(object->GetNumIslands(), 0);
    EXPECT_FALSE(object->HasTaggedTets());
}

TEST_F(IslandsTest, TaggedDataIsWrittenAtTheTagsOffsets) {
    auto* seed = static_cast<CStaticNode*>(grid.nodes[0]);
    CIsland a(scene, seed), b(scene, seed);
    ColliderGuard guard{{&a, &b}};
    // Tags serve as byte offsets into the report buffer, so 0 is a valid tag and 256 puts the
    // second record at double 256 / 8 = 32.
    tet(0)->SetTag(0);
    tet(1)->SetTag(256);
    tet(5)->SetTag(-96); // skipped by the data report
    auto* n0 = static_cast<CNode*>(tet(1)->nodes[0]);
    // Both values are read back below, so the second ensureFracture call must return the same
    // record as the first.
    n0->ensureFracture()->separationStress = 5.0;
    n0->ensureFracture()->fractureThreshold = 9.0;
    n0->velocity = Vec3(1, 2, 3);
    CStaticTet* listA[2] = {tet(0), tet(5)};
    CStaticTet* listB[1] = {tet(1)};
    co->addIsland(&a, listA, 2);
    co->addIsland(&b, listB, 1);
    EXPECT_TRUE(object->HasTaggedTets());
    // Two from a and one from b: zero and negative tags count as well.
    EXPECT_EQ(object->GetNumTaggedTets(), 3);

    struct Case {
        int32_t mode;
        int32_t recordBytes;
    };
    // The mode is a set of bits, each adding a block for the four corners: 1 adds positions (96
    // bytes), 2 velocities (96), 4 separation stress (32) and 8 threshold (32). Mode 15 thus gives
    // 96 + 96 + 32 + 32 = 256, while 0 and 16 select nothing.
    for (const Case& c : {Case{1, 96}, Case{15, 256}, Case{12, 64}, Case{4, 32}, Case{0, 0}, Case{16, 0}}) {
        // Filled with -1.0 to tell untouched slots from written ones. The last record ends at byte
        // 512, well inside the 1024 available.
        std::vector<double> buffer(128, -1.0);
        object->SetTagReportMode(c.mode);
        object->GetTaggedTetData(buffer.data());
        int written = 0;
        for (double d : buffer) written += d != -1.0;
        // Two records of recordBytes (tags 0 and 256), nothing for the negative tag.
        EXPECT_LE(written, 2 * c.recordBytes / 8) << c.mode;
        if (c.recordBytes == 0) {
            EXPECT_EQ(written, 0) << c.mode;
        }
        const double* second = buffer.data() + 256 / 8;
        if (c.mode == 1) {
            // Values are grouped by component, not by corner: four x, then four y, then four z.
            for (int corner = 0; corner < 4; ++corner) {
                EXPECT_EQ(second[corner], tet(1)->nodes[corner]->position.x);
                EXPECT_EQ(second[4 + corner], tet(1)->nodes[corner]->position.y);
                EXPECT_EQ(second[8 + corner], tet(1)->nodes[corner]->position.z);
            }
            EXPECT_EQ(second[12], -1.0);
        }
        if (c.mode == 15) {
            EXPECT_EQ(second[12], 1.0); // velocity x of corner 0
            EXPECT_EQ(second[16], 2.0); // its y
            EXPECT_EQ(second[24], 5.0); // its separation stress
            EXPECT_EQ(second[28], 9.0); // its threshold
        }
        if (c.mode == 12) {
            // Blocks that are not selected leave no gap, so stress moves from slot 24 in mode 15
            // to slot 0 here.
            EXPECT_EQ(second[0], 5.0);
            EXPECT_EQ(second[4], 9.0);
            EXPECT_EQ(second[8], -1.0);
        }
    }
    co->removeIsland(&a);
    EXPECT_EQ(object->GetNumTaggedTets(), 1);
    co->removeIsland(&b);
    EXPECT_FALSE(object->HasTaggedTets());
}

namespace {

// The visitor is a plain function without a context argument, so its results go into globals that
// the test resets first.
std::vector<int32_t> gVisitedTags;
int gVisitedPointers = 0;
void visit(int32_t tag, const void* const* pointers) {
    gVisitedTags.push_back(tag);
    gVisitedPointers += pointers[0] != nullptr;
}

} // namespace

TEST_F(IslandsTest, VisitsEveryTaggedTetrahedron) {
    auto* seed = static_cast<CStaticNode*>(grid.nodes[0]);
    CIsland a(scene, seed);
    ColliderGuard guard{{&a}};
    tet(2)->SetTag(32);
    tet(3)->SetTag(-4);
    CStaticTet* list[2] = {tet(2), tet(3)};
    co->addIsland(&a, list, 2);
    gVisitedTags.clear();
    gVisitedPointers = 0;
    object->VisitTaggedTets(visit);
    // Unlike the data report, the visit includes negative tags, in the order of the island's list.
    EXPECT_EQ(gVisitedTags, (std::vector<int32_t>{32, -4}));
    EXPECT_EQ(gVisitedPointers, 2);
    // With mode 0 the second visit must call nothing, so the tag count stays at 2.
    object->SetTagReportMode(0);
    object->VisitTaggedTets(visit);
    EXPECT_EQ(gVisitedTags.size(), 2u);
    co->removeIsland(&a);
}

TEST_F(IslandsTest, BoundsComeFromTheNodesUnlessTheIslandsHoldThemAll) {
    Object* empty = scene->CreateObject(1, 1);
    Vec3 lo, hi;
    empty->GetBounds(&lo, &hi);
    // Without nodes the box is inverted, lower bound at the largest double and upper at its
    // negative.
    EXPECT_EQ(lo.x, DBL_MAX);
    EXPECT_EQ(hi.z, -DBL_MAX);
    EXPECT_EQ(empty->GetMaxStrain(true), 0.0);

    // One island holding only the first four nodes: not all nodes, so the node box stands.
    CIsland a(scene, static_cast<CStaticNode*>(grid.nodes[0]));
    ColliderGuard guard{{&a}};
    CStaticNode* held[4];
    for (int i = 0; i < 4; ++i) held[i] = static_cast<CStaticNode*>(grid.nodes[size_t(i)]);
    a.nodes = held;
    a.numNodes = 4;
    co->addIsland(&a, nullptr, 0);
    object->GetBounds(&lo, &hi);
    EXPECT_EQ(lo.x, 0.0);
    EXPECT_EQ(hi.x, 2.0);
    EXPECT_EQ(hi.z, 1.0);
    co->removeIsland(&a);
    // held is a local array, so the island lets go of it before the guard and the island's
    // destructor run.
    a.nodes = nullptr;
}
