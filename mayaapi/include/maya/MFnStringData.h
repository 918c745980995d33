// String data values (texts of typed string attributes).
// Ownership: create() returns a new data object owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnData.h>
#include <maya/MString.h>

class OPENMAYA_EXPORT MFnStringData : public MFnData {
public:
    MFnStringData() = default;
    explicit MFnStringData(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kStringData; }
    MObject create(const MString& s, MStatus* status = nullptr);
    MObject create(MStatus* status = nullptr) { return create(MString(), status); }
    MString string(MStatus* status = nullptr) const;
    MStatus set(const MString& s);
};
