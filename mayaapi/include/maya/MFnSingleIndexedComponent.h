// Components addressed by one index: mesh vertices, edges or polygons.
// Ownership: create() returns a new component owned by its handles. Threads: main thread only.
#pragma once

#include <maya/MFnComponent.h>
#include <maya/MIntArray.h>

class OPENMAYA_EXPORT MFnSingleIndexedComponent : public MFnComponent {
public:
    MFnSingleIndexedComponent() = default;
    explicit MFnSingleIndexedComponent(const MObject& o, MStatus* status = nullptr) : MFnComponent(o, status) {}
    MFn::Type type() const override { return MFn::kSingleIndexedComponent; }
    MObject create(MFn::Type componentType, MStatus* status = nullptr);
    MStatus addElement(int element);
    MStatus addElements(const MIntArray& elements);
    int element(int index, MStatus* status = nullptr) const;
    MStatus getElements(MIntArray& elements) const;
};
