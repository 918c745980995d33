// Base function set of components (vertex, edge or polygon id lists).
#pragma once

#include <maya/MFnBase.h>

class OPENMAYA_EXPORT MFnComponent : public MFnBase {
public:
    MFnComponent() = default;
    explicit MFnComponent(const MObject& o, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kComponent; }
    int elementCount(MStatus* status = nullptr) const;
    MFn::Type componentType(MStatus* status = nullptr) const;
    bool isEmpty(MStatus* status = nullptr) const { return elementCount(status) == 0; }
};
