// The island facts the scene's contact registry and glue read from a tetrahedron's island:
// resting, fixed, id. Null (no island) is neither resting nor fixed and has id 0.
//
// Threads: as the callers (stepping thread or host thread).
#pragma once

#include <cstdint>

class CIsland;

inline bool islandIsResting(const CIsland*) { return false; }
inline bool islandIsFixed(const CIsland*) { return false; }
inline int32_t islandIdOf(const CIsland*) { return 0; }
