/*
 * Takes two record sizes from sizeof on the full types and sets the others to zero.
 */
#include "core/engineRecordSizes.h"

#include "scene/CObject.h"
#include "scene/tetModel.h"

const int32_t kTetSolverDataSize = static_cast<int32_t>(sizeof(TetSolverData));
const int32_t kIslandSize = 0;
const int32_t kColliderSize = 0;
const int32_t kObjectSize = static_cast<int32_t>(sizeof(CObject));
const int32_t kContactSize = 0;
