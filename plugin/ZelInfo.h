// The zelInfo command: the edition and version of the engine linked into the plug-in, read from
// the root's build flags, e.g. "marrowen 0.3.49.0". Obtaining the root here creates it (without
// a capture log) when nothing else has yet. Ownership: the host makes one object per call.
// Threads: the host's main thread only. Registered only outside batch mode, without syntax.
#pragma once

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class ZelInfo : public MPxCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override { return MStatus::kSuccess; }
    MStatus redoIt() override { return MStatus::kSuccess; }
    bool isUndoable() const override { return false; }

    // The text for a root's build flags.
    static MString describe(int32_t buildFlags);
};
