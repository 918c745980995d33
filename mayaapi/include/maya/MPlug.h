// A plug: one node's attribute, array element or compound child, addressed by a path of
// (attribute, logical index) steps.
//
// Ownership: a plain value holding shared handles to its node and attributes.
// Threads: main thread only. getValue() outside a compute pulls: it runs upstream computes.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>

#include <vector>

// Addresses a value inside a node by pairing the node's handle with a list of steps, and offers
// queries, navigation, reading and writing on that address. Navigation methods such as child() and
// elementByLogicalIndex() return another plug by value, so calls can be chained. Values are read
// through getValue() or the as... methods and written through setValue(), to which the typed
// setters forward. The plug keeps no copy of the attribute's value, only the address.
class MPlugArray;

namespace mayaapi {
// One level of the address, outermost first. Child c of element 3 of an array compound takes two
// steps: the compound with index 3, then c with index -1. The order matters because each attribute
// is understood relative to the step before it.
struct PlugStep {
    MObject attr;   // attribute of this step (a child of the previous step's attribute)
    int index = -1; // logical element index for array attributes; -1 = the array as a whole
};
} // namespace mayaapi

// Copies address the same place, since the object handles are shared, but each copy has its own
// step list. Setters are non-const, so a const plug has to be copied before it can be used for
// writing.
class OPENMAYA_EXPORT MPlug {
public:
    MPlug() = default;
    MPlug(const MObject& node, const MObject& attribute);

    MObject attribute(MStatus* status = nullptr) const;
    MObject node(MStatus* status = nullptr) const;
    MString name(MStatus* status = nullptr) const;
    MString partialName(bool includeNodeName = false, bool includeNonMandatoryIndices = false,
                        bool includeInstancedIndices = false, bool useAlias = false, bool useFullAttributePath = false,
                        bool useLongNames = false, MStatus* status = nullptr) const;
    MString info(MStatus* status = nullptr) const { return name(status); }

    bool isNull(MStatus* status = nullptr) const;
    bool isArray(MStatus* status = nullptr) const;
    bool isElement(MStatus* status = nullptr) const;
    bool isCompound(MStatus* status = nullptr) const;
    bool isChild(MStatus* status = nullptr) const;
    bool isConnected(MStatus* status = nullptr) const;
    bool isSource(MStatus* status = nullptr) const;
    bool isDestination(MStatus* status = nullptr) const;

    unsigned int numElements(MStatus* status = nullptr) const;
    unsigned int evaluateNumElements(MStatus* status = nullptr) const { return numElements(status); }
    unsigned int getExistingArrayAttributeIndices(std::vector<int>& indices, MStatus* status = nullptr) const;
    MPlug elementByPhysicalIndex(unsigned int physicalIndex, MStatus* status = nullptr) const;
    MPlug elementByLogicalIndex(unsigned int logicalIndex, MStatus* status = nullptr) const;
    // The subscript is passed on as a logical index, not a physical position, and there is no way
    // to receive a status here; call elementByLogicalIndex() directly when failure must be
    // noticed.
    MPlug operator[](unsigned int logicalIndex) const { return elementByLogicalIndex(logicalIndex); }
    unsigned int logicalIndex(MStatus* status = nullptr) const;
    MPlug array(MStatus* status = nullptr) const;
    MPlug child(unsigned int index, MStatus* status = nullptr) const;
    MPlug child(const MObject& attr, MStatus* status = nullptr) const;
    MPlug parent(MStatus* status = nullptr) const;
    unsigned int numChildren(MStatus* status = nullptr) const;
    unsigned int numConnectedChildren(MStatus* status = nullptr) const;
    unsigned int numConnectedElements(MStatus* status = nullptr) const;
    // The two flags are adjacent bools in destination, source order, so swapping them compiles
    // silently. A reference to the forward-declared array type is enough here; including
    // MPlugArray.h instead would be circular, because that header includes this one.
    bool connectedTo(MPlugArray& plugs, bool asDst, bool asSrc, MStatus* status = nullptr) const;

    // The overload is chosen by the exact type of the variable, because a non-const reference does
    // not bind through a conversion: a long or an enum variable will not compile.
    MStatus getValue(bool& v) const;
    MStatus getValue(int& v) const;
    MStatus getValue(short& v) const;
    MStatus getValue(double& v) const;
    MStatus getValue(float& v) const;
    MStatus getValue(MString& v) const;
    MStatus getValue(MObject& v) const;
    MStatus getValue(MTime& v) const;
    MStatus setValue(bool v);
    MStatus setValue(int v);
    MStatus setValue(short v) { return setValue(static_cast<int>(v)); }
    MStatus setValue(double v);
    MStatus setValue(float v) { return setValue(static_cast<double>(v)); }
    MStatus setValue(const MString& v);
    // Needed for string literals: without this overload a const char* would convert to bool in
    // preference to MString, and setValue("abc") would write true.
    MStatus setValue(const char* v) { return setValue(MString(v)); }
    MStatus setValue(const MObject& v);
    MStatus setValue(const MTime& v);

    // The named setters fix the type before the overload is picked: setDouble(1) writes through
    // the double overload, while setValue(1) goes through the int one.
    MStatus setBool(bool v) { return setValue(v); }
    MStatus setInt(int v) { return setValue(v); }
    MStatus setDouble(double v) { return setValue(v); }
    MStatus setString(const MString& v) { return setValue(v); }
    MStatus setMObject(const MObject& v) { return setValue(v); }
    MStatus setMTime(const MTime& v) { return setValue(v); }

    bool asBool(MStatus* status = nullptr) const;
    int asInt(MStatus* status = nullptr) const;
    // Narrows the int result, so the value has to lie within the range of short to come back
    // unchanged.
    short asShort(MStatus* status = nullptr) const { return static_cast<short>(asInt(status)); }
    double asDouble(MStatus* status = nullptr) const;
    float asFloat(MStatus* status = nullptr) const { return static_cast<float>(asDouble(status)); }
    MString asString(MStatus* status = nullptr) const;
    MObject asMObject(MStatus* status = nullptr) const;
    MTime asMTime(MStatus* status = nullptr) const;

    bool operator==(const MPlug& o) const;
    bool operator==(const MObject& attr) const;
    bool operator!=(const MPlug& o) const { return !(*this == o); }
    bool operator!=(const MObject& attr) const { return !(*this == attr); }

    // Both accessors return references into this plug. Do not keep them beyond its lifetime, for
    // instance from a temporary returned by child().
    const MObject& nodeHandle() const { return fNode; }
    const std::vector<mayaapi::PlugStep>& steps() const { return fSteps; }
    // Takes a ready-made path without checking that the steps belong to the node. An empty list
    // gives a null plug even when the node is set.
    MPlug(const MObject& node, std::vector<mayaapi::PlugStep> steps) : fNode(node), fSteps(std::move(steps)) {}

private:
    MObject fNode;
    std::vector<mayaapi::PlugStep> fSteps; // empty = null plug
};
