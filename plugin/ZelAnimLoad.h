// The zelAnimLoad command: reads an animation file written by zelAnimSave into a new cache
// held in a temporary file and gives it to the first scene node, which then plays the loaded
// frames back as it would its own (its previous cache is destroyed). Takes exactly one
// argument, the file's path.
//
// A parse error stops reading at the offending line and the command fails; the new cache is
// then given to nobody and its temporary file is deleted when the library unloads.
// Ownership: the host makes one object per call; the new cache passes to the scene node.
// Threads: the host's main thread only. Registered only outside batch mode, without syntax.
#pragma once

#include "OneShotCommand.h"

#include <maya/MArgList.h>
#include <maya/MStatus.h>

class ZelAnimLoad : public OneShotCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
};
