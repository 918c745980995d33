// Array of floats (UV coordinates).
#pragma once
#include <maya/MApiArray.h>
MAYAAPI_ARRAY_CLASS(MFloatArray, float);
