// Typed attributes whose values are data objects (meshes, strings, arrays).
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>

// Creates attributes whose kind is an MFnData::Type, such as MFnData::kString, and not the
// MFn::Type that type() returns. A default value is itself a data object, given at creation or
// later through setDefault().
class OPENMAYA_EXPORT MFnTypedAttribute : public MFnAttribute {
public:
    MFnTypedAttribute() = default;
    explicit MFnTypedAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kTypedAttribute; }

    MObject create(const MString& longName, const MString& shortName, MFnData::Type type, const MObject& defaultData,
                   MStatus* status = nullptr);
    MObject create(const MString& longName, const MString& shortName, MFnData::Type type, MStatus* status = nullptr) {
        // The explicit null object makes five arguments, which selects the overload above.
        return create(longName, shortName, type, MObject::kNullObj, status);
    }
    MFnData::Type attrType(MStatus* status = nullptr) const;
    MStatus setDefault(const MObject& data);
};
