// Handle to an array attribute's elements in a node's data block. Existing elements are
// visited in ascending logical index; jumpToElement(i) addresses logical index i and fails
// when that element does not exist; jumpToArrayElement(k) is the k-th existing element.
//
// Ownership: points into the node's storage; valid while the node lives.
// Threads: main thread only.
#pragma once

#include <maya/MDataHandle.h>

class MArrayDataBuilder;

class OPENMAYA_EXPORT MArrayDataHandle {
public:
    MArrayDataHandle() = default;
    MArrayDataHandle(const MDataHandle& h);

    unsigned int elementCount(MStatus* status = nullptr) const;
    MStatus jumpToElement(unsigned int logicalIndex);
    MStatus jumpToArrayElement(unsigned int position);
    unsigned int elementIndex(MStatus* status = nullptr) const;
    MStatus next();
    MDataHandle inputValue(MStatus* status = nullptr);
    MDataHandle outputValue(MStatus* status = nullptr);
    MArrayDataHandle inputArrayValue(MStatus* status = nullptr);
    MArrayDataHandle outputArrayValue(MStatus* status = nullptr);
    MStatus setClean();
    MStatus setAllClean();
    MArrayDataBuilder builder(MStatus* status = nullptr);
    MStatus set(const MArrayDataBuilder& builder);

    MArrayDataHandle(mayaapi::PlugValue* array, mayaapi::AttrDef* attr, mayaapi::NodeRec* node, bool input)
        : fArray(array), fAttr(attr), fNode(node), fInput(input) {}

private:
    mayaapi::PlugValue* currentElement() const;

    mayaapi::PlugValue* fArray = nullptr;
    mayaapi::AttrDef* fAttr = nullptr;
    mayaapi::NodeRec* fNode = nullptr;
    bool fInput = false;
    int fCurrent = -1; // logical index of the current element; -1 = before the first
};
