/*
 * Makes a one-tetrahedron mesh, labels its vertices with int blind data and stores it in an output
 * handle; the companion test recognises that label. setUnitTetOutput builds the mesh in a fresh
 * data object, has markFailedMesh label it, and only then sets the handle. isFailedMeshPlaceholder
 * goes by the mark alone and never compares geometry.
 */
#include "unitTetOutput.h"

#include <maya/MFnMesh.h>
#include <maya/MStringArray.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

namespace {

// Sets the mark on every vertex; a mark that cannot be set leaves a plain placeholder.
void markFailedMesh(MFnMesh& mesh) {
    // The type id must exist before a value can be set under it, and creating an id already in use
    // would fail, so later placeholders skip this step.
    if (!mesh.isBlindDataTypeUsed(kFailedMeshBlindDataId)) {
        MStringArray longNames, shortNames, formats;
        longNames.append("zelFailed");
        shortNames.append("zfl");
        formats.append("int");
        if (mesh.createBlindDataType(kFailedMeshBlindDataId, longNames, shortNames, formats) != MStatus::kSuccess)
            return;
    }
    for (int v = 0; v < mesh.numVertices(); ++v)
        mesh.setIntBlindData(v, MFn::kMeshVertComponent, kFailedMeshBlindDataId, "zelFailed", 1);
}

} // namespace

bool setUnitTetOutput(MDataHandle& output) {
    MPointArray points;
    points.append(MPoint(0.0, 0.0, 0.0));
    points.append(MPoint(0.0, 1.0, 0.0));
    points.append(MPoint(1.0, 0.0, 0.0));
    points.append(MPoint(0.0, 0.0, 1.0));
    MIntArray counts(4, 3);
    const int connects[12] = {0, 1, 2, 0, 2, 3, 1, 3, 2, 0, 3, 1};
    MIntArray polygonConnects(connects, 12);

    MFnMeshData dataFn;
    MObject data = dataFn.create();
    MFnMesh meshFn;
    MStatus status;
    meshFn.create(4, 4, points, counts, polygonConnects, data, &status);
    // A failed mark does not reach status: the mesh is still stored and the result can be true.
    if (status == MStatus::kSuccess) markFailedMesh(meshFn);
    if (status == MStatus::kSuccess) status = output.set(data);
    return status == MStatus::kSuccess;
}

bool isFailedMeshPlaceholder(const MObject& mesh) {
    MStatus status;
    MFnMesh fn(mesh, &status);
    if (status != MStatus::kSuccess) return false;
    MIntArray types;
    if (fn.getBlindDataTypes(MFn::kMeshVertComponent, types) != MStatus::kSuccess) return false;
    for (unsigned i = 0; i < types.length(); ++i)
        if (types[i] == kFailedMeshBlindDataId) {
            int value = 0;
            // Vertex 0 speaks for the whole mesh because markFailedMesh writes 1 to each vertex.
            return fn.getIntBlindData(0, MFn::kMeshVertComponent, kFailedMeshBlindDataId, "zelFailed", value) ==
                       MStatus::kSuccess &&
                   value == 1;
        }
    return false;
}
