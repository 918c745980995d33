// Array of plugs (connection queries).
#pragma once
#include <maya/MApiArray.h>
#include <maya/MPlug.h>
MAYAAPI_ARRAY_CLASS(MPlugArray, MPlug);
