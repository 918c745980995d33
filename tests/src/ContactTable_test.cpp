#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "contact/ContactTable.h"
#include "core/LaggedRng.h"

namespace {

struct FakeContact {
    int32_t a, b; // smaller, larger tetrahedron id
    uint32_t flags = 0;
    bool speedObject = false;
    int32_t smallerId() const { return a; }
    int32_t largerId() const { return b; }
    void applyObjectContactFlags() {
        if (speedObject) flags |= 0x4000;
    }
};

// For every entry, the entries met on the way from its home slot to its own slot that share
// that home slot have smaller keys: each probe run is in ascending key order.
void expectAscendingRuns(const ContactTable<FakeContact>& t) {
    const uint32_t mask = t.capacity() - 1;
    for (uint32_t s = 0; s < t.capacity(); ++s) {
        const FakeContact* c = t.slot(s);
        if (!c) continue;
        uint32_t p = ContactTable<FakeContact>::hashOf(c);
        const uint32_t home = p & mask;
        while ((p & mask) != s) {
            const FakeContact* e = t.slot(p & mask);
            ASSERT_NE(e, nullptr); // no gap between a key's home and the key
            if (t.homeSlot(e) == home) {
                EXPECT_TRUE(ContactTable<FakeContact>::keyLess(e, c));
            }
            p += kProbeStride;
        }
    }
}

} // namespace

TEST(ContactTable, SamePairTwiceReturnsTheFirstSlot) {
    ContactTable<FakeContact> t;
    FakeContact x{3, 9}, y{3, 9};
    auto r1 = t.insert(&x);
    EXPECT_TRUE(r1.inserted);
    auto r2 = t.insert(&y);
    EXPECT_FALSE(r2.inserted);
    EXPECT_EQ(r2.slot, r1.slot);
    EXPECT_EQ(t.slot(r2.slot), &x);
    EXPECT_EQ(t.size(), 1);
}

TEST(ContactTable, ProbeRunsStayAscendingAfterInsertions) {
    LaggedRng rng(11);
    std::vector<std::unique_ptr<FakeContact>> pool;
    ContactTable<FakeContact> t;
    for (int i = 0; i < 3000; ++i) {
        int32_t u = static_cast<int32_t>(rng.nextShuffled() % 200) + 1;
        int32_t v = static_cast<int32_t>(rng.nextShuffled() % 200) + 1;
        if (u == v) continue;
        pool.push_back(std::make_unique<FakeContact>(FakeContact{std::min(u, v), std::max(u, v)}));
        t.insert(pool.back().get());
    }
    expectAscendingRuns(t);
}

TEST(ContactTable, MatchesAMapUnderRandomInsertAndRemove) {
    LaggedRng rng(3);
    std::vector<std::unique_ptr<FakeContact>> pool;
    std::map<std::pair<int32_t, int32_t>, FakeContact*> model;
    ContactTable<FakeContact> t;
    for (int step = 0; step < 20000; ++step) {
        int32_t u = static_cast<int32_t>(rng.nextShuffled() % 40) + 1;
        int32_t v = static_cast<int32_t>(rng.nextShuffled() % 40) + 41;
        FakeContact probe{u, v};
        if (rng.nextShuffled() % 100 < (step < 10000 ? 60u : 35u)) {
            pool.push_back(std::make_unique<FakeContact>(probe));
            auto r = t.insert(pool.back().get());
            bool fresh = model.emplace(std::make_pair(u, v), pool.back().get()).second;
            EXPECT_EQ(r.inserted, fresh);
        } else {
            EXPECT_EQ(t.remove(&probe), model.erase({u, v}) == 1);
        }
        ASSERT_EQ(t.size(), static_cast<int32_t>(model.size()));
        if (step % 1000 == 0) {
            for (const auto& [key, c] : model) {
                FakeContact k{key.first, key.second};
                uint32_t s = t.find(&k);
                ASSERT_NE(s, t.capacity());
                EXPECT_EQ(t.slot(s), c);
            }
        }
    }
    // Shrinks back down when emptied.
    for (const auto& [key, c] : model) t.remove(c);
    EXPECT_EQ(t.size(), 0);
    EXPECT_LE(t.capacity(), 8u);
}

TEST(ContactTable, InsertFromCollisionMarksSpeedDependentContacts) {
    ContactTable<FakeContact> t;
    FakeContact plain{1, 2}, fast{1, 3};
    fast.speedObject = true;
    t.insertFromCollision(&plain);
    t.insertFromCollision(&fast);
    EXPECT_EQ(plain.flags, 0u);
    EXPECT_EQ(fast.flags, 0x4000u);
}

// Lookups compare the keys the table keeps beside its slots: every id pair, the pair of two
// zero ids and negative ids included, is found exactly when it is in the table.
TEST(ContactTable, KeysBesideTheSlotsFindEveryIdPair) {
    ContactTable<FakeContact> t;
    const FakeContact pairs[] = {{0, 0}, {0, 1}, {1, 0}, {-1, 5}, {5, -1}, {-1, -1}, {65536, 1}, {1, 65536}};
    for (const FakeContact& p : pairs) EXPECT_EQ(t.findPair(p.a, p.b), t.capacity()) << p.a << " " << p.b;
    std::vector<FakeContact> stored(std::begin(pairs), std::end(pairs));
    for (size_t i = 0; i < stored.size(); i += 2) ASSERT_TRUE(t.insert(&stored[i]).inserted);
    for (size_t i = 0; i < stored.size(); ++i) {
        const uint32_t s = t.findPair(stored[i].a, stored[i].b);
        if (i % 2 == 0) {
            ASSERT_NE(s, t.capacity()) << i;
            EXPECT_EQ(t.slot(s), &stored[i]);
        } else {
            EXPECT_EQ(s, t.capacity()) << i;
        }
    }
    for (size_t i = 0; i < stored.size(); i += 2) EXPECT_TRUE(t.remove(&stored[i]));
    for (const FakeContact& p : pairs) EXPECT_EQ(t.findPair(p.a, p.b), t.capacity());
}

// The entries come out in keyLess order whichever way the table sorts them: ids that fit its
// packed sort words, ids past 2^20, and negative ids (whose key bits look largest unsigned).
TEST(ContactTable, AppendAndListInKeyOrderGiveTheKeyOrderOfEveryEntry) {
    struct IdRange {
        int32_t low, span;
    };
    constexpr IdRange kRanges[] = {{0, 300}, {(1 << 20) - 150, 300}, {-150, 300}, {-0x7fffffff - 1, 200}};
    for (const IdRange& range : kRanges) {
        LaggedRng rng(11);
        std::vector<std::unique_ptr<FakeContact>> pool;
        ContactTable<FakeContact> t;
        for (int i = 0; i < 2000; ++i) {
            int32_t u = range.low + static_cast<int32_t>(rng.nextShuffled() % uint32_t(range.span));
            int32_t v = range.low + static_cast<int32_t>(rng.nextShuffled() % uint32_t(range.span));
            if (v < u) std::swap(u, v);
            pool.push_back(std::make_unique<FakeContact>(FakeContact{u, v}));
            t.insert(pool.back().get());
        }
        std::vector<FakeContact*> expected;
        for (uint32_t s = 0; s < t.capacity(); ++s)
            if (t.slot(s)) expected.push_back(t.slot(s));
        std::sort(expected.begin(), expected.end(), ContactTable<FakeContact>::keyLess);

        std::vector<uint64_t> words(2 * expected.size());
        for (uint64_t* scratch : {words.data(), static_cast<uint64_t*>(nullptr)}) {
            FakeContact before{-5, -5};
            Array<FakeContact*> out;
            ASSERT_TRUE(out.pushBack(&before)); // entries already listed stay in front
            ASSERT_TRUE(t.appendInKeyOrder(out, scratch));
            ASSERT_EQ(out.size(), expected.size() + 1) << range.low;
            EXPECT_EQ(out[0], &before);
            for (uint32_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(out[i + 1], expected[i]) << range.low << " " << i << " " << (scratch != nullptr);
        }
        // Written over the words: the same list where the ids fit the words (the first range),
        // nothing otherwise.
        const int32_t listed = t.listInKeyOrderOver(words.data());
        if (range.low != 0) {
            EXPECT_EQ(listed, -1) << range.low;
            continue;
        }
        ASSERT_EQ(listed, int32_t(expected.size()));
        for (uint32_t i = 0; i < expected.size(); ++i) {
            FakeContact* c;
            std::memcpy(&c, &words[i], sizeof c);
            EXPECT_EQ(c, expected[i]) << i;
        }
    }
}
