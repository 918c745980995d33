// "ZELNetgen": fills a closed triangle mesh with tetrahedra through netgen (genTetMesh) and
// outputs them in polygon form (four triangles a tetrahedron) with their count. Convex density
// regions (a mesh, its matrix and a density scale each) make the tetrahedra finer inside them.
//
// Ownership: the host creates instances through creator() and deletes them; the attribute
// handles and the type id are static, filled by initialize() when the type is registered.
// Every compute builds and destroys its own mesher context.
// Threads: the host's evaluation thread only; the progress state of the node type is shared by
// all its nodes. A compute that fails after it has started work outputs the one-tetrahedron
// placeholder (numTets 1) and reports success, so downstream nodes never see an empty mesh.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

class ZelNetgenNode : public MPxNode {
public:
    ZelNetgenNode() = default;
    ~ZelNetgenNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id;               // 0x10D483
    static MObject triMesh;          // the closed triangle surface to fill
    static MObject height;           // double, 1.0: netgen's maximal element size
    static MObject fineness;         // double, 1.0: netgen's fineness
    static MObject secondorder;      // int, 0: netgen's second-order switch
    static MObject scale1;           // double, 1.0: first scale factor, kept within [0.02, 50]
    static MObject x1, y1, z1;       // double, 1.0: first scale axis, each kept within [-100, 100]
    static MObject scale2;           // double, 1.0: second scale factor, kept within [0.02, 50]
    static MObject x2, y2, z2;       // double, 1.0: second scale axis, each kept within [-100, 100]
    static MObject run;              // enum "auto" 0, "wait" 1, "once" 2
    static MObject densityMesh;      // child of densityRegions: a convex region's mesh
    static MObject densityTransform; // child: the region's matrix (points times matrix)
    static MObject densityScale;     // child, 1.0: the region's density scale; <= 0 means 1
    static MObject densityRegions;   // compound array of the three children
    static MObject tetMesh;          // output: four triangles a tetrahedron
    static MObject numTets;          // output: the tetrahedron count
};

// The node type's progress callback handed to the mesher: 0 go on, 1 stop.
int netgenProgress(int value, int fraction);
