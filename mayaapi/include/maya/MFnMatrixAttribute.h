// Matrix attributes; the default value is the identity.
#pragma once

#include <maya/MFnAttribute.h>

// Creates matrix attributes in single or double precision, double unless told otherwise.
class OPENMAYA_EXPORT MFnMatrixAttribute : public MFnAttribute {
public:
    enum Type { kFloat = 0, kDouble = 1 };
    MFnMatrixAttribute() = default;
    explicit MFnMatrixAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kMatrixAttribute; }
    // To receive a status the precision must be spelled out, as in create(l, s, kDouble, &st).
    MObject create(const MString& longName, const MString& shortName, Type type = kDouble, MStatus* status = nullptr);
};
