// "ZELTetMesh": takes a triangle mesh whose triangles are the outward-wound faces of
// tetrahedra, in any order, rebuilds the tetrahedra and outputs them in the canonical polygon
// form (four triangles a tetrahedron) over the same points, with their count, so a tetrahedral
// mesh made or edited elsewhere enters the system in the form the other nodes expect.
//
// Ownership: the host creates instances through creator() and deletes them; attribute handles
// and the type id are static, filled by initialize(). Each compute owns its converter and arrays.
// Threads: the host's evaluation thread only. A failed compute outputs the one-tetrahedron
// placeholder (numTets 1) and reports success.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

class ZelTetMeshNode : public MPxNode {
public:
    ZelTetMeshNode() = default;
    ~ZelTetMeshNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id;      // 0x10D489
    static MObject inMesh;  // tetrahedron faces, any order, each wound away from its tetrahedron
    static MObject run;     // enum "auto" 0, "wait" 1, "once" 2
    static MObject tetMesh; // output: four triangles a tetrahedron, over the input's points
    static MObject numTets; // output: the tetrahedron count
};
