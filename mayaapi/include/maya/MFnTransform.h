// Function set of transforms (translate, rotate in radians XYZ, scale; M = S * R * T).
// Threads: main thread only.
#pragma once

#include <maya/MFnDagNode.h>
#include <maya/MVector.h>

class OPENMAYA_EXPORT MFnTransform : public MFnDagNode {
public:
    MFnTransform() = default;
    explicit MFnTransform(const MObject& node, MStatus* status = nullptr);
    explicit MFnTransform(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kTransform; }
    MStatus setObject(const MObject& node) override;
    MObject create(const MObject& parent = MObject::kNullObj, MStatus* status = nullptr);
    MVector getTranslation(MSpace::Space space, MStatus* status = nullptr) const;
    MStatus setTranslation(const MVector& v, MSpace::Space space);
};
