// What a resting body's supports hold: whether an impulse handed to a resting (frozen) body within
// one sub-step moves it, or a force its woken part puts on one of its frozen nodes, so that the
// parts of it that rest must wake.
//
// Ownership: plain functions. Threads: pure; any thread.
#pragma once

#include "contact/contactThresholds.h"
#include "zel.h"

// The rest rule's speed, kStillSpeed, is in contactThresholds.h.

// Whether `impulse` (mass x length / s), handed to a resting body of mass bodyMass within the
// sub-step h (s), moves it. Its supports take whatever presses it down along gravity, hold its
// weight's impulse M |g| h against a lift, and across gravity hold friction, mu x (M |g| h + the
// downward part of the impulse). Without gravity nothing holds a body: any impulse moves it.
bool impulseMovesRestingBody(const Vec3& impulse, double bodyMass, double mu, const Vec3& gravity, double h);

// Whether `force` (mass x length / s^2: the change of the load on a frozen node of mass `mass`)
// moves the node faster than `stillSpeed` (length / s, the rest rule's speed) within the sub-step
// h, were it free and its neighbours held: the implicit step's speed h f / (m + h beta k + h^2 k),
// k the node's own stiffness (force / length) and beta the material's damping time. Of the force,
// a push along gravity counts as held by supports, and across gravity friction mu x that push; a
// lift is not held (the weight is in the load already).
bool forceMovesFrozenNode(const Vec3& force, double mass, double stiffness, double dampTime, double mu,
                          const Vec3& gravity, double h, double stillSpeed);
