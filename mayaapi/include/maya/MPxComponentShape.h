// Plug-in shape with components; nothing beyond MPxSurfaceShape is needed here.
#pragma once

#include <maya/MPxSurfaceShape.h>

class OPENMAYA_EXPORT MPxComponentShape : public MPxSurfaceShape {
public:
    MPxComponentShape() = default;
};
