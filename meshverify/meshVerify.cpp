// The per-mesh sequence of the checker and its output of lines.
#include "meshVerify.h"

#include <maya/MGlobal.h>
#include <maya/MMatrix.h>
#include <maya/MString.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Findings of the current call per kind, in the order first met.
std::vector<std::pair<std::string, int>> findingCounts;

// The kind of a finding line: for "MESH: " lines the upper-case words just before the first
// colon ("MESH: edge 12 NOT WATERTIGHT: ..." is "NOT WATERTIGHT"), or the whole text when it has
// none; for the other prefixes the prefix itself. "" for a line that sums up a kind ("MESH:
// SMALL FACE ANGLE: found 3 faces ..."), which is no finding of its own.
std::string findingKind(const std::string& line) {
    const size_t prefixEnd = line.find(": ");
    if (prefixEnd == std::string::npos) return line;
    const std::string prefix = line.substr(0, prefixEnd);
    if (prefix != "MESH") return prefix;
    const std::string rest = line.substr(prefixEnd + 2);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return rest;
    if (rest.compare(colon, 8, ": found ") == 0) return "";
    std::vector<std::string> words;
    size_t at = 0;
    while (at < colon) {
        const size_t end = std::min(rest.find(' ', at), colon);
        if (end > at) words.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    auto upper = [](const std::string& w) {
        bool letter = false;
        for (char c : w) {
            if (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)))
                return false;
            letter = letter || std::isupper(static_cast<unsigned char>(c));
        }
        return letter;
    };
    size_t first = words.size();
    while (first > 0 && upper(words[first - 1])) --first;
    if (first == words.size()) return rest.substr(0, colon);
    std::string kind;
    for (size_t i = first; i < words.size(); ++i) kind += (kind.empty() ? "" : " ") + words[i];
    return kind;
}

} // namespace

void resetFindingCounts() { findingCounts.clear(); }

std::string describeFindingCounts() {
    std::string text;
    for (const auto& [kind, count] : findingCounts)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    return text;
}

void reportLine(const char* text, bool show) {
    if (const std::string kind = findingKind(text); !kind.empty()) {
        auto it = findingCounts.begin();
        while (it != findingCounts.end() && it->first != kind) ++it;
        if (it == findingCounts.end())
            findingCounts.emplace_back(kind, 1);
        else
            ++it->second;
    }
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
        mv.message.set("Stats:  v=%d (%d unique)  f=%d (%d loops) e=%d (%d unique)", mv.vertexCount, mv.pointCount,
                       mv.faceCount, loops, mv.mayaEdgeCount, mv.edgeCount);
        showInfo(mv.message.text());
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
