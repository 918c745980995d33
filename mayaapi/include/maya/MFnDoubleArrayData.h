// double array data values. array() returns a copy: callers replace whole arrays with set().
// Ownership: create() returns a new data object owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnData.h>
#include <maya/MDoubleArray.h>

class OPENMAYA_EXPORT MFnDoubleArrayData : public MFnData {
public:
    MFnDoubleArrayData() = default;
    explicit MFnDoubleArrayData(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kDoubleArrayData; }
    MObject create(const MDoubleArray& values, MStatus* status = nullptr);
    MObject create(MStatus* status = nullptr) { return create(MDoubleArray(), status); }
    MDoubleArray array(MStatus* status = nullptr) const;
    unsigned int length(MStatus* status = nullptr) const;
    MStatus set(const MDoubleArray& values);
    MStatus copyTo(MDoubleArray& dst) const {
        MStatus s;
        dst = array(&s);
        return s;
    }
};
