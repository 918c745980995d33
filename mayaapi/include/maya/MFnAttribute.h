// Base function set of attribute definitions. Flags belong to the definition shared by every
// node of the type, so changing one (even during a compute) changes it for all of them.
// Defaults: readable, writable, connectable, storable, cached, not an array, not keyable, not
// hidden, index matters, disconnect behaviour kNothing.
// Ownership: attribute handles share ownership of the definition; it outlives deregistration.
// Threads: main thread only.
#pragma once

#include <maya/MFnBase.h>
#include <maya/MString.h>

namespace mayaapi {
struct AttrDef;
}

class OPENMAYA_EXPORT MFnAttribute : public MFnBase {
public:
    enum DisconnectBehavior { kDelete = 0, kReset = 1, kNothing = 2 };

    MFnAttribute() = default;
    explicit MFnAttribute(const MObject& attr, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kAttribute; }

    MString name(MStatus* status = nullptr) const;
    MString shortName(MStatus* status = nullptr) const;
    MObject parent(MStatus* status = nullptr) const;

    MStatus setReadable(bool v);
    MStatus setWritable(bool v);
    MStatus setConnectable(bool v);
    MStatus setStorable(bool v);
    MStatus setCached(bool v);
    MStatus setArray(bool v);
    MStatus setIndexMatters(bool v);
    MStatus setKeyable(bool v);
    MStatus setHidden(bool v);
    MStatus setChannelBox(bool v);
    MStatus setUsesArrayDataBuilder(bool v);
    MStatus setDisconnectBehavior(DisconnectBehavior v);
    MStatus setAffectsAppearance(bool) { return MStatus::kSuccess; }
    MStatus setAffectsWorldSpace(bool) { return MStatus::kSuccess; }
    MStatus setWorldSpace(bool) { return MStatus::kSuccess; }
    MStatus setRenderSource(bool) { return MStatus::kSuccess; }

    bool isReadable(MStatus* status = nullptr) const;
    bool isWritable(MStatus* status = nullptr) const;
    bool isConnectable(MStatus* status = nullptr) const;
    bool isStorable(MStatus* status = nullptr) const;
    bool isCached(MStatus* status = nullptr) const;
    bool isArray(MStatus* status = nullptr) const;
    bool indexMatters(MStatus* status = nullptr) const;
    bool isKeyable(MStatus* status = nullptr) const;
    bool isHidden(MStatus* status = nullptr) const;
    bool isChannelBoxFlagSet(MStatus* status = nullptr) const;
    bool isUsedAsColor(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return false;
    }
    bool usesArrayDataBuilder(MStatus* status = nullptr) const;
    DisconnectBehavior disconnectBehavior(MStatus* status = nullptr) const;

protected:
    mayaapi::AttrDef* def(MStatus* status) const;
    // Builds a new definition and attaches this set to it; fails under an injected fault.
    MObject makeAttribute(int kind, const MString& longName, const MString& shortName, MStatus* status);
};
