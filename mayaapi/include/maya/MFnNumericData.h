// Kinds of numeric attribute values.
#pragma once

#include <maya/MFnData.h>

// Lists the numeric kinds that MFnNumericAttribute takes. Its Type, kInvalid and kLast hide the
// MFnData members of the same names.
class OPENMAYA_EXPORT MFnNumericData : public MFnData {
public:
    enum Type {
        kInvalid = 0,
        kBoolean,
        kByte,
        kChar,
        kShort,
        k2Short,
        k3Short,
        kLong,
        // An alias, so kInt and kLong are both 7 and cannot both be cases of one switch; numbering
        // resumes with k2Long at 8.
        kInt = kLong,
        k2Long,
        k2Int = k2Long,
        k3Long,
        k3Int = k3Long,
        kInt64,
        kFloat,
        k2Float,
        k3Float,
        kDouble,
        k2Double,
        k3Double,
        k4Double,
        kAddr,
        kLast
    };
    MFnNumericData() = default;
    explicit MFnNumericData(const MObject& o) { setObject(o); }
    MFn::Type type() const override { return MFn::kNumericData; }
};
