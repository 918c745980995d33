// Finiteness tests for the values the host hands to nodes and the values a solve leaves on
// them. A node never takes a non-finite value from the host: a position, velocity, force or
// spring that is not finite everywhere is refused and counted as a numeric failure of the
// node's object, since no error code describes it.
//
// Ownership: none. Threads: any.
#pragma once

#include <cmath>

#include "zel.h"

inline bool isFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
