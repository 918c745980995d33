/*
 * Checks the generator against a fixed sequence, against its own recurrence and for independence
 * of the two global instances. The tests draw through a small helper that advances the generator
 * it is given. The globals keep their state between uses, so the last test resets them before each
 * comparison and again at its end.
 */
#include "ShuffleRng.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const uint32_t kSeedZeroSequence[] = {1903792992u, 2282111822u, 3209768783u, 2171870365u,
                                      246587312u,  3568545599u, 793034826u,  1403547363u};

std::vector<uint32_t> draw(ShuffleRng& r, int n) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(r.next());
    return v;
}

TEST(ShuffleRng, FreshAndSeedZeroGiveTheKnownSequence) {
    ShuffleRng fresh;
    ShuffleRng reseeded;
    // Moves the generator well away from its start, so seed(0) has to restore the whole state.
    draw(reseeded, 100);
    reseeded.seed(0);
    for (uint32_t expected : kSeedZeroSequence) {
        EXPECT_EQ(fresh.next(), expected);
        EXPECT_EQ(reseeded.next(), expected);
    }
}

TEST(ShuffleRng, FirstValueAfterSeedIsAPrecedingState) {
    // The first value is table[s >> 27], one of the 32 states before s: stepping it forward
    // 32 - (s >> 27) times must reach s.
    for (uint32_t s : {0u, 1u, 12345u, 0x80000000u, 0xffffffffu}) {
        ShuffleRng r;
        r.seed(s);
        uint32_t x = r.next();
        // For s = 0x80000000 the index is 16, which leaves 16 steps; for 0xffffffff it is 31,
        // which leaves one.
        const int steps = 32 - static_cast<int>(s >> 27);
        for (int i = 0; i < steps; ++i) x = 1664525u * x + 1013904223u;
        EXPECT_EQ(x, s) << s;
    }
}

TEST(ShuffleRng, GlobalInstancesAreIndependent) {
    resetShuffleRngs();
    const std::vector<uint32_t> alone = draw(shuffleRng1(), 20);
    resetShuffleRngs();
    std::vector<uint32_t> interleaved;
    for (int i = 0; i < 20; ++i) {
        // Two draws here for each one below: if the instances shared state, the interleaved
        // sequence would differ.
        shuffleRng2().next();
        shuffleRng2().next();
        interleaved.push_back(shuffleRng1().next());
    }
    EXPECT_EQ(alone, interleaved);
    // Not re-seeded between uses: the sequence runs on.
    EXPECT_NE(draw(shuffleRng1(), 8),
              std::vector<uint32_t>(std::begin(kSeedZeroSequence), std::end(kSeedZeroSequence)));
    resetShuffleRngs();
    EXPECT_EQ(draw(shuffleRng2(), 8),
              std::vector<uint32_t>(std::begin(kSeedZeroSequence), std::end(kSeedZeroSequence)));
    resetShuffleRngs();
}

} // namespace
