// Iterator over a selection list. With the kMesh filter a transform counts when its first shape
// child is a mesh; the path is then extended to that shape (this host's choice).
// Ownership: copies the list. Threads: main thread only.
#pragma once

#include <maya/MSelectionList.h>

class OPENMAYA_EXPORT MItSelectionList {
public:
    enum selItemType { kUnknownItem = 0, kDagSelectionItem, kAnimSelectionItem, kDNselectionItem, kPlugSelectionItem };
    explicit MItSelectionList(const MSelectionList& list, MFn::Type filter = MFn::kInvalid, MStatus* status = nullptr);
    bool isDone(MStatus* status = nullptr) const;
    MStatus next();
    MStatus reset();
    MStatus getDagPath(MDagPath& path, MObject& component) const;
    MStatus getDagPath(MDagPath& path) const;
    MStatus getDependNode(MObject& node) const;
    selItemType itemType(MStatus* status = nullptr) const;

private:
    void skip();
    MSelectionList fList;
    MFn::Type fFilter;
    unsigned int fPos = 0;
};
