// The collision surface of an island: its boundary faces first, then the inner faces that touch
// the boundary, as collider triangles over a single-precision copy of the surface nodes'
// positions; and the refresh of that copy, the box and the mean velocity after the nodes moved.
// CIsland::buildCollider and CIsland::refitCollider are thin wrappers around these.
//
// Ownership: fills the collider the caller owns (its vertex block comes from the engine
// allocator) and the caller's surface-node list. Threads: one island per thread; only the
// island's own collider, list and nodes (read only) are touched.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "collision/CCollider.h"

class CStaticNode;
class CStaticTet;

// Builds the triangles, vertices, box, velocity and tree of `collider` from the island's
// tetrahedra (surfaceNodes must be empty on entry; vertex i is surfaceNodes[i]). Boundary faces
// of a dynamic object are those without a face neighbour; of a static object those whose corner
// triple occurs an odd number of times among the island's faces. False when no vertex results
// (the caller then destroys the collider) or memory ran out (error 2 set).
bool buildColliderSurface(CCollider& collider, CStaticTet* const* tets, uint32_t count, bool staticObject,
                          Array<CStaticNode*>& surfaceNodes, float& inverseVertexCount);

// Copies the nodes' positions into the collider's vertices, recomputes its box and mean
// velocity, and refits its tree (when it has one) with the given stamp.
void refitColliderSurface(CCollider& collider, const Array<CStaticNode*>& surfaceNodes, float inverseVertexCount,
                          int32_t refitStamp);
