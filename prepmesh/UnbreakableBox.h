// An axis-aligned box whose tetrahedron faces must never break: two opposite corners, each
// coordinate pair in either order. Plain value; any thread. The tools keep their registered
// boxes in an UnbreakableBoxList (owning, one thread at a time).
#pragma once

#include "ToolMessage.h"
#include "clipAlloc.h"

struct UnbreakableBox {
    double x0, y0, z0; // one corner
    double x1, y1, z1; // the opposite corner
};

// True when p lies between the two corners on every axis, bounds included.
inline bool boxContains(const UnbreakableBox& b, const double p[3]) {
    return (p[0] - b.x0) * (p[0] - b.x1) <= 0.0 && (p[1] - b.y0) * (p[1] - b.y1) <= 0.0 &&
           (p[2] - b.z0) * (p[2] - b.z1) <= 0.0;
}

// A tool's registered boxes, in registration order.
using UnbreakableBoxList = ClipArray<UnbreakableBox>;

// Appends a box, growing the list by exactly one record; false, with the text
// "ERROR: registerUnbreakableBox(): realloc(...) failed" in message, when it cannot grow.
inline bool appendUnbreakableBox(UnbreakableBoxList& boxes, const UnbreakableBox& box, ToolMessage& message) {
    if (!boxes.reserve(boxes.size() + 1, "registerUnbreakableBox", message)) return false;
    boxes.push(box);
    return true;
}
