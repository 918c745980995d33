// Convex regions from closed polygon meshes: every polygon becomes the half-space behind its
// plane (GlueRegion, RegionPlane in plugin/core). The scene node builds its glue regions with
// regionFromMesh; the shape node its material and driven regions with regionFromMeshMatrix.
//
// Ownership: the builders fill the caller's record; they replace its planes and touch nothing
// else. Threads: the host's evaluation thread (they read host meshes).
#pragma once

#include "GlueRegion.h"
#include "SceneScale.h"

#include <maya/MMatrix.h>
#include <maya/MPoint.h>

class MFnMesh;

// Planes from the mesh in world space, offsets in engine units: the tests then run on engine
// positions.
void regionFromMesh(GlueRegion& region, const MFnMesh& mesh, const SceneScale& scale);

// Planes from the mesh's points and normals in object space (objectSpace true) or world space,
// brought through matrix (normals as directions, then normalised).
void regionFromMeshMatrix(GlueRegion& region, const MFnMesh& mesh, const MMatrix& matrix, bool objectSpace);

inline bool regionContains(const GlueRegion& region, const MPoint& point) {
    return regionContains(region, point.x, point.y, point.z);
}
