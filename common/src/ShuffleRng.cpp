/*
 * Keeps both generators file-local and hands out references to the same instances.
 */
#include "ShuffleRng.h"

namespace {
ShuffleRng g_rng1;
ShuffleRng g_rng2;
} // namespace

ShuffleRng& shuffleRng1() { return g_rng1; }
ShuffleRng& shuffleRng2() { return g_rng2; }

void resetShuffleRngs() {
    g_rng1.seed(0);
    g_rng2.seed(0);
}
