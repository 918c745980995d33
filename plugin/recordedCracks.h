// Rebuilding the cracks of a recorded frame in an engine object built from its rest mesh, so
// that a simulation going on from a cache's frame starts from the pieces the frame shows.
//
// Ownership: changes the caller's object and tetrahedron records in place; owns nothing.
// Threads: the host's evaluation thread, while the engine is idle.
#pragma once

#include "SceneEvaluation.h"
#include "zel.h"

#include <cstddef>
#include <vector>

// frame: the object's TetNodesData (count doubles, scene units) at the frame to go on from;
// records: the object's per-tetrahedron records, one per tetrahedron. The corners of one node
// that the frame shows apart (at other positions, or on the two sides of a face fracture
// freed) get a node of their own, with the node's rest position and fixed flag; the
// tetrahedra are added back in their order with their material, group, tag and user data, and
// every record keeps the faces the frame shows freed. Node positions are left to the caller.
// False, with nothing changed, when the frame does not describe the object or the object has
// no room for the nodes; false after a change only when the engine refuses a tetrahedron.
bool applyRecordedCracks(Object* object, const double* frame, size_t count, std::vector<TetRecord>& records);
