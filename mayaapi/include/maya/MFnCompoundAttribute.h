// Compound attributes: a group of child attributes, often an array of such groups.
#pragma once

#include <maya/MFnAttribute.h>

class OPENMAYA_EXPORT MFnCompoundAttribute : public MFnAttribute {
public:
    MFnCompoundAttribute() = default;
    explicit MFnCompoundAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kCompoundAttribute; }
    MObject create(const MString& longName, const MString& shortName, MStatus* status = nullptr);
    MStatus addChild(const MObject& child);
    unsigned int numChildren(MStatus* status = nullptr) const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
};
