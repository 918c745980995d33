// Array of doubles (simulated state, binding caches, masses).
#pragma once
#include <maya/MApiArray.h>
MAYAAPI_ARRAY_CLASS(MDoubleArray, double);
