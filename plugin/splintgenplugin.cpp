#include "splintgenplugin.h"

#include <maya/MArgDatabase.h>
#include <maya/MFn.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnTransform.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>

#include "patternBitmap.h"
#include "splintVectorizer.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

void* splintgenplugin::creator() { return new splintgenplugin; }

namespace {

// chosen: coordinates up to 1e9 scene units in magnitude. The vectoriser squares lengths and
// compares them against tolerances; far beyond this, the squares lose every digit that tells
// neighbouring pixels apart (at 1e300 they overflow into NaN coordinates).
constexpr double kLargestCoordinate = 1e9;

} // namespace

// Size x, size y and thickness must be positive (zero gives an empty mesh, a negative one an
// inside-out mesh); every value and the far corner must stay within kLargestCoordinate.
bool splintgenplugin::sizesUsable(const double values[6]) {
    static const char* const kNames[6] = {"size x", "size y", "thickness", "origin x", "origin y", "top z"};
    char text[256];
    for (int k = 0; k < 6; ++k) {
        if (k < 3 && !(values[k] > 0)) {
            std::snprintf(text, sizeof text, "Invalid argument: %s is %g; it must be greater than 0", kNames[k],
                          values[k]);
            MGlobal::displayError(text);
            return false;
        }
        if (!(std::fabs(values[k]) <= kLargestCoordinate)) {
            std::snprintf(text, sizeof text, "Invalid argument: %s is %g; it must lie within +-%g", kNames[k],
                          values[k], kLargestCoordinate);
            MGlobal::displayError(text);
            return false;
        }
    }
    const double corners[3] = {values[3] + values[0], values[4] + values[1], values[5] - values[2]};
    if (!(std::fabs(corners[0]) <= kLargestCoordinate && std::fabs(corners[1]) <= kLargestCoordinate &&
          std::fabs(corners[2]) <= kLargestCoordinate)) {
        std::snprintf(text, sizeof text, "Invalid argument: the pattern reaches beyond +-%g", kLargestCoordinate);
        MGlobal::displayError(text);
        return false;
    }
    return true;
}

MStatus splintgenplugin::doIt(const MArgList& args) {
    const unsigned int count = args.length();
    if (count != 7 && count != 8) {
        char text[64];
        std::snprintf(text, sizeof text, "argument count (%u) is not 7 or 8", count);
        MGlobal::displayError(text);
        return MStatus::kFailure;
    }
    // The path, six numbers and the optional -n; anything else, or a number that does not read,
    // fails the command (an unread number would silently be 0 and give an empty mesh).
    MSyntax syntax;
    syntax.addFlag("n", "nonconvex");
    syntax.addArg(MSyntax::kString);
    for (int k = 0; k < 6; ++k) syntax.addArg(MSyntax::kDouble);
    MStatus parsed;
    const MArgDatabase checked(syntax, args, &parsed);
    if (!parsed) return parsed;
    MString path;
    double values[6] = {0, 0, 0, 0, 0, 0};
    checked.getCommandArgument(0, path);
    for (unsigned k = 0; k < 6; ++k) checked.getCommandArgument(k + 1, values[k]);
    if (!sizesUsable(values)) return MStatus::kInvalidParameter;
    std::snprintf(path_, sizeof path_, "%s", path.asChar());
    sizeX_ = values[0];
    sizeY_ = values[1];
    thickness_ = values[2];
    originX_ = values[3];
    originY_ = values[4];
    topZ_ = values[5];
    int options = 0;
    if (checked.isFlagSet("n")) options |= splintVectorizer::kNonconvex;

    result_ = MString();
    MGlobal::displayInfo("splintgen command executed");
    const MStatus status = createMeshFromBitmap(options);
    clearResult();
    setResult(result_);
    return status;
}

MStatus splintgenplugin::createMeshFromBitmap(int options) {
    int width = 0, height = 0;
    std::vector<int> pixels;
    std::string message;
    if (readPatternBitmap(path_, width, height, pixels, message) != 0) {
        MGlobal::displayError(message.c_str());
        return MStatus::kFailure;
    }

    // The vectoriser's own warnings and errors stay in its message buffer; whatever output it
    // holds is used, and an array is read only when its count says it was made.
    splintVectorizer vectorizer;
    vectorizer.reset();
    vectorizer.addLayer(width, height, pixels.data(), sizeX_, sizeY_, thickness_, originX_, originY_);
    vectorizer.generate(topZ_, 0, 0, 1, options);
    const bool haveVertices = vectorizer.outVertexCount > 0 && vectorizer.outPoints;
    const bool haveFaces = vectorizer.outFaceCount > 0 && vectorizer.outFaceSizes && vectorizer.outFaceIndices;
    const int vertexCount = haveVertices ? vectorizer.outVertexCount : 0;
    const int faceCount = haveVertices && haveFaces ? vectorizer.outFaceCount : 0;

    MPointArray points;
    for (int i = 0; i < vertexCount; ++i)
        points.append(
            MPoint(vectorizer.outPoints[3 * i], vectorizer.outPoints[3 * i + 1], vectorizer.outPoints[3 * i + 2], 1.0));
    MIntArray sizes, indices;
    int indexCount = 0;
    for (int f = 0; f < faceCount; ++f) {
        sizes.append(vectorizer.outFaceSizes[f]);
        indexCount += vectorizer.outFaceSizes[f];
    }
    for (int i = 0; i < indexCount; ++i) indices.append(vectorizer.outFaceIndices[i]);

    MStatus status;
    MFnMesh mesh;
    mesh.create(vertexCount, faceCount, points, sizes, indices, MObject::kNullObj, &status);
    if (!status) {
        MString text("MfnMesh.create() failed: ");
        text += status.errorString();
        MGlobal::displayError(text);
        return MStatus::kFailure;
    }
    MStatus parentStatus;
    const MObject parent = mesh.parent(0, &parentStatus);
    if (!parentStatus || !parent.hasFn(MFn::kTransform)) {
        MGlobal::displayError("parent of the created mesh is not a transform");
        return MStatus::kFailure;
    }
    MFnTransform transform(parent);
    result_ = transform.fullPathName();
    return MStatus::kSuccess;
}
