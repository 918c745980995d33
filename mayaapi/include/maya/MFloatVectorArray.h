// Array of MFloatVector values.
#pragma once
#include <maya/MApiArray.h>
#include <maya/MFloatVector.h>
MAYAAPI_ARRAY_CLASS(MFloatVectorArray, MFloatVector);
