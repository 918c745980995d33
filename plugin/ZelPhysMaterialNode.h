// "ZELPhysMaterial": one physical material described by fourteen numeric inputs; its output is
// the material as XML text (a "material" element named after the node).
//
// Ownership: the host creates instances through creator() and deletes them; the attribute
// handles and the type id are static, filled by initialize() when the type is registered.
// Threads: the host's evaluation thread only (the XML id counter is shared with every writer).
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

class ZelPhysMaterialNode : public MPxNode {
public:
    ZelPhysMaterialNode() = default;
    ~ZelPhysMaterialNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id; // 0x10D485
    // Inputs in record order; all doubles; names, units, defaults and ranges in kMaterialParams.
    static MObject youngs, poissons, density, toughness, youngsDamp, yield, maxYield, creep, minIter, maxIter, relError,
        splitLimit, wakeupRadius, friction;
    static MObject physMaterialsOut; // string: the material element; not storable
};
