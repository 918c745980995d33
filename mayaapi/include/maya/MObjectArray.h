// Array of object handles.
#pragma once
#include <maya/MApiArray.h>
#include <maya/MObject.h>
MAYAAPI_ARRAY_CLASS(MObjectArray, MObject);
