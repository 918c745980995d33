// The tetrahedra's solver data records (TetSolverData), cut from shared engine blocks: the
// island initialisation takes the records of all its tetrahedra that lack one in a single
// allocation ("TetSolverData", alignment 16) instead of one 32-byte allocation each, which the
// C runtime served as 48-byte blocks scattered through the heap (a third of the records' memory,
// and an island's records now lie in its tetrahedra's order). A block counts the records still
// attached to a tetrahedron and is freed with the last one.
//
// Ownership: a record belongs to the tetrahedron it is attached to (CTet::solverData) until it is
// released; a block belongs to its records together.
// Threads: any thread; islands initialised in parallel may release records of one block at once
// (the count is atomic), each record from one thread.
#pragma once

#include <cstdint>

#include "tetModel.h"

// count records in one new block, in order, each with tetRecordIndex -1; null (error 2 set by
// the allocator) when the block cannot be had. Every record must be attached to a tetrahedron
// and released in the end. count must be at least 1.
TetSolverData* allocateTetSolverData(uint32_t count);
// Releases the record solverData points at (nothing when null) and sets it to null; the block
// goes with its last record.
void releaseTetSolverData(void*& solverData);
