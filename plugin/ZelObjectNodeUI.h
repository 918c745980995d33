// Drawing class of the "ZELObject" shape: draws nothing and offers no selection of its own.
// Ownership: created and deleted by the host through creator() and the destructor.
// Threads: the host's main thread only.
#pragma once

#include <maya/MPxSurfaceShapeUI.h>

class ZelObjectNodeUI : public MPxSurfaceShapeUI {
public:
    ZelObjectNodeUI() = default;
    ~ZelObjectNodeUI() override;
    static void* creator();
};
