// Registration of a plug-in's node types and commands. initialize functions run inside
// registerNode/registerShape; registration fails on a duplicate type name or id.
// The plug-in defines its MApiVersion text itself; this header emits no symbol either way
// (MNoVersionString may or may not be defined before including it).
// Threads: main thread only (the host calls the plug-in entries from it).
#pragma once

#include <maya/MFnBase.h>
#include <maya/MPxNode.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class OPENMAYA_EXPORT MFnPlugin : public MFnBase {
public:
    MFnPlugin() = default;
    MFnPlugin(const MObject& plugin, const char* vendor = "Unknown", const char* version = "Unknown",
              const char* requiredApiVersion = "Any", MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kPlugin; }

    MStatus setName(const MString& name, bool allowRename = true);
    MString name(MStatus* status = nullptr) const;
    MString vendor(MStatus* status = nullptr) const;
    MString version(MStatus* status = nullptr) const;
    MString loadPath(MStatus* status = nullptr) const;

    MStatus registerNode(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                         MInitializeFunction initialize, MPxNode::Type type = MPxNode::kDependNode,
                         const MString* classification = nullptr);
    MStatus registerShape(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                          MInitializeFunction initialize, MCreatorFunction uiCreator,
                          const MString* classification = nullptr);
    MStatus registerCommand(const MString& commandName, MCreatorFunction creator,
                            MCreateSyntaxFunction syntaxCreator = nullptr);
    MStatus deregisterNode(const MTypeId& typeId);
    MStatus deregisterCommand(const MString& commandName);

    static MObject findPlugin(const MString& name);
};
