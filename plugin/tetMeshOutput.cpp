/*
 * Hands a finished tetrahedral mesh to a node's outputs and keeps those outputs filled when a
 * compute fails. setTetOutputs builds the mesh data first and touches the handles only once that
 * has worked. Its failed status can go on to finishTetOutput, which tries a placeholder and then
 * reports success. computeTetCount writes no number itself and relies on the mesh compute for it.
 */
#include "tetMeshOutput.h"

#include "toolNode.h"
#include "unitTetOutput.h"

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>

namespace {
// New mesh data holding the points and triangleCount triangles (3 indices each) in *data; the
// status of the mesh creation.
MStatus createTetPolyMesh(const MPointArray& points, int triangleCount, const int* triangles, MObject* data) {
    MIntArray counts(unsigned(triangleCount), 3);
    MIntArray connects(triangles, unsigned(3 * triangleCount));
    MFnMeshData dataFn;
    *data = dataFn.create();
    MFnMesh mesh;
    MStatus status;
    mesh.create(int(points.length()), triangleCount, points, counts, connects, *data, &status);
    return status;
}
} // namespace

// triangleCount and tetCount must agree: at four triangles a tetrahedron, 10 tetrahedra come with
// triangleCount 40 and 120 indices.
MStatus setTetOutputs(MDataBlock& block, const MPlug& plug, MDataHandle& meshOut, MDataHandle& countOut,
                      const MPointArray& points, int triangleCount, const int* triangles, int tetCount,
                      const char* prefix) {
    MObject data;
    const MStatus status = createTetPolyMesh(points, triangleCount, triangles, &data);
    if (status != MStatus::kSuccess) {
        MGlobal::displayError(MString(prefix) + "mesh create failed: " + status.errorString());
        return status;
    }
    countOut.set(tetCount);
    meshOut.set(data);
    block.setClean(plug);
    return status;
}

MStatus finishTetOutput(MStatus status, MDataBlock& block, const MPlug& plug, MDataHandle& meshOut,
                        MDataHandle& countOut) {
    // The order of the test matters: setUnitTetOutput overwrites meshOut, so it must run only
    // after a failure.
    if (status == MStatus::kSuccess || !setUnitTetOutput(meshOut)) return status;
    countOut.set(1);
    block.setClean(plug);
    return MStatus::kSuccess;
}

MStatus computeTetCount(MDataBlock& block, const MPlug& countPlug, const MObject& tetMesh) {
    // The returned handle is dropped on purpose; asking for the value is what makes the data block
    // evaluate a dirty mesh.
    block.inputValue(tetMesh);
    block.setClean(countPlug);
    return MStatus::kSuccess;
}

bool createTetOutputAttributes(MObject* tetMesh, const char* meshFailureText, MObject* numTets,
                               const char* countFailureText) {
    MStatus status;
    MFnTypedAttribute typed;
    *tetMesh = typed.create("tetMesh", "tet", MFnData::kMesh, &status);
    if (creationFailed(status, meshFailureText)) return false;
    typed.setStorable(false);
    typed.setWritable(false);
    MFnNumericAttribute numeric;
    *numTets = numeric.create("numTets", "nts", MFnNumericData::kInt, 0, &status);
    if (creationFailed(status, countFailureText)) return false;
    numeric.setStorable(false);
    numeric.setWritable(false);
    return true;
}
