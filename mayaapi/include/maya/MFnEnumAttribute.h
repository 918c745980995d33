// Enumerated attributes: a short value with named fields.
#pragma once

#include <maya/MFnAttribute.h>

// Creates an attribute first, then attaches names to its short values one addField() call at a
// time. Values are given explicitly, so they need not follow the order of the calls.
class OPENMAYA_EXPORT MFnEnumAttribute : public MFnAttribute {
public:
    MFnEnumAttribute() = default;
    explicit MFnEnumAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kEnumAttribute; }
    MObject create(const MString& longName, const MString& shortName, short defaultValue = 0,
                   MStatus* status = nullptr);
    MStatus addField(const MString& fieldName, short value);
    MString fieldName(short value, MStatus* status = nullptr) const;
    // No return value is declared to mean "not found", so pass status when the name may be absent.
    short fieldIndex(const MString& fieldName, MStatus* status = nullptr) const;
    MStatus setDefault(short v);
};
