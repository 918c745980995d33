// Function set of DAG nodes: parents, children and paths.
// Threads: main thread only.
#pragma once

#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>

// Attaches to a DAG node by handle or by path, then reads its place in the hierarchy and creates
// or reparents nodes. Naming and plug access come from MFnDependencyNode. A bare MObject does not
// say which instance of a node is meant, so a path is the way to attach when that matters.
class OPENMAYA_EXPORT MFnDagNode : public MFnDependencyNode {
public:
    MFnDagNode() = default;
    explicit MFnDagNode(const MObject& node, MStatus* status = nullptr);
    explicit MFnDagNode(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kDagNode; }
    MStatus setObject(const MObject& node) override;
    // Not virtual, unlike the MObject overload. A derived set that declares just the MObject form,
    // as MFnTransform does, hides this one from its callers.
    MStatus setObject(const MDagPath& path);

    // The second argument picks the overload: an MObject is the parent, an MString the name.
    MObject create(const MString& typeName, const MObject& parent = MObject::kNullObj, MStatus* status = nullptr);
    MObject create(const MString& typeName, const MString& name, const MObject& parent = MObject::kNullObj,
                   MStatus* status = nullptr);
    unsigned int parentCount(MStatus* status = nullptr) const;
    MObject parent(unsigned int index, MStatus* status = nullptr) const;
    unsigned int childCount(MStatus* status = nullptr) const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
    MStatus addChild(MObject& child, unsigned int index = 0xffffffffu, bool keepExistingParents = false);
    MString fullPathName(MStatus* status = nullptr) const;
    MString partialPathName(MStatus* status = nullptr) const;
    MStatus getPath(MDagPath& path) const;
    MDagPath dagPath(MStatus* status = nullptr) const;
    MMatrix transformationMatrix(MStatus* status = nullptr) const;
    bool isIntermediateObject(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return false;
    }
};
