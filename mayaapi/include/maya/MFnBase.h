// Base of every function set: an object handle plus the check that it suits the set.
// Ownership: the set shares the handle it is attached to. Threads: main thread only.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

class OPENMAYA_EXPORT MFnBase {
public:
    MFnBase() = default;
    virtual ~MFnBase() = default;
    virtual MFn::Type type() const { return MFn::kBase; }
    bool hasObj(MFn::Type t) const { return fObject.hasFn(t); }
    bool hasObj(const MObject& o) const { return o.hasFn(type()); }
    MObject object(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return fObject;
    }
    virtual MStatus setObject(const MObject& object);

protected:
    MObject fObject;
};
