// Unit attributes; this host supports time (seconds inside, the UI unit at the script level).
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MTime.h>

// Creates attributes that carry a unit, either from an MTime, which implies the time unit, or from
// a unit kind and a plain number.
class OPENMAYA_EXPORT MFnUnitAttribute : public MFnAttribute {
public:
    enum Type { kInvalid = 0, kAngle, kDistance, kTime, kLast };
    MFnUnitAttribute() = default;
    explicit MFnUnitAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kUnitAttribute; }
    MObject create(const MString& longName, const MString& shortName, const MTime& defaultTime,
                   MStatus* status = nullptr);
    MObject create(const MString& longName, const MString& shortName, Type type, double defaultValue = 0.0,
                   MStatus* status = nullptr);
    Type unitType(MStatus* status = nullptr) const;
    // Takes an MTime alone, so a default given as a plain number has to be passed to create().
    MStatus setDefault(const MTime& t);
};
