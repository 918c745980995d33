/*
 * Turns mesh polygons into region planes: polygon p fills slot p with its normal and an offset
 * taken from its first vertex. Both builders first size the list with null planes, so a polygon
 * that cannot be read is skipped without shifting the others.
 */
#include "convexRegion.h"

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MVector.h>

namespace {

// The first vertex of a polygon fixes its plane's offset; a polygon without vertices (not
// made by the host, but possible in hand-built data) gets the null plane, which excludes nothing.
bool firstVertex(const MFnMesh& mesh, const MPointArray& points, int polygon, MPoint& q) {
    MIntArray vertices;
    if (!mesh.getPolygonVertices(polygon, vertices) || vertices.length() == 0) return false;
    const int v = vertices[0];
    if (v < 0 || static_cast<unsigned>(v) >= points.length()) return false;
    q = points[static_cast<unsigned>(v)];
    return true;
}

} // namespace

void regionFromMesh(GlueRegion& region, const MFnMesh& mesh, const SceneScale& scale) {
    const int count = mesh.numPolygons();
    region.planes.assign(count > 0 ? static_cast<size_t>(count) : 0, RegionPlane{});
    MPointArray points;
    mesh.getPoints(points, MSpace::kWorld);
    for (int p = 0; p < count; ++p) {
        MVector n;
        MPoint q;
        if (!mesh.getPolygonNormal(p, n, MSpace::kWorld) || !firstVertex(mesh, points, p, q)) continue;
        RegionPlane& plane = region.planes[static_cast<size_t>(p)];
        plane.nx = n.x;
        plane.ny = n.y;
        plane.nz = n.z;
        // The normal has no unit, so each product is a length and is converted like one.
        plane.d = -(scale.toEngine(q.x * n.x) + scale.toEngine(q.y * n.y) + scale.toEngine(q.z * n.z));
    }
}

void regionFromMeshMatrix(GlueRegion& region, const MFnMesh& mesh, const MMatrix& matrix, bool objectSpace) {
    const MSpace::Space space = objectSpace ? MSpace::kObject : MSpace::kWorld;
    const int count = mesh.numPolygons();
    region.planes.assign(count > 0 ? static_cast<size_t>(count) : 0, RegionPlane{});
    MPointArray points;
    mesh.getPoints(points, space);
    for (int p = 0; p < count; ++p) {
        MVector n;
        MPoint q;
        if (!mesh.getPolygonNormal(p, n, space) || !firstVertex(mesh, points, p, q)) continue;
        // Normal and vertex are transformed before the offset is formed, since d must fit the
        // plane in its new place. A vector ignores the matrix's translation, a point takes it. A
        // uniform scale of 3 turns normal (0,1,0) into (0,3,0), normalised to (0,1,0), and vertex
        // (0,2,0) into (0,6,0), so d is -6.
        n = (n * matrix).normal();
        q = q * matrix;
        RegionPlane& plane = region.planes[static_cast<size_t>(p)];
        plane.nx = n.x;
        plane.ny = n.y;
        plane.nz = n.z;
        plane.d = -(q.x * n.x + q.y * n.y + q.z * n.z);
    }
}
