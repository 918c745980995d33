// int array data values. array() returns a copy: callers replace whole arrays with set().
// Ownership: create() returns a new data object owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnData.h>
#include <maya/MIntArray.h>

class OPENMAYA_EXPORT MFnIntArrayData : public MFnData {
public:
    MFnIntArrayData() = default;
    explicit MFnIntArrayData(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kIntArrayData; }
    MObject create(const MIntArray& values, MStatus* status = nullptr);
    MObject create(MStatus* status = nullptr) { return create(MIntArray(), status); }
    MIntArray array(MStatus* status = nullptr) const;
    unsigned int length(MStatus* status = nullptr) const;
    MStatus set(const MIntArray& values);
    MStatus copyTo(MIntArray& dst) const {
        MStatus s;
        dst = array(&s);
        return s;
    }
};
