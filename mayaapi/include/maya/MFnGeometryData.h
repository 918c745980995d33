// Geometry data values: object groups (per-face shading groups) and the world matrix that
// travel with the geometry through connections.
// Ownership: components returned share ownership with the data. Threads: main thread only.
#pragma once

#include <maya/MFnData.h>
#include <maya/MMatrix.h>

class OPENMAYA_EXPORT MFnGeometryData : public MFnData {
public:
    MFnGeometryData() = default;
    explicit MFnGeometryData(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kGeometryData; }

    unsigned int objectGroupCount(MStatus* status = nullptr) const;
    unsigned int objectGroup(unsigned int index, MStatus* status = nullptr) const;
    MFn::Type objectGroupType(unsigned int id, MStatus* status = nullptr) const;
    MObject objectGroupComponent(unsigned int id, MStatus* status = nullptr) const;
    MStatus addObjectGroup(unsigned int id);
    MStatus removeObjectGroup(unsigned int id);
    bool hasObjectGroup(unsigned int id, MStatus* status = nullptr) const;
    MStatus addObjectGroupComponent(unsigned int id, const MObject& component);
    MStatus setObjectGroupComponent(unsigned int id, const MObject& component);
    MStatus setMatrix(const MMatrix& m);
    MStatus getMatrix(MMatrix& m) const;
};
