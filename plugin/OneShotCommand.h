// Base of the plug-in's file and selection commands: they are not undoable, and undo and
// redo report success without doing anything.
//
// Ownership: the host makes one object per call. Threads: the host's main thread only.
#pragma once

#include <maya/MPxCommand.h>
#include <maya/MStatus.h>

class OneShotCommand : public MPxCommand {
public:
    MStatus undoIt() override { return MStatus::kSuccess; }
    MStatus redoIt() override { return MStatus::kSuccess; }
    bool isUndoable() const override { return false; }
};
