/*
 * Reads a mesh into rest tetrahedra and settles what an output's plug does when that cannot be
 * done. readRestTets flattens the polygons to triangles, lets TetPolyConverter recover the
 * tetrahedra, and copies everything out before the converter's arrays are released.
 * readRestTetsForOutput wraps it for a compute call, while passOnFailedMesh is a separate test for
 * a placeholder mesh. Both mark the plug clean without writing a value.
 */
#include "objectNodeHelpers.h"

#include "TetPolyConverter.h"
#include "unitTetOutput.h"

#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

MStatus showObjectNodeFailure(const char* text, const MStatus& status) {
    MGlobal::displayInfo(text);
    status.perror(text);
    // A null handle can come with a status that still says success; returning that would make the
    // failed computation look finished.
    return status == MStatus::kSuccess ? MStatus(MStatus::kFailure) : status;
}

RestTetsResult readRestTets(const MObject& meshObject, RestTets& out, std::vector<int>* boundaryMasks) {
    // Clearing first means every early return leaves out empty. The masks are not cleared here, so
    // a caller may rely on them only after kOk.
    out = RestTets();
    MFnMesh mesh;
    if (mesh.setObject(meshObject) != MStatus::kSuccess) return RestTetsResult::kNoPoints;
    MPointArray points;
    mesh.getPoints(points, MSpace::kObject);
    if (points.length() == 0) return RestTetsResult::kNoPoints;
    const int polygons = mesh.numPolygons();
    if (polygons == 0) return RestTetsResult::kNoPolygons;

    std::vector<int> triangles;
    triangles.reserve(static_cast<size_t>(polygons) * 3);
    MIntArray vertices;
    for (int p = 0; p < polygons; ++p) {
        mesh.getPolygonVertices(p, vertices);
        // A point or an edge is no tetrahedron face; padding it would invent a node.
        if (vertices.length() < 3) return RestTetsResult::kNotTetrahedra;
        // Exactly three entries per polygon keep polygon p at 3p to 3p + 2, the layout the
        // converter is given; further vertices of a larger polygon are ignored.
        for (unsigned k = 0; k < 3; ++k) triangles.push_back(vertices[k]);
    }
    TetPolyConverter conv;
    if (conv.reverseAsPolyMesh(polygons, triangles.data()) != 0) return RestTetsResult::kNotTetrahedra;
    if (boundaryMasks) {
        conv.boundaryFaceMasks();
        // Null masks are accepted only with zero tetrahedra, where the assign below copies an
        // empty range.
        if (conv.tetCount != 0 && conv.masks == nullptr) {
            conv.release();
            return RestTetsResult::kNotTetrahedra;
        }
        boundaryMasks->assign(conv.masks, conv.masks + conv.tetCount);
    }
    // Eight polygons give two tetrahedra and so eight indices here. The copy has to precede
    // release, which ends the use of conv.tets.
    out.tets.assign(conv.tets, conv.tets + 4 * static_cast<size_t>(conv.tetCount));
    conv.release();
    out.pointCount = static_cast<int>(points.length());
    for (int node : out.tets)
        if (node < 0 || node >= out.pointCount) {
            // One index outside the points discards the whole result, which keeps the range rule
            // of RestTets for whoever indexes points with it.
            out = RestTets();
            return RestTetsResult::kNotTetrahedra;
        }
    out.polygonCount = polygons;
    out.points.resize(3 * static_cast<size_t>(out.pointCount));
    for (unsigned i = 0; i < points.length(); ++i) {
        out.points[3 * i] = points[i].x;
        out.points[3 * i + 1] = points[i].y;
        out.points[3 * i + 2] = points[i].z;
    }
    return RestTetsResult::kOk;
}

bool passOnFailedMesh(MDataBlock& block, const MPlug& plug, const MObject& mesh) {
    if (!isFailedMeshPlaceholder(mesh)) return false;
    // Marking the plug clean stops the host from computing it again until an input dirties it.
    block.setClean(plug);
    return true;
}

bool readRestTetsForOutput(MDataBlock& block, const MPlug& plug, const MObject& mesh, const char* notTetrahedraText,
                           RestTets& out, std::vector<int>* boundaryMasks) {
    const RestTetsResult read = readRestTets(mesh, out, boundaryMasks);
    if (read == RestTetsResult::kNotTetrahedra) MGlobal::displayError(notTetrahedraText);
    if (read == RestTetsResult::kOk) return true;
    block.setClean(plug);
    return false;
}
