// Array of ints (polygon counts and connects, component ids, blind values).
#pragma once
#include <maya/MApiArray.h>
MAYAAPI_ARRAY_CLASS(MIntArray, int);
