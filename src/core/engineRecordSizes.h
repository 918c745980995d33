// In-memory sizes of the main engine records, printed by the root self-test. Each value is the
// size of the record as this build lays it out; 0 stands for a record not built yet.
#pragma once

#include <cstdint>

extern const int32_t kTetSolverDataSize;
extern const int32_t kIslandSize;
extern const int32_t kColliderSize;
extern const int32_t kObjectSize;
extern const int32_t kContactSize;
