#include "ZelPrepMeshNode.h"

#include "CoincidentPoints.h"
#include "TetPolyConverter.h"
#include "ZelSurfTetNode.h"
#include "prepareMesh.h"
#include "splinterizer.h"
#include "toolNode.h"
#include "unitTetOutput.h"

#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MVector.h>
#include <maya/MVectorArray.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

MTypeId ZelPrepMeshNode::id(0x10D484);
MObject ZelPrepMeshNode::inputMesh;
MObject ZelPrepMeshNode::tetMesh;
MObject ZelPrepMeshNode::splinterMesh;
MObject ZelPrepMeshNode::breakable;
MObject ZelPrepMeshNode::uvScale;
MObject ZelPrepMeshNode::run;
MObject ZelPrepMeshNode::outputMesh;
MObject ZelPrepMeshNode::outputFlags;
MObject ZelPrepMeshNode::inputMeshTransform;
MObject ZelPrepMeshNode::tetMeshTransform;
MObject ZelPrepMeshNode::splinterMeshTransform;
MObject ZelPrepMeshNode::outputStorable;
MObject ZelPrepMeshNode::surfaceTetMeshMatch;

namespace {

ToolProgressState prepMeshProgressState(kPrepMeshTexts);

constexpr int kTetIndexMask = 0x1FFFFFFF;
constexpr int kInteriorFaceBit = int(0x80000000u);

// The input's polygon face groups: per polygon its group index (0 when in none), each kept
// group's object-group id, and the most and least populated groups.
struct FaceGroups {
    std::vector<int> groupOf;
    std::vector<unsigned> ids;
    int most = 0, least = 0;
    bool any() const { return !ids.empty(); }
};

FaceGroups readFaceGroups(const MObject& meshData, int polygonCount) {
    FaceGroups g;
    g.groupOf.assign(size_t(polygonCount), 0);
    MFnMeshData data;
    if (data.setObject(meshData) != MStatus::kSuccess) return g;
    std::vector<unsigned> ids;
    const unsigned count = data.objectGroupCount();
    for (unsigned i = 0; i < count; ++i) {
        const unsigned id = data.objectGroup(i);
        if (data.objectGroupType(id) == MFn::kMeshPolygonComponent) ids.push_back(id);
    }
    int mostCount = -1, leastCount = -1;
    bool anyElements = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        MFnSingleIndexedComponent component(data.objectGroupComponent(ids[i]));
        const int n = component.elementCount();
        for (int k = 0; k < n; ++k) {
            const int e = component.element(k);
            if (e >= 0 && e < polygonCount) g.groupOf[size_t(e)] = int(i);
        }
        if (n > mostCount) mostCount = n, g.most = int(i);
        if (n > 0 && (leastCount < 0 || n <= leastCount)) leastCount = n, g.least = int(i);
        anyElements = anyElements || n > 0;
    }
    if (anyElements)
        g.ids = std::move(ids);
    else
        g.groupOf.assign(size_t(polygonCount), 0);
    return g;
}

// A surface as the tools take it, in world space.
struct SurfaceArrays {
    std::vector<double> points, normals;
    std::vector<int> counts, vertexIndices, normalIndices;
};

void readSurface(MFnMesh& fn, const MMatrix& toWorld, SurfaceArrays& s) {
    MPointArray points;
    fn.getPoints(points, MSpace::kObject);
    for (unsigned i = 0; i < points.length(); ++i) {
        const MPoint p = points[i] * toWorld;
        s.points.insert(s.points.end(), {p.x, p.y, p.z});
    }
    const MMatrix normalMatrix = toWorld.inverse().transpose();
    MFloatVectorArray normals;
    fn.getNormals(normals, MSpace::kObject);
    for (unsigned i = 0; i < normals.length(); ++i) {
        MVector n = MVector(normals[i].x, normals[i].y, normals[i].z) * normalMatrix;
        const double length = n.length();
        if (length > 0) n = n / length;
        s.normals.insert(s.normals.end(), {n.x, n.y, n.z});
    }
    for (int p = 0; p < fn.numPolygons(); ++p) {
        MIntArray vertices, normalIds;
        fn.getPolygonVertices(p, vertices);
        fn.getFaceNormalIds(p, normalIds);
        s.counts.push_back(int(vertices.length()));
        for (unsigned k = 0; k < vertices.length(); ++k) {
            s.vertexIndices.push_back(vertices[k]);
            s.normalIndices.push_back(k < normalIds.length() ? normalIds[k] : 0);
        }
    }
}

// Points of a mesh times a matrix, three doubles each.
std::vector<double> worldPoints(MFnMesh& fn, const MMatrix& toWorld) {
    MPointArray points;
    fn.getPoints(points, MSpace::kObject);
    std::vector<double> out;
    for (unsigned i = 0; i < points.length(); ++i) {
        const MPoint p = points[i] * toWorld;
        out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
}

// Every UV set of the input: UV pairs and, per face vertex in polygon order, its UV id.
struct UVSet {
    std::vector<double> uvs;
    std::vector<int> indices;
};

std::vector<UVSet> readUVSets(MFnMesh& fn) {
    MStringArray names;
    fn.getUVSetNames(names);
    std::vector<UVSet> sets(names.length());
    int lastId = 0; // a face vertex without a UV hands on the id read before it
    for (unsigned k = 0; k < names.length(); ++k) {
        MFloatArray u, v;
        fn.getUVs(u, v, &names[k]);
        for (unsigned i = 0; i < u.length() && i < v.length(); ++i) sets[k].uvs.insert(sets[k].uvs.end(), {u[i], v[i]});
        for (int p = 0; p < fn.numPolygons(); ++p) {
            for (int c = 0; c < fn.polygonVertexCount(p); ++c) {
                int id = 0;
                if (fn.getPolygonUVid(p, c, id, &names[k]) == MStatus::kSuccess) lastId = id;
                sets[k].indices.push_back(lastId);
            }
        }
    }
    return sets;
}

// The sets the tools can carry: a set without UV pairs (the empty default set of an untextured
// mesh) has nothing to carry and its zero ids would make the splinterizer refuse the whole call,
// so it is left out; of the others the first two are kept, as many as the surface clipper takes
// and the driver hands back, with one warning when more are skipped.
std::vector<UVSet> carriedUVSets(std::vector<UVSet> sets) {
    std::vector<UVSet> kept;
    size_t skipped = 0;
    for (UVSet& set : sets) {
        if (set.uvs.empty()) continue;
        if (kept.size() < 2)
            kept.push_back(std::move(set));
        else
            ++skipped;
    }
    if (skipped > 0)
        MGlobal::displayWarning(MString("ZEL: the mesh has more than two UV sets with UVs; only the first two are "
                                        "carried onto the prepared mesh, ") +
                                MString(std::to_string(skipped).c_str()) + " skipped");
    return kept;
}

// Whether every surface vertex is also a node of the cage (within a millionth of the cage's
// extent): the surface is then the one the tetrahedra were made from, lying on their boundary.
// Cutting keeps the parts of a face strictly inside a tetrahedron, and a face lying on the
// tetrahedra's outer faces has none: the surface is lost, whether it is the tetrahedra's own
// triangles or coarser polygons over them (a cube's six quads); that is what
// surfaceTetMeshMatch is for.
constexpr const char* kSurfaceOnBoundaryError =
    "ZEL: Surface clipping failed: the input surface lies on the tetrahedra's boundary (every vertex of it is a "
    "tetrahedron node), so breakable cannot cut it. Connect the re-triangulated surface the tetrahedra were made "
    "from (ZELSurfTri outputMesh) to inputMesh and turn surfaceTetMeshMatch on instead";

bool surfaceOnCageNodes(const std::vector<double>& surface, const std::vector<double>& cage) {
    const int cageCount = int(cage.size() / 3);
    if (surface.empty() || cageCount == 0) return false;
    const CoincidentPoints nodes(cage.data(), cageCount,
                                 CoincidentPoints::relativeTolerance(cage.data(), cageCount, 1e-6));
    for (size_t i = 0; i + 2 < surface.size(); i += 3)
        if (nodes.find(&surface[i]) < 0) return false;
    return true;
}

// Sum of the polygons' areas, each the length of its vector area (exact for a planar polygon,
// convex or not).
double polygonsArea(const double* points, int polygonCount, const int* counts, const int* corners,
                    const int* ids = nullptr) {
    double sum = 0.0;
    for (int f = 0, at = 0; f < polygonCount; at += counts[f], ++f) {
        if (ids && ids[f] < 0) continue;
        double n[3] = {0, 0, 0};
        for (int k = 0; k < counts[f]; ++k) {
            const double* a = points + 3 * size_t(corners[at + k]);
            const double* b = points + 3 * size_t(corners[at + (k + 1) % counts[f]]);
            n[0] += a[1] * b[2] - a[2] * b[1], n[1] += a[2] * b[0] - a[0] * b[2], n[2] += a[0] * b[1] - a[1] * b[0];
        }
        sum += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return sum;
}

// The share of the surface's area that no cell of the splinter cage holds: the splinterizer
// keeps only what lies inside a closed cell (a pattern's regions that touch the image's border
// are no cells). Faces that close a cut (face ID -1) are not the surface's own. 0 for a surface
// without area.
double shareOutsideCells(const SurfaceArrays& surface, int polygonCount, const splinterizer& splinter) {
    const double whole =
        polygonsArea(surface.points.data(), polygonCount, surface.counts.data(), surface.vertexIndices.data());
    const double kept = splinter.faceCount > 0
                            ? polygonsArea(splinter.points, splinter.faceCount, splinter.faceVertexCounts,
                                           splinter.faceVertexIndices, splinter.faceIDs)
                            : 0.0;
    return whole > 0 ? std::clamp(1.0 - kept / whole, 0.0, 1.0) : 0.0;
}

// chosen: a thousandth of the area, far above what rounding at the cells' walls loses.
constexpr double kNoticedShareOutsideCells = 1e-3;

// What to change when the tetrahedra are a ZELSurfTet shell made with extrude "both": the shell's
// middle, where such a surface lies, runs along the edges between its tetrahedra, which the clip
// cannot follow on a curved sheet. With extrude "up" or "down" the surface is one side of the
// shell, the tetrahedra's own boundary. "" for any other source.
std::string surfTetShellAdvice(const MObject& node) {
    MPlugArray sources;
    MPlug(node, ZelPrepMeshNode::tetMesh).connectedTo(sources, true, false);
    if (sources.length() == 0 || sources[0].node().isNull()) return "";
    MFnDependencyNode source(sources[0].node());
    if (source.typeId() != ZelSurfTetNode::id) return "";
    short side = 0;
    source.findPlug("extrude", true).getValue(side);
    if (side != 0) return "";
    const std::string name = source.name().asChar();
    return ". The tetrahedra are a shell around the surface (" + name +
           ", a ZELSurfTet with extrude both), whose middle the clip cannot follow: set " + name +
           ".extrude to 1 (up) or 2 (down), so that the surface is one side of the shell, and turn "
           "surfaceTetMeshMatch on";
}

const int* dataOrNull(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }
const double* dataOrNull(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

} // namespace

int prepareMeshProgress(int value, int /*fraction*/) { return toolProgressStep(prepMeshProgressState, value); }

ZelPrepMeshNode::~ZelPrepMeshNode() = default;

void* ZelPrepMeshNode::creator() { return new ZelPrepMeshNode; }

std::vector<int> ZelPrepMeshNode::splitVerticesByTet(int faceVertexCount, const int* vertexIndices, const int* flags,
                                                     const int* flagIndices, int wordsPerVertex,
                                                     std::vector<int>* sourceOf) {
    std::vector<int> connects(size_t(faceVertexCount > 0 ? faceVertexCount : 0));
    std::vector<std::vector<std::pair<uint64_t, int>>> keysOf; // per driver vertex: key, output vertex
    sourceOf->clear();
    for (int i = 0; i < faceVertexCount; ++i) {
        const int v = vertexIndices[i];
        const int* words = flags + size_t(wordsPerVertex) * size_t(flagIndices[i]);
        const uint64_t a = uint64_t(words[0] & kTetIndexMask);
        const uint64_t b = wordsPerVertex == 2 ? uint64_t(words[1] & kTetIndexMask) : 0;
        const uint64_t key = (a << 32) | b;
        if (size_t(v) >= keysOf.size()) keysOf.resize(size_t(v) + 1);
        int out = -1;
        for (const auto& [k, o] : keysOf[size_t(v)])
            if (k == key) out = o;
        if (out < 0) {
            out = int(sourceOf->size());
            sourceOf->push_back(v);
            keysOf[size_t(v)].emplace_back(key, out);
        }
        connects[size_t(i)] = out;
    }
    return connects;
}

MStatus ZelPrepMeshNode::initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    MFnNumericAttribute numeric;
    MFnMatrixAttribute matrix;
    struct Mesh {
        MObject* attr;
        const char* longName;
        const char* shortName;
        const char* text;
    };
    const Mesh meshes[] = {{&inputMesh, "inputMesh", "im", "ERROR creating input triangle mesh attribute\n"},
                           {&tetMesh, "tetMesh", "tm", "ERROR creating input tet mesh mesh attribute\n"},
                           {&splinterMesh, "splinterMesh", "sm", "ERROR creating input splinter mesh attribute\n"}};
    for (const Mesh& m : meshes) {
        *m.attr = typed.create(m.longName, m.shortName, MFnData::kMesh, &status);
        if (creationFailed(status, m.text)) return MStatus::kFailure;
        typed.setStorable(true);
        typed.setDisconnectBehavior(MFnAttribute::kReset);
    }
    breakable = numeric.create("breakable", "bre", MFnNumericData::kBoolean, 0, &status);
    if (creationFailed(status, "ERROR creating breakable input attribute\n")) return MStatus::kFailure;
    numeric.setStorable(true);
    uvScale = numeric.create("uvScale", "uvs", MFnNumericData::kDouble, 1.0, &status);
    if (creationFailed(status, "ERROR creating uv scale input attribute\n")) return MStatus::kFailure;
    numeric.setStorable(true);
    run = createRunAttribute(&status);
    if (creationFailed(status, "ERROR creating run input attribute\n")) return MStatus::kFailure;
    outputMesh = typed.create("outputMesh", "om", MFnData::kMesh, &status);
    if (creationFailed(status, "ERROR creating output surface mesh attribute\n")) return MStatus::kFailure;
    typed.setStorable(false);
    outputFlags = typed.create("outputFlags", "of", MFnData::kIntArray, &status);
    if (creationFailed(status, "ERROR creating output vertex flags\n")) return MStatus::kFailure;
    typed.setStorable(false);
    const Mesh transforms[] = {
        {&inputMeshTransform, "inputMeshTransform", "imt", "ERROR creating input mesh transform input attribute\n"},
        {&tetMeshTransform, "tetMeshTransform", "tmt", "ERROR creating tet mesh transform input attribute\n"},
        {&splinterMeshTransform, "splinterMeshTransform", "smt",
         "ERROR creating splinter mesh transform input attribute\n"}};
    for (const Mesh& m : transforms) {
        *m.attr = matrix.create(m.longName, m.shortName, MFnMatrixAttribute::kDouble, &status);
        if (creationFailed(status, m.text)) return MStatus::kFailure;
        matrix.setStorable(true);
        matrix.setDisconnectBehavior(MFnAttribute::kReset);
    }
    outputStorable = numeric.create("outputStorable", "ost", MFnNumericData::kBoolean, 0, &status);
    if (creationFailed(status, "ERROR creating outputStorable input attribute\n")) return MStatus::kFailure;
    numeric.setStorable(true);
    surfaceTetMeshMatch = numeric.create("surfaceTetMeshMatch", "utm", MFnNumericData::kBoolean, 0, &status);
    if (creationFailed(status, "ERROR creating surfaceTetMeshMatch input attribute\n")) return MStatus::kFailure;
    numeric.setStorable(true);

    const AttributeAddition additions[] = {
        {&inputMesh, "ERROR adding input mesh attribute\n"},
        {&tetMesh, "ERROR adding tet mesh attribute\n"},
        {&splinterMesh, "ERROR adding splinter mesh attribute\n"},
        {&inputMeshTransform, "ERROR adding input mesh transform attribute\n"},
        {&tetMeshTransform, "ERROR adding tet mesh transform attribute\n"},
        {&splinterMeshTransform, "ERROR adding splinter mesh transform attribute\n"},
        {&outputMesh, "ERROR adding output mesh attribute\n"},
        // chosen: a failed addition of the flags is reported like the others, under its creation text.
        {&outputFlags, "ERROR adding output vertex flags\n"},
        {&breakable, "ERROR adding breakable attribute\n"},
        {&uvScale, "ERROR adding uvScale attribute\n"},
        {&run, "ERROR adding run input attribute\n"},
        {&outputStorable, "ERROR adding outputStorable attribute\n"},
        {&surfaceTetMeshMatch, "ERROR adding surfaceTetMeshMatch attribute\n"},
    };
    if (!addAttributesInOrder(additions, std::size(additions))) return MStatus::kFailure;
    for (const MObject* input :
         {&inputMesh, &tetMesh, &splinterMesh, &inputMeshTransform, &tetMeshTransform, &splinterMeshTransform,
          &breakable, &uvScale, &run, &outputStorable, &surfaceTetMeshMatch}) {
        attributeAffects(*input, outputMesh);
        if (input != &outputStorable) attributeAffects(*input, outputFlags);
    }
    return MStatus::kSuccess;
}

// What compute's steps hand on to each other: the inputs in world space, the tools that run
// for this compute, and the output mesh being built.
struct ZelPrepMeshNode::ComputeState {
    MFnMesh surfaceFn, splinterFn;
    bool splinterMode = false;
    MMatrix splinterMatrix, surfaceMatrix, cageMatrix;
    int polygonCount = 0;
    FaceGroups groups;
    bool isBreakable = false, matchSurface = false;
    int options = 0;
    double scaleOfUVs = 1.0;
    SurfaceArrays surface;
    std::vector<double> cagePoints;
    std::vector<int> cageTriangles;
    TetPolyConverter converter;
    splinterizer splinter;
    prepareMesh driver;
    std::vector<UVSet> uvSets;
    std::string shellAdvice; // appended to a failed clip's message; see surfTetShellAdvice
    // The output, in the cage's object space, its vertices split by tetrahedron pair.
    MMatrix toCage;
    int outFaceVertices = 0;
    int words = 1;          // tetrahedron words per flag entry
    std::vector<int> split; // per face vertex its output vertex
    MObject data;
    MFnMesh out;
};

MStatus ZelPrepMeshNode::compute(const MPlug& plug, MDataBlock& block) {
    if (plug != outputMesh && plug != outputFlags) {
        MGlobal::displayError("ZEL: unknown plug");
        return MStatus::kUnknownParameter;
    }
    if (toolRunGate(*this, block, run, plug, false) == ToolRun::Wait) return MStatus::kSuccess;

    const bool storable = block.inputValue(outputStorable).asBool();
    MFnAttribute(outputMesh).setStorable(storable);
    MFnAttribute(outputFlags).setStorable(storable);

    MDataHandle meshOut = block.outputValue(outputMesh);
    MDataHandle flagsOut = block.outputValue(outputFlags);
    // A failed mesher's placeholder is no cage to cut along; the mesher has said why, and the
    // failure is handed on quietly, as the meshers hand on theirs.
    if (isFailedMeshPlaceholder(block.inputValue(tetMesh).asMesh())) {
        block.setClean(outputMesh);
        block.setClean(outputFlags);
        return MStatus::kSuccess;
    }
    ComputeState st;
    if (!readInputs(block, st)) return MStatus::kSuccess;
    st.shellAdvice = surfTetShellAdvice(thisMObject());
    // A connected splinter mesh without cells would otherwise be passed over without a word.
    if (!st.splinterMode && (st.isBreakable || st.matchSurface) && MPlug(thisMObject(), splinterMesh).isConnected())
        MGlobal::displayWarning(
            "ZEL: the splinter mesh has no cells, so the surface is cut along the tetrahedra only. A splinter "
            "pattern's regions become cells only when cracks close them all round: a region that touches the "
            "image's border becomes none (draw a crack frame around the pattern with red markers at its corners)");
    if (!convertCage(st)) return MStatus::kFailure;
    registerUVSets(st);
    if (!runDriver(st)) return MStatus::kFailure;
    MStatus status = createOutputMesh(st);
    if (status != MStatus::kSuccess) return status;
    setOutputNormals(st);
    if (!setOutputUVs(st)) return MStatus::kFailure;
    addFaceGroups(st);
    MFnIntArrayData flagsFn;
    flagsOut.set(flagsFn.create(outputFlagWords(st)));
    meshOut.set(st.data);
    block.setClean(outputMesh);
    block.setClean(outputFlags);
    return MStatus::kSuccess;
}

// The surface, the cage and the splinter cage in world space, and the settings. False when
// the surface has no polygons: there is nothing to prepare.
bool ZelPrepMeshNode::readInputs(MDataBlock& block, ComputeState& st) {
    const MObject surfaceData = block.inputValue(inputMesh).asMesh();
    const MObject cageData = block.inputValue(tetMesh).asMesh();
    MStatus splinterStatus;
    MDataHandle splinterHandle = block.inputValue(splinterMesh, &splinterStatus);
    st.splinterMode = splinterStatus == MStatus::kSuccess &&
                      st.splinterFn.setObject(splinterHandle.asMesh()) == MStatus::kSuccess &&
                      st.splinterFn.numVertices() > 0;
    if (st.splinterMode) st.splinterMatrix = block.inputValue(splinterMeshTransform).asMatrix();
    st.surfaceMatrix = block.inputValue(inputMeshTransform).asMatrix();
    st.cageMatrix = block.inputValue(tetMeshTransform).asMatrix();

    if (st.surfaceFn.setObject(surfaceData) != MStatus::kSuccess || st.surfaceFn.numPolygons() < 1) return false;
    st.polygonCount = st.surfaceFn.numPolygons();
    st.groups = readFaceGroups(surfaceData, st.polygonCount);

    st.isBreakable = block.inputValue(breakable).asBool();
    st.matchSurface = block.inputValue(surfaceTetMeshMatch).asBool();
    st.options = st.matchSurface ? 3 : st.isBreakable ? 2 : 0;
    st.splinterMode = st.splinterMode && (st.isBreakable || st.matchSurface);
    st.scaleOfUVs = block.inputValue(uvScale).asDouble();

    readSurface(st.surfaceFn, st.surfaceMatrix, st.surface);

    MFnMesh cageFn;
    if (cageFn.setObject(cageData) == MStatus::kSuccess) {
        st.cagePoints = worldPoints(cageFn, st.cageMatrix);
        for (int p = 0; p < cageFn.numPolygons(); ++p) {
            MIntArray v;
            cageFn.getPolygonVertices(p, v);
            for (unsigned k = 0; k < 3; ++k) st.cageTriangles.push_back(k < v.length() ? v[k] : 0);
        }
    }
    return true;
}

// The cage's four triangles a tetrahedron back to tetrahedra.
bool ZelPrepMeshNode::convertCage(ComputeState& st) {
    if (st.converter.reverseAsPolyMesh(int(st.cageTriangles.size() / 3), dataOrNull(st.cageTriangles)) != 0) {
        MGlobal::displayError("ZelPrepMeshNode: reverseAsPolyMesh() failed");
        return false;
    }
    return true;
}

// The surface's UV sets go to the splinterizer in splinter mode, else to the driver.
void ZelPrepMeshNode::registerUVSets(ComputeState& st) {
    st.uvSets = carriedUVSets(readUVSets(st.surfaceFn));
    const int faceVertexCount = int(st.surface.vertexIndices.size());
    for (const UVSet& set : st.uvSets) {
        if (st.splinterMode)
            st.splinter.registerUVSet(int(set.uvs.size() / 2), dataOrNull(set.uvs), faceVertexCount,
                                      dataOrNull(set.indices), st.scaleOfUVs);
        else
            st.driver.registerUVSet(int(set.uvs.size() / 2), dataOrNull(set.uvs), faceVertexCount,
                                    dataOrNull(set.indices), st.scaleOfUVs);
    }
}

// The splinterizer (splinter mode) and the driver under the progress window. False after a
// cancel or when the driver gave no vertices (both reported).
bool ZelPrepMeshNode::runDriver(ComputeState& st) {
    // Such a cut keeps nothing of the surface, or the slivers that rounding left inside a
    // tetrahedron (one triangle of a gem): refused before it runs.
    if (st.isBreakable && !st.matchSurface && !st.splinterMode &&
        surfaceOnCageNodes(st.surface.points, st.cagePoints)) {
        MGlobal::displayError(kSurfaceOnBoundaryError);
        return false;
    }
    prepareMesh& driver = st.driver;
    splinterizer& splinter = st.splinter;
    const SurfaceArrays& surface = st.surface;
    prepMeshProgressState.cancelled = false;
    const bool setUp = toolProgressSetUp(prepMeshProgressState);
    if (setUp) driver.setProgress(prepareMeshProgress, kToolProgressStart, kToolProgressEnd);

    const int cageNodeCount = int(st.cagePoints.size() / 3);
    if (st.splinterMode) {
        const std::vector<double> splinterPoints = worldPoints(st.splinterFn, st.splinterMatrix);
        std::vector<int> sizes, indices;
        for (int p = 0; p < st.splinterFn.numPolygons(); ++p) {
            MIntArray v;
            st.splinterFn.getPolygonVertices(p, v);
            sizes.push_back(int(v.length()));
            for (unsigned k = 0; k < v.length(); ++k) indices.push_back(v[k]);
        }
        const int cut = splinter.splinterize(int(surface.points.size() / 3), dataOrNull(surface.points),
                                             int(surface.normals.size() / 3), dataOrNull(surface.normals), 0, nullptr,
                                             nullptr, st.polygonCount, st.groups.groupOf.data(), surface.counts.data(),
                                             dataOrNull(surface.vertexIndices), dataOrNull(surface.normalIndices),
                                             nullptr, int(splinterPoints.size() / 3), dataOrNull(splinterPoints),
                                             int(sizes.size()), dataOrNull(sizes), dataOrNull(indices));
        // A failed cut (its results empty) is reported below as such, not as surface lost.
        const double outside = cut == 0 ? shareOutsideCells(surface, st.polygonCount, splinter) : 0.0;
        if (outside > kNoticedShareOutsideCells) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "ZEL: %.3g%% of the render surface's area lies outside every closed cell of the splinter "
                          "mesh and is left out of the prepared surface. Regions of a splinter pattern that touch "
                          "the image's border become no cells: draw a crack frame around the pattern with red "
                          "markers at its corners (zelSplintGen), or place and scale the splinter mesh so that its "
                          "cells cover the whole surface",
                          100.0 * outside);
            MGlobal::displayWarning(text);
        }
        int splinterFaceVertices = 0;
        for (int f = 0; f < splinter.faceCount; ++f) splinterFaceVertices += splinter.faceVertexCounts[f];
        for (int k = 0; k < splinter.uvSetCount; ++k)
            driver.registerUVSet(splinter.uvCounts[k], splinter.uvs[k], splinterFaceVertices, splinter.uvIndices[k],
                                 splinter.uvScales[k]);
        driver.registerFaceIDs(splinter.faceCount, splinter.faceIDs, splinterFaceVertices, splinter.faceVertexFlags);
        driver.run(splinter.vertexCount, splinter.points, splinter.normalCount, splinter.normals, splinter.tangentCount,
                   splinter.tangents, splinter.binormals, splinter.faceCount, splinter.faceGroups,
                   splinter.faceVertexCounts, splinter.faceVertexIndices, splinter.normalIndices,
                   splinter.tangentIndices, splinter.brickCount, splinter.brickFaceCounts, splinter.brickFaces,
                   cageNodeCount, dataOrNull(st.cagePoints), st.converter.tetCount, st.converter.tets, st.options);
    } else {
        driver.run(int(surface.points.size() / 3), dataOrNull(surface.points), int(surface.normals.size() / 3),
                   dataOrNull(surface.normals), 0, nullptr, nullptr, st.polygonCount, st.groups.groupOf.data(),
                   surface.counts.data(), dataOrNull(surface.vertexIndices), dataOrNull(surface.normalIndices), nullptr,
                   0, nullptr, nullptr, cageNodeCount, dataOrNull(st.cagePoints), st.converter.tetCount,
                   st.converter.tets, st.options);
    }
    // After a cancel the tear-down has shown "ZEL: prepareMesh progress interrupted!".
    if (setUp && !toolProgressTearDown(prepMeshProgressState, setUp)) return false;

    // A clip that keeps only the tools' interior faces (face group -1) has lost the whole input
    // surface: nothing would render without showInnerFaces, so it fails like an empty one.
    const bool surfaceLost = !st.splinterMode && driver.numOutVertices > 0 &&
                             std::none_of(driver.outFaceGroups, driver.outFaceGroups + driver.numOutFaces,
                                          [](int group) { return group != -1; });
    if (driver.numOutVertices <= 0 || surfaceLost) {
        if (st.splinterMode)
            MGlobal::displayError("ZEL: Surface splinterizing failed");
        else if (!st.matchSurface && surfaceOnCageNodes(st.surface.points, st.cagePoints))
            MGlobal::displayError(kSurfaceOnBoundaryError);
        else
            MGlobal::displayError(("ZEL: Surface clipping failed, make sure the Tet Cage and the Input Surface Mesh "
                                   "don't have too many vertices that are very close" +
                                   st.shellAdvice)
                                      .c_str());
        return false;
    }
    return true;
}

// Output mesh, in the cage's object space, its vertices split by tetrahedron pair.
MStatus ZelPrepMeshNode::createOutputMesh(ComputeState& st) {
    const prepareMesh& driver = st.driver;
    st.toCage = st.cageMatrix.inverse();
    for (int f = 0; f < driver.numOutFaces; ++f) st.outFaceVertices += driver.outFaceVertexCounts[f];
    st.words = driver.numFlagsPerVertex == 2 ? 2 : 1;
    std::vector<int> sourceOf;
    st.split = splitVerticesByTet(st.outFaceVertices, driver.outVertexIndices, driver.outFlags, driver.outFlagIndices,
                                  st.words, &sourceOf);
    MPointArray points;
    for (int v : sourceOf) {
        const double* p = driver.outVertices + 3 * size_t(v);
        points.append(MPoint(p[0], p[1], p[2]) * st.toCage);
    }
    MIntArray counts(driver.outFaceVertexCounts, unsigned(driver.numOutFaces));
    MIntArray connects(st.split.data(), unsigned(st.split.size()));
    MFnMeshData dataFn;
    st.data = dataFn.create();
    MStatus status;
    st.out.create(int(points.length()), driver.numOutFaces, points, counts, connects, st.data, &status);
    if (status != MStatus::kSuccess) MGlobal::displayError(MString("ZEL: mesh create failed: ") + status.errorString());
    return status;
}

// Per face vertex the driver's normal, in the cage's object space.
void ZelPrepMeshNode::setOutputNormals(ComputeState& st) {
    const prepareMesh& driver = st.driver;
    MVectorArray normals;
    MIntArray faces, vertices;
    for (int f = 0, i = 0; f < driver.numOutFaces; ++f) {
        for (int c = 0; c < driver.outFaceVertexCounts[f]; ++c, ++i) {
            const double* n = driver.outNormals + 3 * size_t(driver.outNormalIndices[i]);
            normals.append(MVector(n[0], n[1], n[2]) * st.toCage);
            faces.append(f);
            vertices.append(st.split[size_t(i)]);
        }
    }
    const MStatus status = st.out.setFaceVertexNormals(normals, faces, vertices, MSpace::kObject);
    if (status != MStatus::kSuccess)
        MGlobal::displayError(MString("ZEL: mesh set normals failed: ") + status.errorString());
}

// The carried UV sets, as many as the output mesh has. False when the driver holds no data
// for a set it counts UVs in (reported).
bool ZelPrepMeshNode::setOutputUVs(ComputeState& st) {
    prepareMesh& driver = st.driver;
    MStringArray outSets;
    st.out.getUVSetNames(outSets);
    const unsigned setsWritten = std::min<unsigned>(unsigned(st.uvSets.size()), outSets.length());
    for (unsigned k = 0; k < setsWritten; ++k) {
        const int uvCount = driver.getUVCount(int(k));
        if (uvCount <= 0) continue;
        const double* uvs = driver.getUVs(int(k));
        const int* indices = driver.getUVIndices(int(k));
        if (!uvs || !indices) {
            MGlobal::displayError("ZEL: prepareMesh has NULL data for UV");
            return false;
        }
        MFloatArray u(static_cast<unsigned>(uvCount)), v(static_cast<unsigned>(uvCount));
        for (int i = 0; i < uvCount; ++i) u[unsigned(i)] = float(uvs[2 * i]), v[unsigned(i)] = float(uvs[2 * i + 1]);
        st.out.setUVs(u, v, &outSets[k]);
        for (int f = 0, i = 0; f < driver.numOutFaces; ++f)
            for (int c = 0; c < driver.outFaceVertexCounts[f]; ++c, ++i) st.out.assignUV(f, c, indices[i], &outSets[k]);
    }
    return true;
}

// The input's face groups on the output faces: interior faces join the least populated group;
// when breakable, faces of the least populated group move to the most populated one.
void ZelPrepMeshNode::addFaceGroups(ComputeState& st) {
    const FaceGroups& groups = st.groups;
    const prepareMesh& driver = st.driver;
    if (!groups.any()) return;
    std::vector<MObject> components(groups.ids.size());
    std::vector<MFnSingleIndexedComponent> fns(groups.ids.size());
    for (size_t g = 0; g < groups.ids.size(); ++g) components[g] = fns[g].create(MFn::kMeshPolygonComponent);
    const int groupCount = int(groups.ids.size());
    for (int f = 0; f < driver.numOutFaces; ++f) {
        int g = driver.outFaceGroups[f];
        if (g == -1)
            g = groups.least;
        else if (g >= 0 && g < groupCount && (st.isBreakable || st.matchSurface) && g == groups.least)
            g = groups.most;
        if (g >= 0 && g < groupCount) fns[size_t(g)].addElement(f);
    }
    MFnMeshData outData(st.data);
    for (size_t g = 0; g < groups.ids.size(); ++g) {
        outData.addObjectGroup(groups.ids[g]);
        outData.addObjectGroupComponent(groups.ids[g], components[g]);
    }
}

// The outputFlags words per face vertex; word 0 of an interior face gets its bit.
MIntArray ZelPrepMeshNode::outputFlagWords(const ComputeState& st) {
    const prepareMesh& driver = st.driver;
    const int words = st.words;
    MIntArray flags(unsigned(st.outFaceVertices * words));
    for (int f = 0, i = 0; f < driver.numOutFaces; ++f) {
        for (int c = 0; c < driver.outFaceVertexCounts[f]; ++c, ++i) {
            const int* w = driver.outFlags + size_t(words) * size_t(driver.outFlagIndices[i]);
            if (words == 2) {
                flags[unsigned(2 * i)] = driver.outFaceGroups[f] == -1 ? (w[0] | kInteriorFaceBit) : w[0];
                flags[unsigned(2 * i + 1)] = w[1];
            } else {
                flags[unsigned(i)] = w[0];
            }
        }
    }
    return flags;
}
