// The zelExport command: writes every scene node's simulated objects out for use outside the
// host. Per scene node S, in the folder given with -d: the material list "S.zel_material",
// the scene description "S.scene" and, with -p, the projectile description "S.projectile";
// per exported object a COLLADA render mesh "<object>.dae" (when it has a prepared mesh) and
// a text tetrahedral mesh "<object>.vtm". Flags: -d folder, -v / -f shader names, -m
// (materials only), -s (selected objects only), -p name [count].
//
// The first error stops the export: files written so far stay, open ones are closed as far as
// they were written, and the command fails. Texture lookups only warn.
// Ownership: the host makes one object per call; nothing survives a call.
// Threads: the host's main thread only. Registered only outside batch mode, without syntax.
#pragma once

#include "OneShotCommand.h"

#include <maya/MArgList.h>
#include <maya/MStatus.h>

class ZelExport : public OneShotCommand {
public:
    static void* creator();
    MStatus doIt(const MArgList& args) override;
};
