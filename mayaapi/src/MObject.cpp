// Handles, type tags and the hasFn hierarchy.
#include "apiInternal.h"

#include <algorithm>

namespace mayaapi {
// Answers what kind of object a handle refers to. The object behind the handle holds one exact
// type and a list of the further types it supports; hasFn searches that list and accepts kBase for
// every object. The handle's own methods forward to the object and check for an empty handle
// first. The text form is derived from the exact type alone.
bool ApiObj::hasFn(MFn::Type t) const {
    if (t == MFn::kBase) return true;
    return std::find(fns.begin(), fns.end(), t) != fns.end();
}
} // namespace mayaapi

const MObject MObject::kNullObj{};

// An empty handle supports nothing, not even kBase.
bool MObject::hasFn(MFn::Type t) const { return fObj && fObj->hasFn(t); }

MFn::Type MObject::apiType() const { return fObj ? fObj->type : MFn::kInvalid; }

// An empty handle reads "kInvalid" because apiType() supplies that value. A type without a case
// here falls through to "kBase", so that text does not prove that the exact type is kBase; a new
// type needs its own case to be told apart.
const char* MObject::apiTypeStr() const {
    switch (apiType()) {
    case MFn::kInvalid:
        return "kInvalid";
    case MFn::kDependencyNode:
        return "kDependencyNode";
    case MFn::kDagNode:
        return "kDagNode";
    case MFn::kTransform:
        return "kTransform";
    case MFn::kShape:
        return "kShape";
    case MFn::kMesh:
        return "kMesh";
    case MFn::kPluginDependNode:
        return "kPluginDependNode";
    case MFn::kPluginShape:
        return "kPluginShape";
    case MFn::kTime:
        return "kTime";
    case MFn::kShadingEngine:
        return "kShadingEngine";
    case MFn::kLambert:
        return "kLambert";
    case MFn::kFileTexture:
        return "kFileTexture";
    case MFn::kPlugin:
        return "kPlugin";
    case MFn::kNumericAttribute:
        return "kNumericAttribute";
    case MFn::kTypedAttribute:
        return "kTypedAttribute";
    case MFn::kMatrixAttribute:
        return "kMatrixAttribute";
    case MFn::kUnitAttribute:
        return "kUnitAttribute";
    case MFn::kEnumAttribute:
        return "kEnumAttribute";
    case MFn::kCompoundAttribute:
        return "kCompoundAttribute";
    case MFn::kGenericAttribute:
        return "kGenericAttribute";
    case MFn::kMessageAttribute:
        return "kMessageAttribute";
    case MFn::kMeshData:
        return "kMeshData";
    case MFn::kStringData:
        return "kStringData";
    case MFn::kIntArrayData:
        return "kIntArrayData";
    case MFn::kDoubleArrayData:
        return "kDoubleArrayData";
    case MFn::kVectorArrayData:
        return "kVectorArrayData";
    case MFn::kMatrixData:
        return "kMatrixData";
    case MFn::kMeshVertComponent:
        return "kMeshVertComponent";
    case MFn::kMeshEdgeComponent:
        return "kMeshEdgeComponent";
    case MFn::kMeshPolygonComponent:
        return "kMeshPolygonComponent";
    default:
        return "kBase";
    }
}
