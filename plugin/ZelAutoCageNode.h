// "ZELAutoCage": wraps its input mesh in a closed triangle cage at a gap distance (autotet),
// stepping the mesher to its end while showing progress, and outputs the cage as a mesh.
//
// Ownership: the host creates instances through creator() and deletes them; the attribute
// handles and the type id are static, filled by initialize() when the type is registered. All
// mesher state lives in one compute.
// Threads: the host's evaluation thread only; the progress state of the node type is shared by
// all its nodes.
// Unlike the other tool nodes it has no "once", its "wait" marks the output clean, and a failed
// run leaves the previous cage in the output (no placeholder).
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

class ZelAutoCageNode : public MPxNode {
public:
    ZelAutoCageNode() = default;
    ~ZelAutoCageNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id;              // 0x10D488
    static MObject scaleGap;        // double, 1.0: factor on the gap, kept within [0.1, 10]
    static MObject targetFaceCount; // int, 300: wanted cage triangles; <= 0 hands sizing to targetTetCount
    static MObject targetTetCount;  // int, 0: wanted tetrahedra of the filled cage
    static MObject run;             // enum "auto" 0, "wait" 1
    static MObject inMesh;          // generic mesh, hidden
    static MObject outMesh;         // generic mesh, hidden: the cage
};

// The node type's progress callback: 0 go on, 1 stop (the node reads the cancel flag itself).
int autotetProgress(int value);
