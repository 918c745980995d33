// Array of texts (UV set names, command results, blind-data names).
#pragma once
#include <maya/MApiArray.h>
#include <maya/MString.h>
MAYAAPI_ARRAY_CLASS(MStringArray, MString);
