// Shuffle-table random generator: a 32-bit linear congruential generator whose outputs pass
// through a 32-entry shuffle table.
//
// Two process-wide instances exist and are never re-seeded by the tools: shuffleRng1() serves the
// surface clipper (inside-test rays, UV rotations of interior faces), shuffleRng2() the mesh
// checker and the tetrahedral shell builder. Their sequences run on from one use to the next, so
// the values a tool draws depend on every earlier draw from the same instance.
// Threads: no lock; callers draw one at a time (all tools run on the host's evaluation thread).
#pragma once

#include <cstdint>

class ShuffleRng {
public:
    // The state that seed(0) produces: state 0, pointer 0, the 32 states preceding 0 in the table.
    ShuffleRng() { seed(0); }

    // Next value; advances the instance.
    uint32_t next() {
        const uint32_t r = table_[pointer_];
        state_ = kMultiplier * state_ + kIncrement;
        table_[pointer_] = state_;
        pointer_ = r >> 27;
        return r;
    }

    // Restarts from s: the table is filled by stepping the generator backwards from s, so that
    // table[31] is the state just before s and table[0] the state 32 steps before it.
    void seed(uint32_t s) {
        pointer_ = s >> 27;
        state_ = s;
        uint32_t x = s;
        for (int i = 31; i >= 0; --i) {
            x = (x - kIncrement) * kInverseMultiplier;
            table_[i] = x;
        }
    }

    // Conversion every caller uses: v / (2^32 - 1), so that both 0 and 1 can be reached.
    static constexpr double kToUnit = 2.3283064370807974e-10;

private:
    static constexpr uint32_t kMultiplier = 1664525u;
    static constexpr uint32_t kIncrement = 1013904223u;
    static constexpr uint32_t kInverseMultiplier = 4276115653u; // kMultiplier^-1 mod 2^32

    uint32_t table_[32];
    uint32_t pointer_; // 0..31: the entry the next draw returns
    uint32_t state_;   // the congruential state
};

// Instance 1: the surface clipper.
ShuffleRng& shuffleRng1();
// Instance 2: the mesh checker and the tetrahedral shell builder.
ShuffleRng& shuffleRng2();
// Test-only: puts both instances back into their load-time state. No tool calls it.
void resetShuffleRngs();
