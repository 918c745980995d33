/*
 * Re-triangulates the surface of a Maya mesh and carries its normals, UV sets and polygon groups
 * over to the result. compute() checks the input's size, flattens the mesh through
 * SurfTriCompute::buildArrays() into points, edges, edge loops and normals, refuses settings or
 * corners that cannot work, and runs Csurftri on those arrays. writeOutput() then samples the
 * input mesh at the new corners, which relies on the triangles coming back grouped by input
 * polygon. From buildArrays() on, a failure makes ok false and leads to the unit tetrahedron as
 * placeholder. The progress state is shared by compute() and the callback surftriProgress().
 */
#include "ZelSurfTriNode.h"

#include "Csurftri.h"
#include "anisotropicMap.h"
#include "emptyToolInput.h"
#include "elementBudget.h"
#include "meshRequirements.h"
#include "toolNode.h"
#include "unitTetOutput.h"

#include <maya/MDataHandle.h>
#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MVector.h>
#include <maya/MVectorArray.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

MTypeId ZelSurfTriNode::id(0x10D482);
MObject ZelSurfTriNode::inputMesh;
MObject ZelSurfTriNode::area;
MObject ZelSurfTriNode::quality;
MObject ZelSurfTriNode::scale1;
MObject ZelSurfTriNode::x1;
MObject ZelSurfTriNode::y1;
MObject ZelSurfTriNode::z1;
MObject ZelSurfTriNode::scale2;
MObject ZelSurfTriNode::x2;
MObject ZelSurfTriNode::y2;
MObject ZelSurfTriNode::z2;
MObject ZelSurfTriNode::watertight;
MObject ZelSurfTriNode::run;
MObject ZelSurfTriNode::outputMesh;

namespace {

// Lives at file scope because the callback surftriProgress() receives two integers and no pointer
// through which a compute could pass its own state; it outlasts a compute, so compute() resets the
// cancelled flag before a run.
ToolProgressState surfTriProgressState(kSurftriTexts);

void info(const char* format, int a = 0, int b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    MGlobal::displayInfo(text);
}

// The flat arrays of one compute, zero-filled, freed on every path.
struct SurfTriArrays {
    double* points = nullptr;
    int* edges = nullptr;
    int* bucketStart = nullptr;  // per vertex: first entry of its bucket (one extra at the end)
    int* bucketHigher = nullptr; // per entry: the higher vertex
    int* bucketEdge = nullptr;   // per entry: the edge number
    // loopEdges runs through the polygons without gaps, and loopEdgeCounts[p] tells how many of
    // its entries belong to polygon p; polygon p therefore starts at the sum of the counts before
    // it.
    int* loopEdgeCounts = nullptr;
    int* loopEdges = nullptr;
    double* normals = nullptr;
    int* faceGroup = nullptr;
    ~SurfTriArrays() {
        for (void* p :
             {static_cast<void*>(points), static_cast<void*>(edges), static_cast<void*>(bucketStart),
              static_cast<void*>(bucketHigher), static_cast<void*>(bucketEdge), static_cast<void*>(loopEdgeCounts),
              static_cast<void*>(loopEdges), static_cast<void*>(normals), static_cast<void*>(faceGroup)})
            std::free(p);
    }
};

// A count of 0 still asks for one byte, since calloc() may return null for an empty request and
// null has to mean failure here. The zero fill matters to bucketStart, whose entries are
// incremented without being set first.
template <class T>
bool allocate(T*& p, size_t count) {
    const size_t bytes = count * sizeof(T);
    p = static_cast<T*>(std::calloc(bytes ? bytes : 1, 1));
    if (!p) info("SurftriNode::compute(): malloc(%u) failed", static_cast<int>(bytes));
    return p != nullptr;
}

// Global edge number of (lower, higher), -1 when the mesh has no such edge.
int edgeIndexLookup(const SurfTriArrays& a, int lower, int higher) {
    // Scans one bucket, the edges whose lower end is `lower`, rather than the whole edge list. An
    // empty bucket has equal start and end, and the result is then -1.
    for (int i = a.bucketStart[lower]; i < a.bucketStart[lower + 1]; ++i)
        if (a.bucketHigher[i] == higher) return a.bucketEdge[i];
    return -1;
}

// Loops run through an edge in either direction, while buckets are kept by the lower end, so the
// ends are sorted first: edgeOf(a, 7, 3) looks for 7 in the bucket of 3.
int edgeOf(const SurfTriArrays& a, int u, int v) { return u < v ? edgeIndexLookup(a, u, v) : edgeIndexLookup(a, v, u); }

// The loop edges of polygon f (holes first, then the outer loop) from `at` on; the number
// written, or -1 on an inconsistency (its message, if it has one, shown).
struct Hole {
    int vertexCount, start;
};
// Maya's vertex list of a polygon joins the outer loop and its holes. A hole is located in it by
// its first vertex and marked; the first unmarked run is the outer loop. For the list 0 to 7 with
// a hole of 4, 5, 6, 7, the edges (7,4), (4,5), (5,6), (6,7) are written, then begin = 0 and end =
// 4 give (3,0), (0,1), (1,2), (2,3), and 8 is returned.
int writeLoopEdges(const SurfTriArrays& a, int f, const MIntArray& list, const std::vector<Hole>& holes,
                   const MIntArray& holeVertices, int vertexCount, int* out) {
    const int n = static_cast<int>(list.length());
    std::vector<char> marked(static_cast<size_t>(n), 0);
    int written = 0;
    for (const Hole& hole : holes) {
        if (hole.vertexCount < 1 || hole.start < 0 || hole.start + hole.vertexCount > int(holeVertices.length()))
            return -1;
        const int first = holeVertices[unsigned(hole.start)];
        int at = 0;
        while (at < n && list[unsigned(at)] != first) ++at;
        if (at == n) return -1;
        // A hole of one vertex has no edge to write, but its place is marked so that the outer
        // loop does not take it in.
        if (hole.vertexCount == 1) {
            marked[size_t(at)] = 1;
            continue;
        }
        for (int k = 0; k < hole.vertexCount; ++k) {
            const int v = holeVertices[unsigned(hole.start + k)];
            if (v < 0 || v >= vertexCount) {
                info("INCONSISTENCY: hole in face %d refers to unknown vertex (%d)", f, v);
                return -1;
            }
            // The hole's vertices must follow one another in the polygon's list in the same order
            // as in holeVertices; otherwise the marks would cover the wrong places.
            if (at + k >= n || list[unsigned(at + k)] != v) return -1;
            const int previous = holeVertices[unsigned(hole.start + (k == 0 ? hole.vertexCount - 1 : k - 1))];
            const int e = edgeOf(a, previous, v);
            if (e < 0) return -1;
            out[written++] = e;
            marked[size_t(at + k)] = 1;
        }
    }
    int begin = 0;
    while (begin < n && marked[size_t(begin)]) ++begin;
    int end = begin;
    while (end < n && !marked[size_t(end)]) ++end;
    // Also catches an empty vertex list, where begin and n are both 0, and an outer loop of fewer
    // than two vertices.
    if (begin == n || end - begin < 2) return -1;
    for (int j = begin; j < end; ++j) {
        const int v = list[unsigned(j)];
        if (v < 0 || v >= vertexCount) {
            info("INCONSISTENCY: face %d refers to unknown vertex (%d)", f, v);
            return -1;
        }
        const int previous = list[unsigned(j == begin ? end - 1 : j - 1)];
        const int e = edgeOf(a, previous, v);
        if (e < 0) return -1;
        out[written++] = e;
    }
    return written;
}

// The polygon's face groups: group index per polygon (0 when in none) and each kept group's id.
void readFaceGroups(const MObject& meshData, int polygonCount, int* faceGroup, std::vector<unsigned>& groupIds) {
    MFnMeshData data;
    if (data.setObject(meshData) != MStatus::kSuccess) return;
    const unsigned count = data.objectGroupCount();
    for (unsigned i = 0; i < count; ++i) {
        const unsigned id = data.objectGroup(i);
        if (data.objectGroupType(id) == MFn::kMeshPolygonComponent) groupIds.push_back(id);
    }
    for (size_t g = 0; g < groupIds.size(); ++g) {
        MFnSingleIndexedComponent component(data.objectGroupComponent(groupIds[g]));
        MIntArray elements;
        component.getElements(elements);
        for (unsigned k = 0; k < elements.length(); ++k) {
            const int e = elements[k];
            // A polygon listed in several groups ends up in the last of them, because a later
            // group overwrites the entry. Element numbers outside the mesh are skipped so that
            // nothing is written beyond the array.
            if (e >= 0 && e < polygonCount) faceGroup[e] = int(g);
        }
    }
}

// The plane through edge y-z, perpendicular to the triangle and facing away from x. The double
// cross product lies in the triangle's plane at right angles to the edge: y = (0,0,0), z =
// (1,0,0), x = (0,1,0) give n = (0,-1,0) and d = 0, so x itself evaluates to -1. The triangle is
// on the negative side.
void edgePlane(const double y[3], const double z[3], const double x[3], double n[3], double& d) {
    const MVector e(z[0] - y[0], z[1] - y[1], z[2] - y[2]);
    const MVector f(x[0] - y[0], x[1] - y[1], x[2] - y[2]);
    MVector normal = e ^ (e ^ f);
    const double length = normal.length();
    // An edge of no length or three points in a line leave the cross product zero; n is then zero
    // too, which pointInTriangleWeights() takes as the sign of a degenerate triangle.
    normal = length > 0 ? normal / length : MVector(0, 0, 0);
    n[0] = normal.x, n[1] = normal.y, n[2] = normal.z;
    d = -(n[0] * y[0] + n[1] * y[1] + n[2] * y[2]);
}

// The re-triangulation keeps every input vertex and edge, so an input that already holds more
// triangles than the element limit, or more points than a run may have (one per two elements),
// can only fail; it is refused from the mesh's counts alone, before the mesh is read. False
// (with the error shown) for such an input; true for one within the limit or no mesh at all.
bool inputWithinElementLimit(const MObject& meshData) {
    MFnMesh fn;
    if (fn.setObject(meshData) != MStatus::kSuccess) return true;
    const int vertices = fn.numVertices();
    // A polygon of n corners makes n - 2 triangles, so the sum is the corner total less two a
    // polygon: a cube of six quads gives 24 - 12 = 12. Doubles keep the product from overflowing
    // an int.
    const double triangles = double(fn.numFaceVertices()) - 2.0 * fn.numPolygons();
    const double limit = elementLimit();
    if (triangles <= limit && vertices <= limit / 2) return true;
    showToolError(
        "ZEL: SurfTri not run: the input mesh already has %d vertices and %.0f triangles, more than the "
        "element limit of %.0f allows (%.0f triangles, %.0f points). Use a coarser model (fewer "
        "subdivisions) or set the environment variable ZEL_ELEMENT_LIMIT to allow more",
        vertices, triangles, limit, limit, limit / 2);
    return false;
}

} // namespace

// Barycentric weights of p, got as the signed areas of the triangles p makes with the three edges,
// divided by their sum. For a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,0) the areas
// are 0.25, 0.125 and 0.125, the weights 0.5, 0.25 and 0.25. A p off the plane counts as its
// projection, and a p outside gets a negative weight yet still true, so the caller has to test the
// signs.
bool pointInTriangleWeights(const double p[3], const double a[3], const double b[3], const double c[3], double w[3]) {
    const double* corners[3] = {a, b, c};
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double* x = corners[k];
        const double* y = corners[(k + 1) % 3];
        const double* z = corners[(k + 2) % 3];
        const double edge =
            std::sqrt((z[0] - y[0]) * (z[0] - y[0]) + (z[1] - y[1]) * (z[1] - y[1]) + (z[2] - y[2]) * (z[2] - y[2]));
        double n[3], d;
        edgePlane(y, z, x, n, d);
        // Returning here can leave w partly written, so a caller may use the weights after true
        // alone.
        if (edge == 0 || (n[0] == 0 && n[1] == 0 && n[2] == 0)) return false;
        w[k] = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + d) * edge / 2;
        sum += w[k];
    }
    if (!(sum != 0) || !std::isfinite(sum)) return false;
    for (int k = 0; k < 3; ++k) w[k] /= sum;
    return true;
}

int surftriProgress(int value, int /*fraction*/) { return toolProgressStep(surfTriProgressState, value); }

ZelSurfTriNode::~ZelSurfTriNode() = default;

void* ZelSurfTriNode::creator() { return new ZelSurfTriNode; }

MStatus ZelSurfTriNode::initialize() {
    MStatus status;
    MFnTypedAttribute typed;
    MFnNumericAttribute numeric;

    inputMesh = typed.create("inputMesh", "ime", MFnData::kMesh, &status);
    if (status != MStatus::kSuccess) {
        status.perror("ERROR creating input mesh attribute\n");
        return MStatus::kFailure;
    }
    typed.setStorable(true);
    typed.setDisconnectBehavior(MFnAttribute::kReset);
    if (addAttribute(inputMesh) != MStatus::kSuccess) {
        MStatus(MStatus::kFailure).perror("ERROR adding input mesh attribute\n");
        return MStatus::kFailure;
    }

    // One row a scalar input: the loop below creates and adds the attributes in table order, and
    // the same table later declares that they affect outputMesh, so a new input needs a row here
    // as well as its static member.
    struct Input {
        MObject* attr;
        const char* longName;
        const char* shortName;
        double defaultValue;
    };
    const Input doubles[] = {{&area, "area", "are", 1.0},
                             {&quality, "quality", "qua", 20.0},
                             {&scale1, "scale1", "sc1", 1.0},
                             {&x1, "x1", "x1", 1.0},
                             {&y1, "y1", "y1", 1.0},
                             {&z1, "z1", "z1", 1.0},
                             {&scale2, "scale2", "sc2", 1.0},
                             {&x2, "x2", "x2", 1.0},
                             {&y2, "y2", "y2", 1.0},
                             {&z2, "z2", "z2", 1.0},
                             {&watertight, "watertight", "wat", 1.0},
                             {&run, "run", "run", 0.0}};
    for (const Input& in : doubles) {
        if (in.attr == &run) {
            run = createRunAttribute(&status);
        } else {
            const MFnNumericData::Type type =
                in.attr == &watertight ? MFnNumericData::kBoolean : MFnNumericData::kDouble;
            *in.attr = numeric.create(in.longName, in.shortName, type, in.defaultValue, &status);
            if (status == MStatus::kSuccess) numeric.setStorable(true);
        }
        if (status != MStatus::kSuccess) {
            status.perror(MString("ERROR creating ") + in.longName + " input attribute\n");
            return MStatus::kFailure;
        }
        if (addAttribute(*in.attr) != MStatus::kSuccess) {
            MStatus(MStatus::kFailure).perror(MString("ERROR adding ") + in.longName + " input attribute\n");
            return MStatus::kFailure;
        }
    }

    outputMesh = typed.create("outputMesh", "ome", MFnData::kMesh, &status);
    if (status != MStatus::kSuccess) {
        status.perror("ERROR creating output mesh attribute\n");
        return MStatus::kFailure;
    }
    typed.setStorable(false);
    if (addAttribute(outputMesh) != MStatus::kSuccess) {
        MStatus(MStatus::kFailure).perror("ERROR adding mesh output attribute\n");
        return MStatus::kFailure;
    }

    attributeAffects(inputMesh, outputMesh);
    for (const Input& in : doubles) attributeAffects(*in.attr, outputMesh);
    return MStatus::kSuccess;
}

namespace {

// Steps of the compute that may fail after work has started; false means "placeholder".
struct SurfTriCompute {
    // compute() fills the struct by position in braces, so the order of the members is part of its
    // use. block and plug are references, and the job must not outlive the compute() call they
    // come from. Csurftri is given pointers into a, which lives until the job ends.
    MDataBlock& block;
    const MPlug& plug;
    MDataHandle output;
    MObject inputData;
    ToolMesh mesh;
    SurfTriArrays a;
    std::vector<unsigned> groupIds;
    bool hasGroups = false;

    // Fills a in the order in which the parts need each other: the buckets must be complete before
    // writeLoopEdges() looks up edges. On false some arrays may be allocated and others null; the
    // destructor of a frees them either way.
    bool buildArrays(MFnMesh& fn, const MIntArray& holeInfo, const MIntArray& holeVertices, int holeCount) {
        const int nv = mesh.vertexCount, ne = mesh.edgeCount, np = mesh.polygonCount;
        if (!allocate(a.faceGroup, size_t(np))) return false;
        readFaceGroups(inputData, np, a.faceGroup, groupIds);
        hasGroups = !groupIds.empty();

        if (!allocate(a.points, 3 * size_t(nv))) return false;
        for (int i = 0; i < nv; ++i) {
            const MPoint& p = mesh.points[unsigned(i)];
            a.points[3 * i] = p.x, a.points[3 * i + 1] = p.y, a.points[3 * i + 2] = p.z;
        }

        if (!allocate(a.edges, 2 * size_t(ne)) || !allocate(a.bucketStart, size_t(nv) + 1) ||
            !allocate(a.bucketHigher, size_t(ne)) || !allocate(a.bucketEdge, size_t(ne)))
            return false;
        for (int e = 0; e < ne; ++e) {
            int2 ends;
            fn.getEdgeVertices(e, ends);
            const int lo = std::min(ends[0], ends[1]), hi = std::max(ends[0], ends[1]);
            // The ends index bucketStart and the points, so an edge outside the vertex range has
            // to stop here, before the increment below.
            if (lo < 0 || hi >= nv) return false;
            a.edges[2 * e] = lo, a.edges[2 * e + 1] = hi;
            ++a.bucketStart[lo + 1];
        }
        // Running sums turn the counts into start positions. For the edges (0,1), (1,2), (0,2) of
        // one triangle, bucketStart goes from 0, 2, 1, 0 to 0, 2, 3, 3: vertex 0 owns entries 0
        // and 1, vertex 1 entry 2, vertex 2 none.
        for (int v = 0; v < nv; ++v) a.bucketStart[v + 1] += a.bucketStart[v];
        // The write positions advance in a copy, since edgeIndexLookup() needs bucketStart to keep
        // the starts.
        std::vector<int> fill(a.bucketStart, a.bucketStart + nv);
        for (int e = 0; e < ne; ++e) {
            const int slot = fill[size_t(a.edges[2 * e])]++;
            a.bucketHigher[slot] = a.edges[2 * e + 1];
            a.bucketEdge[slot] = e;
        }

        size_t corners = 0;
        for (int p = 0; p < np; ++p) corners += size_t(std::max(fn.polygonVertexCount(p), 0));
        if (!allocate(a.loopEdgeCounts, size_t(np)) || !allocate(a.loopEdges, corners)) return false;
        std::vector<std::vector<Hole>> holesOf{size_t(np)};
        for (int h = 0; h < holeCount; ++h) {
            // holeInfo holds three numbers a hole: the face, the number of vertices, and where
            // they begin in holeVertices. Sorting the holes by face here spares a search through
            // the whole list for each polygon.
            const int f = holeInfo[unsigned(3 * h)];
            if (f >= 0 && f < np)
                holesOf[size_t(f)].push_back({holeInfo[unsigned(3 * h + 1)], holeInfo[unsigned(3 * h + 2)]});
        }
        int at = 0;
        for (int p = 0; p < np; ++p) {
            MIntArray list;
            fn.getPolygonVertices(p, list);
            const int written = writeLoopEdges(a, p, list, holesOf[size_t(p)], holeVertices, nv, a.loopEdges + at);
            if (written < 0) return false;
            a.loopEdgeCounts[p] = written;
            at += written;
        }

        if (!allocate(a.normals, 3 * size_t(np))) return false;
        for (int p = 0; p < np; ++p) {
            MVector n;
            fn.getPolygonNormal(p, n, MSpace::kObject);
            const double length = n.length();
            if (length > 0) n = n / length;
            a.normals[3 * p] = n.x, a.normals[3 * p + 1] = n.y, a.normals[3 * p + 2] = n.z;
        }
        return true;
    }

    // Maya's triangles of the input mesh (three vertices each), and where each polygon's start.
    struct InputTriangles {
        MIntArray vertices;
        std::vector<int> first; // polygon p's triangles are first[p] to first[p + 1]
    };

    // Running sums again: counts 2, 1, 2 give first = 0, 2, 3, 5, so polygon 1 has triangle 2
    // alone. The extra entry at the end lets the last polygon be read like the others, and a
    // polygon Maya gave no count for gets an empty range.
    InputTriangles inputTriangles(MFnMesh& in) const {
        InputTriangles tris;
        MIntArray triangleCounts;
        in.getTriangles(triangleCounts, tris.vertices);
        tris.first.assign(size_t(mesh.polygonCount) + 1, 0);
        for (int p = 0; p < mesh.polygonCount; ++p)
            tris.first[size_t(p) + 1] =
                tris.first[size_t(p)] + (unsigned(p) < triangleCounts.length() ? triangleCounts[unsigned(p)] : 0);
        return tris;
    }

    // The output's per-corner normals and UVs (one UV set at a time), blended from the input.
    struct CornerSamples {
        MVectorArray normals;
        MIntArray faces;
        MFloatArray us, vs;
    };

    // Polygon p's face-vertex normal, and UV in the set when withUVs, at its vertex `vertex`,
    // added with weight w to N, U and V (once per place the vertex takes in the polygon's list).
    static void addCornerShare(MFnMesh& in, int p, const MIntArray& list, int vertex, double w, bool withUVs,
                               const MString& setName, MVector& N, float& U, float& V) {
        for (unsigned j = 0; j < list.length(); ++j) {
            if (list[j] != vertex) continue;
            MVector n(0, 0, 0);
            if (in.getFaceVertexNormal(p, vertex, n, MSpace::kObject) != MStatus::kSuccess) n = MVector(0, 0, 0);
            N += w * n;
            if (withUVs) {
                float u = 0, v = 0;
                // Maya wants the place j within the polygon's list for a UV but the mesh-wide
                // vertex number for a normal, which is why the list is searched instead of the
                // vertex being used directly. A corner without a UV contributes 0.
                if (in.getPolygonUV(p, int(j), u, v, &setName) != MStatus::kSuccess) u = v = 0;
                U += float(w) * u;
                V += float(w) * v;
            }
        }
    }

    // The input surface's normal (not normalised) and UV at point P of polygon p, blended over
    // the corners of the first of Maya's triangles of p that holds P. False when none holds it.
    bool sampleInput(MFnMesh& in, int p, const MIntArray& list, const double* P, const InputTriangles& tris,
                     bool withUVs, const MString& setName, MVector& N, float& U, float& V) const {
        for (int m = tris.first[size_t(p)]; m < tris.first[size_t(p) + 1]; ++m) {
            int corner[3];
            for (int q = 0; q < 3; ++q) corner[q] = tris.vertices[unsigned(3 * m + q)];
            double w[3];
            if (!pointInTriangleWeights(P, a.points + 3 * size_t(corner[0]), a.points + 3 * size_t(corner[1]),
                                        a.points + 3 * size_t(corner[2]), w))
                continue;
            // The weights are fractions of the triangle, so the small negative margin admits
            // points that rounding puts just outside an edge, such as new points on an edge shared
            // by two triangles. N, U and V are touched after this test alone, so a rejected
            // triangle leaves no share behind.
            if (w[0] < -1e-6 || w[1] < -1e-6 || w[2] < -1e-6) continue;
            for (int q = 0; q < 3; ++q) addCornerShare(in, p, list, corner[q], w[q], withUVs, setName, N, U, V);
            return true;
        }
        return false;
    }

    // Every output corner's normal and UV in the set `setName` (faces: written on the first run).
    void sampleCorners(MFnMesh& in, const Csurftri& st, const InputTriangles& tris, bool firstRun, bool withUVs,
                       const MString& setName, CornerSamples& s) const {
        // t runs on across the polygons: with counts 2 and 3, polygon 0 has output triangles 0 and
        // 1, polygon 1 has 2 to 4. This holds as long as Csurftri lists its triangles in the order
        // of the input polygons.
        int t = 0;
        for (int p = 0; p < mesh.polygonCount; ++p) {
            MIntArray list;
            in.getPolygonVertices(p, list);
            for (int k = 0; k < st.outPolygonTriangleCounts[p]; ++k, ++t) {
                for (int c = 0; c < 3; ++c) {
                    const unsigned fv = unsigned(3 * t + c);
                    if (firstRun) s.faces[fv] = t;
                    const double* P = st.outPoints + 3 * size_t(st.outTriangles[fv]);
                    MVector N(0, 0, 0);
                    float U = 0, V = 0;
                    if (!sampleInput(in, p, list, P, tris, withUVs, setName, N, U, V)) {
                        // The corner gets a zero normal and UV and the loop goes on, so such a
                        // point costs an error message and not the whole output.
                        MGlobal::displayError("ZEL: vertex inside no maya triangle");
                        s.normals[fv] = MVector(0, 0, 0);
                        s.us[fv] = s.vs[fv] = 0;
                        continue;
                    }
                    const double length = N.length();
                    // Blending shortens unit normals: halves of (1,0,0) and (0,1,0) add up to a
                    // length of about 0.71. Opposed normals can cancel out, and the zero vector is
                    // then kept.
                    s.normals[fv] = length > 0 ? N / length : N;
                    s.us[fv] = U, s.vs[fv] = V;
                }
            }
        }
    }

    // Gives each face corner a UV of its own, so seams need no special treatment: UV number fv
    // goes to triangle fv / 3, corner fv % 3, for instance 7 to triangle 2, corner 1. setUVs()
    // comes first because assignUV() refers to the UVs by number, and the set must exist by then.
    static bool setCornerUVs(MFnMesh& out, const CornerSamples& s, unsigned faceVertices, const MString& setName) {
        MStatus status = out.setUVs(s.us, s.vs, &setName);
        for (unsigned fv = 0; fv < faceVertices && status == MStatus::kSuccess; ++fv)
            status = out.assignUV(int(fv / 3), int(fv % 3), int(fv), &setName);
        if (status != MStatus::kSuccess) {
            MGlobal::displayError(MString("ZEL: mesh set UVs failed: ") + status.errorString());
            return false;
        }
        return true;
    }

    // The input's polygon groups on the output's triangles of the polygons in them.
    void addFaceGroups(MObject& data, const Csurftri& st) const {
        // An output triangle belongs to the group of the input polygon it came from. The inner
        // loop counts t for polygons outside the group too, or the numbers of later triangles
        // would be wrong. The ids are the input's own, so whatever refers to a group by its id can
        // still find it.
        MFnMeshData outData(data);
        for (size_t g = 0; g < groupIds.size(); ++g) {
            MFnSingleIndexedComponent component;
            MObject members = component.create(MFn::kMeshPolygonComponent);
            for (int p = 0, t = 0; p < mesh.polygonCount; ++p) {
                for (int k = 0; k < st.outPolygonTriangleCounts[p]; ++k, ++t)
                    if (a.faceGroup[p] == int(g)) component.addElement(t);
            }
            outData.addObjectGroup(groupIds[g]);
            outData.addObjectGroupComponent(groupIds[g], members);
        }
    }

    // Builds the new mesh in its own data object and sets the output near the end, after the last
    // step that can return false, so that a failure leaves the output handle for compute() to put
    // the placeholder in.
    bool writeOutput(MFnMesh& in, const Csurftri& st) {
        const int nt = st.numOutTriangles;
        MPointArray points(unsigned(st.numOutPoints));
        for (int i = 0; i < st.numOutPoints; ++i)
            points[unsigned(i)] = MPoint(st.outPoints[3 * i], st.outPoints[3 * i + 1], st.outPoints[3 * i + 2]);
        MIntArray counts(unsigned(nt), 3);
        MIntArray connects(st.outTriangles, unsigned(3 * nt));
        MFnMeshData dataFn;
        MObject data = dataFn.create();
        MFnMesh out;
        MStatus status;
        out.create(st.numOutPoints, nt, points, counts, connects, data, &status);
        if (status != MStatus::kSuccess) {
            MGlobal::displayError(MString("mesh create failed: ") + status.errorString());
            return false;
        }

        const InputTriangles tris = inputTriangles(in);
        MStringArray uvSets;
        in.getUVSetNames(uvSets);
        // Without UV sets one pass is still needed, because the normals are sampled in the same
        // loop.
        const unsigned runs = uvSets.length() > 0 ? uvSets.length() : 1;
        const unsigned faceVertices = unsigned(3 * nt);
        CornerSamples samples{MVectorArray(faceVertices), MIntArray(faceVertices), MFloatArray(faceVertices),
                              MFloatArray(faceVertices)};
        MIntArray vertices(connects);
        for (unsigned r = 0; r < runs; ++r) {
            const bool withUVs = uvSets.length() > 0;
            MString setName = withUVs ? uvSets[r] : MString();
            if (withUVs) out.createUVSet(setName);
            sampleCorners(in, st, tris, r == 0, withUVs, setName, samples);
            if (withUVs && !setCornerUVs(out, samples, faceVertices, setName)) return false;
        }
        // faces[i], vertices[i] and normals[i] together describe one corner. The normals come out
        // the same in each pass over the UV sets, so setting them once after the loop is enough.
        status = out.setFaceVertexNormals(samples.normals, samples.faces, vertices, MSpace::kObject);
        if (status != MStatus::kSuccess) {
            MGlobal::displayError(MString("ZEL: mesh set vertex normals failed: ") + status.errorString());
            return false;
        }

        if (hasGroups) addFaceGroups(data, st);
        output.set(data);
        block.setClean(plug);
        return true;
    }
};

// The polygons' corners in the space the re-triangulation works in: the two axis scalings
// (scale, axis) applied to the mesh's points as the re-triangulator applies them. Polygons with
// holes are left out, since their vertex lists join the loops with corners no loop has.
MeshRequirementCounts cornersAsMeshed(const MFnMesh& fn, const ToolMesh& mesh, const MIntArray& holeInfo,
                                      const double scales[2], const double axes[2][3]) {
    // Applies the scalings to a flat copy of the points, since a stretched mesh has other angles
    // than the model: the sharpness test has to see what the re-triangulation will see.
    FlatPolygons flat = flatPolygons(fn, mesh);
    double forward[9], step[9], product[9];
    identityMatrix(forward);
    for (int k = 0; k < 2; ++k) {
        const double l = std::sqrt(axes[k][0] * axes[k][0] + axes[k][1] * axes[k][1] + axes[k][2] * axes[k][2]);
        // A scale of 1 changes nothing, and an axis of length 0 has no direction to divide by, so
        // either leaves forward as it was.
        if (scales[k] == 1.0 || !(l != 0.0) || isBadScale(scales[k])) continue;
        const double unit[3] = {axes[k][0] / l, axes[k][1] / l, axes[k][2] / l};
        axisScaleMatrix(1.0 / scales[k], unit, step);
        multiplyMatrix(step, forward, product);
        std::copy(product, product + 9, forward);
    }
    for (size_t i = 0; i + 2 < flat.points.size(); i += 3) {
        const double in[3] = {flat.points[i], flat.points[i + 1], flat.points[i + 2]};
        transformPoint(forward, in, &flat.points[i]);
    }
    std::vector<char> holed(flat.counts.size(), 0);
    for (unsigned h = 0; h + 2 < holeInfo.length(); h += 3)
        if (holeInfo[h] >= 0 && size_t(holeInfo[h]) < holed.size()) holed[size_t(holeInfo[h])] = 1;
    // Leaving out polygons shifts the numbers, and original leads back: if polygon 1 of 0, 1, 2
    // has a hole, original is 0, 2, and a sharpest polygon found at 1 is reported as face 2.
    std::vector<int> counts, corners, original;
    size_t at = 0;
    for (size_t p = 0; p < flat.counts.size(); ++p) {
        const size_t n = size_t(std::max(flat.counts[p], 0));
        if (!holed[p] && at + n <= flat.corners.size()) {
            counts.push_back(int(n));
            corners.insert(corners.end(), flat.corners.begin() + long(at), flat.corners.begin() + long(at + n));
            original.push_back(int(p));
        }
        // Moves past the corners of skipped polygons as well, otherwise later ones would be read
        // from the wrong place.
        at += n;
    }
    MeshRequirementCounts found =
        countMeshRequirements(mesh.vertexCount, flat.points.data(), int(counts.size()), counts.data(), corners.data());
    if (found.sharpestPolygon >= 0) found.sharpestPolygon = original[size_t(found.sharpestPolygon)];
    return found;
}

// A corner under kSliverCornerDegrees cannot keep even the smallest quality angle the passes back
// off to: they would refine around it for minutes (a 332-polygon CAD part: 101 to 218 s) before
// failing. Such a mesh is refused before the run, with the rule, the road that takes it and the
// check that lists its faces. True when refused (the error shown).
bool refusesSharpCorners(const MFnMesh& fn, const ToolMesh& mesh, const MIntArray& holeInfo, const double scales[2],
                         const double axes[2][3]) {
    const MeshRequirementCounts found = cornersAsMeshed(fn, mesh, holeInfo, scales, axes);
    if (found.sliverPolygons == 0) return false;
    showToolError(
        "ZEL: SurfTri not run: %d %s a corner under %g degree (the sharpest %.3g degrees, face %d), and "
        "the re-triangulation cannot keep its smallest quality angle (%g degree) at such a corner. Take "
        "the cage road for this mesh (ZELAutoCage around it, ZELNetgen on the cage, ZELPrepMesh to fit "
        "the model's surface to the tetrahedra: examples/cageRoad.mel), or remove the sliver faces "
        "(collapse their short edges); zelMeshVerify -w lists them (SMALL FACE ANGLE)",
        found.sliverPolygons, found.sliverPolygons == 1 ? "polygon has" : "polygons have", kSliverCornerDegrees,
        found.sharpestCorner, found.sharpestPolygon, kSliverCornerDegrees);
    return true;
}

} // namespace

MStatus ZelSurfTriNode::compute(const MPlug& plug, MDataBlock& block) {
    if (plug != outputMesh) {
        MGlobal::displayInfo("unknown plug");
        return MStatus::kUnknownParameter;
    }
    if (toolRunGate(*this, block, run, plug, false) == ToolRun::Wait) return MStatus::kSuccess;

    double areaValue = block.inputValue(area).asDouble();
    double qualityValue = block.inputValue(quality).asDouble();
    double s1 = block.inputValue(scale1).asDouble();
    double a1[3] = {block.inputValue(x1).asDouble(), block.inputValue(y1).asDouble(), block.inputValue(z1).asDouble()};
    double s2 = block.inputValue(scale2).asDouble();
    double a2[3] = {block.inputValue(x2).asDouble(), block.inputValue(y2).asDouble(), block.inputValue(z2).asDouble()};
    const bool isWatertight = block.inputValue(watertight).asBool();

    SurfTriCompute job{block, plug, block.outputValue(outputMesh), block.inputValue(inputMesh).data(), {}, {},
                       {},    false};
    // Tested before readToolMesh() reads the mesh. Returning success with the placeholder and a
    // clean plug keeps Maya from computing the refused input again until an input changes.
    if (!inputWithinElementLimit(job.inputData)) {
        if (!setUnitTetOutput(job.output)) return MStatus::kFailure;
        block.setClean(plug);
        return MStatus::kSuccess;
    }
    if (!readToolMesh(job.inputData, job.mesh) || job.mesh.vertexCount < 1 || job.mesh.edgeCount < 1 ||
        job.mesh.polygonCount < 1) {
        MGlobal::displayInfo("Input mesh for SurfTriNode is empty");
        showEmptyToolInput("SurfTri", thisMObject(), inputMesh, job.mesh.vertexCount, job.mesh.polygonCount);
        return MStatus::kFailure;
    }
    MFnMesh fn(job.inputData);
    MIntArray holeInfo, holeVertices;
    const int holeCount = fn.getHoles(holeInfo, holeVertices);
    if (holeCount > 0 && int(holeInfo.length()) != 3 * holeCount)
        MGlobal::displayInfo("INCONSISTENCY: length of holeInfoArray is not 3 times the number of face holes");
    // Works from the array's real length, not from holeCount, so buildArrays() does not read past
    // its end; after the message above, the run goes on with the complete triples.
    const int holeTriples = int(holeInfo.length()) / 3;

    bool ok = job.buildArrays(fn, holeInfo, holeVertices, holeTriples);
    if (ok) {
        if (qualityValue <= 0) {
            qualityValue = 2;
            block.inputValue(quality).set(qualityValue);
            block.setClean(quality);
        }
        // Clamped ahead of the sharp-corner test and the run, so both work with the same values;
        // the lower bound 0.02 also keeps the scales above 0, by which cornersAsMeshed() divides.
        s1 = clampInput(block, scale1, s1, 0.02, 50.0);
        s2 = clampInput(block, scale2, s2, 0.02, 50.0);
        const MObject* axes1[3] = {&x1, &y1, &z1};
        const MObject* axes2[3] = {&x2, &y2, &z2};
        for (int k = 0; k < 3; ++k) {
            a1[k] = clampInput(block, *axes1[k], a1[k], -100.0, 100.0);
            a2[k] = clampInput(block, *axes2[k], a2[k], -100.0, 100.0);
        }

        // Sizes far off the mesh's scale are refused before the run, with the estimate.
        if (areaValue > 0) {
            const FlatPolygons flat = flatPolygons(fn, job.mesh);
            const double surface = surfaceArea(job.mesh.vertexCount, flat.points.data(), int(flat.counts.size()),
                                               flat.counts.data(), flat.corners.data());
            const double expected = estimateTriangles(surface, areaValue);
            const double limit = elementLimit();
            if (expected > limit) {
                showToolError(
                    "ZEL: SurfTri not run: area %g on a surface of %g gives about %.3g triangles, more than "
                    "the limit of %.0f. Raise area (an area in the mesh's units squared) or set the "
                    "environment variable ZEL_ELEMENT_LIMIT to allow more%s",
                    areaValue, surface, expected, limit,
                    unitsAdvice(boundingExtent(job.mesh.vertexCount, flat.points.data())).c_str());
                ok = false;
            }
        }
    }
    if (ok) {
        const double scales[2] = {s1, s2};
        const double axes[2][3] = {{a1[0], a1[1], a1[2]}, {a2[0], a2[1], a2[2]}};
        if (refusesSharpCorners(fn, job.mesh, holeInfo, scales, axes)) ok = false;
    }
    if (ok) {
        char switches[128];
        // Area 0.5 with quality 20 gives "-a0.500000 -p -q20.000000 -Q"; with an area of 0 or less
        // the string begins at -p.
        if (areaValue <= 0)
            std::snprintf(switches, sizeof switches, "-p -q%f -Q", qualityValue);
        else
            std::snprintf(switches, sizeof switches, "-a%f -p -q%f -Q", areaValue, qualityValue);
        // The object must stay alive until writeOutput() has copied its output arrays. The point
        // limit below is capped at 2e9 to fit a long of 32 bits, which ends at 2147483647.
        Csurftri st;
        // chosen: a planar triangulation has about two triangles a point, so a pass may add half
        // the element limit in points; a sliver or a thin plate then fails in seconds instead of
        // refining into gigabytes.
        st.setPointLimit(static_cast<long>(std::min(elementLimit() / 2, 2e9)));
        // A cancel of an earlier run would still be recorded here, as the state outlives the
        // compute.
        surfTriProgressState.cancelled = false;
        const bool setUp = toolProgressSetUp(surfTriProgressState);
        if (setUp) st.setProgress(surftriProgress, kToolProgressStart, kToolProgressEnd);
        const SurfTriArrays& a = job.a;
        const int result = st.surftri(job.mesh.vertexCount, a.points, job.mesh.edgeCount, a.edges,
                                      job.mesh.polygonCount, a.loopEdgeCounts, a.loopEdges, a.normals, switches, s1,
                                      a1[0], a1[1], a1[2], s2, a2[0], a2[1], a2[2], isWatertight ? 1 : 0);
        // After a cancel the tear-down has shown "surftri progress interrupted!".
        if (!toolProgressTearDown(surfTriProgressState, setUp)) {
            ok = false;
        } else if (result < 0) {
            // The likely causes are counted now, after the failure, so a successful run does not
            // pay for the search. Here the points are the unscaled ones and polygons with holes
            // are included, unlike in cornersAsMeshed().
            const FlatPolygons flat = flatPolygons(fn, job.mesh);
            MeshRequirementCounts found =
                countMeshRequirements(job.mesh.vertexCount, flat.points.data(), int(flat.counts.size()),
                                      flat.counts.data(), flat.corners.data());
            if (!isWatertight) found.openEdges = 0; // an open surface is asked for
            std::string text = "ZEL: SurfTri failure, the mesh probably doesn't meet ZEL requirements";
            if (*st.message()) text += std::string(" (") + st.message() + ")";
            text += ".";
            if (st.pointLimitReached())
                text +=
                    " Remove the thin part, or raise the environment variable ZEL_ELEMENT_LIMIT (a pass may "
                    "add one point per two elements).";
            text += describeMeshRequirements(found, false);
            MGlobal::displayError(text.c_str());
            ok = false;
        } else {
            ok = job.writeOutput(fn, st);
        }
    }
    // writeOutput() has already set the output and cleaned the plug. A run that ended with ok
    // false gets the placeholder and still reports success, so nodes downstream have a mesh to
    // work with; failure is left for the case that even the placeholder cannot be made.
    if (ok) return MStatus::kSuccess;
    if (!setUnitTetOutput(job.output)) return MStatus::kFailure;
    block.setClean(plug);
    return MStatus::kSuccess;
}
