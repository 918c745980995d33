/*
 * Glues pairs of overlapping tetrahedra through the scene and checks that the places recording a
 * glue agree. A glue is a contact in the contact table carrying CONTACT_GLUED, plus two glue index
 * entries from which the partner lists are answered, so the tests compare both sizes and the lists
 * after gluing, ungluing and destroying. The later tests cover short result buffers, the memory
 * test that can refuse a glue, and the wake walk that crosses from one glued partner to the other.
 */
#include <gtest/gtest.h>

#include "scene/CMaterial.h"
#include "tetPairFixture.h"

namespace {

// The pair a and b is offset by only 0.1 per axis and so overlaps, while far sits 10 along x and
// touches neither. The members are initialised after the base fixture, whose scene they need.
struct GlueTest : TetPairFixture {
    CTet* a = tetAt(Vec3(0, 0, 0));
    CTet* b = tetAt(Vec3(0.1, 0.1, 0.1));
    CTet* far = tetAt(Vec3(10, 0, 0));
    // The table is keyed with the smaller id first, so the ids are sorted and either argument
    // order finds the contact. A miss comes back as the capacity, one past the last slot, and is
    // turned into nullptr.
    CContact* contactOf(CStaticTet* x, CStaticTet* y) {
        auto& table = scene->contactTable();
        const uint32_t s = table.findPair(std::min(x->id, y->id), std::max(x->id, y->id));
        return s == table.capacity() ? nullptr : table.slot(s);
    }
    // GetGluedTets returns the full partner count even when it exceeds the buffer, so with five
    // partners the resize would append a null entry. The helper fits tetrahedra with at most four.
    std::vector<Tet*> partners(Tet* t) {
        std::vector<Tet*> out(4);
        out.resize(size_t(t->GetGluedTets(out.data(), 4)));
        return out;
    }
    static bool objectGlued(Tet* t) { return (t->GetObject()->GetFlags() & 0x200) != 0; }
};

TEST_F(GlueTest, OnlyOverlappingDistinctLiveTetrahedraGlue) {
    EXPECT_FALSE(scene->GlueTets(a, far, 1, 0, 0));
    EXPECT_EQ(scene->contactTable().size(), 0);
    EXPECT_FALSE(scene->GlueTets(a, a, 1, 0, 0)); // would be a contact of a with itself
    EXPECT_EQ(scene->contactTable().size(), 0);
    b->GetObject()->RemoveTet(b);
    EXPECT_FALSE(scene->GlueTets(a, b, 1, 0, 0));
    EXPECT_EQ(scene->glueIndexSize(), 0u);
    // Refusing a pair is an ordinary result: GlueTets returns false three times here without
    // raising an error.
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_NONE);
}

TEST_F(GlueTest, GlueGlueAgainUnglueDestroy) {
    ASSERT_TRUE(scene->GlueTets(b, a, 4.0, 2.0, 77));
    CContact* c = contactOf(a, b);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & CONTACT_GLUED);
    EXPECT_EQ(c->tet0, a); // smaller id first, whatever the argument order
    EXPECT_EQ(c->tangentialCoefficient, 4.0);
    // The fourth argument is divided by the third: 2 / 4 = 0.5. A third argument of 0 has no
    // quotient, and 0 is stored instead.
    EXPECT_EQ(c->normalCoefficient, 0.5);
    EXPECT_EQ(c->userValue, 77u);
    EXPECT_GT(c->restVolume, 0.0);
    EXPECT_EQ(c->restVolume, c->overlapVolume);
    EXPECT_EQ(partners(a), std::vector<Tet*>{b});
    EXPECT_EQ(partners(b), std::vector<Tet*>{a});
    EXPECT_TRUE(objectGlued(a) && objectGlued(b));
    EXPECT_EQ(scene->glueIndexSize(), 2u);

    // Again, strength 0: same contact, same two entries, the new values, damping ratio 0.
    ASSERT_TRUE(scene->GlueTets(a, b, 0.0, 2.0, 78));
    EXPECT_EQ(contactOf(a, b), c);
    EXPECT_EQ(scene->contactTable().size(), 1);
    EXPECT_EQ(scene->glueIndexSize(), 2u);
    EXPECT_EQ(c->tangentialCoefficient, 0.0);
    EXPECT_EQ(c->normalCoefficient, 0.0);
    EXPECT_EQ(c->userValue, 78u);

    // Changes the values of the existing glue in place, so c shows them without a new lookup: 4 /
    // 8 = 0.5 again.
    scene->SetGlueStrength(a, b, 8.0, 4.0, 79);
    EXPECT_EQ(c->tangentialCoefficient, 8.0);
    EXPECT_EQ(c->normalCoefficient, 0.5);
    EXPECT_EQ(c->userValue, 79u);

    scene->UnglueTets(a, b);
    EXPECT_TRUE(partners(a).empty());
    EXPECT_TRUE(partners(b).empty());
    EXPECT_EQ(contactOf(a, b), c); // still a contact, no longer glued
    EXPECT_FALSE(c->flags & CONTACT_GLUED);
    EXPECT_FALSE(objectGlued(a) || objectGlued(b));
    EXPECT_EQ(scene->glueIndexSize(), 0u);

    ASSERT_TRUE(scene->GlueTets(a, b, 1.0, 1.0, 0));
    // Destroying a contact that is still glued must also take its two index entries along, or a
    // would keep listing a partner through a contact that is gone.
    scene->destroyContact(c);
    EXPECT_EQ(scene->contactTable().size(), 0);
    EXPECT_EQ(scene->glueIndexSize(), 0u);
    EXPECT_TRUE(partners(a).empty());
}

TEST_F(GlueTest, PartnersBeyondTheBufferAreCounted) {
    CTet* more[4] = {tetAt(Vec3(0.05, 0, 0)), tetAt(Vec3(0, 0.05, 0)), tetAt(Vec3(0, 0, 0.05)),
                     tetAt(Vec3(0.02, 0.02, 0))};
    ASSERT_TRUE(scene->GlueTets(a, b, 1, 0, 0));
    for (CTet* m : more) ASSERT_TRUE(scene->GlueTets(a, m, 1, 0, 0));
    Tet* two[2] = {nullptr, nullptr};
    // One glue to b and four to the others make five. The return value counts them all, though
    // only two pointers fit.
    EXPECT_EQ(a->GetGluedTets(two, 2), 5);
    EXPECT_EQ(two[0], b); // in the order the glues were made
    EXPECT_EQ(two[1], more[0]);
    EXPECT_EQ(a->GetGluedTets(nullptr, 0), 5);
}

TEST_F(GlueTest, ARefusedMemoryTestJournalsButGluesNothing) {
    Capture cap;
    startCapture(cap);
    a = tetAt(Vec3(0, 0, 0));
    b = tetAt(Vec3(0.1, 0.1, 0.1));
    // Only the glue's own label is refused, so building and other memory tests cannot be the
    // source of the error.
    zel->SetMallocTestCallback(
        [](uint64_t, uint64_t, const char* label) { return std::string(label) != "MallocTest_Scene_GlueTets"; });
    EXPECT_FALSE(scene->GlueTets(a, b, 3.0, 1.5, 9));
    zel->SetMallocTestCallback(nullptr);
    stopCapture(zel, cap);
    EXPECT_EQ(zel->GetError(), ZEL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(scene->contactTable().size(), 0);
    EXPECT_EQ(scene->glueIndexSize(), 0u);
    // 118 is written before the test (the error text follows it).
    const CaptureRecordRead* glue = nullptr;
    for (const auto& rec : cap.records)
        if (rec.type == 118) glue = &rec;
    ASSERT_NE(glue, nullptr);
    const CaptureRecordRead& r = *glue;
    // The ids lie at bytes 4 and 8, and the two doubles at 16 and 24 are the arguments as passed:
    // 1.5 is journalled, not the quotient 1.5 / 3 = 0.5.
    ASSERT_EQ(r.payload.size(), 40u);
    EXPECT_EQ(r.u32(4), uint32_t(a->id));
    EXPECT_EQ(r.u32(8), uint32_t(b->id));
    EXPECT_EQ(r.f64(16), 3.0);
    EXPECT_EQ(r.f64(24), 1.5);
}

TEST_F(GlueTest, ATestSizeOfZeroRunsNoTest) {
    // With factor and addend both 0 the size to test is 0, so the callback, which would refuse
    // anything, cannot stop the glue.
    zel->SetMallocTestMargin(0.0f, 0);
    zel->SetMallocTestCallback([](uint64_t, uint64_t, const char*) { return false; });
    EXPECT_TRUE(scene->GlueTets(a, b, 1, 0, 0));
    zel->SetMallocTestCallback(nullptr);
    zel->SetMallocTestMargin(1.0f, 0);
}

TEST_F(GlueTest, WakingFollowsGlueToTheFrozenPartner) {
    ASSERT_TRUE(scene->GlueTets(a, b, 1, 0, 0));
    for (int i = 0; i < 4; ++i) b->GetNode(i)->SetFlags(0x40);
    // The point is far from a's nodes: only the glued partner is visited next, and b's nodes
    // near the point are released. The starting tetrahedron is never marked, so b's glue step
    // lists a once more.
    const Vec3 nearB = b->GetNode(0)->GetPosition();
    a->material->SetReal(12, 0.01);
    b->material->SetReal(12, 0.01);
    InlineArray<CStaticTet*, 8192> visited;
    scene->wakeRegion(a, nearB, visited);
    ASSERT_EQ(visited.size(), 2u);
    EXPECT_EQ(visited[0], b);
    EXPECT_EQ(visited[1], a);
    // The wake point is node 0's own position, at distance 0, so that node is released while node
    // 1, farther off, stays frozen.
    EXPECT_FALSE(b->GetNode(0)->GetFlags() & 0x40);
    EXPECT_TRUE(b->GetNode(1)->GetFlags() & 0x40);
    for (CStaticTet* v : visited) v->flags &= ~kTetVisited;
}

} // namespace
