// Iterator over the vertexs of a mesh (shape node, mesh data object or DAG path), optionally
// restricted to a component.
// Ownership: shares the mesh it walks. Threads: main thread only.
#pragma once

#include <maya/MDagPath.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <vector>

class OPENMAYA_EXPORT MItMeshVertex {
public:
    explicit MItMeshVertex(const MObject& mesh, MStatus* status = nullptr);
    MItMeshVertex(const MDagPath& path, const MObject& component = MObject::kNullObj, MStatus* status = nullptr);
    bool isDone(MStatus* status = nullptr) const;
    MStatus next();
    MStatus reset();
    int count(MStatus* status = nullptr) const;
    int index(MStatus* status = nullptr) const;
    MObject vertex(MStatus* status = nullptr);
    MObject currentItem(MStatus* status = nullptr) { return vertex(status); }
    MPoint position(MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    MStatus getConnectedVertices(MIntArray& vertices) const;

private:
    MObject fMesh;
    MMatrix fWorld;
    std::vector<int> fItems;
    size_t fPos = 0;
};
