// A list of selected items: nodes, DAG paths with optional components. Duplicates are kept
// unless added with merge.
// Ownership: a plain value sharing the node handles. Threads: main thread only.
#pragma once

#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <vector>

class OPENMAYA_EXPORT MSelectionList {
public:
    enum MergeStrategy { kMergeNormal = 0, kXORWithList, kRemoveFromList };

    MSelectionList() = default;
    MStatus add(const MObject& node, bool mergeWithExisting = false);
    MStatus add(const MDagPath& path, const MObject& component = MObject::kNullObj, bool mergeWithExisting = false);
    MStatus add(const MString& pattern, bool searchChildNamespacesToo = false);
    MStatus add(const MPlug& plug, bool mergeWithExisting = false);
    MStatus remove(unsigned int index);
    MStatus clear();
    unsigned int length(MStatus* status = nullptr) const;
    bool isEmpty(MStatus* status = nullptr) const { return length(status) == 0; }
    MStatus getDependNode(unsigned int index, MObject& node) const;
    MStatus getDagPath(unsigned int index, MDagPath& path, MObject& component) const;
    MStatus getDagPath(unsigned int index, MDagPath& path) const;
    MStatus getPlug(unsigned int index, MPlug& plug) const;
    MStatus getSelectionStrings(MStringArray& strings) const;
    bool hasItem(const MObject& node, MStatus* status = nullptr) const;

    struct Item {
        MObject node;      // the node (for DAG items the path's last node)
        MDagPath path;     // empty for plain dependency nodes
        MObject component; // null = the whole node
        MPlug plug;        // null unless a plug was added
    };
    const std::vector<Item>& items() const { return fItems; }

private:
    std::vector<Item> fItems;
};
