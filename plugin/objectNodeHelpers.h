// Pieces shared by the object shape node's computations: the "show" reporting of a failed
// handle and the rest tetrahedra read from the node's rest tetrahedral mesh.
//
// Ownership: RestTets owns its point and tetrahedron copies; nothing refers into the mesh
// after readRestTets returns. Threads: the host's evaluation thread only (MGlobal reporting).
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MFnMesh.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>

#include <vector>

// The text as information and through perror on the failed status; returns a failure status
// (the given one, or kFailure when it was a success).
MStatus showObjectNodeFailure(const char* text, const MStatus& status);

// A rest tetrahedral mesh taken apart: object-space points and four node indices per
// tetrahedron, in the corner order the simulated state uses.
struct RestTets {
    std::vector<double> points; // x, y, z per mesh vertex, object space
    std::vector<int> tets;      // 4 node indices per tetrahedron, each in [0, pointCount)
    int pointCount = 0;
    int polygonCount = 0;
    int tetCount() const { return static_cast<int>(tets.size() / 4); }
};

enum class RestTetsResult {
    kOk,
    kNoPoints,      // the mesh has no point (or could not be attached)
    kNoPolygons,    // the mesh has points but no polygon
    kNotTetrahedra, // the polygon count is not a multiple of 4, memory ran out, or a
                    // polygon has fewer than three vertices
};

// Reads a mesh in the four-triangles-per-tetrahedron layout: tetrahedron i is the first three
// vertices of polygon 4i followed by the third vertex of polygon 4i + 1. With boundaryMasks,
// masks gets one word per tetrahedron, bit k set when the face opposite node k belongs to no
// other tetrahedron.
RestTetsResult readRestTets(const MObject& mesh, RestTets& out, std::vector<int>* boundaryMasks = nullptr);

// A failed mesher's placeholder on the model input: the mesher has said why, and an output
// built on it is handed on quietly, as the meshers hand on their failures. True (the plug
// marked clean, its value kept; the caller returns kSuccess) when `mesh` is one.
bool passOnFailedMesh(MDataBlock& block, const MPlug& plug, const MObject& mesh);

// readRestTets for one output's computation. True when the tetrahedra were read; otherwise the
// plug is marked clean (the output keeps its value) and the caller returns kFailure, after the
// error `notTetrahedraText` when the mesh holds polygons that are no tetrahedra (an empty mesh
// fails silently).
bool readRestTetsForOutput(MDataBlock& block, const MPlug& plug, const MObject& mesh, const char* notTetrahedraText,
                           RestTets& out, std::vector<int>* boundaryMasks = nullptr);
