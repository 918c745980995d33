// A node's data block as seen by its compute: inputValue pulls dirty connected inputs (all
// connected elements for arrays) and marks them read; outputValue never pulls.
//
// isClean(attr) is false when the attribute (any element) was set, dirtied by propagation or
// newly connected since its last read through inputValue/inputArrayValue or a setClean; ask it
// before reading.
// Ownership: handed to compute by the host; valid for the duration of the call.
// Threads: main thread only.
#pragma once

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MPlug.h>

class OPENMAYA_EXPORT MDataBlock {
public:
    explicit MDataBlock(mayaapi::NodeRec* node) : fNode(node) {}

    MDataHandle inputValue(const MObject& attribute, MStatus* status = nullptr);
    MDataHandle inputValue(const MPlug& plug, MStatus* status = nullptr);
    MDataHandle outputValue(const MObject& attribute, MStatus* status = nullptr);
    MDataHandle outputValue(const MPlug& plug, MStatus* status = nullptr);
    MArrayDataHandle inputArrayValue(const MObject& attribute, MStatus* status = nullptr);
    MArrayDataHandle outputArrayValue(const MObject& attribute, MStatus* status = nullptr);
    MStatus setClean(const MObject& attribute);
    MStatus setClean(const MPlug& plug);
    bool isClean(const MObject& attribute, MStatus* status = nullptr);
    bool isClean(const MPlug& plug, MStatus* status = nullptr);

    mayaapi::NodeRec* nodeRec() const { return fNode; }

private:
    mayaapi::NodeRec* fNode;
};
