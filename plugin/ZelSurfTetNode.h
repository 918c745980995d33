// "ZELSurfTet": a one-layer tetrahedral shell. With a positive thickness it thickens one
// triangle mesh along its vertex normals (three tetrahedra a triangle); otherwise it fills the
// space between two triangle meshes that share their triangles and correspond vertex for
// vertex. Output: the tetrahedra in polygon form and their count.
//
// Ownership: the host creates instances through creator() and deletes them; attribute handles
// and the type id are static, filled by initialize(). Each compute owns its shell and arrays.
// Threads: the host's evaluation thread only. A failed compute outputs the one-tetrahedron
// placeholder (numTets 1) and reports success.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

#include <cstdint>

class ZelSurfTetNode : public MPxNode {
public:
    ZelSurfTetNode() = default;
    ~ZelSurfTetNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id;        // 0x10D486
    static MObject triMesh1;  // the surface to thicken, or the first layer to span from
    static MObject triMesh2;  // the second layer (spanning only)
    static MObject thickness; // double, 0.1: shell thickness; <= 0 (or NaN) means spanning
    static MObject extrude;   // enum "both" 0, "up" 1, "down" 2: where the layers go
    static MObject run;       // enum "auto" 0, "wait" 1, "once" 2
    static MObject tetMesh;   // output: four triangles a tetrahedron
    static MObject numTets;   // output: the tetrahedron count
};

// Whether every triangle of list1 occurs exactly once in list2, as the same three indices in
// the same cyclic order (a reversed triangle does not match). Quadratic in count.
bool sameTriangleSet(int32_t count, const int32_t* list1, const int32_t* list2);
