// The per-mesh sequence of the checker and its output of lines.
#include "meshVerify.h"

#include <maya/MGlobal.h>
#include <maya/MMatrix.h>
#include <maya/MString.h>

#include <cstdio>

void reportLine(const char* text, bool show) {
    if (mv.options.reportPath[0] != '\0') {
        if (std::FILE* f = std::fopen(mv.options.reportPath, "a")) {
            std::fprintf(f, "%s\n", text);
            std::fclose(f);
        }
    }
    if (show) MGlobal::displayError(text);
}

void showInfo(const char* text) { MGlobal::displayInfo(text); }

void truncateReport() {
    if (std::FILE* f = std::fopen(mv.options.reportPath, "w")) std::fclose(f);
}

int doVerify(const MObject& node, const MDagPath& path, MSelectionList& result) {
    MStatus status;
    const MMatrix matrix = path.inclusiveMatrix(&status);
    if (status != MStatus::kSuccess) {
        reportLine("MAYA: MDagPath.inclusiveMatrix() failed");
        return kMvInconsistency;
    }
    if (!(matrix.det3x3() > 0)) {
        reportLine("MESH: zero or negative scaling");
        return kMvIrregularity;
    }
    int flags = buildVerifyModel(node);
    // A model that could not be completed (a runtime error, or indices that do not add up)
    // is not examined further.
    if ((flags & kMvRuntimeError) || (flags & kMvModelIncomplete)) {
        freeVerifyData();
        return flags & ~kMvModelIncomplete;
    }
    if (!mv.options.silent) {
        int loops = 0;
        for (int f = 0; f < mv.faceCount; ++f) loops += mv.faces[f].loopCount;
        std::snprintf(mv.message, sizeof mv.message, "Stats:  v=%d (%d unique)  f=%d (%d loops) e=%d (%d unique)",
                      mv.vertexCount, mv.pointCount, mv.faceCount, loops, mv.mayaEdgeCount, mv.edgeCount);
        showInfo(mv.message);
    }
    flags |= checkTopology(node, path, result);
    flags |= checkFaceElements(path, result);
    flags |= checkSmallAngles(path, result);
    flags |= checkNonPlanar(path, result);
    flags |= checkConvexity(path, result);
    if (mv.options.uvCheck || mv.options.sameUVCheck) flags |= checkUVs(path, result);
    flags |= checkHoles(path, result);
    if (!mv.options.noSelfIntersect) {
        flags |= buildIslands();
        if (!(flags & kMvRuntimeError)) flags |= checkSelfIntersection(path, result);
        if (!(flags & (kMvRuntimeError | kMvIrregularity)) && mv.pointCount > 0 && mv.faceCount > 0 &&
            mv.edgeCount > 0 && mv.options.watertight)
            flags |= checkIslandOrientation();
    }
    freeVerifyData();
    return flags;
}
