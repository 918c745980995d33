/*
 * Exercises the sorted set of fracture candidates without a scene, using made-up node addresses
 * purely as identities. Fixed cases pin down the order, the reported positions, erasing and forced
 * entries. Seeded random runs then compare the container with a reference: one-by-one insertion
 * against concurrent batches, and a std::set fed the same operations. Where NaN stresses can occur
 * the tests compare ids, because NaN never compares equal to itself.
 */
#include "fracture/FractureCandidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// The address is not real memory, so it may be compared but must not be dereferenced. Ids must
// stay above -256, which would give null; the lowest used here, -105, gives 4096 - 1680 = 2416.
CNode* fakeNode(int id) { return reinterpret_cast<CNode*>(static_cast<uintptr_t>(0x1000 + 16 * id)); }
FractureCandidate entry(double stress, int id) { return FractureCandidate{stress, id, 0, fakeNode(id)}; }

struct OrderCase {
    const char* what;
    std::vector<FractureCandidate> inserted;
    // Ids in container order. They must be greater than -100, since lower ones are taken for
    // padding and filtered out.
    std::vector<int> expectedIds;
};

const OrderCase kOrder[] = {
    {"stress descending, equal stresses by id descending", {entry(5, 3), entry(7, 1), entry(7, 2)}, {2, 1, 3}},
    {"an equal key is held once", {entry(7, 1), entry(7, 1), entry(5, 2)}, {1, 2}},
    {"NaN sorts after every number, by id among NaNs",
     {entry(NAN, 4), entry(1, 1), entry(NAN, 9), entry(-3, 2), entry(INFINITY, 5)},
     {5, 1, 2, 9, 4}},
    {"negative and positive zero are equal stresses", {entry(0.0, 1), entry(-0.0, 2)}, {2, 1}},
};

TEST(FractureCandidates, OrderTable) {
    for (const auto& c : kOrder) {
        for (bool bulk : {false, true}) {
            FractureCandidates set;
            if (bulk) {
                // Past the small-batch path, so the sort-and-merge runs: pad with far-away entries.
                std::vector<FractureCandidate> batch = c.inserted;
                for (int i = 0; i < 6; ++i) batch.push_back(entry(-1e9, -100 - i));
                ASSERT_TRUE(set.addCandidates(batch.data(), batch.data() + batch.size()));
            } else {
                for (const auto& e : c.inserted) set.insertCandidate(e);
            }
            std::vector<int> ids;
            // Filtering by id rather than by position matters: padding at stress -1e9 sorts behind
            // the ordinary numbers but ahead of the NaN entries.
            for (const auto& e : set)
                if (e.id > -100) ids.push_back(e.id);
            EXPECT_EQ(ids, c.expectedIds) << c.what << (bulk ? " (bulk)" : "");
        }
    }
}

TEST(FractureCandidates, InsertReportsPositionAndDuplicates) {
    FractureCandidates set;
    EXPECT_EQ(set.insertCandidate(entry(5, 3)).position, 0u);
    const auto r = set.insertCandidate(entry(7, 1));
    EXPECT_TRUE(r.inserted);
    EXPECT_EQ(r.position, 0u);
    // The 7 went in front and pushed the 5 to index 1, so the refused duplicate reports where the
    // existing entry now sits.
    const auto again = set.insertCandidate(entry(5, 3));
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.position, 1u);
}

TEST(FractureCandidates, EraseFindsEntriesWhoseStressChanged) {
    FractureCandidates set;
    set.insertCandidate(entry(5, 3));
    set.insertCandidate(entry(7, 1));
    EXPECT_EQ(set.eraseCandidate(fakeNode(3), 5.0, 3), 1u); // by its key
    // The entry is still filed under 7.0, so a search for the key (2.5, 1) misses it and it has to
    // be found by its node instead.
    EXPECT_EQ(set.eraseCandidate(fakeNode(1), 2.5, 1), 1u); // the node's stress moved meanwhile
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.eraseCandidate(fakeNode(1), 2.5, 1), 0u);
}

TEST(FractureCandidates, ForceFractureUsesTheThresholdAndStopsIslandUpdates) {
    FractureCandidates set;
    NodeFracture f = makeNodeFracture();
    // Matches the stress under which node 8 is queued. Forcing it changes the key to (DBL_MAX, 8),
    // so a leftover old entry would show up as a size of 2.
    f.separationStress = 3.0;
    uint32_t flags = NODE_MAY_BE_CANDIDATE | NODE_BREAKABLE;
    set.insertCandidate(entry(3.0, 8));
    f.fractureThreshold = DBL_MAX; // unbreakable nodes can still be forced
    EXPECT_TRUE(set.forceFracture(fakeNode(8), 8, f, flags, Vec3(0, 0, 1)));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].stress, DBL_MAX);
    EXPECT_EQ(f.separationStress, DBL_MAX);
    EXPECT_EQ(f.fracturePlane.z, 1.0);
    EXPECT_FALSE(flags & NODE_MAY_BE_CANDIDATE);
    EXPECT_TRUE(flags & NODE_BREAKABLE);
}

TEST(FractureCandidates, BulkInsertionEqualsOneByOneAndIsThreadSafe) {
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<int> stress(0, 20), id(0, 400);
    std::vector<std::vector<FractureCandidate>> batches(8);
    for (auto& b : batches)
        for (int i = 0; i < 300; ++i) {
            // 2400 draws from 401 ids guarantee repeats. For example, 30 gets stress 9, while 42
            // is divisible by 7 and gets NaN.
            const int n = id(rng);
            // equal ids carry equal stresses, as one node has one key at a time
            b.push_back(entry(n % 7 == 0 ? NAN : double(n % 21), n));
        }
    (void)stress;
    FractureCandidates single, shared;
    for (const auto& b : batches)
        for (const auto& e : b) single.insertCandidate(e);
    std::vector<std::thread> threads;
    for (const auto& b : batches)
        threads.emplace_back([&shared, &b] { shared.addCandidates(b.data(), b.data() + b.size()); });
    // All writers must have finished before the container is read below.
    for (auto& t : threads) t.join();
    ASSERT_EQ(single.size(), shared.size());
    for (uint32_t i = 0; i < single.size(); ++i) {
        EXPECT_EQ(single[i].id, shared[i].id);
        if (i > 0) {
            // Strict order between neighbours also rules out duplicates.
            EXPECT_TRUE(candidateBefore(single[i - 1], single[i]));
        }
    }
}

} // namespace

TEST(FractureCandidates, DrainingFromTheFrontWhileInsertingMatchesAnOrderedModel) {
    // The fracture pass takes the first entry again and again while splits erase and re-insert
    // nodes anywhere (also in front): a seeded mix of all operations against std::set.
    auto before = [](const FractureCandidate& a, const FractureCandidate& b) { return candidateBefore(a, b); };
    // Shares the container's comparator, so this checks storage and lookup, not the ordering rule
    // itself.
    std::set<FractureCandidate, decltype(before)> model(before);
    FractureCandidates set;
    std::mt19937 rng(99);
    for (int step = 0; step < 4000; ++step) {
        const int op = static_cast<int>(rng() % 5);
        const FractureCandidate c = entry(double(rng() % 50), static_cast<int>(rng() % 200));
        // With an empty model, this and the other erasing operation fall through to the plain
        // insertion at the end.
        if (op == 0 && !model.empty()) {
            const FractureCandidate first = set[0];
            EXPECT_EQ(set.eraseCandidate(first.node, first.stress, first.id), 1u);
            model.erase(model.begin());
        } else if (op == 1) {
            const FractureCandidate big = entry(100.0 + double(rng() % 5), c.id); // goes first
            set.insertCandidate(big);
            model.insert(big);
        } else if (op == 2 && !model.empty()) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            // One id may be held under several stresses here, so the exact key has to win over a
            // match by node alone. The model entry is erased afterwards because its iterator
            // supplies the key.
            EXPECT_EQ(set.eraseCandidate(it->node, it->stress, it->id), 1u);
            model.erase(it);
        } else if (op == 3) {
            std::vector<FractureCandidate> batch;
            for (int i = 0; i < 6; ++i) batch.push_back(entry(double(rng() % 50), static_cast<int>(rng() % 200)));
            ASSERT_TRUE(set.addCandidates(batch.data(), batch.data() + batch.size()));
            model.insert(batch.begin(), batch.end());
        } else {
            set.insertCandidate(c);
            model.insert(c);
        }
        // Checked first so that indexing by the model's length below stays in range.
        ASSERT_EQ(set.size(), model.size()) << "step " << step;
        uint32_t i = 0;
        for (const FractureCandidate& m : model) {
            ASSERT_EQ(set[i].id, m.id) << "step " << step;
            ASSERT_EQ(set[i].stress, m.stress) << "step " << step;
            ++i;
        }
    }
}
