// Generic attributes: accept a data value of any listed kind.
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>

// Creates an attribute first, then edits the data kinds it takes through addAccept() and
// removeAccept().
class OPENMAYA_EXPORT MFnGenericAttribute : public MFnAttribute {
public:
    MFnGenericAttribute() = default;
    explicit MFnGenericAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kGenericAttribute; }
    MObject create(const MString& longName, const MString& shortName, MStatus* status = nullptr);
    // MFnData::Type and MFnNumericData::Type reuse the same numbers (kString and kShort are both
    // 4), so the enum's type, not its value, chooses the overload.
    MStatus addAccept(MFnData::Type type);
    MStatus addAccept(MFnNumericData::Type) { return MStatus::kSuccess; }
    MStatus removeAccept(MFnData::Type type);
};
