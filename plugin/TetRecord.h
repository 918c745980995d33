// Per-tetrahedron bookkeeping the scene node keeps for an engine object from one evaluation
// to the next: the sticky union of the face-change bits the engine reported, and the nodes the
// tetrahedron was created with (so that a corner replaced by fracture can be recognised).
//
// Ownership: plain values in the scene node's tables; the node pointers belong to the engine
// scene and are only compared, never dereferenced after the scene is gone.
// Threads: the host's evaluation thread only.
#pragma once

#include "zel.h"

#include <cstdint>

struct TetRecord {
    uint32_t faceFlags = 0;          // bits 0-3: faces freed by fracture, only ever gaining bits
    Node* nodes[4] = {};             // corner 0 to 3 at creation
};
