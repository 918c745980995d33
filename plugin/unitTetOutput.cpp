#include "unitTetOutput.h"

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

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
    if (status == MStatus::kSuccess) status = output.set(data);
    return status == MStatus::kSuccess;
}
