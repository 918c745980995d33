#include "MeshVerifyMaya.h"

#include "meshVerify.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MGlobal.h>
#include <maya/MItSelectionList.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool present(const MArgList& args, const char* shortName, const char* longName) {
    return args.flagIndex(shortName, longName) != MArgList::kInvalidArgIndex;
}

// The value after a flag; a missing or unreadable one leaves `value` as it was.
void readDouble(const MArgList& args, const char* shortName, const char* longName, double& value) {
    const unsigned i = args.flagIndex(shortName, longName);
    if (i == MArgList::kInvalidArgIndex) return;
    double read = 0;
    if (args.get(i + 1, read) == MStatus::kSuccess) value = read;
}

} // namespace

void* MeshVerifyMaya::creator() { return new MeshVerifyMaya; }

MStatus MeshVerifyMaya::doIt(const MArgList& args) {
    // Unknown flags and flags without a readable value fail the command before anything runs.
    MSyntax syntax;
    syntax.addFlag("a", "angleThreshold", MSyntax::kDouble);
    syntax.addFlag("g", "gapThreshold", MSyntax::kDouble);
    syntax.addFlag("p", "planarThreshold", MSyntax::kDouble);
    syntax.addFlag("i", "uvThreshold", MSyntax::kDouble);
    syntax.addFlag("d", "outputFileDirectory", MSyntax::kString);
    syntax.addFlag("m", "sameUVCheck");
    syntax.addFlag("v", "verbose");
    syntax.addFlag("s", "silent");
    syntax.addFlag("c", "convex");
    syntax.addFlag("w", "watertight");
    syntax.addFlag("n", "noSelfIntersect");
    syntax.addFlag("f", "fullSelfIntersect");
    MStatus parsed;
    const MArgDatabase checked(syntax, args, &parsed);
    if (!parsed) return parsed;
    MvOptions& o = mv.options;
    o = MvOptions();
    double degrees = 2;
    readDouble(args, "a", "angleThreshold", degrees);
    o.angleThreshold = degrees * 0.017453292519943295;
    readDouble(args, "g", "gapThreshold", o.gapThreshold);
    readDouble(args, "p", "planarThreshold", o.planarThreshold);
    o.uvCheck = present(args, "i", "uvThreshold");
    if (o.uvCheck) readDouble(args, "i", "uvThreshold", o.uvThreshold);
    o.sameUVCheck = present(args, "m", "sameUVCheck");
    o.verbose = present(args, "v", "verbose");
    o.silent = present(args, "s", "silent");
    o.convex = present(args, "c", "convex");
    o.watertight = present(args, "w", "watertight");
    const unsigned d = args.flagIndex("d", "outputFileDirectory");
    if (d != MArgList::kInvalidArgIndex) {
        MStatus status;
        const MString folder = args.asString(d + 1, &status);
        // chosen: a folder name too long for the path (with its separator and "err_mv") is
        // refused, and no report is written, rather than cut into another path.
        const size_t length = status == MStatus::kSuccess ? std::strlen(folder.asChar()) : 0;
        if (length > 0 && length + 1 + 6 < sizeof o.reportPath) {
            std::memcpy(o.reportPath, folder.asChar(), length + 1);
            const char last = o.reportPath[length - 1];
            // chosen: the separator added is this platform's '/' (a backslash would name a file
            // beside the folder, not in it); a folder ending in either separator gets none.
            if (last != '/' && last != '\\') std::strcat(o.reportPath, "/");
            std::strcat(o.reportPath, "err_mv");
            truncateReport();
            // The report opens for appending at every finding; where it cannot even be created
            // (a folder that does not exist, one not writable) nothing is written, and saying
            // otherwise at the end would send the user looking for a file that is not there.
            if (std::FILE* f = std::fopen(o.reportPath, "a")) {
                std::fclose(f);
            } else {
                char text[1200];
                std::snprintf(text, sizeof text, "zelMeshVerify: cannot write the report \"%s\": %s", o.reportPath,
                              std::strerror(errno));
                MGlobal::displayWarning(text);
                o.reportPath[0] = '\0';
            }
        }
    }
    o.noSelfIntersect = present(args, "n", "noSelfIntersect");
    o.fullSelfIntersect = present(args, "f", "fullSelfIntersect");
    if (!o.silent) showInfo("meshverify command executed");
    resetFindingCounts();

    MSelectionList list;
    MGlobal::getActiveSelectionList(list, false);
    const unsigned selected = list.length();
    MItSelectionList it(list, MFn::kMesh);
    list.clear();
    int flags = 0, meshes = 0;
    for (; !it.isDone(); it.next()) {
        MDagPath path;
        it.getDagPath(path);
        const MObject node = path.node();
        if (!o.silent) showInfo(node.apiTypeStr());
        flags |= doVerify(node, path, list);
        if (flags & kMvRuntimeError) break;
        ++meshes;
    }
    if (flags == 0 && meshes == 0 && selected != 0) flags = kMvInconsistency;

    char text[1200];
    if (flags & kMvRuntimeError) {
        showInfo("meshverify aborted due to a runtime error");
    } else if (!o.silent) {
        std::snprintf(text, sizeof text, "meshverify ran on %d mesh%s", meshes, meshes > 1 ? "es" : "");
        showInfo(text);
        // A long run of finding lines ends with what they add up to.
        const std::string counts = describeFindingCounts();
        if (!counts.empty()) showInfo(("meshverify found: " + counts).c_str());
    }
    if (!o.silent && o.reportPath[0] != '\0') {
        std::snprintf(text, sizeof text, "mesh irregularities written to file \"%s\"", o.reportPath);
        showInfo(text);
    }
    if (!list.isEmpty()) MGlobal::setActiveSelectionList(list);
    if (flags == 0) return MStatus::kSuccess;
    return flags & kMvRuntimeError ? MStatus::kInsufficientMemory : MStatus::kFailure;
}
