// Handle to one value of a node's data block: a single attribute, an array element or a
// compound child.
//
// Ownership: points into storage owned by the node; valid while the node lives and the element
// exists (other attributes of the node may be written meanwhile: storage has stable addresses).
// Threads: main thread only. set() on an input handle changes the stored value and propagates
// no dirtiness.
#pragma once

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <maya/MFloatVector.h>

namespace mayaapi {
struct PlugValue;
struct AttrDef;
struct NodeRec;
} // namespace mayaapi

class OPENMAYA_EXPORT MDataHandle {
public:
    MDataHandle() = default;

    bool isNull() const { return fValue == nullptr; }
    MObject attribute() const;

    // Numbers are returned by value (chosen: storage is double for every numeric kind).
    bool asBool() const;
    char asChar() const { return static_cast<char>(asInt()); }
    short asShort() const { return static_cast<short>(asInt()); }
    int asInt() const;
    long asLong() const { return asInt(); }
    float asFloat() const { return static_cast<float>(asDouble()); }
    double asDouble() const;
    // Points at the three values of a numeric compound; write through set(x, y, z).
    double3& asDouble3() const;
    MVector asVector() const;
    MFloatVector asFloatVector() const { return MFloatVector(asVector()); }
    const MMatrix& asMatrix() const;
    MTime asTime() const;
    MString asString() const;
    MObject asMesh() const;
    MObject data() const;

    void set(bool v);
    void set(char v) { set(static_cast<int>(v)); }
    void set(short v) { set(static_cast<int>(v)); }
    void set(int v);
    void set(float v) { set(static_cast<double>(v)); }
    void set(double v);
    void set(double x, double y, double z);
    void set(float x, float y, float z) { set(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)); }
    void set(const MVector& v) { set(v.x, v.y, v.z); }
    void set(const MMatrix& m);
    void set(const MTime& t);
    void set(const MString& s);
    MStatus set(const MObject& data);
    MStatus setMObject(const MObject& data) { return set(data); }
    void setClean();
    void setAllClean() { setClean(); }
    MDataHandle child(const MObject& attr);

    MDataHandle(mayaapi::PlugValue* value, mayaapi::AttrDef* attr, mayaapi::NodeRec* node)
        : fValue(value), fAttr(attr), fNode(node) {}
    mayaapi::PlugValue* value() const { return fValue; }
    mayaapi::AttrDef* attrDef() const { return fAttr; }
    mayaapi::NodeRec* nodeRec() const { return fNode; }

private:
    mayaapi::PlugValue* fValue = nullptr;
    mayaapi::AttrDef* fAttr = nullptr;
    mayaapi::NodeRec* fNode = nullptr;
};
