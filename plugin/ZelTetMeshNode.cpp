/*
 * Rebuilds tetrahedra from a triangle mesh when the host asks for an output. The mesh is copied
 * into plain point and index arrays, a converter local to the call finds the tetrahedra and
 * expands them into triangles again, and shared helpers write the mesh and the count. One status
 * variable carries a failure forward: once it is bad the later stages are skipped, but control
 * still reaches the finishing helper with both output handles.
 */
#include "ZelTetMeshNode.h"

#include "TetPolyConverter.h"
#include "tetMeshOutput.h"
#include "toolNode.h"

#include <maya/MDataHandle.h>
#include <maya/MFnMesh.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

MTypeId ZelTetMeshNode::id(0x10D489);
MObject ZelTetMeshNode::inMesh;
MObject ZelTetMeshNode::run;
MObject ZelTetMeshNode::tetMesh;
MObject ZelTetMeshNode::numTets;

namespace {

// Both pointers start null, so the destructor also works when an allocation failed or was not
// tried; free accepts null.
struct TetMeshArrays {
    double* points = nullptr;
    int* triangles = nullptr;
    ~TetMeshArrays() {
        std::free(points);
        std::free(triangles);
    }
};

void* tetMeshAllocateOrSay(size_t bytes) { return callocOrShowError(bytes, "ZelTetMeshNode: "); }

} // namespace

ZelTetMeshNode::~ZelTetMeshNode() = default;

void* ZelTetMeshNode::creator() { return new ZelTetMeshNode; }

MStatus ZelTetMeshNode::initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    inMesh = typed.create("inMesh", "im", MFnData::kMesh, &status);
    if (creationFailed(status, "ERROR creating inMesh input attribute\n")) return MStatus::kFailure;
    typed.setStorable(true);
    typed.setDisconnectBehavior(MFnAttribute::kReset);
    run = createRunAttribute(&status);
    if (creationFailed(status, "ERROR creating run input attribute\n")) return MStatus::kFailure;
    if (!createTetOutputAttributes(&tetMesh, "ERROR creating tetMesh output attribute\n", &numTets,
                                   "ERROR creating numTets output attribute\n"))
        return MStatus::kFailure;
    const AttributeAddition additions[] = {{&inMesh, "ERROR adding inMesh input attribute\n"},
                                           {&run, "ERROR adding run input attribute\n"},
                                           {&tetMesh, "ERROR adding tetMesh output attribute\n"},
                                           {&numTets, "ERROR adding numTets output attribute\n"}};
    if (!addAttributesInOrder(additions, std::size(additions))) return MStatus::kFailure;
    // The count is written as a side effect of computing tetMesh.
    for (const MObject* input : {&inMesh, &run}) {
        // The host relates attributes that already belong to the type, so this has to follow
        // addAttributesInOrder.
        attributeAffects(*input, tetMesh);
        attributeAffects(*input, numTets);
    }
    return MStatus::kSuccess;
}

MStatus ZelTetMeshNode::compute(const MPlug& plug, MDataBlock& block) {
    TetPolyConverter converter;
    // Has to come before the test below, which reports whatever is not tetMesh as an unknown plug.
    if (plug == numTets) return computeTetCount(block, plug, tetMesh);
    if (plug != tetMesh) {
        MGlobal::displayError("ZelTetMeshNode: unknown plug");
        return MStatus::kUnknownParameter;
    }
    // A waiting node leaves here, before the input mesh is read or an output handle is taken.
    if (toolRunGate(*this, block, run, plug, false) == ToolRun::Wait) return MStatus::kSuccess;

    MStatus status = MStatus::kSuccess;
    MDataHandle meshOut = block.outputValue(tetMesh);
    MDataHandle countOut = block.outputValue(numTets);
    MFnMesh fn(block.inputValue(inMesh).asMesh());
    const int polygonCount = fn.numPolygons();
    MPointArray points;
    const int vertexCount = readCheckedPoints(fn, points, "ZelTetMeshNode: ");

    TetMeshArrays arrays;
    arrays.points = static_cast<double*>(tetMeshAllocateOrSay(size_t(vertexCount) * 3 * sizeof(double)));
    // Sized by face corners, which is 3 a polygon for a triangle mesh. The filling loop stops at
    // the first polygon of another size, so it stays within the array: two triangles followed by a
    // quad give 10 entries, of which 6 are written.
    if (arrays.points)
        arrays.triangles = static_cast<int*>(tetMeshAllocateOrSay(size_t(fn.numFaceVertices()) * sizeof(int)));
    if (!arrays.points || !arrays.triangles) status = MStatus::kInsufficientMemory;
    int triangleCount = 0;
    if (status == MStatus::kSuccess) {
        for (int i = 0; i < vertexCount; ++i) {
            const MPoint& p = points[unsigned(i)];
            arrays.points[3 * i] = p.x, arrays.points[3 * i + 1] = p.y, arrays.points[3 * i + 2] = p.z;
        }
        for (int p = 0; p < polygonCount; ++p) {
            MIntArray corners;
            fn.getPolygonVertices(p, corners);
            // The converter reads the indices in threes, so a polygon of another size would shift
            // the corners of the triangles after it.
            if (corners.length() != 3) {
                MGlobal::displayError("ZelTetMeshNode: mesh not triangulated");
                status = MStatus::kFailure;
                break;
            }
            for (unsigned k = 0; k < 3; ++k) arrays.triangles[3 * triangleCount + int(k)] = corners[k];
            ++triangleCount;
        }
    }
    if (status == MStatus::kSuccess) {
        // asTetMesh also returns 0 for a mesh without triangles, and the tetCount test turns that
        // into a failure. asPolyMesh reads the converter's own tets; this works because it resizes
        // the triangles array and leaves tets in place.
        if (converter.asTetMesh(vertexCount, arrays.points, triangleCount, arrays.triangles) != 0) {
            MGlobal::displayError("ZelTetMeshNode: asTetMesh() failed");
            status = MStatus::kFailure;
        } else if (converter.tetCount <= 0) {
            MGlobal::displayError("ZelTetMeshNode: asTetMesh() found 0 tetrahedra");
            status = MStatus::kFailure;
        } else if (converter.asPolyMesh(converter.tetCount, converter.tets) != 0) {
            MGlobal::displayError("ZelTetMeshNode: asPolyMesh() failed");
            status = MStatus::kFailure;
        }
    }
    // The input points go out as they were read, because the converter's triangles keep the
    // input's vertex numbers.
    if (status == MStatus::kSuccess)
        status = setTetOutputs(block, plug, meshOut, countOut, points, converter.triangleCount, converter.triangles,
                               converter.tetCount, "ZelTetMeshNode: ");
    return finishTetOutput(status, block, plug, meshOut, countOut);
}
