// Path from the world to a DAG node. This host supports no instancing: every node has one
// path. Full names start with "|", partial names are the shortest unique ones (here: the
// node's own name when it is unique, else the full name).
// Ownership: a plain value sharing the node handles. Threads: main thread only.
#pragma once

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

class OPENMAYA_EXPORT MDagPath {
public:
    MDagPath() = default;
    static MStatus getAPathTo(const MObject& node, MDagPath& path);

    bool isValid(MStatus* status = nullptr) const;
    MObject node(MStatus* status = nullptr) const;
    MObject transform(MStatus* status = nullptr) const;
    unsigned int length(MStatus* status = nullptr) const;
    MStatus pop(unsigned int count = 1);
    MStatus push(const MObject& child);
    MStatus extendToShape();
    MStatus extendToShapeDirectlyBelow(unsigned int index);
    unsigned int childCount(MStatus* status = nullptr) const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
    MString fullPathName(MStatus* status = nullptr) const;
    MString partialPathName(MStatus* status = nullptr) const;
    MMatrix inclusiveMatrix(MStatus* status = nullptr) const;
    MMatrix exclusiveMatrix(MStatus* status = nullptr) const;
    MMatrix inclusiveMatrixInverse(MStatus* status = nullptr) const { return inclusiveMatrix(status).inverse(); }
    MFn::Type apiType(MStatus* status = nullptr) const { return node(status).apiType(); }
    bool hasFn(MFn::Type t, MStatus* status = nullptr) const { return node(status).hasFn(t); }
    unsigned int instanceNumber(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return 0;
    }
    bool operator==(const MDagPath& o) const;

    const std::vector<MObject>& nodes() const { return fNodes; }

private:
    std::vector<MObject> fNodes; // root first, this path's node last
};
