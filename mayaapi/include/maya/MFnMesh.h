// Function set of polygon meshes. Attaches to a mesh data object, a mesh shape node or a DAG
// path to one; attaching to anything else fails.
//
// Faces are loops of vertex ids; a face may carry hole loops after its outer loop
// (getPolygonVertices returns the outer loop followed by every hole loop). Vertex numbering is
// kept exactly as given to create(). Edges are the unique vertex pairs numbered in order of
// first appearance along the face loops. A new mesh has one empty UV set "map1".
// Blind-data templates are scene-global; values belong to the mesh and are copied with it.
// Ownership: create() with a null parent adds a transform and a mesh shape to the scene and
// returns the transform; with a mesh data owner it fills that data and returns it.
// Threads: main thread only.
#pragma once

#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MVectorArray.h>

class MDGModifier;

namespace mayaapi {
struct MeshData;
}

class OPENMAYA_EXPORT MFnMesh : public MFnDagNode {
public:
    MFnMesh() = default;
    explicit MFnMesh(const MObject& object, MStatus* status = nullptr);
    explicit MFnMesh(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kMesh; }
    MStatus setObject(const MObject& object) override;
    MStatus setObject(const MDagPath& path);

    // creation
    MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                   const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                   MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);
    MObject create(int numVertices, int numPolygons, const MPointArray& vertexArray, const MIntArray& polygonCounts,
                   const MIntArray& polygonConnects, MObject parentOrOwner = MObject::kNullObj,
                   MStatus* status = nullptr);
    MObject copy(const MObject& source, MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);

    // counts
    int numVertices(MStatus* status = nullptr) const;
    int numEdges(MStatus* status = nullptr) const;
    int numPolygons(MStatus* status = nullptr) const;
    int numFaceVertices(MStatus* status = nullptr) const;
    int numNormals(MStatus* status = nullptr) const;
    int numUVSets(MStatus* status = nullptr) const;
    int numUVs(MStatus* status = nullptr) const;
    int numUVs(const MString& uvSet, MStatus* status = nullptr) const;
    int polygonVertexCount(int polygonId, MStatus* status = nullptr) const;

    // topology
    MStatus getPolygonVertices(int polygonId, MIntArray& vertexList) const;
    MStatus getVertices(MIntArray& vertexCount, MIntArray& vertexList) const;
    MStatus getEdgeVertices(int edgeId, int2& vertexList) const;
    int getHoles(MIntArray& holeInfoArray, MIntArray& holeVertexArray, MStatus* status = nullptr) const;
    MStatus getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const;
    MStatus getPolygonTriangleVertices(int polygonId, int triangleId, int vertexList[3]) const;

    // points
    MStatus getPoints(MPointArray& points, MSpace::Space space = MSpace::kObject) const;
    MStatus getPoints(MFloatPointArray& points, MSpace::Space space = MSpace::kObject) const;
    MStatus getPoint(int vertexId, MPoint& point, MSpace::Space space = MSpace::kObject) const;
    MStatus setPoints(const MPointArray& points, MSpace::Space space = MSpace::kObject);
    MStatus setPoints(const MFloatPointArray& points, MSpace::Space space = MSpace::kObject);
    MStatus setPoint(int vertexId, const MPoint& point, MSpace::Space space = MSpace::kObject);

    // normals
    MStatus getPolygonNormal(int polygonId, MVector& normal, MSpace::Space space = MSpace::kObject) const;
    MStatus getFaceVertexNormal(int faceIndex, int vertexIndex, MVector& normal,
                                MSpace::Space space = MSpace::kObject) const;
    MStatus getFaceVertexNormals(int faceIndex, MFloatVectorArray& normals,
                                 MSpace::Space space = MSpace::kObject) const;
    MStatus getNormals(MFloatVectorArray& normals, MSpace::Space space = MSpace::kObject) const;
    MStatus getFaceNormalIds(int faceIndex, MIntArray& normalIds) const;
    MStatus setFaceVertexNormals(MVectorArray& normals, MIntArray& faces, MIntArray& vertices,
                                 MSpace::Space space = MSpace::kObject);
    MStatus setFaceVertexNormal(MVector& normal, int faceId, int vertexId, MSpace::Space space = MSpace::kObject);

    // UV sets
    MStatus getUVSetNames(MStringArray& names) const;
    MString currentUVSetName(MStatus* status = nullptr, int instance = -1) const;
    MStatus getCurrentUVSetName(MString& name, int instance = -1) const;
    MStatus setCurrentUVSetName(const MString& name, MDGModifier* modifier = nullptr, const void* instances = nullptr);
    MStatus createUVSet(MString& name, MDGModifier* modifier = nullptr, const void* instances = nullptr);
    MString createUVSetWithName(const MString& name, MDGModifier* modifier = nullptr, const void* instances = nullptr,
                                MStatus* status = nullptr);
    MStatus deleteUVSet(const MString& name, MDGModifier* modifier = nullptr, void* currentSelection = nullptr);
    MStatus setUVs(const MFloatArray& u, const MFloatArray& v, const MString* uvSet = nullptr);
    MStatus getUVs(MFloatArray& u, MFloatArray& v, const MString* uvSet = nullptr) const;
    MStatus assignUV(int polygonId, int vertexIndex, int uvId, const MString* uvSet = nullptr);
    MStatus assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds, const MString* uvSet = nullptr);
    MStatus getAssignedUVs(MIntArray& uvCounts, MIntArray& uvIds, const MString* uvSet = nullptr) const;
    MStatus getPolygonUV(int polygonId, int vertexIndex, float& u, float& v, const MString* uvSet = nullptr) const;
    MStatus getPolygonUVid(int polygonId, int vertexIndex, int& uvId, const MString* uvSet = nullptr) const;

    // tangents of the current (or given) UV set
    MStatus getTangents(MFloatVectorArray& tangents, MSpace::Space space = MSpace::kObject,
                        const MString* uvSet = nullptr) const;
    MStatus getBinormals(MFloatVectorArray& binormals, MSpace::Space space = MSpace::kObject,
                         const MString* uvSet = nullptr) const;
    int getTangentId(int faceIndex, int vertexIndex, MStatus* status = nullptr) const;

    // blind data
    MStatus createBlindDataType(int blindDataId, MStringArray longNames, MStringArray shortNames,
                                MStringArray formatNames);
    bool isBlindDataTypeUsed(int blindDataId, MStatus* status = nullptr) const;
    MStatus setIntBlindData(int compId, MFn::Type compType, int blindDataId, const MString& attrName, int data);
    MStatus setIntBlindData(const MIntArray& compIds, MFn::Type compType, int blindDataId, const MString& attrName,
                            const MIntArray& data);
    MStatus getIntBlindData(MFn::Type compType, int blindDataId, const MString& attrName, MIntArray& compIds,
                            MIntArray& data) const;
    MStatus getIntBlindData(int compId, MFn::Type compType, int blindDataId, const MString& attrName, int& data) const;
    MStatus getBlindDataTypes(MFn::Type compType, MIntArray& blindDataIds) const;
    bool hasBlindData(MFn::Type compType, MStatus* status = nullptr) const;

    mayaapi::MeshData* meshData(MStatus* status = nullptr) const;

private:
    MStatus attachMesh(const MObject& object);
    MObject createImpl(int numVertices, int numPolygons, std::vector<MPoint> points, const MIntArray& polygonCounts,
                       const MIntArray& polygonConnects, MObject parentOrOwner, MStatus* status);
    MMatrix worldMatrixOf(MSpace::Space space) const;
    void meshChanged();

    MObject fMeshData; // the mesh data this set reads and writes (null when not attached)
    MDagPath fPath;    // set when attached through a shape or a path
};
