// Matrix data values (plug values of matrix attributes).
// Ownership: create() returns a new data object owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnData.h>
#include <maya/MMatrix.h>

class OPENMAYA_EXPORT MFnMatrixData : public MFnData {
public:
    MFnMatrixData() = default;
    explicit MFnMatrixData(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kMatrixData; }
    MObject create(const MMatrix& m, MStatus* status = nullptr);
    MObject create(MStatus* status = nullptr) { return create(MMatrix(), status); }
    const MMatrix& matrix(MStatus* status = nullptr) const;
    MStatus set(const MMatrix& m);
};
