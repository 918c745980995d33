// One force field as the scene node reads it for one evaluation: the group number objects
// refer to and the force vectors the field hands out, one per node drawing from it.
//
// Ownership: a plain value owning a copy of the vectors. Threads: the evaluation thread only.
#pragma once

#include <maya/MVectorArray.h>

struct ForceField {
    int group = 0;                   // the forceFieldGroups element at the same position
    MVectorArray forces;             // the inputForce element's vectors, in Maya force units
};
