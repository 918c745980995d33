// Handle to anything the host keeps: a node, an attribute, a data value, a component, a
// plug-in.
//
// Ownership: handles share ownership of what they refer to; a handle stays usable after the
// node or type it came from is deleted (static attribute handles outlive deregistration).
// Threads: main thread only.
#pragma once

#include <maya/MFn.h>
#include <maya/MTypes.h>

#include <memory>

namespace mayaapi {
struct ApiObj;
}

class OPENMAYA_EXPORT MObject {
public:
    MObject() = default;
    MObject(const MObject&) = default;
    MObject& operator=(const MObject&) = default;
    explicit MObject(std::shared_ptr<mayaapi::ApiObj> obj) : fObj(std::move(obj)) {}

    bool isNull() const { return !fObj; }
    bool hasFn(MFn::Type type) const;
    MFn::Type apiType() const;
    const char* apiTypeStr() const;
    bool operator==(const MObject& o) const { return fObj == o.fObj; }
    bool operator!=(const MObject& o) const { return fObj != o.fObj; }

    static const MObject kNullObj;

    mayaapi::ApiObj* impl() const { return fObj.get(); }
    const std::shared_ptr<mayaapi::ApiObj>& shared() const { return fObj; }

private:
    std::shared_ptr<mayaapi::ApiObj> fObj;
};
