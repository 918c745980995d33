// Function set of any node: name, type, plugs and the plug-in object behind it.
// Ownership: userNode() points at the instance the host owns; valid until the node is deleted.
// Threads: main thread only.
#pragma once

#include <maya/MFnBase.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

// Works on one attached node: creates or renames it, reads its type, and looks up its attributes
// and plugs. Lookups go by name or by attribute object, and the short findPlug() forms all forward
// to the two three-argument ones. Results come back by value, so failure shows in the optional
// status argument.
class MPxNode;
class MPlugArray;

class OPENMAYA_EXPORT MFnDependencyNode : public MFnBase {
public:
    MFnDependencyNode() = default;
    explicit MFnDependencyNode(const MObject& node, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kDependencyNode; }
    MStatus setObject(const MObject& node) override;

    MObject create(const MString& typeName, const MString& name = MString(), MStatus* status = nullptr);
    MString name(MStatus* status = nullptr) const;
    MString setName(const MString& name, bool createNamespace = false, MStatus* status = nullptr);
    MTypeId typeId(MStatus* status = nullptr) const;
    MString typeName(MStatus* status = nullptr) const;
    MPxNode* userNode(MStatus* status = nullptr) const;
    MPlug findPlug(const MString& name, bool wantNetworkedPlug = true, MStatus* status = nullptr) const;
    MPlug findPlug(const MObject& attr, bool wantNetworkedPlug = true, MStatus* status = nullptr) const;
    // Keeps findPlug(name, &s) from compiling wrongly: without this overload the pointer would
    // convert to bool, wantNetworkedPlug would become true and s would never be written. Passing
    // three arguments on selects the full overload, so there is no recursion.
    MPlug findPlug(const MString& name, MStatus* status) const { return findPlug(name, true, status); }
    // Exact match for string literals, so that findPlug("tx", &s) needs no implicit conversion to
    // choose an overload.
    MPlug findPlug(const char* name, MStatus* status) const { return findPlug(MString(name), true, status); }
    MPlug findPlug(const MObject& attr, MStatus* status) const { return findPlug(attr, true, status); }
    MObject attribute(const MString& name, MStatus* status = nullptr) const;
    unsigned int attributeCount(MStatus* status = nullptr) const;
    MObject attribute(unsigned int index, MStatus* status = nullptr) const;
    bool hasAttribute(const MString& name, MStatus* status = nullptr) const;
    MStatus getConnections(MPlugArray& plugs) const;
    bool isFromReferencedFile(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return false;
    }
};
