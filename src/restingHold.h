// What a resting body's supports hold: whether an impulse handed to a resting (frozen) body within
// one sub-step moves it, so that the parts of it that rest must wake.
//
// Ownership: a plain function. Threads: pure; any thread.
#pragma once

#include "zel.h"

// Whether `impulse` (mass x length / s), handed to a resting body of mass bodyMass within the
// sub-step h (s), moves it. Its supports take whatever presses it down along gravity, hold its
// weight's impulse M |g| h against a lift, and across gravity hold friction, mu x (M |g| h + the
// downward part of the impulse). Without gravity nothing holds a body: any impulse moves it.
bool impulseMovesRestingBody(const Vec3& impulse, double bodyMass, double mu, const Vec3& gravity, double h);
