/*
 * Both tests split a load into parts along and across gravity and return true when the supports
 * cannot hold it.
 */
#include "contact/restingHold.h"

#include <algorithm>
#include <cmath>

#include "core/vec3Ops.h"

bool impulseMovesRestingBody(const Vec3& impulse, double bodyMass, double mu, const Vec3& gravity, double h) {
    const double g = std::sqrt(dot(gravity, gravity));
    if (!(g > 0)) return dot(impulse, impulse) > 0;
    const Vec3 down(gravity.x / g, gravity.y / g, gravity.z / g);
    const double pressed = dot(impulse, down);
    // With mass 2, g 10, h 0.01 and pressed 0.1 the load is 0.3, so at mu 0.5 a sideways impulse
    // above 0.15 moves the body.
    const double load = bodyMass * g * h + pressed;
    if (load <= 0) return true;
    const Vec3 side = impulse - down * pressed;
    return std::sqrt(dot(side, side)) > mu * load;
}

bool forceMovesFrozenNode(const Vec3& force, double mass, double stiffness, double dampTime, double mu,
                          const Vec3& gravity, double h, double stillSpeed) {
    // Stays the full magnitude for a lift or without gravity.
    double unheld = std::sqrt(dot(force, force));
    const double g = std::sqrt(dot(gravity, gravity));
    if (g > 0) {
        const Vec3 down(gravity.x / g, gravity.y / g, gravity.z / g);
        const double pressed = dot(force, down);
        if (pressed > 0) {
            const Vec3 side = force - down * pressed;
            unheld = std::max(0.0, std::sqrt(dot(side, side)) - mu * pressed);
        }
    }
    const double resistance = mass + h * dampTime * stiffness + h * h * stiffness;
    // Comparing products avoids dividing by the resistance; a zero one returns false.
    return resistance > 0 && h * unheld > stillSpeed * resistance;
}
