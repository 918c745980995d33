// The engine's one door to METIS 5: a nodal partition of a tetrahedral mesh.
//
// Ownership: the caller owns every array; METIS keeps nothing between calls (its own working
// memory comes from the C runtime: METIS 5 takes no allocator hook).
// Threads: any thread, one call at a time per array set; METIS itself is reentrant.
// Determinism: METIS 5 takes no random-number hook either; its seed option is set to 4321 on
// every call, so the same mesh always gives the same parts.
#pragma once

#include <cstdint>

constexpr int32_t kPartitionSeed = 4321;

// Partitions a mesh of tetCount tetrahedra over nodeCount nodes into parts parts. corners
// holds 4 node numbers (0-based, < nodeCount) per tetrahedron. On success fills tetParts
// (tetCount entries) and nodeParts (nodeCount entries) with 0..parts-1 and returns true; on
// any failure (bad arguments, METIS error, memory) returns false and leaves both untouched.
bool partitionTetMeshNodal(int32_t tetCount, int32_t nodeCount, const int32_t* corners, int32_t parts,
                           int32_t* tetParts, int32_t* nodeParts);
