// What the export and intersection commands share: the walk from a selection to the object
// shape nodes it designates, the single-connection lookup, the scene-node test and the
// message helpers of the commands.
//
// No ownership: results are host handles appended to the caller's arrays. Threads: the host's
// main thread only (commands).
#pragma once

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStatus.h>

#include <vector>

// Errors and information formatted printf-style into 1024 bytes (longer texts are cut).
void showCommandError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void showCommandWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void showCommandInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<call>() failed: <status text>" as an error.
// "ZEL: cannot <what the call was for>: <status text>"; host call names stay out of messages.
void showCallFailure(const char* call, const MStatus& status);
const char* hostCallPurpose(const char* call);

// Whether the node is a plug-in dependency node of the scene node type.
bool isSceneNode(const MObject& node);
// Whether an object array holds the node.
bool containsNode(const MObjectArray& nodes, const MObject& node);

// Appends the object shape nodes reached from the selection, each once: selected transforms
// are searched through their children (last child first), meshes through the plug-in nodes
// their outMesh feeds, and the preparation, re-triangulation and netgen nodes through the node
// their output feeds. Failed host calls are shown and the walk goes on.
void findExportObjects(MObjectArray& objects, const MSelectionList& list);

// 0: the plug has exactly one connection, whose node is stored in `node`; 2: no connection
// (no message); 1: an error, already shown. `status` holds the host's status of the failure.
int connectedNode(const MPlug& plug, MObject& node, MStatus& status);

// The matrix of element i (physical index) of a matrix array plug. False after an error
// message naming the failed call.
bool readElementMatrix(const MPlug& array, unsigned i, MMatrix& matrix);

// The object-space points and the face triangles of a tetrahedral mesh value (four triangles
// per tetrahedron). False after an error message: a failed call, a face count that is not a
// multiple of 4, a point count that disagrees, or a face that is not a triangle.
bool readTetMeshTriangles(const MObject& meshObject, MPointArray& points, std::vector<int>& triangles);
