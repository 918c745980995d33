// "ZELSurfTri": re-triangulates a polygon mesh into quality triangles (Csurftri) that stay
// conforming along shared edges, and carries the input's UV sets, face-vertex normals and face
// groups over to the new triangles by barycentric interpolation inside Maya's own triangles of
// each source polygon.
//
// Ownership: the host creates instances through creator() and deletes them; the attribute
// handles and the type id are static, filled by initialize() when the type is registered. Every
// compute builds its arrays, its re-triangulator and its output from scratch.
// Threads: the host's evaluation thread only; the progress state of the node type is shared by
// all its nodes. A compute that fails after it has started work outputs the one-tetrahedron
// placeholder and reports success.
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

class ZelSurfTriNode : public MPxNode {
public:
    ZelSurfTriNode() = default;
    ~ZelSurfTriNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    static MTypeId id;         // 0x10D482
    static MObject inputMesh;  // mesh to re-triangulate
    static MObject area;       // double, 1.0: Triangle's "-a"; <= 0 means no area limit
    static MObject quality;    // double, 20.0: minimum angle, degrees; <= 0 is replaced by 2
    static MObject scale1;     // double, 1.0: first anisotropic scale, kept within [0.02, 50]
    static MObject x1, y1, z1; // double, 1.0: first axis, each kept within [-100, 100]
    static MObject scale2;     // double, 1.0: second anisotropic scale, kept within [0.02, 50]
    static MObject x2, y2, z2; // double, 1.0: second axis, each kept within [-100, 100]
    static MObject watertight; // bool, true: every edge must border two polygons
    static MObject run;        // enum "auto" 0, "wait" 1, "once" 2
    static MObject outputMesh; // the re-triangulated mesh (not storable)
};

// The node type's progress callback handed to Csurftri: 0 go on, 1 stop.
int surftriProgress(int value, int fraction);

// Weights of P over triangle (a, b, c): the barycentric coordinates of P's projection into the
// triangle's plane (P's distance from the plane does not matter). False for a degenerate
// triangle (an edge of zero length or zero area), whose weights are left unset.
bool pointInTriangleWeights(const double p[3], const double a[3], const double b[3], const double c[3], double w[3]);
