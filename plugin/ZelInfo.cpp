/*
 * Turns the engine root's build flags and the compiled-in ZEL_VERSION into one line of text,
 * returned as the command's result.
 */
#include "ZelInfo.h"

#include "zel.h"

#include <maya/MArgDatabase.h>

#include <cstdio>

void* ZelInfo::creator() { return new ZelInfo; }

MString ZelInfo::describe(int32_t buildFlags) {
    MString text(buildFlags & 1 ? "marrowen" : "quillstone");
    if (!(buildFlags & 2)) text += " (without captures)";
    // Both bits of the mask count: 0x10 adds the suffix, 0x18 does not.
    if ((buildFlags & 0x18) == 0x10) text += " (VN4)";
    char version[32];
    std::snprintf(version, sizeof version, " %d.%d.%d.%d", (ZEL_VERSION >> 24) & 0xFF, (ZEL_VERSION >> 16) & 0xFF,
                  (ZEL_VERSION >> 8) & 0xFF, ZEL_VERSION & 0xFF);
    text += version;
    return text;
}

MStatus ZelInfo::doIt(const MArgList& args) {
    MStatus parsed;
    const MArgDatabase checked(MSyntax(), args, &parsed); // takes no arguments
    if (!parsed) return parsed;
    ZEL* root = GetZEL(ZEL_VERSION, 0, nullptr);
    clearResult();
    // Without a root the flags are 0, which reads as quillstone without captures.
    setResult(describe(root ? root->GetBuildFlags() : 0));
    return MStatus::kSuccess;
}
