// Drawing class of a plug-in shape. This host draws nothing and never instantiates it; only
// the registered creator is kept.
#pragma once

#include <maya/MTypes.h>

class OPENMAYA_EXPORT MPxSurfaceShapeUI {
public:
    MPxSurfaceShapeUI() = default;
    virtual ~MPxSurfaceShapeUI() = default;
};
