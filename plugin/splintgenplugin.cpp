#include "splintgenplugin.h"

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

#include <cstdio>
#include <string>
#include <vector>

void* splintgenplugin::creator() { return new splintgenplugin; }

MStatus splintgenplugin::doIt(const MArgList& args) {
    const unsigned int count = args.length();
    if (count != 7 && count != 8) {
        char text[64];
        std::snprintf(text, sizeof text, "argument count (%u) is not 7 or 8", count);
        MGlobal::displayError(text);
        return MStatus::kFailure;
    }
    const MString path = args.asString(0);
    std::snprintf(path_, sizeof path_, "%s", path.asChar());
    sizeX_ = args.asDouble(1);
    sizeY_ = args.asDouble(2);
    thickness_ = args.asDouble(3);
    originX_ = args.asDouble(4);
    originY_ = args.asDouble(5);
    topZ_ = args.asDouble(6);
    int options = 0;
    if (args.flagIndex("n", "nonconvex") != MArgList::kInvalidArgIndex) options |= splintVectorizer::kNonconvex;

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
        points.append(MPoint(vectorizer.outPoints[3 * i], vectorizer.outPoints[3 * i + 1], vectorizer.outPoints[3 * i + 2], 1.0));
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
