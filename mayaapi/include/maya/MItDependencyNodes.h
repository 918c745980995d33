// Iterator over every node of the scene in creation order (this host's choice), optionally
// only those answering hasFn(filter).
// Ownership: holds handles to the nodes it visits. Threads: main thread only.
#pragma once

#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <vector>

class OPENMAYA_EXPORT MItDependencyNodes {
public:
    explicit MItDependencyNodes(MFn::Type filter = MFn::kInvalid, MStatus* status = nullptr);
    bool isDone(MStatus* status = nullptr) const;
    MStatus next();
    MStatus reset(MFn::Type filter = MFn::kInvalid);
    MObject thisNode(MStatus* status = nullptr) const;
    MObject item(MStatus* status = nullptr) const { return thisNode(status); }

private:
    std::vector<MObject> fNodes;
    size_t fPos = 0;
};
