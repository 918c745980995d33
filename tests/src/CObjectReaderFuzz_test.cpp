// Seeded mutations of valid serialized objects: the reader must refuse or build a consistent
// object, never read or write outside the record (ASan watches), never leak.
#include <gtest/gtest.h>

#include <vector>

#include "objectSnapshot.h"

namespace {

struct ReaderFuzzTest : BodiesFixture {
    std::vector<std::vector<uint8_t>> seeds;
    void SetUp() override {
        LaggedRng rng(7);
        std::vector<Material*> mats = {scene->GetDefaultMaterial(), scene->CreateMaterial()};
        for (int i = 0; i < 6; ++i) {
            CObject* o = randomObject(scene, rng, i % 2 == 1, i % 3 ? mats : std::vector<Material*>{mats[1]});
            std::vector<uint8_t> b(1 << 15);
            b.resize(size_t(o->Serialize(b.data(), int32_t(b.size()), false)));
            ASSERT_FALSE(b.empty());
            seeds.push_back(b);
            scene->DestroyObject(o);
        }
    }
};

// Every element of a read object is a live element of it, each slot once.
void expectConsistent(CObject* o) {
    ASSERT_LE(o->GetNumNodes(), o->GetMaxNodes());
    ASSERT_LE(o->GetNumTets(), o->GetMaxTets());
    for (CStaticNode* n : o->nodes) {
        EXPECT_EQ(n->object, o);
        EXPECT_TRUE(n->isLive());
        EXPECT_EQ(o->GetNode(n->id - o->firstNodeId()), n);
    }
    for (CStaticTet* t : o->tets) {
        EXPECT_EQ(o->GetTet(t->id - o->firstTetId()), t);
        for (CStaticNode* c : t->nodes) EXPECT_EQ(c->object, o);
    }
}

} // namespace

TEST_F(ReaderFuzzTest, TruncatedStreamsAreRefusedWithNothingConsumed) {
    for (const std::vector<uint8_t>& s : seeds)
        for (size_t cut = 0; cut < s.size(); cut += 1 + cut / 16) {
            int32_t consumed = -1;
            std::vector<uint8_t> part(s.begin(), s.begin() + long(cut));
            EXPECT_EQ(CObject::readSerializedObject(scene, part.data(), int32_t(part.size()), &consumed), nullptr)
                << cut;
            EXPECT_EQ(consumed, 0);
        }
    EXPECT_EQ(CObject::readSerializedObject(scene, nullptr, 100, nullptr), nullptr);
}

TEST_F(ReaderFuzzTest, CorruptedStreamsNeverBreakTheScene) {
    LaggedRng rng(12345);
#if ZEL_SANITIZED
    const int rounds = 1500;
#else
    const int rounds = 6000;
#endif
    int accepted = 0;
    const int32_t objectsBefore = scene->GetNumObjects();
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> s = seeds[size_t(round) % seeds.size()];
        const int edits = 1 + int(rng.next() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng.next() % s.size();
            switch (rng.next() % 6) {
            case 0:
                s[at] = uint8_t(rng.next());
                break;
            case 1:
                s[at] ^= uint8_t(1u << (rng.next() % 8));
                break;
            case 2: // a 16-bit field set to an extreme value
                if (at + 1 < s.size()) s[at] = s[at + 1] = (rng.next() % 2) ? 0xFF : 0x7F;
                break;
            case 3:
                s.resize(at + 1);
                break;
            case 4:
                s.insert(s.begin() + long(at), uint8_t(rng.next()));
                break;
            default:
                if (s.size() > 10) s.erase(s.begin() + long(at % (s.size() - 1)));
                break;
            }
            if (s.empty()) s.push_back(1);
        }
        int32_t consumed = -1;
        CObject* o = CObject::readSerializedObject(scene, s.data(), int32_t(s.size()), &consumed);
        if (!o) {
            EXPECT_EQ(consumed, 0);
            continue;
        }
        ++accepted;
        EXPECT_GT(consumed, 0);
        EXPECT_LE(consumed, int32_t(s.size()));
        expectConsistent(o);
        scene->DestroyObject(o);
    }
    EXPECT_EQ(scene->GetNumObjects(), objectsBefore);
    // Mutations of doubles and user data leave valid records: some must get through.
    EXPECT_GT(accepted, 0);
}
