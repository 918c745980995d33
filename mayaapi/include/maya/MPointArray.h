// Array of MPoint values.
#pragma once
#include <maya/MApiArray.h>
#include <maya/MPoint.h>
MAYAAPI_ARRAY_CLASS(MPointArray, MPoint);
