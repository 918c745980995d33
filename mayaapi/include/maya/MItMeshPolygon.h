// Iterator over the polygons of a mesh (shape node, mesh data object or DAG path), optionally
// restricted to a component.
// Ownership: shares the mesh it walks. Threads: main thread only.
#pragma once

#include <maya/MDagPath.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <vector>

class OPENMAYA_EXPORT MItMeshPolygon {
public:
    explicit MItMeshPolygon(const MObject& mesh, MStatus* status = nullptr);
    MItMeshPolygon(const MDagPath& path, const MObject& component = MObject::kNullObj, MStatus* status = nullptr);
    bool isDone(MStatus* status = nullptr) const;
    MStatus next();
    MStatus reset();
    int count(MStatus* status = nullptr) const;
    int index(MStatus* status = nullptr) const;
    MObject polygon(MStatus* status = nullptr);
    MObject currentItem(MStatus* status = nullptr) { return polygon(status); }
    unsigned int polygonVertexCount(MStatus* status = nullptr) const;
    MStatus getVertices(MIntArray& vertices) const;

private:
    MObject fMesh;
    std::vector<int> fItems;
    size_t fPos = 0;
};
