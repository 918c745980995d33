/*
 * Computes a tetrahedral shell inside Maya's dependency graph, from one thickened triangle mesh or
 * from the gap between two. compute() passes the run gate, copies the Maya meshes into flat arrays
 * with readTriMeshArrays(), hands those to tetSurface() or tetSpan(), and turns the resulting
 * shell into polygons for the output plug. A status value carries the first failure past the
 * remaining steps to finishTetOutput(), which a tetMesh request that got through the gate ends in.
 * The static attribute objects are created by initialize() and are then the keys by which
 * compute() reads and writes the data block.
 */
#include "ZelSurfTetNode.h"

#include "TetPolyConverter.h"
#include "TetShell.h"
#include "tetMeshOutput.h"
#include "unitTetOutput.h"
#include "toolNode.h"

#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

// Maya writes this number into binary scene files to find the node type again, so a changed id
// leaves nodes in scenes already saved unrecognised.
MTypeId ZelSurfTetNode::id(0x10D486);
MObject ZelSurfTetNode::triMesh1;
MObject ZelSurfTetNode::triMesh2;
MObject ZelSurfTetNode::thickness;
MObject ZelSurfTetNode::extrude;
MObject ZelSurfTetNode::run;
MObject ZelSurfTetNode::tetMesh;
MObject ZelSurfTetNode::numTets;

namespace {

// One input mesh as the shell builder takes it; the arrays are freed with the record.
struct TriMeshArrays {
    // Both counts stay 0 until readTriMeshArrays() has filled the two arrays completely, and the
    // null pointers let the destructor run after a read that stopped early, since free() accepts
    // null.
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    double* points = nullptr;
    int32_t* triangles = nullptr;
    ~TriMeshArrays() {
        std::free(points);
        std::free(triangles);
    }
};

void* surfTetAllocateOrSay(size_t bytes) { return callocOrShowError(bytes, "ZelSurfTetNode: "); }

// A failed node upstream (its error shown already) makes this one fail silently, so that its
// placeholder, still marked, is handed on.
MStatus readTriMeshArrays(MDataBlock& block, const MObject& attr, TriMeshArrays& out) {
    if (isFailedMeshPlaceholder(block.inputValue(attr).asMesh())) return MStatus::kFailure;
    MFnMesh fn(block.inputValue(attr).asMesh());
    const int polygonCount = fn.numPolygons();
    MPointArray points;
    const int vertexCount = readCheckedPoints(fn, points, "ZelSurfTetNode: ");
    out.points = static_cast<double*>(surfTetAllocateOrSay(size_t(vertexCount) * 3 * sizeof(double)));
    if (!out.points) return MStatus::kInsufficientMemory;
    for (int i = 0; i < vertexCount; ++i) {
        const MPoint& p = points[unsigned(i)];
        out.points[3 * i] = p.x, out.points[3 * i + 1] = p.y, out.points[3 * i + 2] = p.z;
    }
    // The polygon check comes before the triangle array is allocated, because that array has three
    // slots a polygon: a single quad ends the read with an error. The points copied so far are
    // freed with the record.
    for (int p = 0; p < polygonCount; ++p) {
        if (fn.polygonVertexCount(p) != 3) {
            MGlobal::displayError("ZelSurfTetNode: input mesh not triangulated");
            return MStatus::kFailure;
        }
    }
    out.triangles = static_cast<int32_t*>(surfTetAllocateOrSay(size_t(polygonCount) * 3 * sizeof(int32_t)));
    if (!out.triangles) return MStatus::kInsufficientMemory;
    for (int p = 0; p < polygonCount; ++p) {
        int corners[3] = {0, 0, 0};
        fn.getPolygonTriangleVertices(p, 0, corners);
        for (int k = 0; k < 3; ++k) out.triangles[3 * p + k] = corners[k];
    }
    out.vertexCount = vertexCount;
    out.triangleCount = polygonCount;
    return MStatus::kSuccess;
}

} // namespace

// Tries the three rotations of a list2 triangle against the one from list1. For a = (0, 1, 2) the
// entry (1, 2, 0) matches at s = 2, while (0, 2, 1) matches at none. A count of 0 gives true. Both
// lists must hold count triangles, so the caller compares the counts first.
bool sameTriangleSet(int32_t count, const int32_t* list1, const int32_t* list2) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* a = list1 + 3 * size_t(i);
        int matches = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t* b = list2 + 3 * size_t(k);
            for (int s = 0; s < 3; ++s) {
                if (b[s] == a[0] && b[(s + 1) % 3] == a[1] && b[(s + 2) % 3] == a[2]) {
                    ++matches;
                    break;
                }
            }
        }
        // Zero matches means the triangle is absent or reversed, two or more that list2 repeats
        // it; either makes the meshes unfit for pairing.
        if (matches != 1) return false;
    }
    return true;
}

ZelSurfTetNode::~ZelSurfTetNode() = default;

void* ZelSurfTetNode::creator() { return new ZelSurfTetNode; }

MStatus ZelSurfTetNode::initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    MFnNumericAttribute numeric;
    MFnEnumAttribute enumeration;

    triMesh1 = typed.create("triMesh1", "tm1", MFnData::kMesh, &status);
    if (creationFailed(status, "ERROR creating triMesh1 input attribute\n")) return MStatus::kFailure;
    typed.setStorable(true);
    // On disconnecting, Maya resets the attribute to its default, so the mesh of a node no longer
    // connected does not linger here.
    typed.setDisconnectBehavior(MFnAttribute::kReset);
    triMesh2 = typed.create("triMesh2", "tm2", MFnData::kMesh, &status);
    if (creationFailed(status, "ERROR creating triMesh2 input attribute\n")) return MStatus::kFailure;
    typed.setStorable(true);
    typed.setDisconnectBehavior(MFnAttribute::kReset);
    thickness = numeric.create("thickness", "thk", MFnNumericData::kDouble, 0.1, &status);
    if (creationFailed(status, "ERROR creating thickness input attribute\n")) return MStatus::kFailure;
    numeric.setStorable(true);
    extrude = enumeration.create("extrude", "xtr", 0, &status);
    if (creationFailed(status, "ERROR creating extrude input attribute\n")) return MStatus::kFailure;
    enumeration.addField("both", 0);
    enumeration.addField("up", 1);
    enumeration.addField("down", 2);
    enumeration.setStorable(true);
    run = createRunAttribute(&status);
    if (creationFailed(status, "ERROR creating run input attribute\n")) return MStatus::kFailure;
    if (!createTetOutputAttributes(&tetMesh, "ERROR creating tetMesh output attribute\n", &numTets,
                                   "ERROR creating numTets output attribute\n"))
        return MStatus::kFailure;

    // The pointers refer to the static objects filled above, so the table has to come after the
    // creation calls, and attributeAffects() after the adding, as it works on attributes the node
    // already has.
    const AttributeAddition additions[] = {
        {&triMesh1, "ERROR adding triMesh1 input attribute\n"},
        {&triMesh2, "ERROR adding triMesh2 input attribute\n"},
        {&thickness, "ERROR adding thickness input attribute\n"},
        {&extrude, "ERROR adding extrude input attribute\n"},
        {&run, "ERROR adding run input attribute\n"},
        {&tetMesh, "ERROR adding tetMesh output attribute\n"},
        {&numTets, "ERROR adding numTets output attribute\n"},
    };
    if (!addAttributesInOrder(additions, std::size(additions))) return MStatus::kFailure;
    // The count is written as a side effect of computing tetMesh.
    for (const MObject* input : {&triMesh1, &triMesh2, &thickness, &extrude, &run}) {
        attributeAffects(*input, tetMesh);
        attributeAffects(*input, numTets);
    }
    return MStatus::kSuccess;
}

MStatus ZelSurfTetNode::compute(const MPlug& plug, MDataBlock& block) {
    if (plug == numTets) return computeTetCount(block, plug, tetMesh);
    if (plug != tetMesh) {
        MGlobal::displayWarning("ZelSurfTetNode: unknown plug");
        return MStatus::kUnknownParameter;
    }
    TetShell shell;
    if (toolRunGate(*this, block, run, plug, false) == ToolRun::Wait) return MStatus::kSuccess;

    const double thick = block.inputValue(thickness).asDouble();
    const short side = block.inputValue(extrude).asShort();
    MDataHandle meshOut = block.outputValue(tetMesh);
    MDataHandle countOut = block.outputValue(numTets);

    TriMeshArrays first, second;
    MStatus status = readTriMeshArrays(block, triMesh1, first);
    if (status == MStatus::kSuccess) {
        if (thick > 0) {
            // Bit 0 always: the vertex order is shuffled.
            const int flags = 1 | (side == 0 ? 0 : side == 1 ? 2 : 4);
            // The enum gives flags 1 for "both", 3 for "up" and 5 for "down". triMesh2 is not read
            // in this branch, so a missing second mesh does not matter while thickness is
            // positive.
            if (tetSurface(&shell, first.vertexCount, first.points, first.triangleCount, first.triangles, thick,
                           flags) != 0) {
                MGlobal::displayError("ZelSurfTetNode: tetSurface() failed");
                status = MStatus::kFailure;
            }
        } else {
            status = readTriMeshArrays(block, triMesh2, second);
            if (status == MStatus::kSuccess) {
                // The counts are compared first because sameTriangleSet() reads
                // first.triangleCount triangles from both lists; with 12 against 10 triangles it
                // would run past the end of the second.
                if (first.vertexCount != second.vertexCount || first.triangleCount != second.triangleCount ||
                    !sameTriangleSet(first.triangleCount, first.triangles, second.triangles)) {
                    MGlobal::displayError(
                        "ZelSurfTetNode: input meshes are not isomorphic, or their vertices do not "
                        "correspond index-for-index");
                    status = MStatus::kFailure;
                } else if (tetSpan(&shell, first.vertexCount, first.points, second.points, first.triangleCount,
                                   first.triangles, 1) != 0) {
                    MGlobal::displayError("ZelSurfTetNode: tetSpan() failed");
                    status = MStatus::kFailure;
                }
            }
        }
    }
    if (status == MStatus::kSuccess) {
        // Reached with a filled shell only; after a failure the points and polygons are not built
        // and finishTetOutput() gets the status as it stands.
        TetPolyConverter converter;
        converter.asPolyMesh(shell.numOutTets, shell.outTets);
        MPointArray points(unsigned(shell.numOutPoints));
        for (int i = 0; i < shell.numOutPoints; ++i)
            points[unsigned(i)] =
                MPoint(shell.outPoints[3 * i], shell.outPoints[3 * i + 1], shell.outPoints[3 * i + 2]);
        status = setTetOutputs(block, plug, meshOut, countOut, points, converter.triangleCount, converter.triangles,
                               shell.numOutTets, "ZelSurfTetNode: ");
    }
    return finishTetOutput(status, block, plug, meshOut, countOut);
}
