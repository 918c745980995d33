/*
 * Defines the record sizes as constants, all of them zero.
 */
#include "engineRecordSizes.h"

const int32_t kTetSolverDataSize = 0;
const int32_t kIslandSize = 0;
const int32_t kColliderSize = 0;
const int32_t kObjectSize = 0;
const int32_t kContactSize = 0;
