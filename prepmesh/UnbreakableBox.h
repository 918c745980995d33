// An axis-aligned box whose tetrahedron faces must never break: two opposite corners, each
// coordinate pair in either order. Plain value; any thread.
#pragma once

struct UnbreakableBox {
    double x0, y0, z0;  // one corner
    double x1, y1, z1;  // the opposite corner
};

// True when p lies between the two corners on every axis, bounds included.
inline bool boxContains(const UnbreakableBox& b, const double p[3]) {
    return (p[0] - b.x0) * (p[0] - b.x1) <= 0.0 && (p[1] - b.y0) * (p[1] - b.y1) <= 0.0 &&
           (p[2] - b.z0) * (p[2] - b.z1) <= 0.0;
}
