// The island facts the scene's contact registry and glue read from a tetrahedron's island:
// resting, fixed, id. Null (no island) is neither resting nor fixed and has id 0.
//
// Threads: as the callers (stepping thread or host thread).
#pragma once

#include <cstdint>

#include "solve/CIsland.h"

inline bool islandIsResting(const CIsland* island) { return island && island->isResting(); }
inline bool islandIsFixed(const CIsland* island) { return island && island->isFixed(); }
inline int32_t islandIdOf(const CIsland* island) { return island ? island->id : 0; }
