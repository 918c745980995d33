// The zelIntersect command: selects the simulated objects of the first scene node whose
// tetrahedral meshes overlap in world space. Tetrahedra of one object are never paired. With
// -f / -find and a selection, only objects overlapping a selected one are kept; without the
// flag, a selection restricts the search to the selected objects.
//
// Sets no result; changes only the active selection. Fails when it showed an error.
// Ownership: the host makes one object per call; nothing survives a call.
// Threads: the host's main thread only. Registered only outside batch mode, without syntax.
#pragma once

#include "OneShotCommand.h"

#include <maya/MArgList.h>
#include <maya/MStatus.h>

class ZelIntersect : public OneShotCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
};
