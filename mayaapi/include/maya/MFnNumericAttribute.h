// Numeric attributes: booleans, ints, doubles, three-double compounds. setMin/setMax are hard
// limits: setAttr clamps to them with a warning; values a compute writes are not clamped.
#pragma once

#include <maya/MFnAttribute.h>
#include <maya/MFnNumericData.h>

// Creates numeric attributes from a value kind or from existing child attributes, then adjusts
// their limits and defaults. One-argument setters serve single values and three-argument ones
// serve triples.
class OPENMAYA_EXPORT MFnNumericAttribute : public MFnAttribute {
public:
    MFnNumericAttribute() = default;
    explicit MFnNumericAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kNumericAttribute; }

    MObject create(const MString& longName, const MString& shortName, MFnNumericData::Type type,
                   double defaultValue = 0.0, MStatus* status = nullptr);
    // Chosen when the third argument is an MObject instead of a numeric kind. The children must be
    // created before this call; child3 may be left null for a pair.
    MObject create(const MString& longName, const MString& shortName, const MObject& child1, const MObject& child2,
                   const MObject& child3 = MObject::kNullObj, MStatus* status = nullptr);
    MObject createPoint(const MString& longName, const MString& shortName, MStatus* status = nullptr);
    MObject createColor(const MString& longName, const MString& shortName, MStatus* status = nullptr);

    MFnNumericData::Type unitType(MStatus* status = nullptr) const;
    MStatus setMin(double v);
    MStatus setMax(double v);
    MStatus setMin(double x, double y, double z);
    MStatus setMax(double x, double y, double z);
    MStatus setSoftMin(double) { return MStatus::kSuccess; }
    MStatus setSoftMax(double) { return MStatus::kSuccess; }
    // With bool, int and double overloads side by side, an unsigned or long argument converts
    // equally well to each, so the call is ambiguous and needs a cast.
    MStatus setDefault(bool v) { return setDefault(v ? 1.0 : 0.0); }
    // The cast is essential: passing v unchanged would select this same overload and recurse
    // without end.
    MStatus setDefault(int v) { return setDefault(static_cast<double>(v)); }
    MStatus setDefault(double v);
    MStatus setDefault(double x, double y, double z);
    bool hasMin(MStatus* status = nullptr) const;
    bool hasMax(MStatus* status = nullptr) const;
    MStatus getMin(double& v) const;
    MStatus getMax(double& v) const;
    MStatus getDefault(double& v) const;
};
