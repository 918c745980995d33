// Mesh data values: create() makes a new empty mesh data object to build geometry into with
// MFnMesh::create(..., owner) and then set on an output handle.
// Ownership: the returned object is owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnGeometryData.h>

class OPENMAYA_EXPORT MFnMeshData : public MFnGeometryData {
public:
    MFnMeshData() = default;
    explicit MFnMeshData(const MObject& o, MStatus* status = nullptr) : MFnGeometryData(o, status) {}
    MFn::Type type() const override { return MFn::kMeshData; }
    MObject create(MStatus* status = nullptr);
};
