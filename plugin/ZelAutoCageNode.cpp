/*
 * Turns the input mesh into a triangle cage within one compute call. The mesh is copied into flat
 * arrays, the clamped inputs give a size estimate that is held against the element limit, and
 * autotetSetup then prepares the mesher that autotetStep drives until it returns a negative value.
 * Between steps the node reports progress and looks at the cancel flag, which sits in one progress
 * state shared by the node type. A run that was neither cancelled nor left with an error text is
 * written to outMesh.
 */
#include "ZelAutoCageNode.h"

#include "autotet.h"
#include "elementBudget.h"
#include "emptyToolInput.h"
#include "toolNode.h"
#include "unitTetOutput.h"

#include <maya/MDataHandle.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnGenericAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

MTypeId ZelAutoCageNode::id(0x10D488);
MObject ZelAutoCageNode::scaleGap;
MObject ZelAutoCageNode::targetFaceCount;
MObject ZelAutoCageNode::targetTetCount;
MObject ZelAutoCageNode::run;
MObject ZelAutoCageNode::inMesh;
MObject ZelAutoCageNode::outMesh;

namespace {

ToolProgressState autoCageProgressState(kAutotetTexts);

// Frees the compute's flat arrays and the cage handle on every path.
struct CageRun {
    AutotetHandle handle{};
    double* points = nullptr;
    int* polygonCounts = nullptr;
    int* polygonVertices = nullptr;
    CageRun() { autotetCreate(&handle); }
    // Runs on each return from compute once the handle exists. Arrays not yet allocated are still
    // null, which free ignores, so an early return needs no clean-up of its own.
    ~CageRun() {
        std::free(points);
        std::free(polygonCounts);
        std::free(polygonVertices);
        autotetDestroy(&handle);
    }
};

void* allocateZeroed(size_t bytes) {
    // A request for 0 bytes becomes 1, because calloc may answer 0 bytes with null and the callers
    // take null to mean that memory ran out.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) {
        char text[96];
        std::snprintf(text, sizeof text, "AutotetNode::compute(): malloc(%u) failed", static_cast<unsigned>(bytes));
        MGlobal::displayInfo(text);
    }
    return p;
}

} // namespace

int autotetProgress(int value) { return toolProgressStep(autoCageProgressState, value); }

ZelAutoCageNode::~ZelAutoCageNode() = default;

void* ZelAutoCageNode::creator() { return new ZelAutoCageNode; }

MStatus ZelAutoCageNode::initialize() {
    MFnNumericAttribute numeric;
    scaleGap = numeric.create("scaleGap", "sg", MFnNumericData::kDouble, 1.0);
    targetFaceCount = numeric.create("targetFaceCount", "tfc", MFnNumericData::kInt, 300);
    targetTetCount = numeric.create("targetTetCount", "ttc", MFnNumericData::kInt, 0);
    MFnEnumAttribute enumeration;
    run = enumeration.create("run", "r", 0);
    enumeration.addField("auto", 0);
    enumeration.addField("wait", 1);
    MFnGenericAttribute generic;
    inMesh = generic.create("inMesh", "inMesh");
    generic.addAccept(MFnData::kMesh);
    generic.setHidden(true);
    outMesh = generic.create("outMesh", "outMesh");
    generic.addAccept(MFnData::kMesh);
    generic.setHidden(true);

    for (const MObject* a : {&scaleGap, &targetFaceCount, &targetTetCount, &run, &inMesh, &outMesh}) addAttribute(*a);
    // Changing one of these four inputs dirties the cage. run is not among them, so switching it
    // does not by itself dirty outMesh.
    attributeAffects(inMesh, outMesh);
    attributeAffects(scaleGap, outMesh);
    attributeAffects(targetFaceCount, outMesh);
    attributeAffects(targetTetCount, outMesh);
    return MStatus::kSuccess;
}

MStatus ZelAutoCageNode::compute(const MPlug& plug, MDataBlock& block) {
    if (plug != outMesh) {
        MGlobal::displayInfo("unknown plug");
        return MStatus::kUnknownParameter;
    }
    // Comes before the inputs are read, so a waiting node copies and meshes nothing.
    if (toolRunGate(*this, block, run, plug, true) == ToolRun::Wait) return MStatus::kSuccess;

    double gapScale = block.inputValue(scaleGap).asDouble();
    int faces = block.inputValue(targetFaceCount).asInt();
    int tets = block.inputValue(targetTetCount).asInt();
    MDataHandle output = block.outputValue(outMesh);
    ToolMesh mesh;
    // A mesh without vertices or polygons is refused like unreadable data, so the copying below
    // can count on at least one of each.
    if (!readToolMesh(block.inputValue(inMesh).data(), mesh) || mesh.vertexCount <= 0 || mesh.polygonCount <= 0) {
        MGlobal::displayInfo("Input mesh for AutotetNode is empty");
        showEmptyToolInput("AutoCage", thisMObject(), inMesh, mesh.vertexCount, mesh.polygonCount);
        return MStatus::kFailure;
    }

    CageRun cage;
    MFnMesh fn(block.inputValue(inMesh).data());
    // Three doubles of 8 bytes per vertex, so 8 vertices take 192 bytes; the product is formed in
    // size_t to keep large counts from overflowing int.
    const size_t pointBytes = size_t(mesh.vertexCount) * 24;
    const size_t countBytes = size_t(mesh.polygonCount) * sizeof(int);
    cage.points = static_cast<double*>(allocateZeroed(pointBytes));
    if (!cage.points) return MStatus::kInsufficientMemory;
    for (int i = 0; i < mesh.vertexCount; ++i) {
        const MPoint& p = mesh.points[static_cast<unsigned>(i)];
        cage.points[3 * i] = p.x, cage.points[3 * i + 1] = p.y, cage.points[3 * i + 2] = p.z;
    }
    cage.polygonCounts = static_cast<int*>(allocateZeroed(countBytes));
    if (!cage.polygonCounts) return MStatus::kInsufficientMemory;
    size_t corners = 0;
    // The counts are gathered in a pass of their own because their sum sizes the corner array: a
    // triangle and a quad give 7.
    for (int p = 0; p < mesh.polygonCount; ++p) {
        cage.polygonCounts[p] = fn.polygonVertexCount(p);
        corners += size_t(std::max(cage.polygonCounts[p], 0));
    }
    cage.polygonVertices = static_cast<int*>(allocateZeroed(corners * sizeof(int)));
    if (!cage.polygonVertices) return MStatus::kInsufficientMemory;
    // The variable at is where a polygon's corners start: with counts 3 and 4 the second polygon
    // fills entries 3 to 6.
    for (int p = 0, at = 0; p < mesh.polygonCount; at += cage.polygonCounts[p], ++p) {
        MIntArray vertices;
        fn.getPolygonVertices(p, vertices);
        for (unsigned k = 0; k < vertices.length() && k < unsigned(cage.polygonCounts[p]); ++k)
            cage.polygonVertices[at + int(k)] = vertices[k];
    }

    gapScale = clampInput(block, scaleGap, gapScale, 0.1, 10.0);
    // The upper bound follows the value itself, so only negatives change: 300 is held to [0, 300]
    // and stays, -5 is held to [0, 0].
    faces = clampInput(block, targetFaceCount, faces, 0, std::max(faces, 0));
    tets = clampInput(block, targetTetCount, tets, 0, std::max(tets, 0));

    // The cage's size is its target: faces, or half the tetrahedra when only those are set.
    const double cageFaces = faces > 0 ? double(faces) : double(tets) / 2.0;
    // With faces 0 and 4000 tetrahedra the estimate is 2000 faces. The comparison comes before
    // autotetSetup, so an oversized target costs no meshing.
    const double faceLimit = elementLimit() / kElementsPerCageFace;
    if (cageFaces > faceLimit) {
        showToolError(
            "ZEL: AutoCage not run: a cage of about %.0f faces (targetFaceCount %d, targetTetCount %d) is more "
            "than the limit of %.0f faces. Lower the target or set the environment variable "
            "ZEL_ELEMENT_LIMIT (%.0f elements allow one cage face per %.0f) to allow more",
            cageFaces, faces, tets, faceLimit, elementLimit(), kElementsPerCageFace);
        // The failure's placeholder, as the meshers hand on: the mesher below stays quiet
        // instead of asking for an input mesh.
        if (setUnitTetOutput(output)) block.setClean(plug);
        return MStatus::kFailure;
    }

    // The state outlives the compute, so a cancel left from an earlier run would otherwise stop
    // this one after its first step.
    autoCageProgressState.cancelled = false;
    const bool setUp = toolProgressSetUp(autoCageProgressState);
    char options[64] = "";
    // The gap is passed on only when it differs from 1; a factor of 2.5 gives "-sgap 2.500000".
    if (gapScale != 1.0) std::snprintf(options, sizeof options, "-sgap %f", gapScale);

    if (autotetSetup(&cage.handle, mesh.vertexCount, cage.points, 0, nullptr, mesh.polygonCount, cage.polygonCounts,
                     cage.polygonVertices, nullptr, faces, tets, options) != 0) {
        toolProgressTearDown(autoCageProgressState, setUp, true);
        MGlobal::displayInfo("AutotetNode::compute(): autotetSetup() failed");
        showToolError("ZEL: AutoCage not run: %s", autotetError(&cage.handle));
        return MStatus::kFailure;
    }
    bool cancelled = false; // the node reads the flag itself; the callback's answer is not used
    while (autotetStep(&cage.handle) >= 0) {
        int target = faces;
        // Keeps the divisor at 1 or more: faces 0 with tets 600 gives 300, while tets 1 halves to
        // 0 and falls back to 1000.
        if (target < 1) target = tets / 2;
        if (target < 1) target = 1000;
        // Progress in millionths, capped because the mesher may pass its target: 150 triangles of
        // 300 give 500000. In plain int the product would overflow from about 2148 triangles.
        const int64_t value = std::min<int64_t>(int64_t(cage.handle.numOutTriangles) * 1000000 / target, 1000000);
        autotetProgress(int(value));
        if (autoCageProgressState.cancelled) {
            cancelled = true;
            break;
        }
    }
    // After a cancel the tear-down shows "autotet cancelled"; the previous cage stays.
    if (!toolProgressTearDown(autoCageProgressState, setUp, true) || cancelled) return MStatus::kFailure;
    // A retry that could not be prepared, or memory that ran out, ends the run without a cage.
    if (*autotetError(&cage.handle)) {
        showToolError("ZEL: AutoCage failed: %s", autotetError(&cage.handle));
        return MStatus::kFailure;
    }
    // Only a message: the cage is still written below.
    if (cage.handle.failedToEnclose) MGlobal::displayInfo("autotet failed to enclose mesh");

    // A cage that cannot be made into a mesh leaves the previous output; the plug is still clean.
    if (writeTriangleMesh(block, plug, output, cage.handle.numOutPoints, cage.handle.outPoints,
                          cage.handle.numOutTriangles, cage.handle.outTriangles) != MStatus::kSuccess)
        block.setClean(plug);
    return MStatus::kSuccess;
}
