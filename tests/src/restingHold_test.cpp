// What a resting body's supports hold: an impulse handed to it within a sub-step moves it unless it
// presses it down, lifts it less than its weight does, or pushes it across less than friction on
// its weight and the downward push holds.
#include <gtest/gtest.h>

#include <string>

#include "contact/restingHold.h"

namespace {

struct HoldCase {
    const char* what;
    Vec3 impulse; // mass x length / s, handed over within the sub-step
    Vec3 gravity; // length / s^2
    bool moves;
};

// A body of mass 10, friction 0.5, sub-step 0.01 s: its weight's impulse is 10 x 9.81 x 0.01 = 0.981,
// friction holds 0.4905 across gravity (plus half the downward push).
TEST(RestingHold, AnImpulseMovesARestingBodyOnlyBeyondWhatItsSupportsHold) {
    const Vec3 g(0, -9.81, 0);
    const HoldCase cases[] = {
        {"nothing", Vec3(0, 0, 0), g, false},
        {"a hard push straight down", Vec3(0, -1000, 0), g, false},
        {"a lift below its weight", Vec3(0, 0.9, 0), g, false},
        {"a lift beyond its weight", Vec3(0, 1.0, 0), g, true},
        {"a push across within friction", Vec3(0.48, 0, 0), g, false},
        {"a push across beyond friction", Vec3(0, 0, -0.5), g, true},
        {"a push across held by the push down with it", Vec3(0.6, -0.3, 0), g, false},
        {"a push across and up", Vec3(0.4, 0.3, 0), g, true},
        {"a lift and push across held under gravity along -x", Vec3(0.4, 0.2, 0), Vec3(-9.81, 0, 0), false},
        {"any push without gravity", Vec3(1e-6, 0, 0), Vec3(0, 0, 0), true},
    };
    for (const HoldCase& k : cases)
        EXPECT_EQ(impulseMovesRestingBody(k.impulse, 10.0, 0.5, k.gravity, 0.01), k.moves) << k.what;
}

} // namespace
