// Builder for the elements of an output array. This host builds in place: elements added here
// appear in the node's storage at once and set() only confirms them.
//
// Ownership: points into the node's storage; valid while the node lives.
// Threads: main thread only.
#pragma once

#include <maya/MDataHandle.h>

class OPENMAYA_EXPORT MArrayDataBuilder {
public:
    MArrayDataBuilder() = default;
    MArrayDataBuilder(MDataBlock* block, const MObject& attribute, unsigned int numElements, MStatus* status = nullptr);

    MDataHandle addElement(unsigned int logicalIndex, MStatus* status = nullptr);
    MDataHandle addLast(MStatus* status = nullptr);
    MStatus removeElement(unsigned int logicalIndex);
    unsigned int elementCount(MStatus* status = nullptr) const;
    MStatus growArray(unsigned int) { return MStatus::kSuccess; }

    MArrayDataBuilder(mayaapi::PlugValue* array, mayaapi::AttrDef* attr, mayaapi::NodeRec* node)
        : fArray(array), fAttr(attr), fNode(node) {}
    mayaapi::PlugValue* arrayValue() const { return fArray; }

private:
    mayaapi::PlugValue* fArray = nullptr;
    mayaapi::AttrDef* fAttr = nullptr;
    mayaapi::NodeRec* fNode = nullptr;
};
