/*
 * Turns a closed triangle mesh into a tetrahedral mesh with netgen, inside a Maya node. Past the
 * run gate, a compute registers the density regions with a fresh mesher, checks and copies the
 * input into plain arrays, and refuses polygons that aren't triangles, runs estimated over the
 * element limit and surfaces made of needles, all before netgen starts. Later steps run only while
 * the status is still success, and success and failure alike end in finishTetOutput. The count
 * output is written along with the mesh. The progress state is shared by the nodes of this type,
 * not held per node.
 */
#include "ZelNetgenNode.h"

#include "TetMeshGen.h"
#include "TetPolyConverter.h"
#include "anisotropicMap.h"
#include "ZelAutoCageNode.h"
#include "ZelSurfTriNode.h"
#include "densityRegions.h"
#include "elementBudget.h"
#include "meshRequirements.h"
#include "toolNode.h"
#include "tetMeshOutput.h"
#include "unitTetOutput.h"

#include <maya/MArrayDataHandle.h>
#include <maya/MDataHandle.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

// Maya's binary scenes identify a node's type by this number, so changing it would leave saved
// nodes unrecognised.
MTypeId ZelNetgenNode::id(0x10D483);
MObject ZelNetgenNode::triMesh;
MObject ZelNetgenNode::height;
MObject ZelNetgenNode::fineness;
MObject ZelNetgenNode::secondorder;
MObject ZelNetgenNode::scale1;
MObject ZelNetgenNode::x1;
MObject ZelNetgenNode::y1;
MObject ZelNetgenNode::z1;
MObject ZelNetgenNode::scale2;
MObject ZelNetgenNode::x2;
MObject ZelNetgenNode::y2;
MObject ZelNetgenNode::z2;
MObject ZelNetgenNode::run;
MObject ZelNetgenNode::densityMesh;
MObject ZelNetgenNode::densityTransform;
MObject ZelNetgenNode::densityScale;
MObject ZelNetgenNode::densityRegions;
MObject ZelNetgenNode::tetMesh;
MObject ZelNetgenNode::numTets;

namespace {

// What makes the surface handed to the mesher coarser, by the node that made it. ZELSurfTri
// keeps the model's own edges: where its triangles are already much smaller than its area asks
// (meanTriangle, model units squared), the model itself is that finely tessellated and only the
// cage road, which wraps the model in a coarse cage, makes fewer tetrahedra.
std::string coarserSurfaceAdvice(const MObject& node, double meanTriangle) {
    // The advice depends on what feeds triMesh. These connectedTo arguments ask for the source
    // side, and an input plug has at most one source. An unconnected mesh leaves source null and
    // gets the general advice at the end.
    MPlugArray sources;
    MPlug(node, ZelNetgenNode::triMesh).connectedTo(sources, true, false);
    const MObject source = sources.length() ? sources[0].node() : MObject();
    if (!source.isNull() && MFnDependencyNode(source).typeId() == ZelAutoCageNode::id)
        return "Make the cage coarser (a lower ZELAutoCage targetFaceCount)";
    if (!source.isNull() && MFnDependencyNode(source).typeId() == ZelSurfTriNode::id) {
        // A larger area is advised only if the triangles are not already far below it. With area
        // 1, a mean triangle of 0.3 gives 1.2 and this advice; 0.2 gives 0.8 and falls through to
        // the cage road. An area that can't be read stays 0 and falls through as well.
        double area = 0.0;
        MFnDependencyNode(source).findPlug("area", true).getValue(area);
        if (area > 0.0 && !(meanTriangle * 4.0 < area))
            return "Re-triangulate the surface coarser (a larger ZELSurfTri area)";
    }
    return "The model itself is this finely tessellated (ZELSurfTri keeps its edges, so a larger area does "
           "not help): take the cage road instead, ZELAutoCage around the model, ZELNetgen on the cage and "
           "ZELPrepMesh to fit the model's surface to the tetrahedra (examples/cageRoad.mel)";
}

// Kept at file level because netgenProgress is a plain function with no node to ask; compute
// clears the cancelled flag before each run.
ToolProgressState netgenProgressState(kNetgenTexts);

// A zero-filled block, or null after "ZEL: memory allocation failed for %u bytes".
void* netgenAllocateOrSay(size_t bytes) {
    // A request for 0 bytes asks for 1, because calloc may return null for 0 and the callers take
    // null as out of memory.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) showToolError("ZEL: memory allocation failed for %u bytes", static_cast<unsigned>(bytes));
    return p;
}

MString numbered(const char* before, unsigned i, const char* after) {
    MString text(before);
    text += static_cast<int>(i);
    text += after;
    return text;
}

// Registers every readable density region with the mesher; nothing here stops the compute.
void registerDensityRegions(MDataBlock& block, TetMeshGen& gen) {
    MStatus status;
    MArrayDataHandle regions = block.inputArrayValue(ZelNetgenNode::densityRegions, &status);
    if (status != MStatus::kSuccess) MGlobal::displayWarning("ZEL: can't read densityRegions");
    const unsigned count = regions.elementCount(&status);
    if (status != MStatus::kSuccess) {
        MGlobal::displayWarning("ZEL: can't read materialRegions element count");
        return;
    }
    // A region that can't be read is skipped with a warning, and the others still count. Elements
    // are visited by position, not by logical index, so gaps in the array's numbering don't
    // matter.
    for (unsigned i = 0; i < count; ++i) {
        if (regions.jumpToArrayElement(i) != MStatus::kSuccess) {
            MGlobal::displayWarning("ZEL: can't read materialRegions element count");
            continue;
        }
        MDataHandle element = regions.inputValue(&status);
        if (status != MStatus::kSuccess) {
            MGlobal::displayWarning(numbered("ZEL: can't read element #", i, " of materialRegions attribute"));
            continue;
        }
        const MObject meshObject = element.child(ZelNetgenNode::densityMesh).asMesh();
        const MMatrix matrix = element.child(ZelNetgenNode::densityTransform).asMatrix();
        double scale = element.child(ZelNetgenNode::densityScale).asDouble();
        MFnMesh mesh(meshObject, &status);
        if (status != MStatus::kSuccess) {
            MGlobal::displayWarning(numbered("ZEL: can't read element #", i, " of materialWorldMesh attribute"));
            continue;
        }
        MPointArray points;
        if (mesh.getPoints(points, MSpace::kWorld) != MStatus::kSuccess || points.length() < 2) {
            MGlobal::displayWarning(numbered("ZEL: can't read vertices #", i, " of materialWorldMesh attribute"));
            continue;
        }
        // 24 bytes hold one point's three doubles. Without memory the remaining regions are given
        // up too, but compute goes on with those registered so far.
        double* xyz = static_cast<double*>(netgenAllocateOrSay(size_t(points.length()) * 24));
        if (!xyz) return;
        // The mesher is given coordinates and no matrix, so the region's own transform is applied
        // to its points here.
        for (unsigned k = 0; k < points.length(); ++k) {
            const MPoint p = points[k] * matrix;
            xyz[3 * k] = p.x, xyz[3 * k + 1] = p.y, xyz[3 * k + 2] = p.z;
        }
        // Written as a negated comparison so that a NaN, like 0 or a negative value, becomes 1.
        if (!(scale > 0)) scale = 1.0;
        if (registerConvexDensityRegion(&gen, scale, static_cast<int32_t>(points.length()), xyz) != 0)
            MGlobal::displayWarning("ZEL: failed to register density region");
        std::free(xyz);
    }
}

struct NetgenArrays {
    double* points = nullptr;
    int32_t* triangles = nullptr;
    // Frees the blocks on every way out of compute, the refusals before the run included. A copy
    // of this struct would free them a second time, so it is passed by reference.
    ~NetgenArrays() {
        std::free(points);
        std::free(triangles);
    }
};

// The run's meshing space: the model scaled by 1 / scale along each given axis (an axis of
// length 0, or a scale of 1, leaves it as it is), the map the mesher applies before netgen.
void meshingSpaceMap(double s1, const double a1[3], double s2, const double a2[3], double map[9]) {
    double m[2][9];
    const double scales[2] = {s1, s2};
    const double* axes[2] = {a1, a2};
    // Each matrix begins as the identity, so an axis that is skipped leaves the product unchanged.
    for (int i = 0; i < 2; ++i) {
        identityMatrix(m[i]);
        const double length = std::hypot(axes[i][0], axes[i][1], axes[i][2]);
        // Has to come before the division below, which a zero length would turn into NaN or
        // infinity.
        if (scales[i] == 1.0 || !(length != 0.0)) continue;
        const double unit[3] = {axes[i][0] / length, axes[i][1] / length, axes[i][2] / length};
        // For example, scale 2 along (0, 0, 3) has the unit axis (0, 0, 1) and the factor 0.5,
        // which halves the model along z.
        axisScaleMatrix(1.0 / scales[i], unit, m[i]);
    }
    // The order of the factors matters when the axes are neither parallel nor at right angles,
    // because the two scalings then don't commute.
    multiplyMatrix(m[1], m[0], map);
}

// netgen's front advance does not finish in useful time on a surface of needles (most of its
// triangles with a small angle, as a re-triangulation scaled along an axis gives when the
// mesher is not given the same scale): refused before the run. False, with the error shown,
// for such a surface.
bool surfaceShapeMeshable(int vertexCount, const double* points, int triangleCount, const int32_t* triangles,
                          const double map[9]) {
    // The angles are measured after the map, since that is the shape netgen works on: triangles
    // stretched along an axis pass if this node is given the matching scale.
    const double median = medianSmallestAngle(vertexCount, points, triangleCount, triangles, map);
    if (!(median < kLeastMedianAngleDegrees)) return true;
    showToolError(
        "ZEL: Netgen not run: the input surface is made of needles: half of its %d triangles have a "
        "smallest angle under %.2g degrees (netgen does not finish on a surface whose median smallest "
        "angle is under %g). If ZELSurfTri scaled its triangles along an axis (scale1, scale2), give "
        "ZELNetgen the same scales and axes; otherwise re-triangulate the model with ZELSurfTri or use "
        "the cage road",
        triangleCount, median, kLeastMedianAngleDegrees);
    return false;
}

} // namespace

// The callback handed to the mesher; what toolProgressStep returns goes back to the mesher
// unchanged. Compute installs it only when the progress display was set up.
int netgenProgress(int value, int /*fraction*/) { return toolProgressStep(netgenProgressState, value); }

ZelNetgenNode::~ZelNetgenNode() = default;

void* ZelNetgenNode::creator() { return new ZelNetgenNode; }

// Maya calls this once, when the node type is registered. Attributes are created first, then added
// through one table, then linked to the outputs; a failure in creating or adding gives up with
// kFailure.
MStatus ZelNetgenNode::initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    MFnNumericAttribute numeric;
    MFnMatrixAttribute matrix;
    MFnCompoundAttribute compound;
    triMesh = typed.create("triMesh", "tme", MFnData::kMesh, &status);
    if (creationFailed(status, "ERROR creating input triangle mesh attribute\n")) return MStatus::kFailure;
    typed.setStorable(true);
    // Disconnecting the mesh puts the input back to its default instead of keeping the last mesh.
    typed.setDisconnectBehavior(MFnAttribute::kReset);

    struct Number {
        MObject* attr;
        const char* longName;
        const char* shortName;
        MFnNumericData::Type type;
        double defaultValue;
        const char* createText;
    };
    // The defaults leave the model unscaled: both scales are 1, which meshingSpaceMap skips
    // whatever the axis, here (1, 1, 1).
    const Number numbers[] = {
        {&height, "height", "hei", MFnNumericData::kDouble, 1.0, "ERROR creating area input attribute\n"},
        {&fineness, "fineness", "fin", MFnNumericData::kDouble, 1.0, "ERROR creating quality input attribute\n"},
        {&secondorder, "secondorder", "sec", MFnNumericData::kInt, 0.0, "ERROR creating quality input attribute\n"},
        {&scale1, "scale1", "sc1", MFnNumericData::kDouble, 1.0, "ERROR creating scale1 input attribute\n"},
        {&x1, "x1", "x1", MFnNumericData::kDouble, 1.0, "ERROR creating x1 input attribute\n"},
        {&y1, "y1", "y1", MFnNumericData::kDouble, 1.0, "ERROR creating y1 input attribute\n"},
        {&z1, "z1", "z1", MFnNumericData::kDouble, 1.0, "ERROR creating z1 input attribute\n"},
        {&scale2, "scale2", "sc2", MFnNumericData::kDouble, 1.0, "ERROR creating scale2 input attribute\n"},
        {&x2, "x2", "x2", MFnNumericData::kDouble, 1.0, "ERROR creating x2 input attribute\n"},
        {&y2, "y2", "y2", MFnNumericData::kDouble, 1.0, "ERROR creating y2 input attribute\n"},
        {&z2, "z2", "z2", MFnNumericData::kDouble, 1.0, "ERROR creating z2 input attribute\n"},
    };
    for (const Number& n : numbers) {
        *n.attr = numeric.create(n.longName, n.shortName, n.type, n.defaultValue, &status);
        if (creationFailed(status, n.createText)) return MStatus::kFailure;
        // Applies to the attribute just made, because create attaches the function set to it. The
        // same holds for typed and matrix, so such calls must directly follow their create.
        numeric.setStorable(true);
    }

    run = createRunAttribute(&status);
    if (creationFailed(status, "ERROR creating run input attribute\n")) return MStatus::kFailure;

    densityMesh = typed.create("densityMesh", "dm", MFnData::kMesh, &status);
    if (creationFailed(status, "ERROR creating density region mesh input attribute")) return MStatus::kFailure;
    typed.setStorable(true);
    typed.setDisconnectBehavior(MFnAttribute::kDelete);
    densityTransform = matrix.create("densityTransform", "dt", MFnMatrixAttribute::kDouble, &status);
    if (creationFailed(status, "ERROR creating density region transform input attribute")) return MStatus::kFailure;
    matrix.setStorable(true);
    matrix.setDisconnectBehavior(MFnAttribute::kDelete);
    densityScale = numeric.create("densityScale", "ds", MFnNumericData::kDouble, 1.0, &status);
    if (creationFailed(status, "ERROR creating density region value attribute")) return MStatus::kFailure;
    numeric.setStorable(true);
    numeric.setDisconnectBehavior(MFnAttribute::kDelete);
    densityRegions = compound.create("densityRegions", "dr", &status);
    if (creationFailed(status, "ERROR creating density regions input composite attribute")) return MStatus::kFailure;
    // The children must exist before the compound takes them in. Adding the compound to the node
    // brings them along, which is why the table below lists densityRegions alone.
    compound.addChild(densityMesh);
    compound.addChild(densityTransform);
    compound.addChild(densityScale);
    compound.setStorable(true);
    compound.setArray(true);
    compound.setReadable(false);
    // With the index unimportant, connectAttr -nextAvailable can append a region without naming an
    // index.
    compound.setIndexMatters(false);
    // Disconnecting a region removes its element, so registerDensityRegions no longer visits it.
    compound.setDisconnectBehavior(MFnAttribute::kDelete);

    if (!createTetOutputAttributes(&tetMesh, "ERROR creating output tet mesh attribute\n", &numTets,
                                   "ERROR creating numTets output attribute\n"))
        return MStatus::kFailure;

    // The two outputs must stay last: the loop after the table links entries 0 to 13 of the 16 to
    // both outputs and leaves out the final two. A new input therefore goes above them.
    const AttributeAddition additions[] = {
        {&triMesh, "ERROR adding input mesh attribute\n"},
        {&height, "ERROR adding height input attribute\n"},
        {&fineness, "ERROR adding fineness input attribute\n"},
        {&secondorder, "ERROR adding secondorder input attribute\n"},
        {&scale1, "ERROR adding scale1 input attribute\n"},
        {&x1, "ERROR adding x1 input attribute\n"},
        {&y1, "ERROR adding y1 input attribute\n"},
        {&z1, "ERROR adding z1 input attribute\n"},
        {&scale2, "ERROR adding scale2 input attribute\n"},
        {&x2, "ERROR adding x2 input attribute\n"},
        {&y2, "ERROR adding x2 input attribute\n"},
        {&z2, "ERROR adding z2 input attribute\n"},
        {&run, "ERROR adding run input attribute\n"},
        {&densityRegions, "ERROR adding densityRegions input attribute\n"},
        {&tetMesh, "ERROR adding mesh output attribute\n"},
        {&numTets, "ERROR adding numTets output attribute\n"},
    };
    if (!addAttributesInOrder(additions, std::size(additions))) return MStatus::kFailure;
    // Everything but the two outputs affects the mesh, and so its count, which is written as a
    // side effect of computing tetMesh.
    for (size_t i = 0; i + 2 < std::size(additions); ++i) {
        attributeAffects(*additions[i].attr, tetMesh);
        attributeAffects(*additions[i].attr, numTets);
    }
    return MStatus::kSuccess;
}

namespace {

// The node's meshing inputs: netgen's height, fineness and second-order switch, and the two
// scales with their axes.
struct NetgenSettings {
    double maxh;
    double fine;
    int second;
    double s1;
    double a1[3];
    double s2;
    double a2[3];
};

NetgenSettings readSettings(MDataBlock& block) {
    using N = ZelNetgenNode;
    // The braces fill the struct in member order, and nearly all members are doubles, so fields
    // swapped in the struct but not here would go unnoticed by the compiler.
    return {
        block.inputValue(N::height).asDouble(),
        block.inputValue(N::fineness).asDouble(),
        block.inputValue(N::secondorder).asInt(),
        block.inputValue(N::scale1).asDouble(),
        {block.inputValue(N::x1).asDouble(), block.inputValue(N::y1).asDouble(), block.inputValue(N::z1).asDouble()},
        block.inputValue(N::scale2).asDouble(),
        {block.inputValue(N::x2).asDouble(), block.inputValue(N::y2).asDouble(), block.inputValue(N::z2).asDouble()}};
}

// The scales and axes kept within their ranges (the inputs keep what was given).
void clampScales(MDataBlock& block, NetgenSettings& in) {
    using N = ZelNetgenNode;
    // The lower bound also keeps 1 / scale finite in meshingSpaceMap: a scale of 0 becomes 0.02, a
    // factor of 50. An axis may still be (0, 0, 0), which turns its scaling off there.
    in.s1 = clampInput(block, N::scale1, in.s1, 0.02, 50.0, false);
    in.a1[0] = clampInput(block, N::x1, in.a1[0], -100.0, 100.0, false);
    in.a1[1] = clampInput(block, N::y1, in.a1[1], -100.0, 100.0, false);
    in.a1[2] = clampInput(block, N::z1, in.a1[2], -100.0, 100.0, false);
    in.s2 = clampInput(block, N::scale2, in.s2, 0.02, 50.0, false);
    in.a2[0] = clampInput(block, N::x2, in.a2[0], -100.0, 100.0, false);
    in.a2[1] = clampInput(block, N::y2, in.a2[1], -100.0, 100.0, false);
    in.a2[2] = clampInput(block, N::z2, in.a2[2], -100.0, 100.0, false);
}

// The mesh's points and triangles copied into arrays for the mesher; a polygon that is not a
// triangle is refused with an error.
MStatus copyTriangles(MFnMesh& fn, const MPointArray& points, int vertexCount, int polygonCount, NetgenArrays& arrays) {
    MStatus status = MStatus::kSuccess;
    arrays.points = static_cast<double*>(netgenAllocateOrSay(size_t(vertexCount) * 24));
    if (!arrays.points) status = MStatus::kInsufficientMemory;
    // The status is part of each loop's condition, so the first failure skips all the copying
    // after it. Compute has made vertexCount equal to the length of points, which keeps this index
    // in range.
    for (int i = 0; status == MStatus::kSuccess && i < vertexCount; ++i) {
        const MPoint& p = points[unsigned(i)];
        arrays.points[3 * i] = p.x, arrays.points[3 * i + 1] = p.y, arrays.points[3 * i + 2] = p.z;
    }
    // All polygons are checked before the triangle block is allocated: its size, 12 bytes per
    // polygon for three int32_t, is right for triangles only.
    for (int p = 0; status == MStatus::kSuccess && p < polygonCount; ++p) {
        if (fn.polygonVertexCount(p) != 3) {
            showToolError("ZEL: mesh not triangulated (polygon %d has %d corners); triangulate it first", p,
                          fn.polygonVertexCount(p));
            status = MStatus::kInsufficientMemory;
        }
    }
    if (status == MStatus::kSuccess) {
        arrays.triangles = static_cast<int32_t*>(netgenAllocateOrSay(size_t(polygonCount) * 12));
        if (!arrays.triangles) status = MStatus::kInsufficientMemory;
        for (int p = 0; status == MStatus::kSuccess && p < polygonCount; ++p) {
            int corners[3] = {0, 0, 0};
            // Triangle 0 is the whole polygon here, since each one was found to have three
            // corners.
            fn.getPolygonTriangleVertices(p, 0, corners);
            for (int k = 0; k < 3; ++k) arrays.triangles[3 * p + k] = corners[k];
        }
    }
    return status;
}

// The tetrahedra netgen is expected to make, from the volume at height maxh (expected) and from
// the surface's fine triangles (surface); either over the element limit is refused with an
// error that says what to change.
MStatus checkElementLimit(const MObject& node, int vertexCount, int polygonCount, const NetgenArrays& arrays,
                          double maxh, double& expected, SurfaceMeshingEstimate& surface) {
    // Both estimates are written out before either is judged, because compute passes the larger
    // one on to the mesher. They are made in the model's own size; the node's scales play no part
    // in them.
    const double volume = enclosedVolume(vertexCount, arrays.points, polygonCount, arrays.triangles);
    expected = estimateTetrahedra(volume, maxh);
    surface = estimateSurfaceMeshing(vertexCount, arrays.points, polygonCount, arrays.triangles, maxh);
    const double limit = elementLimit();
    // The limit itself is still allowed: with a limit of 1000000, an estimate of 1000000 passes
    // and 1000001 is refused.
    if (expected > limit) {
        showToolError(
            "ZEL: Netgen not run: height %g in a volume of %g gives about %.3g tetrahedra, more than the "
            "limit of %.0f. Raise height (a length in the mesh's units) or set the environment variable "
            "ZEL_ELEMENT_LIMIT to allow more%s",
            maxh, volume, expected, limit, unitsAdvice(boundingExtent(vertexCount, arrays.points)).c_str());
        return MStatus::kFailure;
    }
    if (surface.tetrahedra > limit) {
        // The surface, not height, sets the size: its fine triangles fill the volume beneath
        // them with tetrahedra as small as their edges.
        const double meanTriangle = surfaceArea(vertexCount, arrays.points, polygonCount,
                                                std::vector<int>(size_t(polygonCount), 3).data(), arrays.triangles) /
                                    polygonCount;
        showToolError(
            "ZEL: Netgen not run: the input surface has %lld triangles with edges shorter than height "
            "%g (shortest %.3g), and netgen grades its tetrahedra from them: about %.3g tetrahedra, "
            "more than the limit of %.0f. %s, or set the environment variable ZEL_ELEMENT_LIMIT to allow more",
            static_cast<long long>(surface.fineTriangles), maxh, surface.shortestEdge, surface.tetrahedra, limit,
            coarserSurfaceAdvice(node, meanTriangle).c_str());
        return MStatus::kFailure;
    }
    return MStatus::kSuccess;
}

// A failed run's error: what the mesh lacks of ZEL's requirements.
void showNetgenFailure(int vertexCount, int polygonCount, const NetgenArrays& arrays) {
    // Each polygon is a triangle by now, as copyTriangles let nothing else through, so the corner
    // counts need not be read from the mesh again.
    std::vector<int> counts(size_t(polygonCount), 3);
    MeshRequirementCounts found =
        countMeshRequirements(vertexCount, arrays.points, polygonCount, counts.data(), arrays.triangles);
    // Shells that cross pass every other count (and zelMeshVerify -w): looked for only after a
    // failure, since it costs more than the rest.
    countCrossingEdges(vertexCount, arrays.points, polygonCount, arrays.triangles, found);
    const std::string text =
        "ZEL: Netgen failure, the mesh probably doesn't meet ZEL requirements. "
        "Run mesh verification and check the normals." +
        describeMeshRequirements(found, true);
    MGlobal::displayError(text.c_str());
}

} // namespace

MStatus ZelNetgenNode::compute(const MPlug& plug, MDataBlock& block) {
    // Made anew for each call, so that density regions of an earlier compute don't carry over.
    TetMeshGen gen;
    // The count has no computation of its own here: computeTetCount is handed tetMesh, whose
    // computation writes both outputs.
    if (plug == numTets) return computeTetCount(block, plug, tetMesh);
    if (plug != tetMesh) {
        MGlobal::displayInfo("unknown plug");
        // Tells Maya that this node doesn't compute the plug.
        return MStatus::kUnknownParameter;
    }
    // While the gate says to wait, compute reads no mesh and starts no run; success is returned
    // because waiting is not an error.
    if (toolRunGate(*this, block, run, plug, false) == ToolRun::Wait) return MStatus::kSuccess;

    // Has to come before genTetMesh, which is given gen with whatever regions it holds by then.
    // Regions are optional, so there is no status to check.
    registerDensityRegions(block, gen);

    NetgenSettings in = readSettings(block);
    const double maxh = in.maxh;
    MDataHandle countOut = block.outputValue(numTets);
    MDataHandle meshOut = block.outputValue(tetMesh);

    MStatus status = MStatus::kSuccess;
    NetgenArrays arrays;
    MFnMesh fn(block.inputValue(triMesh).asMesh());
    int vertexCount = fn.numVertices();
    const int polygonCount = fn.numPolygons();
    MPointArray points;
    fn.getPoints(points, MSpace::kObject);
    // From here on vertexCount follows the points actually delivered, so that copying them never
    // reads past the end of the array.
    if (static_cast<int>(points.length()) != vertexCount) {
        MGlobal::displayWarning("ZEL: number of points is differs from vertices count");
        vertexCount = static_cast<int>(points.length());
    }

    // A failed node upstream (its error shown already) hands on its placeholder, still marked.
    if (isFailedMeshPlaceholder(block.inputValue(triMesh).asMesh()))
        return finishTetOutput(MStatus::kFailure, block, plug, meshOut, countOut);
    // Comes after the placeholder test, so that a failure already shown upstream isn't followed by
    // a second, misleading message about a missing mesh.
    if (vertexCount < 1 || polygonCount < 1) {
        MGlobal::displayError("ZEL: Netgen has no input mesh: connect a closed triangle mesh to its triMesh");
        status = MStatus::kFailure;
        return finishTetOutput(status, block, plug, meshOut, countOut);
    }
    // netgen's grading recursion never ends for a height <= 0 (and a NaN compares as neither).
    if (!(maxh > 0.0) || !std::isfinite(maxh)) {
        showToolError("ZEL: Netgen height must be a positive length, not %g", maxh);
        status = MStatus::kFailure;
        return finishTetOutput(status, block, plug, meshOut, countOut);
    }

    // The order of the following steps matters: the limit check needs the copied arrays, and the
    // shape check needs the clamped scales. A refusal at any of them costs little compared with a
    // netgen run.
    status = copyTriangles(fn, points, vertexCount, polygonCount, arrays);
    double expected = 0.0;
    SurfaceMeshingEstimate surface;
    if (status == MStatus::kSuccess)
        status = checkElementLimit(thisMObject(), vertexCount, polygonCount, arrays, maxh, expected, surface);
    // Clamped before the map is built, so that the shape check and genTetMesh work with the same
    // scales.
    if (status == MStatus::kSuccess) clampScales(block, in);
    if (status == MStatus::kSuccess) {
        double map[9];
        meshingSpaceMap(in.s1, in.a1, in.s2, in.a2, map);
        if (!surfaceShapeMeshable(vertexCount, arrays.points, polygonCount, arrays.triangles, map))
            status = MStatus::kFailure;
    }
    if (status == MStatus::kSuccess) {
        // The state outlives the run, so a cancel left over from an earlier one has to be cleared
        // before the mesher starts reporting.
        netgenProgressState.cancelled = false;
        const bool setUp = toolProgressSetUp(netgenProgressState);
        // Without a progress display the mesher runs with no callback, and the tear-down below is
        // skipped as well.
        if (setUp) gen.setProgress(netgenProgress, kToolProgressStart, kToolProgressEnd);
        // The larger estimate wins: 20000 from the volume and 50000 from the fine surface
        // triangles give 50000.
        gen.expectedTetrahedra = std::max(expected, surface.tetrahedra);
        const int result =
            genTetMesh(&gen, vertexCount, arrays.points, polygonCount, arrays.triangles, maxh, in.fine, in.second,
                       in.s1, in.a1[0], in.a1[1], in.a1[2], in.s2, in.a2[0], in.a2[1], in.a2[2]);
        // Tested before the result, because an interrupted run would otherwise be reported as a
        // mesh that doesn't meet the requirements.
        if (setUp && !toolProgressTearDown(netgenProgressState, setUp)) {
            status = MStatus::kFailure; // the tear-down has shown "netgenmesh progress interrupted!"
        } else if (result < 0 || gen.numOutTets < 1) {
            showNetgenFailure(vertexCount, polygonCount, arrays);
            status = MStatus::kFailure;
        } else {
            TetPolyConverter converter;
            converter.asPolyMesh(gen.numOutTets, gen.outTets);
            MPointArray nodes(unsigned(gen.numOutPoints));
            // The converter was given only the tetrahedra's point numbers, so its triangles use
            // the same numbers. All output points are therefore copied in their order, including
            // any that no triangle uses.
            for (int i = 0; i < gen.numOutPoints; ++i)
                nodes[unsigned(i)] = MPoint(gen.outPoints[3 * i], gen.outPoints[3 * i + 1], gen.outPoints[3 * i + 2]);
            status = setTetOutputs(block, plug, meshOut, countOut, nodes, converter.triangleCount, converter.triangles,
                                   gen.numOutTets, "");
        }
    }

    // Failed runs leave through here too: finishTetOutput gets the status and both output handles,
    // so the end of a compute is handled in one place.
    return finishTetOutput(status, block, plug, meshOut, countOut);
}
