/*
 * Finds the object nodes a selection leads to and provides the message, plug and mesh helpers
 * around that search. The search goes down through transforms to their shapes, then downstream
 * along mesh connections from one plug-in node to the next until it reaches an object node, which
 * is collected once. Helpers that call the host show their own error when a call fails and tell
 * the caller only by return value, so callers need not report it again.
 */
#include "exportObjects.h"

#include "ZelNetgenNode.h"
#include "ZelObjectNode.h"
#include "ZelPrepMeshNode.h"
#include "ZelSceneNode.h"
#include "ZelSurfTriNode.h"

#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPlugArray.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Declared ahead because the two visit functions call each other.
void visitNode(MObjectArray& objects, const MObject& node);

// Follows one plug-in node downstream. An object node ends the walk, a known mesh tool passes it
// on through its output attribute, and other types are dropped silently. For example, a SurfTri
// node feeding a Netgen node feeding an object is walked as outputMesh, then tetMesh, then
// collected.
void visitPluginNode(MObjectArray& objects, const MObject& node) {
    MFnDependencyNode fn(node);
    const MTypeId type = fn.typeId();
    const char* output = nullptr;
    if (type == ZelObjectNode::id) {
        // Several paths can lead to the same object, for instance when both its transform and its
        // mesh are selected; the test keeps it from being listed twice.
        if (!containsNode(objects, node)) objects.append(node);
        return;
    }
    if (type == ZelNetgenNode::id)
        output = "tetMesh";
    else if (type == ZelPrepMeshNode::id || type == ZelSurfTriNode::id)
        output = "outputMesh";
    if (!output) return;
    MStatus status;
    const MPlug plug = fn.findPlug(output, true, &status);
    if (!status) {
        showCallFailure("findPlug", status);
        return;
    }
    MObject next;
    // Only result 0 carries a node. An unconnected output (2) ends the walk quietly, and for 1
    // connectedNode has already shown the error, which includes an output that feeds more than one
    // plug.
    if (connectedNode(plug, next, status) == 0 && next.hasFn(MFn::kDependencyNode)) visitNode(objects, next);
}

// A mesh may feed many nodes and all its plug-in targets are followed, unlike a tool's output,
// which must have a single connection. Nodes that are neither meshes nor plug-in nodes are
// ignored.
void visitNode(MObjectArray& objects, const MObject& node) {
    if (node.hasFn(MFn::kMesh)) {
        MStatus status;
        MFnDependencyNode fn(node);
        const MPlug outMesh = fn.findPlug("outMesh", true, &status);
        if (!status) {
            showCallFailure("findPlug", status);
            return;
        }
        MPlugArray fed;
        outMesh.connectedTo(fed, false, true, &status);
        // The test reads k before lowering it, so three targets are visited as 2, 1, 0 and an
        // empty list is skipped without the unsigned counter wrapping into the body. The direction
        // decides the order in which objects are collected.
        for (unsigned k = fed.length(); k-- > 0;) {
            const MObject target = fed[k].node();
            if (target.hasFn(MFn::kPluginDependNode)) visitPluginNode(objects, target);
        }
    } else if (node.hasFn(MFn::kPluginDependNode)) {
        visitPluginNode(objects, node);
    }
}

// Recurses through nested transforms, taking children from last to first, so the order of the
// collected objects follows from this loop as well.
void searchTransform(MObjectArray& objects, const MObject& transform) {
    MFnDagNode dag(transform);
    for (unsigned c = dag.childCount(); c-- > 0;) {
        MStatus status;
        const MObject child = dag.child(c, &status);
        if (!status || !child.hasFn(MFn::kDependencyNode)) continue;
        if (child.hasFn(MFn::kTransform))
            searchTransform(objects, child);
        else
            visitNode(objects, child);
    }
}

// Text beyond 1023 characters is cut off, since vsnprintf keeps the last byte for the terminator.
void show(void (*display)(const MString&), const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    display(MString(text));
}

// These three share one signature so that show can take any of them as a function pointer.
void displayErrorText(const MString& text) { MGlobal::displayError(text); }
void displayInfoText(const MString& text) { MGlobal::displayInfo(text); }
void displayWarningText(const MString& text) { MGlobal::displayWarning(text); }

} // namespace

// The arguments follow printf rules, so host strings must be passed as asChar(), not as MString
// objects. va_start and va_end have to stay in the variadic function itself, which is why show
// receives a va_list.
void showCommandError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    show(displayErrorText, format, args);
    va_end(args);
}

void showCommandWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    show(displayWarningText, format, args);
    va_end(args);
}

void showCommandInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    show(displayInfoText, format, args);
    va_end(args);
}

// Looks the call up by its exact text, so a name passed to showCallFailure must be spelled as in
// the table; others get the general wording at the end. The name must not be null, because strcmp
// reads it.
const char* hostCallPurpose(const char* call) {
    struct Purpose {
        const char* call;
        const char* what;
    };
    // What each host call was for, in the words of the scene the user sees.
    static constexpr Purpose kPurposes[] = {
        {"findPlug", "find an attribute of a node"},
        {"elementByPhysicalIndex", "read an element of a connection list"},
        {"elementByLogicalIndex", "read an element of a connection list"},
        {"numElements", "count the elements of a connection list"},
        {"numConnectedChildren", "count the connections of an attribute"},
        {"logicalIndex", "read the index of a connection"},
        {"connectedTo", "follow a connection"},
        {"child", "read part of a compound attribute"},
        {"isCompound", "read part of a compound attribute"},
        {"getValue", "read an attribute's value"},
        {"name", "read a node's name"},
        {"node", "find the node of a connection"},
        {"getAPathTo", "find the path of a shape"},
        {"matrix", "read a transform"},
        {"MFnMatrixData", "read a transform"},
        {"MFnMesh", "read a mesh"},
        {"polygonVertexCount", "read a mesh"},
        {"getBlindDataTypes", "read a mesh's driven-vertex marks"},
        {"getIntBlindData", "read a mesh's driven-vertex marks"},
        {"MFnIntArrayData", "read a list of numbers"},
        {"MFnStringData", "read a text attribute"},
        {"pop", "restore the selection"},
    };
    for (const Purpose& p : kPurposes)
        if (std::strcmp(p.call, call) == 0) return p.what;
    return "query the scene";
}

// For "findPlug" the user sees "ZEL: cannot find an attribute of a node: " followed by the host's
// error text.
void showCallFailure(const char* call, const MStatus& status) {
    showCommandError("ZEL: cannot %s: %s", hostCallPurpose(call), status.errorString().asChar());
}

// The type id is asked for only after the node has proved to be a plug-in node.
bool isSceneNode(const MObject& node) {
    return node.hasFn(MFn::kPluginDependNode) && MFnDependencyNode(node).typeId() == ZelSceneNode::id;
}

bool containsNode(const MObjectArray& nodes, const MObject& node) {
    for (unsigned k = 0; k < nodes.length(); ++k)
        if (nodes[k] == node) return true;
    return false;
}

// Appends to the caller's array without clearing it, and objects already in it are not added
// again. Selection entries that give no dependency node are skipped without a message.
void findExportObjects(MObjectArray& objects, const MSelectionList& list) {
    for (unsigned i = 0; i < list.length(); ++i) {
        MObject node;
        if (!list.getDependNode(i, node) || !node.hasFn(MFn::kDependencyNode)) continue;
        if (node.hasFn(MFn::kTransform))
            searchTransform(objects, node);
        else
            visitNode(objects, node);
    }
}

// Returns 0 with the node set, 1 after showing an error, and 2 when nothing is connected. Both
// directions are searched, so sources and destinations count together towards the limit of one.
int connectedNode(const MPlug& plug, MObject& node, MStatus& status) {
    MPlugArray plugs;
    plug.connectedTo(plugs, true, true, &status);
    if (!status) {
        showCallFailure("connectedTo", status);
        return 1;
    }
    if (plugs.length() == 0) return 2;
    if (plugs.length() > 1) {
        showCommandError("plug is connected to %d other plugs", int(plugs.length()));
        // The host call itself succeeded, so the failure is set by hand to make status agree with
        // the result 1.
        status = MStatus::kFailure;
        return 1;
    }
    node = plugs[0].node(&status);
    if (!status) {
        showCallFailure("node", status);
        return 1;
    }
    return 0;
}

// The index is physical, counting existing elements: in an array holding only logical indices 0
// and 5, the second is i = 1. The matrix should be used only when the result is true.
bool readElementMatrix(const MPlug& array, unsigned i, MMatrix& matrix) {
    MStatus status;
    const MPlug element = array.elementByPhysicalIndex(i, &status);
    if (!status) {
        showCallFailure("elementByPhysicalIndex", status);
        return false;
    }
    MObject data;
    status = element.getValue(data);
    if (!status) {
        showCallFailure("getValue", status);
        return false;
    }
    MFnMatrixData fn(data, &status);
    if (!status) {
        showCallFailure("MFnMatrixData", status);
        return false;
    }
    matrix = fn.matrix(&status);
    if (!status) {
        showCallFailure("matrix", status);
        return false;
    }
    return true;
}

// Reads a mesh in which four triangles stand for one tetrahedron. On failure the outputs may be
// partly filled, so use them only when the result is true.
bool readTetMeshTriangles(const MObject& meshObject, MPointArray& points, std::vector<int>& triangles) {
    MStatus status;
    MFnMesh mesh(meshObject, &status);
    if (!status) {
        showCallFailure("MFnMesh", status);
        return false;
    }
    const int vertexCount = mesh.numVertices();
    const int faceCount = mesh.numPolygons();
    // Two tetrahedra give 8 faces and pass, 10 faces are refused, and a mesh without faces passes
    // with an empty triangle list.
    if (faceCount % 4 != 0) {
        showCommandError("Error: tetrahedral mesh has %d faces, which is not a multiple of 4", faceCount);
        return false;
    }
    mesh.getPoints(points, MSpace::kObject);
    // The indices collected below refer to this array, so its length has to match the mesh's
    // vertex count.
    if (int(points.length()) != vertexCount) {
        showCommandError("Error: getPoints() returned %d vertices, but numVertices() returned %d", int(points.length()),
                         vertexCount);
        return false;
    }
    triangles.clear();
    triangles.reserve(size_t(faceCount) * 3);
    for (int f = 0; f < faceCount; ++f) {
        MIntArray vertices;
        mesh.getPolygonVertices(f, vertices);
        if (vertices.length() != 3) {
            showCommandError("Error: tetrahedral mesh has non-triangular faces");
            return false;
        }
        // Three indices per face in face order, so face f starts at 3 * f: face 5 occupies entries
        // 15 to 17.
        triangles.insert(triangles.end(), {vertices[0], vertices[1], vertices[2]});
    }
    return true;
}
