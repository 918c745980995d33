// Array of MVector values.
#pragma once
#include <maya/MApiArray.h>
#include <maya/MVector.h>
MAYAAPI_ARRAY_CLASS(MVectorArray, MVector);
