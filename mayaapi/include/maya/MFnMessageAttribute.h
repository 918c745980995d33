// Message attributes: connection-only plugs carrying no value.
#pragma once

#include <maya/MFnAttribute.h>

// Creates attributes that exist just to be connected, which is why create() takes neither a value
// kind nor a default, and status follows the names directly.
class OPENMAYA_EXPORT MFnMessageAttribute : public MFnAttribute {
public:
    MFnMessageAttribute() = default;
    explicit MFnMessageAttribute(const MObject& attr, MStatus* status = nullptr) : MFnAttribute(attr, status) {}
    MFn::Type type() const override { return MFn::kMessageAttribute; }
    MObject create(const MString& longName, const MString& shortName, MStatus* status = nullptr);
};
