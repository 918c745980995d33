// The zelMeshVerify command: checks the polygon meshes of the active selection for what the
// meshing and preparation tools cannot take, reports every finding as an error line (and in
// the optional report file "err_mv" of the folder given with -d), and selects the offending
// components. Status: success when nothing was found, kInsufficientMemory after a runtime
// error, kFailure otherwise.
// Ownership: the host makes one object per call. Threads: the host's main thread only.
// Registered only outside batch mode, without syntax; flags are looked up by name.
#pragma once

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>

class MeshVerifyMaya : public MPxCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override { return MStatus::kSuccess; }
    MStatus redoIt() override { return MStatus::kSuccess; }
};
