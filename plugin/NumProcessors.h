// The zelNumProcessors command: the worker pool's thread count as decimal text, "0" until a
// scene node has obtained the engine root. Ownership: the host makes one object per call.
// Threads: the host's main thread only.
#pragma once

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>

class NumProcessors : public MPxCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
};
