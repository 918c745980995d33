// The zelAnimSave command: writes the cached frames of every scene node as an animation file
// "<node>.xml" (format in animationXml.h), in the folder given with -d / -directory or else
// the current folder, so that a simulation can be kept apart from its cache and loaded back
// with zelAnimLoad.
//
// The first failure ends the command: the file being written is closed as far as it got,
// later scene nodes are not written, earlier files stay complete. Errors read "ZEL: ...".
// Ownership: the host makes one object per call; nothing survives a call.
// Threads: the host's main thread only. Registered only outside batch mode, without syntax.
#pragma once

#include "OneShotCommand.h"

#include <maya/MArgList.h>
#include <maya/MStatus.h>

class ZelAnim : public OneShotCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
};
