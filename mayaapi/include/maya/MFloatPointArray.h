// Array of MFloatPoint values.
#pragma once
#include <maya/MApiArray.h>
#include <maya/MFloatPoint.h>
MAYAAPI_ARRAY_CLASS(MFloatPointArray, MFloatPoint);
