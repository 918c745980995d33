// Seeded mutations of valid serialized objects: the reader must refuse or build a consistent
// object, never read or write outside the record (ASan watches), never leak. Every object it
// accepts is then used as a host would: its nodes given a velocity (waking frozen ones whose
// neighbour lists are still to be built), stepped and destroyed.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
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

// What a host does with an object it has just read.
void useObject(CScene* scene, CObject* o) {
    o->SetNodesVelocity(o->NodesBegin(), o->NodesEnd(), Vec3(0, 1, 0));
    scene->Step(1.0 / 60, nullptr, 0);
    scene->DestroyObject(o);
}

} // namespace

// Read back unchanged, the seeds' frozen nodes still have their neighbour lists to build when
// the velocity wakes them.
TEST_F(ReaderFuzzTest, ReadObjectsWakeStepAndGo) {
    for (const std::vector<uint8_t>& s : seeds) {
        auto* o = static_cast<CObject*>(scene->CreateObjectFromData(s.data(), int32_t(s.size())));
        ASSERT_NE(o, nullptr);
        useObject(scene, o);
    }
    EXPECT_EQ(zel->GetError(), 0);
}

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
            switch (rng.next() % 7) {
            case 0:
                s[at] = uint8_t(rng.next());
                break;
            case 1:
                s[at] ^= uint8_t(1u << (rng.next() % 8));
                break;
            case 2: // a 16-bit field set to an extreme value
                if (at + 1 < s.size()) s[at] = s[at + 1] = (rng.next() % 2) ? 0xFF : 0x7F;
                break;
            case 6: { // an extreme double or 32-bit count written over eight bytes
                static const double extremes[] = {std::numeric_limits<double>::quiet_NaN(),
                                                  std::numeric_limits<double>::infinity(),
                                                  -DBL_MAX,
                                                  DBL_MIN / 4,
                                                  -0.0,
                                                  1e300};
                static const uint32_t counts[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 0xFFFF};
                if (at + 8 > s.size()) break;
                if (rng.next() % 2)
                    std::memcpy(&s[at], &extremes[rng.next() % 6], 8);
                else
                    std::memcpy(&s[at], &counts[rng.next() % 6], 4);
                break;
            }
            case 3:
                s.resize(at + 1);
                break;
            case 4:
                s.insert(s.begin() + long(at), uint8_t(rng.next()));
                break;
            case 5:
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
        useObject(scene, o);
    }
    EXPECT_EQ(scene->GetNumObjects(), objectsBefore);
    // Mutations of doubles and user data leave valid records: some must get through.
    EXPECT_GT(accepted, 0);
}
