#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "solve/coarseSpace.h"

namespace {

// Members and the pairs of them that couple.
struct MemberOrderCase {
    const char* name;
    uint32_t members;
    std::vector<std::pair<uint32_t, uint32_t>> couplings;
    bool reordered; // whether a place other than the members' own order stores fewer entries
};

std::vector<MemberOrderCase> memberOrderCases() {
    std::vector<MemberOrderCase> cases = {
        {"two members", 2, {{0, 1}}, false},
        {"a chain in its own order", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, false},
        {"a chain listed out of order", 5, {{0, 3}, {3, 1}, {1, 4}, {4, 2}}, true},
        {"a stack listed middle first", 3, {{0, 1}, {0, 2}}, true},
        {"two stacks apart, the second listed middle first", 6, {{0, 1}, {1, 2}, {3, 4}, {3, 5}}, true},
    };
    // A broken cube listed first that touches 30 fragments, each fragment touching the next.
    MemberOrderCase hub{"a body touching every fragment, listed first", 31, {}, true};
    for (uint32_t a = 1; a <= 30; ++a) {
        hub.couplings.push_back({0, a});
        if (a < 30) hub.couplings.push_back({a, a + 1});
    }
    cases.push_back(hub);
    return cases;
}

// Entries of the envelope with member a at slots[a], counted entry by entry: row r of the factor
// holds the columns from its member's first coupled place on.
uint64_t countEntries(const MemberOrderCase& c, const std::vector<uint32_t>& slots) {
    std::vector<uint32_t> first(c.members);
    for (uint32_t a = 0; a < c.members; ++a) first[slots[a]] = slots[a];
    for (const auto& [a, b] : c.couplings) {
        first[slots[a]] = std::min(first[slots[a]], slots[b]);
        first[slots[b]] = std::min(first[slots[b]], slots[a]);
    }
    uint64_t entries = 0;
    for (uint32_t s = 0; s < c.members; ++s)
        for (uint32_t q = 0; q < 6; ++q) entries += 6 * (s - first[s]) + q + 1;
    return entries;
}

// The members' places in E are a permutation whose envelope is the one returned, never larger than
// the members' own order's, and smaller wherever a member couples to one listed far from it.
TEST(CoarseMemberSlots, PlaceEveryMemberOnceWithinTheSmallerEnvelope) {
    for (const MemberOrderCase& c : memberOrderCases()) {
        SCOPED_TRACE(c.name);
        CoarseCouplings coupled = {};
        for (const auto& [a, b] : c.couplings) coupleMembers(coupled, a, b);
        std::vector<uint32_t> slots(c.members);
        const uint64_t entries = coarseMemberSlots(coupled, c.members, slots.data());
        std::vector<uint32_t> sorted = slots;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t s = 0; s < c.members; ++s) EXPECT_EQ(sorted[s], s);
        std::vector<uint32_t> own(c.members);
        for (uint32_t a = 0; a < c.members; ++a) own[a] = a;
        EXPECT_EQ(entries, countEntries(c, slots));
        EXPECT_EQ(slots != own, c.reordered);
        if (c.reordered)
            EXPECT_LT(entries, countEntries(c, own));
        else
            EXPECT_EQ(entries, countEntries(c, own));
    }
}

} // namespace
