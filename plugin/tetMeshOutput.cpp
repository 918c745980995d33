#include "tetMeshOutput.h"

#include "unitTetOutput.h"

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>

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

MStatus finishTetOutput(MStatus status, MDataBlock& block, const MPlug& plug, MDataHandle& meshOut,
                        MDataHandle& countOut) {
    if (status == MStatus::kSuccess || !setUnitTetOutput(meshOut)) return status;
    countOut.set(1);
    block.setClean(plug);
    return MStatus::kSuccess;
}
