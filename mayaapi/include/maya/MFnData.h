// Kinds of data values carried by typed attributes.
#pragma once

#include <maya/MFnBase.h>

// Gives data function sets a common base and an enum of value kinds, which attribute sets such as
// MFnTypedAttribute take to say what a plug may carry.
class OPENMAYA_EXPORT MFnData : public MFnBase {
public:
    enum Type {
        kInvalid = 0,
        kNumeric,
        kPlugin,
        kPluginGeometry,
        kString,
        kMatrix,
        kStringArray,
        kDoubleArray,
        kFloatArray,
        kIntArray,
        kPointArray,
        kVectorArray,
        kComponentList,
        kMesh,
        kLattice,
        kNurbsCurve,
        kNurbsSurface,
        kSphere,
        kDynArrayAttrs,
        kDynSweptGeometry,
        kSubdSurface,
        kNObject,
        kNId,
        kAny,
        kLast
    };
    MFnData() = default;
    // Drops the status of setObject(), so a caller who needs the outcome should default-construct
    // and call setObject() directly.
    explicit MFnData(const MObject& o) { setObject(o); }
    MFn::Type type() const override { return MFn::kData; }
};
