// The object shape node's output surface: the prepared render mesh bound to the rest
// tetrahedra and skinned onto the simulated ones.
//
// Binding is the expensive half and depends only on the prepared mesh, its per-face-vertex
// tetrahedron words and the rest mesh, so its results live in ten non-storable cache
// attributes and are rebuilt only when one of those inputs (or showInnerFaces) was dirty, or
// when the cached arrays do not fit the prepared mesh. Every simulated frame then costs one
// pass over the vertices and one over the face vertices.
//
// Skinning is done in single precision on purpose: weights and corners are rounded to float
// and summed in a fixed order, so the surface is the same on every run; a double evaluation
// would not reproduce it bit for bit.
#include "ZelObjectNode.h"

#include "TetNodesData.h"
#include "objectNodeHelpers.h"
#include "tetGeometry.h"

#include <maya/MDataHandle.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnGeometryData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>
#include <maya/MVectorArray.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using N = ZelObjectNode;

constexpr uint32_t kTetIndexMask = 0x1FFFFFFFu;    // bits 0-28 of a face-vertex word
constexpr uint32_t kInteriorFaceBit = 0x80000000u; // first word: the face was made inside the object
constexpr int kFaceShift = 29;                     // first word: bits 29-30 name the tetrahedron's face

const char* const kComputeError = "ZEL object compute return error";

enum Cache { kBary, kNBary, kBary2, kNBary2, kFaceList, kFaceVerts, kFlags1, kFlags2, kTets1, kTets2, kCacheCount };

struct CacheAttr {
    MObject* attr;
    const char* handleError;
};
// Read in this order; the first failing handle ends the compute.
const CacheAttr kCacheAttrs[kCacheCount] = {
    {&N::baryCoords, "Error baryCoords handle\n"},       {&N::nbaryCoords, "Error nbaryCoords handle\n"},
    {&N::baryCoords2, "Error baryCoords2 handle\n"},     {&N::nbaryCoords2, "Error nbaryCoords2 handle\n"},
    {&N::faceListCache, "Error faceListCache handle\n"}, {&N::faceVerticesCache, "Error faceVerticesCache handle\n"},
    {&N::flags1Cache, "Error flags1Cache handle\n"},     {&N::flags2Cache, "Error flags2Cache handle\n"},
    {&N::tets1Cache, "Error tets1Cache handle\n"},       {&N::tets2Cache, "Error tets2Cache handle\n"},
};

MDoubleArray doublesOf(const MDataHandle& h) { return MFnDoubleArrayData(h.data()).array(); }
MIntArray intsOf(const MDataHandle& h) { return MFnIntArrayData(h.data()).array(); }
void setDoubles(MDataHandle& h, const MDoubleArray& values) { h.set(MFnDoubleArrayData().create(values)); }
void setInts(MDataHandle& h, const MIntArray& values) { h.set(MFnIntArrayData().create(values)); }

// The prepared mesh's face-vertex layout, read once per evaluation.
struct PreparedLayout {
    int vertexCount = 0;        // nV
    int polygonCount = 0;       // nP
    std::vector<int> faceList;  // polygon of face vertex j
    std::vector<int> faceVerts; // vertex of face vertex j
    int faceVertexCount() const { return static_cast<int>(faceVerts.size()); }
};

PreparedLayout layoutOf(const MFnMesh& mesh, int vertexCount) {
    PreparedLayout l;
    l.vertexCount = vertexCount;
    l.polygonCount = mesh.numPolygons();
    MIntArray vertices;
    for (int p = 0; p < l.polygonCount; ++p) {
        mesh.getPolygonVertices(p, vertices);
        for (unsigned k = 0; k < vertices.length(); ++k) {
            l.faceList.push_back(p);
            l.faceVerts.push_back(vertices[k]);
        }
    }
    return l;
}

// The cached binding arrays of one evaluation, whether reused or rebuilt.
struct Bindings {
    MDoubleArray bary, nbary, bary2, nbary2;
    MIntArray faceList, faceVerts, flags1, flags2, tets1, tets2;
    bool twoWords() const { return flags2.length() != 0; }
};

bool sameInts(const MIntArray& a, const std::vector<int>& b) {
    if (a.length() != b.size()) return false;
    for (unsigned i = 0; i < a.length(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether cached arrays can be used with this prepared mesh without reading out of bounds.
// The caches are ordinary writable attributes: a script may have set them to anything, and a
// failed rebuild leaves them half written.
bool cacheFits(const Bindings& b, const PreparedLayout& l) {
    const unsigned nV = static_cast<unsigned>(l.vertexCount);
    const unsigned nFV = static_cast<unsigned>(l.faceVertexCount());
    if (b.bary.length() != 4 * nV || b.nbary.length() != 4 * nFV || b.flags1.length() != nFV || b.tets1.length() != nV)
        return false;
    if (b.twoWords() && (b.flags2.length() != nFV || b.tets2.length() != nV || b.bary2.length() != 4 * nV ||
                         b.nbary2.length() != 4 * nFV))
        return false;
    return sameInts(b.faceList, l.faceList) && sameInts(b.faceVerts, l.faceVerts);
}

// Rest tetrahedra of the bindings and the barycentric coordinates of a point in one of them.
struct RestBinder {
    RestTets rest;
    void weights(int tet, const MPoint& p, double* out) const {
        const double q[3] = {p.x, p.y, p.z};
        tetBarycentric(rest.points.data(), rest.tets.data(), 4 * tet, q, out);
    }
};

// Fails the compute from inside a rebuild. flags1Cache is emptied so that the next evaluation
// rebuilds again instead of trusting arrays bound to inputs that have changed since.
MStatus failRebuild(const MPlug& plug, MDataBlock& block, MDataHandle& flags1Handle, const MStatus& status) {
    setInts(flags1Handle, MIntArray());
    block.setClean(plug);
    return status;
}

// Rebuilds every binding cache from the prepared mesh, its words and the rest mesh.
MStatus rebuildBindings(const MPlug& plug, MDataBlock& block, const MFnMesh& prepared, const MPointArray& points,
                        const PreparedLayout& layout, const MIntArray& words, MDataHandle* caches, Bindings& b) {
    const int nV = layout.vertexCount;
    const int nFV = layout.faceVertexCount();
    if (nFV < 1) {
        MGlobal::displayInfo(kComputeError);
        return failRebuild(plug, block, caches[kFlags1], MStatus::kFailure);
    }
    const unsigned perVertex = words.length() / static_cast<unsigned>(nFV);
    if (perVertex != 1 && perVertex != 2) {
        MGlobal::displayInfo(kComputeError);
        return failRebuild(plug, block, caches[kFlags1], MStatus::kFailure);
    }
    const bool two = perVertex == 2;

    b = Bindings();
    b.flags1.setLength(static_cast<unsigned>(nFV));
    if (two) b.flags2.setLength(static_cast<unsigned>(nFV));
    for (unsigned j = 0; j < static_cast<unsigned>(nFV); ++j) {
        b.flags1[j] = words[perVertex * j];
        if (two) b.flags2[j] = words[2 * j + 1];
    }

    // A vertex takes its tetrahedra from the last face vertex that uses it; a vertex no polygon
    // uses stays bound to tetrahedron 0.
    b.tets1 = MIntArray(static_cast<unsigned>(nV), 0);
    if (two) b.tets2 = MIntArray(static_cast<unsigned>(nV), 0);
    for (int j = 0; j < nFV; ++j) {
        const int v = layout.faceVerts[static_cast<size_t>(j)];
        if (v < 0 || v >= nV) continue;
        b.tets1[static_cast<unsigned>(v)] =
            static_cast<int>(static_cast<uint32_t>(b.flags1[static_cast<unsigned>(j)]) & kTetIndexMask);
        if (two)
            b.tets2[static_cast<unsigned>(v)] =
                static_cast<int>(static_cast<uint32_t>(b.flags2[static_cast<unsigned>(j)]) & kTetIndexMask);
    }

    MStatus s;
    MDataHandle restHandle = block.inputValue(N::modelTetMesh, &s);
    if (s != MStatus::kSuccess) {
        setInts(caches[kFlags1], MIntArray());
        return showObjectNodeFailure("Error driven tet mesh handle\n", s);
    }
    RestBinder binder;
    switch (readRestTets(restHandle.asMesh(), binder.rest)) {
    case RestTetsResult::kOk:
        break;
    case RestTetsResult::kNoPoints:
        MGlobal::displayInfo("ZEL object compute return error, tetmesh doesn't have any point");
        return failRebuild(plug, block, caches[kFlags1], MStatus::kFailure);
    case RestTetsResult::kNoPolygons:
        MGlobal::displayInfo("ZEL object compute return error, tetmesh doesn't have any face");
        return failRebuild(plug, block, caches[kFlags1], MStatus::kFailure);
    case RestTetsResult::kNotTetrahedra:
        MGlobal::displayError("ZEL: reverseAsPolyMesh() failed for outputSurface");
        return failRebuild(plug, block, caches[kFlags1], MStatus::kFailure);
    }
    // Words naming a tetrahedron the rest mesh does not have belong to another rest mesh;
    // binding to them would read outside the rest tetrahedra.
    const uint32_t restTets = static_cast<uint32_t>(binder.rest.tetCount());
    for (unsigned j = 0; j < static_cast<unsigned>(nFV); ++j)
        if ((static_cast<uint32_t>(b.flags1[j]) & kTetIndexMask) >= restTets ||
            (two && (static_cast<uint32_t>(b.flags2[j]) & kTetIndexMask) >= restTets)) {
            MGlobal::displayInfo(kComputeError);
            return failRebuild(plug, block, caches[kFlags1], MStatus::kFailure);
        }

    double w[4];
    b.bary.setLength(4 * static_cast<unsigned>(nV));
    if (two) b.bary2.setLength(4 * static_cast<unsigned>(nV));
    for (unsigned v = 0; v < static_cast<unsigned>(nV); ++v) {
        binder.weights(b.tets1[v], points[v], w);
        for (unsigned k = 0; k < 4; ++k) b.bary[4 * v + k] = w[k];
        if (!two) continue;
        binder.weights(b.tets2[v], points[v], w);
        for (unsigned k = 0; k < 4; ++k) b.bary2[4 * v + k] = w[k];
    }

    // Normal tips: the rest point pushed out along its face-vertex normal, bound like a vertex
    // so that the skinned normal follows the tetrahedron's rotation and shear.
    b.nbary.setLength(4 * static_cast<unsigned>(nFV));
    if (two) b.nbary2.setLength(4 * static_cast<unsigned>(nFV));
    b.faceList = MIntArray(static_cast<unsigned>(nFV), 0);
    b.faceVerts = MIntArray(static_cast<unsigned>(nFV), 0);
    MFloatVectorArray normals;
    unsigned j = 0;
    for (int p = 0; p < layout.polygonCount; ++p) {
        prepared.getFaceVertexNormals(p, normals, MSpace::kObject);
        const int corners = prepared.polygonVertexCount(p);
        for (int k = 0; k < corners && j < static_cast<unsigned>(nFV); ++k, ++j) {
            const int v = layout.faceVerts[j];
            b.faceList[j] = p;
            b.faceVerts[j] = v;
            MPoint tip = v >= 0 && v < nV ? points[static_cast<unsigned>(v)] : MPoint();
            if (static_cast<unsigned>(k) < normals.length()) {
                tip.x += normals[static_cast<unsigned>(k)].x;
                tip.y += normals[static_cast<unsigned>(k)].y;
                tip.z += normals[static_cast<unsigned>(k)].z;
            }
            binder.weights(static_cast<int>(static_cast<uint32_t>(b.flags1[j]) & kTetIndexMask), tip, w);
            for (unsigned c = 0; c < 4; ++c) b.nbary[4 * j + c] = w[c];
            if (!two) continue;
            binder.weights(static_cast<int>(static_cast<uint32_t>(b.flags2[j]) & kTetIndexMask), tip, w);
            for (unsigned c = 0; c < 4; ++c) b.nbary2[4 * j + c] = w[c];
        }
    }

    setDoubles(caches[kBary], b.bary);
    setDoubles(caches[kNBary], b.nbary);
    if (two) {
        setDoubles(caches[kBary2], b.bary2);
        setDoubles(caches[kNBary2], b.nbary2);
    }
    setInts(caches[kFaceList], b.faceList);
    setInts(caches[kFaceVerts], b.faceVerts);
    setInts(caches[kFlags1], b.flags1);
    setInts(caches[kTets1], b.tets1);
    setInts(caches[kFlags2], b.flags2);
    setInts(caches[kTets2], b.tets2);
    return MStatus::kSuccess;
}

// The simulated state of one evaluation: corners and records of T tetrahedra.
struct SimState {
    const double* data = nullptr;
    int tetCount = 0; // T
    bool has(int t) const { return t >= 0 && t < tetCount; }
    TetStateRecord record(int t) const { return readTetState(data, tetCount, t); }
    // Whether a vertex bound to t1 and t2 follows t1: either tetrahedron was changed by
    // fracture, or the two have come apart into different islands.
    bool followFirst(int t1, int t2) const {
        const TetStateRecord a = record(t1), b = record(t2);
        return a.faceFlags != 0 || b.faceFlags != 0 || a.islandId != b.islandId;
    }
    // The point with weights w (from a double cache at w[0..3]) skinned onto tetrahedron t.
    MPoint skin(int t, const double* w) const {
        const float wf[4] = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2]),
                             static_cast<float>(w[3])};
        const size_t n = static_cast<size_t>(t);
        double out[3];
        for (size_t d = 0; d < 3; ++d) {
            float r = wf[0] * static_cast<float>(data[tetCornerIndex(n, 0, d)]);
            r = r + wf[1] * static_cast<float>(data[tetCornerIndex(n, 1, d)]);
            r = r + wf[2] * static_cast<float>(data[tetCornerIndex(n, 2, d)]);
            r = r + wf[3] * static_cast<float>(data[tetCornerIndex(n, 3, d)]);
            out[d] = r;
        }
        return MPoint(out[0], out[1], out[2]);
    }
};

MStatus notEnoughTets(const MPlug& plug, MDataBlock& block) {
    MGlobal::displayError("ZEL: inconsistent data, not enough simulated tetrahedra for outputSurface");
    block.setClean(plug);
    return MStatus::kFailure;
}

struct SkinInput {
    MObject preparedData; // the prepared mesh data (object groups live on it)
    const MFnMesh* prepared;
    const MPointArray* points; // object-space points of the prepared mesh
    const PreparedLayout* layout;
    const Bindings* b;
    SimState sim;
    bool startSplintered;
    bool showInnerFaces;
    MMatrix world; // the shape's world matrix
};

// Carries the prepared mesh's first UV set over to the kept polygons. A polygon whose face
// vertices do not all carry a UV in the set gets none (chosen: positions in the id list would
// otherwise shift onto other polygons' corners).
void carryUVs(const MFnMesh& prepared, const PreparedLayout& layout, const std::vector<char>& polyHidden,
              MFnMesh& out) {
    MStringArray preparedSets, outSets;
    prepared.getUVSetNames(preparedSets);
    out.getUVSetNames(outSets);
    const unsigned sets = std::min(static_cast<unsigned>(std::max(prepared.numUVSets(), 0)),
                                   std::min(preparedSets.length(), outSets.length()));
    for (unsigned s = 0; s < sets; ++s) {
        MFloatArray u, v;
        prepared.getUVs(u, v, &preparedSets[s]);
        out.setUVs(u, v, &outSets[s]);
        MIntArray counts, ids;
        prepared.getAssignedUVs(counts, ids, &preparedSets[s]);
        MIntArray outCounts, outIds;
        unsigned at = 0;
        for (int p = 0; p < layout.polygonCount; ++p) {
            const unsigned c = static_cast<unsigned>(p) < counts.length()
                                   ? static_cast<unsigned>(std::max(counts[static_cast<unsigned>(p)], 0))
                                   : 0;
            const int size = prepared.polygonVertexCount(p);
            if (!polyHidden[static_cast<size_t>(p)]) {
                const bool complete = static_cast<int>(c) == size && at + c <= ids.length();
                outCounts.append(complete ? size : 0);
                if (complete)
                    for (unsigned k = 0; k < c; ++k) outIds.append(ids[at + k]);
            }
            at += c;
        }
        out.assignUVs(outCounts, outIds, &outSets[s]);
    }
}

// Object groups of the prepared mesh, renumbered onto the output polygons. Every group is
// added, also one whose polygons were all dropped.
void carryGroups(const MObject& preparedData, const std::vector<int>& outputIndex, MObject& outData) {
    MFnGeometryData in(preparedData);
    const unsigned groups = in.objectGroupCount();
    if (groups == 0) return;
    std::vector<unsigned> groupOf(outputIndex.size(), 0);
    std::vector<unsigned> ids(groups);
    for (unsigned g = 0; g < groups; ++g) {
        ids[g] = in.objectGroup(g);
        MFnSingleIndexedComponent comp(in.objectGroupComponent(ids[g]));
        const int count = comp.elementCount();
        for (int e = 0; e < count; ++e) {
            const int polygon = comp.element(e);
            if (polygon >= 0 && static_cast<size_t>(polygon) < groupOf.size())
                groupOf[static_cast<size_t>(polygon)] = g;
        }
    }
    std::vector<MObject> comps(groups);
    for (unsigned g = 0; g < groups; ++g) comps[g] = MFnSingleIndexedComponent().create(MFn::kMeshPolygonComponent);
    for (size_t p = 0; p < outputIndex.size(); ++p)
        if (outputIndex[p] >= 0) MFnSingleIndexedComponent(comps[groupOf[p]]).addElement(outputIndex[p]);
    MFnGeometryData out(outData);
    for (unsigned g = 0; g < groups; ++g) {
        out.addObjectGroup(ids[g]);
        out.addObjectGroupComponent(ids[g], comps[g]);
    }
}

// Second half of the output surface: skinning, hiding interior faces, building the mesh.
MStatus skinSurface(const MPlug& plug, MDataBlock& block, MDataHandle& output, const SkinInput& in) {
    const Bindings& b = *in.b;
    const PreparedLayout& layout = *in.layout;
    const SimState& sim = in.sim;
    const int nV = layout.vertexCount;
    const int nFV = layout.faceVertexCount();
    const int nP = layout.polygonCount;
    const bool twoWords = b.twoWords();
    const bool twoBindings = twoWords && !in.startSplintered;

    MPointArray positions(static_cast<unsigned>(nV));
    for (unsigned v = 0; v < static_cast<unsigned>(nV); ++v) {
        const int t1 = b.tets1[v];
        if (!sim.has(t1)) return notEnoughTets(plug, block);
        if (!twoBindings) {
            positions[v] = sim.skin(t1, &b.bary[4 * v]);
            continue;
        }
        // Both tetrahedra are checked before their records are read (a record past T would be
        // read out of the array).
        const int t2 = b.tets2[v];
        if (!sim.has(t2)) return notEnoughTets(plug, block);
        positions[v] = sim.followFirst(t1, t2) ? sim.skin(t1, &b.bary[4 * v]) : sim.skin(t2, &b.bary2[4 * v]);
    }

    // Which polygons are dropped. With one word per face vertex a polygon is dropped whole when
    // any of its face vertices lies on an interior face whose tetrahedron face is still intact
    // (chosen: keeping part of a polygon would leave a face with missing corners). With two words
    // the polygon's first face vertex decides.
    std::vector<char> polyHidden(static_cast<size_t>(nP), 0);
    for (int i = 0; i < nFV; ++i) {
        const unsigned ui = static_cast<unsigned>(i);
        const uint32_t w1 = static_cast<uint32_t>(b.flags1[ui]);
        const int t1 = static_cast<int>(w1 & kTetIndexMask);
        const int p = b.faceList[ui];
        const bool first = i == 0 || b.faceList[ui - 1] != p;
        if (!sim.has(t1)) return notEnoughTets(plug, block);
        if (in.showInnerFaces) continue;
        if (!twoWords) {
            const uint32_t face = (w1 >> kFaceShift) & 3u;
            if ((w1 & kInteriorFaceBit) && (sim.record(t1).faceFlags & (1u << face)) == 0)
                polyHidden[static_cast<size_t>(p)] = 1;
        } else if (twoBindings && first) {
            const int t2 = static_cast<int>(static_cast<uint32_t>(b.flags2[ui]) & kTetIndexMask);
            // A second tetrahedron past T has no record to consult: the face is shown (chosen:
            // a visible face is a smaller fault than a hole).
            if ((w1 & kInteriorFaceBit) && sim.has(t2) && sim.record(t1).faceFlags == 0 &&
                sim.record(t2).faceFlags == 0)
                polyHidden[static_cast<size_t>(p)] = 1;
        }
    }

    std::vector<int> outputIndex(static_cast<size_t>(nP), -1);
    MIntArray counts;
    for (int p = 0; p < nP; ++p) {
        if (polyHidden[static_cast<size_t>(p)]) continue;
        outputIndex[static_cast<size_t>(p)] = static_cast<int>(counts.length());
        counts.append(0);
    }

    MVectorArray normals;
    MIntArray normalFaces, connects;
    for (int i = 0; i < nFV; ++i) {
        const unsigned ui = static_cast<unsigned>(i);
        const int p = b.faceList[ui];
        const int t1 = static_cast<int>(static_cast<uint32_t>(b.flags1[ui]) & kTetIndexMask);
        int t = t1;
        const double* w = &b.nbary[4 * ui];
        if (twoBindings) {
            const int t2 = static_cast<int>(static_cast<uint32_t>(b.flags2[ui]) & kTetIndexMask);
            if (!sim.has(t2)) {
                char text[128];
                std::snprintf(text, sizeof text, "BAD INDEX tetindex1 %d tetindex2 %d numTets %d", t1, t2,
                              sim.tetCount);
                MGlobal::displayInfo(text);
            } else if (!sim.followFirst(t1, t2)) {
                t = t2;
                w = &b.nbary2[4 * ui];
            }
        }
        if (polyHidden[static_cast<size_t>(p)]) continue;
        const int v = b.faceVerts[ui];
        const MPoint tip = sim.skin(t, w);
        normals.append(tip - positions[static_cast<unsigned>(v)]);
        connects.append(v);
        normalFaces.append(outputIndex[static_cast<size_t>(p)]);
        counts[static_cast<unsigned>(outputIndex[static_cast<size_t>(p)])] += 1;
    }

    // Simulated positions are world positions; the output lives in the shape's object space.
    // Normals go back by the transpose (the inverse transpose of the inverse); their length is
    // kept as skinned.
    const MMatrix toObject = in.world.inverse();
    const MMatrix normalToObject = in.world.transpose();
    for (unsigned v = 0; v < positions.length(); ++v) positions[v] = positions[v] * toObject;
    for (unsigned n = 0; n < normals.length(); ++n) normals[n] = normals[n] * normalToObject;

    MFnMeshData dataFn;
    MObject outData = dataFn.create();
    MFnMesh mesh;
    mesh.create(nV, static_cast<int>(counts.length()), positions, counts, connects, outData);
    mesh.setFaceVertexNormals(normals, normalFaces, connects, MSpace::kObject);
    carryUVs(*in.prepared, layout, polyHidden, mesh);
    carryGroups(in.preparedData, outputIndex, outData);

    output.set(outData);
    block.setClean(plug);
    return MStatus::kSuccess;
}

} // namespace

namespace {
// Whether the prepared mesh comes from a tool node that computes (its run attribute is not on
// "wait"): no mesh from it then means its compute failed, and it has shown why. Only a node
// held on "wait" before it ever produced a mesh leaves the object to say so.
bool preparedSourceFailed(const MObject& self, const MObject& preparedMeshes) {
    MPlugArray sources;
    if (!MPlug(self, preparedMeshes).connectedTo(sources, true, false) || sources.length() != 1) return false;
    MStatus found;
    const MPlug run = MFnDependencyNode(sources[0].node()).findPlug("run", true, &found);
    constexpr int kRunWait = 1; // the tool nodes' run enum: 0 auto, 1 wait, 2 once
    return found == MStatus::kSuccess && run.asInt() != kRunWait;
}
} // namespace

MStatus ZelObjectNode::computeSurface(const MPlug& plug, MDataBlock& block) {
    // Reading an input cleans it, so the clean states that decide the cache come first.
    const bool preparedClean = block.isClean(preparedMeshes);
    const bool restClean = block.isClean(modelTetMesh);
    const bool flagsClean = block.isClean(preparedFlags);
    const bool innerClean = block.isClean(showInnerFaces);

    MStatus s;
    if (passOnFailedMesh(block, plug, block.inputValue(modelTetMesh).asMesh())) return MStatus::kSuccess;
    MDataHandle preparedHandle = block.inputValue(preparedMeshes, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error prepared meshes handle\n", s);
    const MObject preparedData = preparedHandle.asMesh();
    MFnMesh prepared;
    s = prepared.setObject(preparedData);
    if (s != MStatus::kSuccess) {
        if (!preparedSourceFailed(thisMObject(), preparedMeshes))
            errorOnce(&surfaceShown,
                      "ZEL: can't read prepared mesh in object node. Make sure that the ZEL Object is not "
                      "in the \"Wait on Update\" state");
        return s;
    }
    surfaceShown.clear();
    MDataHandle flagsHandle = block.inputValue(preparedFlags, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error prepared mesh flags handle\n", s);
    MDataHandle output = block.outputValue(outputSurface, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error getting output driven tet surface handle\n", s);
    MDataHandle caches[kCacheCount];
    for (int c = 0; c < kCacheCount; ++c) {
        caches[c] = block.inputValue(*kCacheAttrs[c].attr, &s);
        if (s != MStatus::kSuccess) return showObjectNodeFailure(kCacheAttrs[c].handleError, s);
    }

    MPointArray points;
    prepared.getPoints(points, MSpace::kObject);
    if (points.length() == 0) {
        MGlobal::displayInfo("ZEL object compute return error, zero point in prepared mesh");
        block.setClean(plug);
        return MStatus::kFailure;
    }

    MDataHandle nodesHandle = block.inputValue(tetNodes, &s);
    if (s != MStatus::kSuccess) return showObjectNodeFailure("Error tet nodes handle\n", s);
    const MDoubleArray state = doublesOf(nodesHandle);
    const int simTets = tetCountOfNodesData(state.length());
    if (simTets == 0) {
        block.setClean(plug);
        return MStatus::kSuccess;
    }

    Bindings b;
    b.bary = doublesOf(caches[kBary]);
    b.nbary = doublesOf(caches[kNBary]);
    b.bary2 = doublesOf(caches[kBary2]);
    b.nbary2 = doublesOf(caches[kNBary2]);
    b.faceList = intsOf(caches[kFaceList]);
    b.faceVerts = intsOf(caches[kFaceVerts]);
    b.flags1 = intsOf(caches[kFlags1]);
    b.flags2 = intsOf(caches[kFlags2]);
    b.tets1 = intsOf(caches[kTets1]);
    b.tets2 = intsOf(caches[kTets2]);
    const MIntArray words = intsOf(flagsHandle);
    const bool startSplinteredOn = block.inputValue(startSplintered).asBool();
    const bool showInnerOn = block.inputValue(showInnerFaces).asBool();

    const PreparedLayout layout = layoutOf(prepared, static_cast<int>(points.length()));
    const unsigned nFV = static_cast<unsigned>(layout.faceVertexCount());
    const bool stale = !preparedClean || !restClean || !flagsClean || !innerClean ||
                       words.length() != b.flags1.length() + b.flags2.length() ||
                       (nFV == words.length() && b.tets2.length() != 0) ||
                       (nFV != words.length() && b.tets2.length() == 0);

    if (!stale) {
        if (b.flags1.length() == 0 || b.tets1.length() == 0) {
            MGlobal::displayInfo(kComputeError);
            block.setClean(plug);
            return MStatus::kFailure;
        }
        if (b.flags2.length() == 0 || b.tets2.length() == 0) {
            b.flags2.clear();
            b.tets2.clear();
        }
    }
    if (stale || !cacheFits(b, layout)) {
        s = rebuildBindings(plug, block, prepared, points, layout, words, caches, b);
        if (s != MStatus::kSuccess) return s;
    }
    if (b.bary.length() == 0) {
        MGlobal::displayInfo(kComputeError);
        block.setClean(plug);
        return MStatus::kFailure;
    }

    SkinInput in;
    in.preparedData = preparedData;
    in.prepared = &prepared;
    in.points = &points;
    in.layout = &layout;
    in.b = &b;
    in.sim.data = state.items().data();
    in.sim.tetCount = simTets;
    in.startSplintered = startSplinteredOn;
    in.showInnerFaces = showInnerOn;
    in.world = getWorldMatrix(block, 0);
    return skinSurface(plug, block, output, in);
}
