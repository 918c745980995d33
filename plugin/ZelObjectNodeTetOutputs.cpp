// The object shape node's outputs made from its rest tetrahedral mesh: the simulated
// tetrahedra as a triangle mesh, the material region of every rest tetrahedron, and the rest
// mesh with the driven-vertex marks the scene node reads.
//
// Regions are convex: every polygon of a region mesh is a half-space. They are brought into the
// rest mesh's object space by the region's matrix times the inverse of the rest mesh's matrix.
#include "ZelObjectNode.h"

#include "GlueRegion.h"
#include "TetNodesData.h"
#include "TetPolyConverter.h"
#include "VertexWeldTable.h"
#include "convexRegion.h"
#include "objectNodeHelpers.h"
#include "tetGeometry.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MItMeshVertex.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kDrivenBlindDataId = 2003; // per-vertex int "driven" ("dri"): non-zero = driven node

// Regions of one evaluation, paired by element position with their matrices. A slot whose
// mesh cannot be read contains nothing (chosen: an unreadable mesh would otherwise make a
// region without planes, which contains every point, and claim the whole object); it keeps
// its position so that the indices of the regions after it do not move.
struct Regions {
    std::vector<GlueRegion> regions;
    std::vector<char> usable;
    bool contains(size_t k, const MPoint& p) const { return usable[k] && regionContains(regions[k], p); }
    size_t size() const { return regions.size(); }
};

bool diagonalAllZero(const MMatrix& m) { return m(0, 0) == 0.0 && m(1, 1) == 0.0 && m(2, 2) == 0.0; }

// No region at all when the element counts differ (with the warning) or when the rest mesh's
// matrix has an all-zero diagonal (an unset matrix: nothing can be brought into its space).
Regions buildRegions(MArrayDataHandle& meshes, MArrayDataHandle& matrices, const MMatrix& restMatrix,
                     const char* mismatchWarning) {
    Regions out;
    const unsigned count = meshes.elementCount();
    if (count != matrices.elementCount()) {
        MGlobal::displayWarning(mismatchWarning);
        return out;
    }
    if (diagonalAllZero(restMatrix)) return out;
    const MMatrix toRest = restMatrix.inverse();
    out.regions.resize(count);
    out.usable.assign(count, 0);
    for (unsigned k = 0; k < count; ++k) {
        if (meshes.jumpToArrayElement(k) != MStatus::kSuccess || matrices.jumpToArrayElement(k) != MStatus::kSuccess)
            continue;
        MFnMesh mesh;
        if (mesh.setObject(meshes.inputValue().asMesh()) != MStatus::kSuccess) continue;
        regionFromMeshMatrix(out.regions[k], mesh, matrices.inputValue().asMatrix() * toRest, true);
        out.usable[k] = 1;
    }
    return out;
}

// The rest mesh and its matrix, as the two region users read them.
MStatus readRestMeshAndMatrix(MDataBlock& block, MObject& mesh, MMatrix& matrix) {
    MStatus s;
    MDataHandle restHandle = block.inputValue(ZelObjectNode::modelTetMesh, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error getting driven tet mesh handle\n", s);
    MDataHandle matrixHandle = block.inputValue(ZelObjectNode::modelTetMeshTransform, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error getting driven tet mesh transform handle\n", s);
    mesh = restHandle.asMesh();
    matrix = matrixHandle.asMatrix();
    return MStatus::kSuccess;
}

// The region meshes and their matrices of one kind (material or driven), read and built.
struct RegionInputs {
    const MObject* meshes;
    const MObject* matrices;
    const char* meshesError;
    const char* matricesError;
    const char* mismatchWarning;
};

MStatus readRegions(MDataBlock& block, const RegionInputs& in, const MMatrix& restMatrix, MArrayDataHandle& meshes,
                    Regions& out) {
    MStatus s;
    meshes = block.inputArrayValue(*in.meshes, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure(in.meshesError, s);
    MArrayDataHandle matrices = block.inputArrayValue(*in.matrices, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure(in.matricesError, s);
    out = buildRegions(meshes, matrices, restMatrix, in.mismatchWarning);
    return MStatus::kSuccess;
}

// Volume of a closed region mesh in its own object space: signed tetrahedra from the mean of
// its triangle corners; positive when the triangles wind counter-clockwise seen from outside.
double regionVolume(const MObject& meshObject) {
    MFnMesh mesh;
    if (mesh.setObject(meshObject) != MStatus::kSuccess) return 0.0;
    MPointArray points;
    mesh.getPoints(points, MSpace::kObject);
    MIntArray counts, corners;
    mesh.getTriangles(counts, corners);
    if (corners.length() == 0) return 0.0;
    double g[3] = {0.0, 0.0, 0.0};
    for (unsigned i = 0; i < corners.length(); ++i) {
        const MPoint& p = points[static_cast<unsigned>(corners[i])];
        g[0] += p.x;
        g[1] += p.y;
        g[2] += p.z;
    }
    for (double& c : g) c /= corners.length();
    double volume = 0.0;
    for (unsigned t = 0; t + 2 < corners.length(); t += 3) {
        const MPoint& p = points[static_cast<unsigned>(corners[t])];
        const MPoint& q = points[static_cast<unsigned>(corners[t + 1])];
        const MPoint& r = points[static_cast<unsigned>(corners[t + 2])];
        const double a[3] = {p.x, p.y, p.z}, b[3] = {q.x, q.y, q.z}, c[3] = {r.x, r.y, r.z};
        volume += pointTetDeterminant(g, a, b, c) / 6.0;
    }
    return volume;
}

} // namespace

MStatus ZelObjectNode::computeTetSurface(const MPlug& plug, MDataBlock& block) {
    MStatus s;
    MDataHandle nodesHandle = block.inputValue(tetNodes, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error tet nodes handle\n", s);
    MDataHandle output = block.outputValue(outputTetSurface, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error getting output tet surface handle\n", s);
    MDataHandle restHandle = block.inputValue(modelTetMesh, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error driven tet mesh handle\n", s);

    if (passOnFailedMesh(block, plug, restHandle.asMesh())) return MStatus::kSuccess;
    RestTets rest;
    if (!readRestTetsForOutput(block, plug, restHandle.asMesh(), "ZEL: reverseAsPolyMesh() failed for outputTetSurface",
                               rest))
        return MStatus::kFailure;

    const MDoubleArray state = MFnDoubleArrayData(nodesHandle.data()).array();
    const int simTets = tetCountOfNodesData(state.length());
    if (simTets != rest.tetCount()) {
        MGlobal::displayError(simTets < rest.tetCount() ? "ZEL: not enough simulated tetrahedra for outputTetSurface"
                                                        : "ZEL: too many simulated tetrahedra for outputTetSurface");
        block.setClean(plug);
        return MStatus::kFailure;
    }

    VertexWeldTable weld;
    if (block.inputValue(disconnectedTets).asBool())
        weld.buildUnwelded(simTets, state.items().data(), rest.tets.data());
    else
        weld.buildWelded(simTets, state.items().data(), rest.tets.data());

    TetPolyConverter conv;
    if (conv.asPolyMesh(simTets, weld.cornerVertices()) != 0) {
        MGlobal::displayError("ZEL: asPolyMesh() failed for outputTetSurface");
        block.setClean(plug);
        return MStatus::kFailure;
    }
    MIntArray counts(static_cast<unsigned>(conv.triangleCount), 3);
    MIntArray connects(conv.triangles, 3 * static_cast<unsigned>(conv.triangleCount));
    conv.release();

    // Simulated corners are world positions; the output lives in the shape's object space.
    const MMatrix toObject = getWorldMatrix(block, 0).inverse();
    MPointArray points(static_cast<unsigned>(weld.vertexCount()));
    const double* v = weld.vertices();
    for (unsigned i = 0; i < points.length(); ++i) points[i] = MPoint(v[3 * i], v[3 * i + 1], v[3 * i + 2]) * toObject;

    MObject data = MFnMeshData().create();
    MFnMesh mesh;
    mesh.create(static_cast<int>(points.length()), static_cast<int>(counts.length()), points, counts, connects, data,
                &s);
    if (s != MStatus::kSuccess) {
        MGlobal::displayInfo(MString("mesh create failed: ") + s.errorString());
        return s;
    }
    output.set(data);
    block.setClean(plug);
    return MStatus::kSuccess;
}

MStatus ZelObjectNode::computeTetMaterialIndices(const MPlug& plug, MDataBlock& block) {
    MObject restMesh;
    MMatrix restMatrix;
    MStatus s = readRestMeshAndMatrix(block, restMesh, restMatrix);
    if (s != MStatus::kSuccess) return s;
    MArrayDataHandle regionMeshes;
    Regions regions;
    s = readRegions(block,
                    {&materialRegions, &materialRegionsTransforms, "Error material regions handle\n",
                     "Error materialRegionsTransforms handle\n",
                     "ZEL: Number of material regions and material region transforms don't match"},
                    restMatrix, regionMeshes, regions);
    if (s != MStatus::kSuccess) return s;

    RestTets rest;
    if (!readRestTetsForOutput(block, plug, restMesh, "ZEL: reverseAsPolyMesh() failed for model tetmesh", rest))
        return MStatus::kFailure;

    // Nested regions: the smallest one containing a tetrahedron wins, so they are tried by
    // ascending volume. Equal volumes keep their element order (a stable sort), so the same
    // scene always gives the same indices.
    std::vector<RegionVolume> order(regions.size());
    for (size_t k = 0; k < regions.size(); ++k) order[k] = RegionVolume{static_cast<int32_t>(k), 0.0};
    if (regions.size() > 1) {
        for (size_t k = 0; k < regions.size(); ++k) {
            regionMeshes.jumpToArrayElement(static_cast<unsigned>(k));
            order[k].volume = regionVolume(regionMeshes.inputValue().asMesh());
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const RegionVolume& a, const RegionVolume& b) { return compareRegionVolumes(&a, &b) < 0; });
    }

    MIntArray indices(static_cast<unsigned>(rest.tetCount()), 0);
    for (int t = 0; t < rest.tetCount(); ++t) {
        const int* n = &rest.tets[4 * static_cast<size_t>(t)];
        double c[3];
        tetCentroid(rest.points.data(), n[0], n[1], n[2], n[3], c);
        const MPoint centroid(c[0], c[1], c[2]);
        for (const RegionVolume& r : order)
            if (regions.contains(static_cast<size_t>(r.region), centroid)) {
                indices[static_cast<unsigned>(t)] = r.region + 1;
                break;
            }
    }

    MDataHandle output = block.outputValue(outputTetMaterialIndices, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error tet materials handle\n", s);
    output.set(MFnIntArrayData().create(indices));
    block.setClean(plug);
    return MStatus::kSuccess;
}

MStatus ZelObjectNode::computeDrivenTetMesh(const MPlug& plug, MDataBlock& block) {
    MObject restMesh;
    MMatrix restMatrix;
    MStatus s = readRestMeshAndMatrix(block, restMesh, restMatrix);
    if (s != MStatus::kSuccess) return s;
    MDataHandle output = block.outputValue(outputDrivenTetMesh, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error getting output driven tet surface handle\n", s);

    MObject data = MFnMeshData().create();
    MFnMesh mesh;
    mesh.copy(restMesh, data, &s);
    if (s != MStatus::kSuccess) {
        errorOnce(&drivenMeshShown, MString("ZEL: mesh copy failed: ") + s.errorString() +
                                        ". Make sure that the ZEL Object is not in the \"Wait on Update\" state");
        block.setClean(plug);
        return MStatus::kSuccess;
    }
    drivenMeshShown.clear();

    const bool passive = block.inputValue(zelPassive).asBool();
    MArrayDataHandle regionMeshes;
    Regions regions;
    s = readRegions(block,
                    {&drivenRegions, &drivenRegionTransforms, "Error driven regions handle\n",
                     "Error drivenRegionTransforms handle\n",
                     "ZEL: Number of driven regions and driven region transforms don't match"},
                    restMatrix, regionMeshes, regions);
    if (s != MStatus::kSuccess) return s;

    mesh.setObject(data);
    if (mesh.numFaceVertices() > 0) {
        if (!mesh.isBlindDataTypeUsed(kDrivenBlindDataId)) {
            MStringArray longNames, shortNames, formats;
            longNames.append("driven");
            shortNames.append("dri");
            formats.append("int");
            s = mesh.createBlindDataType(kDrivenBlindDataId, longNames, shortNames, formats);
            if (s != MStatus::kSuccess) {
                MGlobal::displayWarning(MString("create blind data driven type failed: ") + s.errorString());
                return s;
            }
        }
        for (MItMeshVertex it(data); !it.isDone(); it.next()) {
            int value = passive ? 1 : 0;
            if (value == 0) {
                const MPoint p = it.position(MSpace::kObject);
                for (size_t k = 0; k < regions.size(); ++k)
                    if (regions.contains(k, p)) {
                        value = 1;
                        break;
                    }
            }
            s = mesh.setIntBlindData(it.index(), MFn::kMeshVertComponent, kDrivenBlindDataId, "driven", value);
            if (s != MStatus::kSuccess)
                MGlobal::displayInfo(MString("create set blind data driven failed: ") + s.errorString());
        }
    }
    output.set(data);
    block.setClean(plug);
    return MStatus::kSuccess;
}
