// vector array data values. array() returns a copy: callers replace whole arrays with set().
// Ownership: create() returns a new data object owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnData.h>
#include <maya/MVectorArray.h>

class OPENMAYA_EXPORT MFnVectorArrayData : public MFnData {
public:
    MFnVectorArrayData() = default;
    explicit MFnVectorArrayData(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kVectorArrayData; }
    MObject create(const MVectorArray& values, MStatus* status = nullptr);
    MObject create(MStatus* status = nullptr) { return create(MVectorArray(), status); }
    MVectorArray array(MStatus* status = nullptr) const;
    unsigned int length(MStatus* status = nullptr) const;
    MStatus set(const MVectorArray& values);
    MStatus copyTo(MVectorArray& dst) const {
        MStatus s;
        dst = array(&s);
        return s;
    }
};
