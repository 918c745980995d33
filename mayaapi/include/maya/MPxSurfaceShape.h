// Base class of plug-in shapes. Shapes sit under a transform and get the host's DAG
// attributes (worldMatrix[], parentMatrix[], instObjGroups[], visibility) automatically.
// Threads: main thread only.
#pragma once

#include <maya/MPxNode.h>

class OPENMAYA_EXPORT MPxSurfaceShape : public MPxNode {
public:
    MPxSurfaceShape() = default;
    Type type() const override { return kSurfaceShape; }
    // The shape's world matrix for an instance (this host supports instance 0 only), computed
    // from its DAG parents when called.
    MMatrix getWorldMatrix(MDataBlock& block, int instanceGeom);
};
