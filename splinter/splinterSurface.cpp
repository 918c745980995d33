/*
 * Keeps a polygon mesh as arrays of vertices, edges and faces that refer to each other by index,
 * with one corner record per face at each edge end for normals, tangents, uvs and colours. A build
 * checks the application mesh, copies points and faces, gathers shared edges, fills both
 * directions of the edge and face links, and then labels connected shells. Edges store no
 * direction of travel, so loops are rebuilt on demand and compared with the face normal saved at
 * build time. Those queries write to the mesh: they reorder a face's edge list and use the
 * vertices' end counters and the faces' visit stamps as scratch space. The editing methods further
 * down must keep an edge's face list and its uses in step.
 */
#include "splinterSurface.h"

#include "gluAdapter.h"
#include "meshGeometry.h"
#include "surfaceArrays.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

void badConversion() { std::fputs("bad application mesh conversion\n", stdout); }

// Indices that later steps use to reach into arrays; anything outside fails the build instead of
// reading or writing past an array.
bool meshIsUsable(const applicationMesh& m, int totalFaceVertices) {
    if (m.vertexCount < 0 || m.normalCount < 0 || m.tangentCount < 0 || m.faceCount < 0) return false;
    if (m.faceCount > 0 && !m.faceVertexCounts) return false;
    // Summed in 64 bits so that large counts cannot wrap before the comparison with the caller's
    // total. A count below 1 is refused here, although the caller's own sum skips it.
    long long total = 0;
    for (int i = 0; i < m.faceCount; ++i) {
        if (m.faceVertexCounts[i] < 1) return false;
        total += m.faceVertexCounts[i];
    }
    if (total != totalFaceVertices || (total > 0 && (!m.faceVertexIndices || !m.faceVertexFlags))) return false;
    for (int k = 0; k < total; ++k) {
        if (m.faceVertexIndices[k] < 0 || m.faceVertexIndices[k] >= m.vertexCount) return false;
        // A missing index array is accepted, and cornerAt then stores index 0 for every corner.
        if (m.normalIndices && m.normalCount > 0 && (m.normalIndices[k] < 0 || m.normalIndices[k] >= m.normalCount))
            return false;
        if (m.tangentIndices && m.tangentCount > 0 &&
            (m.tangentIndices[k] < 0 || m.tangentIndices[k] >= m.tangentCount))
            return false;
    }
    // Has to precede the two loops below, which index the per-set arrays by s.
    if (m.uvSetCount < 0 || m.uvSetCount > kMaxAttributeSets || m.colorSetCount < 0 ||
        m.colorSetCount > kMaxAttributeSets)
        return false;
    for (int s = 0; s < m.uvSetCount; ++s) {
        // Every set needs exactly one index per face corner, because cornerAt reads all sets with
        // the same slot number that reads the vertex index.
        if (m.uvIndexCounts[s] != total || m.uvCounts[s] < 0) return false;
        for (int k = 0; k < total; ++k)
            if (m.uvIndices[s][k] < 0 || m.uvIndices[s][k] >= m.uvCounts[s]) return false;
    }
    for (int s = 0; s < m.colorSetCount; ++s) {
        if (m.colorIndexCounts[s] != total || m.colorCounts[s] < 0) return false;
        for (int k = 0; k < total; ++k)
            if (m.colorIndices[s][k] < 0 || m.colorIndices[s][k] >= m.colorCounts[s]) return false;
    }
    return true;
}

} // namespace

splinterSurface::~splinterSurface() { destroy(); }

// Returns the object to the empty state from which buildFromApplicationMesh and copy start, and to
// which they return on failure. sideTolerance is left as it is.
void splinterSurface::destroy() {
    if (tessellator) glu::deleteTessellator(tessellator);
    tessellator = nullptr;
    // The lists owned by single edges and faces go first, since releasing the outer arrays loses
    // both their pointers and the counts these loops run on.
    for (int i = 0; i < edgeCount; ++i) {
        std::free(edges[i].faces);
        std::free(edges[i].uses);
    }
    for (int i = 0; i < faceCount; ++i) std::free(faces[i].edges);
    releaseArray(vertices, vertexCount, vertexCapacity);
    releaseArray(edges, edgeCount, edgeCapacity);
    releaseArray(faces, faceCount, faceCapacity);
    releaseArray(normals, normalCount, normalCapacity);
    releaseArray(tangents, tangentCount, tangentCapacity);
    for (int s = 0; s < kMaxAttributeSets; ++s) {
        releaseArray(uvs[s], uvCounts[s], uvCapacities[s]);
        releaseArray(colors[s], colorCounts[s], colorCapacities[s]);
        uvScales[s] = 0;
        newColorIndex[s] = -1;
    }
    uvSetCount = colorSetCount = 0;
    for (int i = 0; i < openingLoopCount; ++i) {
        std::free(openingLoops[i].vertices);
        std::free(openingLoops[i].coordinates);
        std::free(openingLoops[i].triangles);
    }
    releaseArray(openingLoops, openingLoopCount, openingLoopCapacity);
    releaseArray(lineLoopVertices, lineLoopCount, lineLoopCapacity);
    std::free(openingEntries);
    openingEntries = nullptr;
    openingEntryCount = 0;
    visitStamp = 0;
    openingCounter = 0;
}

// Returns the new vertex's index. Growing can move the array, so callers should hold on to indices
// across appends and not to references; the same goes for the other append methods.
int splinterSurface::appendVertex(double x, double y, double z) {
    growFor(vertices, vertexCapacity, vertexCount + 1);
    SurfaceVertex& v = vertices[vertexCount];
    v = SurfaceVertex{x, y, z, 0.0, 0, true};
    return vertexCount++;
}

// Makes an edge with room for faceCap uses but a face count of 0; the caller fills the lists and
// sets the count. With faceCap 0 both lists are null and appendFaceUse grows them on demand.
int splinterSurface::appendEdge(int vertexA, int vertexB, int faceCap) {
    growFor(edges, edgeCapacity, edgeCount + 1);
    SurfaceEdge& e = edges[edgeCount];
    std::memset(&e, 0, sizeof e);
    e.vertexA = vertexA;
    e.vertexB = vertexB;
    e.faceCapacity = faceCap;
    e.faces = faceCap > 0 ? static_cast<int32_t*>(std::calloc(static_cast<size_t>(faceCap), sizeof(int32_t))) : nullptr;
    e.uses = faceCap > 0 ? static_cast<EdgeFaceUse*>(std::calloc(static_cast<size_t>(faceCap), sizeof(EdgeFaceUse)))
                         : nullptr;
    e.visible = true;
    e.shell = -1;
    return edgeCount++;
}

// Reserves room for edgeCap edges while edgeCount stays 0. The build then fills the list one edge
// use at a time.
int splinterSurface::appendFace(int edgeCap) {
    growFor(faces, faceCapacity, faceCount + 1);
    SurfaceFace& f = faces[faceCount];
    std::memset(&f, 0, sizeof f);
    f.edgeCapacity = edgeCap;
    f.edges = edgeCap > 0 ? static_cast<int32_t*>(std::calloc(static_cast<size_t>(edgeCap), sizeof(int32_t))) : nullptr;
    f.visible = true;
    f.shell = -1;
    return faceCount++;
}

int splinterSurface::appendNormal(const SurfaceNormal& n) {
    growFor(normals, normalCapacity, normalCount + 1);
    normals[normalCount] = n;
    return normalCount++;
}

int splinterSurface::appendTangent(const SurfaceTangent& t) {
    growFor(tangents, tangentCapacity, tangentCount + 1);
    tangents[tangentCount] = t;
    return tangentCount++;
}

// Each set grows on its own count and capacity, so the returned index has meaning within that set
// alone.
int splinterSurface::appendUV(int set, const SurfaceUV& uv) {
    growFor(uvs[set], uvCapacities[set], uvCounts[set] + 1);
    uvs[set][uvCounts[set]] = uv;
    return uvCounts[set]++;
}

int splinterSurface::appendColor(int set, const SurfaceColor& c) {
    growFor(colors[set], colorCapacities[set], colorCounts[set] + 1);
    colors[set][colorCounts[set]] = c;
    return colorCounts[set]++;
}

// Returns 0, or -1 with the surface left empty. Vertices and faces keep their input numbers, while
// edges get new numbers from the registration below.
int splinterSurface::buildFromApplicationMesh(const applicationMesh& m) {
    destroy();
    int total = 0;
    {
        // Counts of zero or less add nothing to this sum; meshIsUsable refuses them afterwards.
        // The upper limit is the largest int, because corner slots are ints.
        long long t = 0;
        for (int i = 0; i < m.faceCount && m.faceVertexCounts; ++i)
            t += m.faceVertexCounts[i] > 0 ? m.faceVertexCounts[i] : 0;
        if (t > 0x7fffffff) {
            badConversion();
            return -1;
        }
        total = static_cast<int>(t);
    }
    if (!meshIsUsable(m, total)) {
        badConversion();
        return -1;
    }

    // Points must be stored before the face loop below, since polygonNormal reads positions from
    // this array.
    for (int i = 0; i < m.vertexCount; ++i) appendVertex(m.points[3 * i], m.points[3 * i + 1], m.points[3 * i + 2]);
    for (int i = 0; i < m.faceCount; ++i) {
        const int f = appendFace(m.faceVertexCounts[i]);
        faces[f].group = m.faceGroups ? m.faceGroups[i] : 0;
        faces[f].ID = m.faceIDs ? m.faceIDs[i] : i;
    }

    // Edge registration: per smaller vertex a bucket of edges, newest first; per edge a list of
    // uses, newest first. Numbering empties the buckets in vertex order, each from its front.
    struct BuildEdge {
        // Here a is the smaller vertex; next links edges that share it, firstUse heads the edge's
        // list of uses, and -1 ends either list.
        int a, b, next, firstUse, useCount;
    };
    // The slots are positions in m.faceVertexIndices, so a corner's normal, tangent, flag, uv and
    // colour indices can all be looked up later.
    struct BuildUse {
        int face, slotA, slotB, next;
    };
    std::vector<int> bucket(static_cast<size_t>(m.vertexCount), -1);
    std::vector<BuildEdge> buildEdges;
    std::vector<BuildUse> buildUses;
    bool equalEnds = false;
    // Finds or creates the edge between two vertices whichever way a face runs along it. The slots
    // are swapped with the ends: a step from vertex 5 in slot 3 to vertex 2 in slot 4 is stored as
    // a=2, b=5, slotA=4, slotB=3.
    auto registerEdgeUse = [&](int a, int b, int face, int slotA, int slotB) {
        if (b < a) {
            std::swap(a, b);
            std::swap(slotA, slotB);
        }
        // Only noted here; the whole build is refused after the loop. A face of one vertex ends up
        // here too, as its closing edge joins that vertex to itself.
        if (a == b) equalEnds = true;
        int e = bucket[static_cast<size_t>(a)];
        while (e >= 0 && buildEdges[static_cast<size_t>(e)].b != b) e = buildEdges[static_cast<size_t>(e)].next;
        if (e < 0) {
            buildEdges.push_back({a, b, bucket[static_cast<size_t>(a)], -1, 0});
            e = static_cast<int>(buildEdges.size()) - 1;
            bucket[static_cast<size_t>(a)] = e;
        }
        BuildEdge& be = buildEdges[static_cast<size_t>(e)];
        buildUses.push_back({face, slotA, slotB, be.firstUse});
        be.firstUse = static_cast<int>(buildUses.size()) - 1;
        ++be.useCount;
    };
    std::vector<int> loop;
    int start = 0;
    for (int i = 0; i < m.faceCount; ++i) {
        const int n = m.faceVertexCounts[i];
        const int* w = m.faceVertexIndices + start;
        for (int k = 0; k + 1 < n; ++k) registerEdgeUse(w[k], w[k + 1], i, start + k, start + k + 1);
        loop.assign(w, w + n);
        // The input winding survives only in this normal, because registerEdgeUse drops each
        // edge's direction. edgeOrientationInFace later recovers the winding from it.
        polygonNormal(loop.data(), n, faces[i].normal);
        registerEdgeUse(w[n - 1], w[0], i, start + n - 1, start);
        start += n;
    }
    if (equalEnds) {
        destroy();
        badConversion();
        return -1;
    }

    // The record is zeroed first, so attribute sets the mesh does not have read as index 0.
    auto cornerAt = [&](int vertex, int slot) {
        CornerRecord c;
        std::memset(&c, 0, sizeof c);
        c.vertex = vertex;
        c.normalIndex = m.normalIndices ? m.normalIndices[slot] : 0;
        c.tangentIndex = m.tangentIndices ? m.tangentIndices[slot] : 0;
        c.cornerFlag = m.faceVertexFlags[slot];
        for (int s = 0; s < m.uvSetCount; ++s) c.uvIndices[s] = m.uvIndices[s][slot];
        for (int s = 0; s < m.colorSetCount; ++s) c.colorIndices[s] = m.colorIndices[s][slot];
        return c;
    };
    // For triangles 0,1,2 and 0,2,3 the bucket of vertex 0 yields edges 0-3, 0-2 and 0-1 as
    // numbers 0, 1 and 2; then come 1-2 as 3 and 2-3 as 4. Shared edge 1 lists face 1 before face
    // 0, its newest use being first.
    for (int v = 0; v < m.vertexCount; ++v) {
        for (int be = bucket[static_cast<size_t>(v)]; be >= 0; be = buildEdges[static_cast<size_t>(be)].next) {
            const BuildEdge& src = buildEdges[static_cast<size_t>(be)];
            const int e = appendEdge(src.a, src.b, src.useCount);
            SurfaceEdge& edge = edges[e];
            int k = 0;
            for (int u = src.firstUse; u >= 0; u = buildUses[static_cast<size_t>(u)].next, ++k) {
                const BuildUse& use = buildUses[static_cast<size_t>(u)];
                edge.faces[k] = use.face;
                // The mirror keeps the first few faces as they were at the build; removeFaceUse
                // and appendFaceUse do not update it.
                if (k < kFaceMirrorSize) edge.faceMirror[k] = use.face;
                edge.uses[k].corner[0] = cornerAt(src.a, use.slotA);
                edge.uses[k].corner[1] = cornerAt(src.b, use.slotB);
                SurfaceFace& f = faces[use.face];
                // Each corner of a face produced one use, so this exactly fills the room
                // appendFace reserved. The edges arrive in edge-number order, not in order around
                // the face, which is why faceLoop has to sort them.
                f.edges[f.edgeCount++] = e;
            }
            edge.faceCount = k;
        }
    }

    if (m.normalCount > 0) {
        for (int i = 0; i < m.normalCount; ++i)
            appendNormal({m.normals[3 * i], m.normals[3 * i + 1], m.normals[3 * i + 2], false});
        shrinkCapacity(normals, normalCount, normalCapacity);
    }
    if (m.tangentCount > 0) {
        for (int i = 0; i < m.tangentCount; ++i)
            appendTangent({m.binormals[3 * i], m.binormals[3 * i + 1], m.binormals[3 * i + 2], m.tangents[3 * i],
                           m.tangents[3 * i + 1], m.tangents[3 * i + 2], false});
        shrinkCapacity(tangents, tangentCount, tangentCapacity);
    }
    uvSetCount = m.uvSetCount;
    for (int s = 0; s < uvSetCount; ++s) {
        uvScales[s] = m.uvScales[s];
        for (int i = 0; i < m.uvCounts[s]; ++i) appendUV(s, {m.uvs[s][2 * i], m.uvs[s][2 * i + 1], true});
        shrinkCapacity(uvs[s], uvCounts[s], uvCapacities[s]);
    }
    colorSetCount = m.colorSetCount;
    for (int s = 0; s < colorSetCount; ++s) {
        // newFaceColors is indexed by channel first and by set second.
        newColorRed[s] = m.newFaceColors[0][s];
        newColorGreen[s] = m.newFaceColors[1][s];
        newColorBlue[s] = m.newFaceColors[2][s];
        newColorAlpha[s] = m.newFaceColors[3][s];
        newColorIndex[s] = -1;
        for (int i = 0; i < m.colorCounts[s]; ++i)
            appendColor(
                s, {m.colors[s][4 * i], m.colors[s][4 * i + 1], m.colors[s][4 * i + 2], m.colors[s][4 * i + 3], true});
        shrinkCapacity(colors[s], colorCounts[s], colorCapacities[s]);
    }
    visitStamp = 0;
    openingCounter = 0;
    // Needs the edge and face lists complete, as it walks from face to face through them.
    labelShells();
    if (createTessellator() != 0) {
        destroy();
        return -1;
    }
    return 0;
}

// Makes a deep copy and returns 0, or -1 with this surface empty. The self-check must come first,
// because destroy would otherwise wipe the source. Opening loops, opening entries and line loops
// stay empty, though openingCounter is carried over.
int splinterSurface::copy(const splinterSurface& src) {
    if (&src == this) return 0;
    destroy();
    copyArray(vertices, vertexCount, vertexCapacity, src.vertices, src.vertexCount);
    copyArray(edges, edgeCount, edgeCapacity, src.edges, src.edgeCount);
    for (int i = 0; i < edgeCount; ++i) {
        SurfaceEdge& e = edges[i];
        const SurfaceEdge& s = src.edges[i];
        // The copied record still holds src's list pointers. They are cleared so that this surface
        // gets lists of its own and never frees those of src.
        e.faces = nullptr;
        e.uses = nullptr;
        int faceCount_ = 0;
        copyArray(e.faces, faceCount_, e.faceCapacity, s.faces, s.faceCount);
        // The uses get a throwaway capacity because an edge stores a single one for both lists,
        // and both are copied with the same count.
        int useCount = 0, useCapacity = 0;
        copyArray(e.uses, useCount, useCapacity, s.uses, s.faceCount);
        e.faceCount = faceCount_;
    }
    copyArray(faces, faceCount, faceCapacity, src.faces, src.faceCount);
    for (int i = 0; i < faceCount; ++i) {
        SurfaceFace& f = faces[i];
        f.edges = nullptr;
        int count = 0;
        copyArray(f.edges, count, f.edgeCapacity, src.faces[i].edges, src.faces[i].edgeCount);
        f.edgeCount = count;
    }
    copyArray(normals, normalCount, normalCapacity, src.normals, src.normalCount);
    copyArray(tangents, tangentCount, tangentCapacity, src.tangents, src.tangentCount);
    uvSetCount = src.uvSetCount;
    colorSetCount = src.colorSetCount;
    for (int s = 0; s < kMaxAttributeSets; ++s) {
        uvScales[s] = src.uvScales[s];
        copyArray(uvs[s], uvCounts[s], uvCapacities[s], src.uvs[s], src.uvCounts[s]);
        newColorRed[s] = src.newColorRed[s];
        newColorGreen[s] = src.newColorGreen[s];
        newColorBlue[s] = src.newColorBlue[s];
        newColorAlpha[s] = src.newColorAlpha[s];
        newColorIndex[s] = src.newColorIndex[s];
        copyArray(colors[s], colorCounts[s], colorCapacities[s], src.colors[s], src.colorCounts[s]);
    }
    openingCounter = src.openingCounter;
    visitStamp = 0;
    sideTolerance = src.sideTolerance;
    // Each surface needs its own tessellator, since destroy deletes the one it holds.
    if (createTessellator() != 0) {
        destroy();
        return -1;
    }
    return 0;
}

// Replaces any existing tessellator and returns -1 if none can be made. The combine callback
// matters for contours that cross themselves, which GLU reports as an error without it.
int splinterSurface::createTessellator() {
    if (tessellator) glu::deleteTessellator(tessellator);
    tessellator = glu::newTessellator();
    if (!tessellator) return -1;
    glu::setVertexCallback(tessellator, &splinterSurface::onTessVertex);
    glu::setBeginCallback(tessellator, &splinterSurface::onTessBegin);
    glu::setCombineCallback(tessellator, &splinterSurface::onTessCombine);
    glu::setErrorCallback(tessellator, &splinterSurface::onTessError);
    glu::setEndCallback(tessellator, &splinterSurface::onTessEnd);
    return 0;
}

// Gives faces connected through shared edges the same number, counting from 0 in order of each
// shell's lowest face. If faces 0 and 2 share an edge and face 1 stands alone, the shells are 0,
// 1, 0. Faces that meet only at a vertex are not joined, and an edge without faces keeps -1.
void splinterSurface::labelShells() {
    for (int i = 0; i < edgeCount; ++i) edges[i].shell = -1;
    for (int i = 0; i < faceCount; ++i) faces[i].shell = -1;
    // Depth-first from the lowest face not yet reached; equivalent to the list of unreached faces
    // in increasing order, since that list's head is always the lowest unreached face.
    std::vector<int> stack;
    int s = 0;
    for (int start = 0; start < faceCount; ++start) {
        if (faces[start].shell != -1) continue;
        faces[start].shell = s;
        stack.push_back(start);
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            for (int k = 0; k < faces[f].edgeCount; ++k) {
                SurfaceEdge& e = edges[faces[f].edges[k]];
                // A labelled edge has already passed its shell on to all its faces, so each face
                // list is scanned once.
                if (e.shell != -1) continue;
                e.shell = s;
                for (int j = 0; j < e.faceCount; ++j) {
                    const int g = e.faces[j];
                    if (faces[g].shell != -1) continue;
                    // Labelled when pushed, not when popped, so no face enters the stack twice.
                    faces[g].shell = s;
                    stack.push_back(g);
                }
            }
        }
        ++s;
    }
}

void splinterSurface::polygonNormal(const int* loop, int n, double normal[3]) const {
    double s[3];
    polygonCrossSumOf([this](int v) { return position(v); }, loop, n, s);
    normalizeSum(s, normal);
}

// Tests the length of the cross sum before normalising, since a unit normal would no longer show
// how small the polygon is.
bool splinterSurface::isDegeneratePolygon(const int* loop, int n) const {
    double s[3];
    polygonCrossSumOf([this](int v) { return position(v); }, loop, n, s);
    return std::sqrt(dotProduct(s, s)) < kDegenerateTwiceArea;
}

// Sorts the face's edge list in place so that edge i joins loop[i] and loop[i + 1], and returns
// the edge count. The face must be closed and loop needs room for one extra entry, which repeats
// the first vertex. Direction follows the first edge from vertexA to vertexB, not the input
// winding: edges 0-2, 0-1, 1-2 become 0-2, 1-2, 0-1 and give the loop 0,2,1 even if the input was
// 0,1,2.
int splinterSurface::faceLoop(int face, int* loop) {
    SurfaceFace& f = faces[face];
    const int n = f.edgeCount;
    if (n == 0) return 0;
    int32_t* E = f.edges;
    int cur = edges[E[0]].vertexB;
    // Stops at n - 2 because the one edge left over must close the loop.
    for (int pos = 1; pos <= n - 2; ++pos) {
        for (int j = pos; j < n; ++j) {
            if (edges[E[j]].hasEnd(cur)) {
                std::swap(E[pos], E[j]);
                cur = edges[E[pos]].otherEnd(cur);
                break;
            }
        }
    }
    loop[0] = edges[E[0]].vertexA;
    loop[1] = edges[E[0]].vertexB;
    for (int i = 1; i < n; ++i) {
        const SurfaceEdge& e = edges[E[i]];
        loop[i + 1] = loop[i] == e.vertexA ? e.vertexB : e.vertexA;
    }
    return n;
}

// Builds the loop of a face with a gap by adding a virtual edge between its two loose ends. It
// relies on the end counters faceIsOpen has just set for this same face. It sorts copies, so the
// face's edge list keeps its order, and loop needs edgeCount + 2 entries. Edges 0-1, 1-2, 2-3 gain
// the pair 0-3, giving 0,1,2,3 and a return value of 4.
int splinterSurface::openFaceLoop(int face, int* loop) {
    const SurfaceFace& f = faces[face];
    const int n = f.edgeCount;
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(static_cast<size_t>(n) + 1);
    int open[2] = {-1, -1}, found = 0;
    for (int k = 0; k < n; ++k) {
        const SurfaceEdge& e = edges[f.edges[k]];
        pairs.emplace_back(e.vertexA, e.vertexB);
        for (int v : {e.vertexA, e.vertexB})
            if (found < 2 && vertices[v].endCounter == 1) open[found++] = v;
    }
    // Chosen: without two ends of count 1 the virtual step joins what was found (or the first
    // vertex) to itself, so the loop stays in bounds.
    if (found == 0) open[0] = n > 0 ? edges[f.edges[0]].vertexA : 0;
    if (found < 2) open[1] = open[0];
    pairs.emplace_back(open[0], open[1]);
    const int m = static_cast<int>(pairs.size());
    int cur = pairs[0].second;
    for (int pos = 1; pos <= m - 2; ++pos) {
        for (int j = pos; j < m; ++j) {
            if (pairs[static_cast<size_t>(j)].first == cur || pairs[static_cast<size_t>(j)].second == cur) {
                std::swap(pairs[static_cast<size_t>(pos)], pairs[static_cast<size_t>(j)]);
                const auto& p = pairs[static_cast<size_t>(pos)];
                cur = p.first == cur ? p.second : p.first;
                break;
            }
        }
    }
    loop[0] = pairs[0].first;
    loop[1] = pairs[0].second;
    for (int i = 1; i < m; ++i) {
        const auto& p = pairs[static_cast<size_t>(i)];
        loop[i + 1] = loop[i] == p.first ? p.second : p.first;
    }
    return m;
}

// End 0 means vertexA and end 1 vertexB. The corner is matched by vertex number rather than by its
// place in the use. The pointer leads into the edge's own list, so it must not be kept while uses
// are added or removed. Returns null, after printing the edge's faces, if the face is not listed
// there.
const CornerRecord* splinterSurface::cornerAtEdgeEnd(int face, int edge, int end) {
    const SurfaceEdge& e = edges[edge];
    const int v = end == 0 ? e.vertexA : e.vertexB;
    for (int k = 0; k < e.faceCount; ++k) {
        if (e.faces[k] != face) continue;
        const EdgeFaceUse& use = e.uses[k];
        return use.corner[0].vertex == v ? &use.corner[0] : &use.corner[1];
    }
    std::printf("BAD EDGE FOR FACE %d\n", face);
    std::printf("edge num faces %d requested face %d\n", e.faceCount, face);
    for (int k = 0; k < e.faceCount && k < kFaceMirrorSize; ++k)
        std::printf("face id %d face2 id %d\n", e.faces[k], e.faceMirror[k]);
    return nullptr;
}

// Fills corners in loop order and returns the edge count, 0 for a face without edges, or -1 if an
// edge does not list the face. There must be room for one record more than there are edges,
// because the last one comes back to the starting vertex. As a side effect faceLoop reorders the
// face's edges.
int splinterSurface::faceCorners(int face, CornerRecord* corners) {
    std::vector<int> loop(static_cast<size_t>(faces[face].edgeCount) + 2);
    // Must run before E is read below, since edge i has to join loop positions i and i + 1.
    const int n = faceLoop(face, loop.data());
    if (n == 0) return 0;
    const int32_t* E = faces[face].edges;
    const CornerRecord* c = cornerAtEdgeEnd(face, E[0], 0);
    if (!c) return -1;
    corners[0] = *c;
    c = cornerAtEdgeEnd(face, E[0], 1);
    if (!c) return -1;
    corners[1] = *c;
    for (int i = 1; i < n; ++i) {
        const SurfaceEdge& e = edges[E[i]];
        // Takes the far end of the edge: if the walk enters at vertexA, the next corner is at
        // vertexB.
        c = cornerAtEdgeEnd(face, E[i], corners[i].vertex == e.vertexA ? 1 : 0);
        if (!c) return -1;
        corners[i + 1] = *c;
    }
    return n;
}

// Tells whether b directly follows a, with the last entry wrapping round to the first. In the loop
// 0,2,1 the step from 1 to 0 is found and the step from 0 to 1 is not. The first occurrence of a
// decides.
bool splinterSurface::loopHasDirectedEdge(int a, int b, const int* loop, int length) {
    for (int i = 0; i < length; ++i)
        if (loop[i] == a) return loop[i + 1 < length ? i + 1 : 0] == b;
    return false;
}

// A face counts as closed when each of its vertices is met by exactly two of its edge ends; a
// vertex met four times makes it open as well as one met once. The counts stay in the vertices for
// openFaceLoop to read.
bool splinterSurface::faceIsOpen(int face) {
    const SurfaceFace& f = faces[face];
    // The counters are shared by all faces, so those this face touches are cleared before
    // counting.
    for (int k = 0; k < f.edgeCount; ++k) {
        const SurfaceEdge& e = edges[f.edges[k]];
        vertices[e.vertexA].endCounter = 0;
        vertices[e.vertexB].endCounter = 0;
    }
    for (int k = 0; k < f.edgeCount; ++k) {
        const SurfaceEdge& e = edges[f.edges[k]];
        ++vertices[e.vertexA].endCounter;
        ++vertices[e.vertexB].endCounter;
    }
    for (int k = 0; k < f.edgeCount; ++k) {
        const SurfaceEdge& e = edges[f.edges[k]];
        if (vertices[e.vertexA].endCounter != 2 || vertices[e.vertexB].endCounter != 2) return true;
    }
    // Too few edges is only reported; the face is still returned as closed.
    if (f.edgeCount < 3) {
        std::printf("closed face (%d) with less than 3 edges (only %d)\n", face, f.edgeCount);
        printFace(face);
    }
    return false;
}

namespace {
// No component of a unit vector can reach 1.5, so a larger first component marks a face without a
// normal.
bool usableNormal(const SurfaceFace& f) { return f.normal[0] < 1.5; }
} // namespace

// Returns 1 if the face runs from a to b counter-clockwise about its normal, 0 if it runs the
// other way and -1 if that cannot be decided. The stamp set here keeps the recursion from coming
// back to this face.
int splinterSurface::edgeOrientationInFace(int a, int b, int face) {
    faces[face].visitStamp = visitStamp;
    auto loopOf = [this](int g, std::vector<int>& loop) {
        loop.assign(static_cast<size_t>(faces[g].edgeCount) + 2, 0);
        return faceIsOpen(g) ? openFaceLoop(g, loop.data()) : faceLoop(g, loop.data());
    };
    std::vector<int> L;
    const int len = loopOf(face, L);
    const bool r = loopHasDirectedEdge(a, b, L.data(), len);
    if (usableNormal(faces[face])) {
        double m[3];
        polygonNormal(L.data(), len, m);
        // The rebuilt loop has an arbitrary direction, so its normal is compared with the stored
        // one. For input 0,1,2 rebuilt as 0,2,1 the normals oppose, and the step from 0 to 1 is
        // absent from the loop; two negatives agree and the answer is 1.
        return (dotProduct(faces[face].normal, m) >= 0) == r ? 1 : 0;
    }

    // Without a normal of its own the face borrows its winding from a neighbour. This first pass
    // takes a neighbour that has a normal, which settles the matter without recursion.
    int neighbourEdge = -1;
    bool neighbourForward = false;
    std::vector<int> LN;
    for (int k = 0; k < faces[face].edgeCount && neighbourEdge < 0; ++k) {
        const int E = faces[face].edges[k];
        for (int j = 0; j < edges[E].faceCount; ++j) {
            const int N = edges[E].faces[j];
            if (N == face || !usableNormal(faces[N]) || faces[N].visitStamp == visitStamp) continue;
            const int lenN = loopOf(N, LN);
            double mN[3];
            polygonNormal(LN.data(), lenN, mN);
            neighbourForward = loopHasDirectedEdge(edges[E].vertexA, edges[E].vertexB, LN.data(), lenN) ==
                               (dotProduct(faces[N].normal, mN) >= 0);
            neighbourEdge = E;
            break;
        }
    }
    // Next, neighbours that lack a normal are asked in turn, so the question can cross a whole
    // patch of such faces. Stamped faces are skipped, which bounds the search, and an undecided
    // answer just moves on to the next neighbour.
    for (int k = 0; k < faces[face].edgeCount && neighbourEdge < 0; ++k) {
        const int E = faces[face].edges[k];
        for (int j = 0; j < edges[E].faceCount; ++j) {
            const int N = edges[E].faces[j];
            if (faces[N].visitStamp == visitStamp) continue;
            const int answer = edgeOrientationInFace(edges[E].vertexA, edges[E].vertexB, N);
            faces[N].visitStamp = visitStamp;
            if (answer == 0 || answer == 1) {
                neighbourForward = answer == 1;
                neighbourEdge = E;
                break;
            }
        }
    }
    if (neighbourEdge < 0) {
        std::fputs("TOO MANY ZERO AREA FACES\n", stdout);
        return -1;
    }
    // Two consistently wound faces run along their shared edge in opposite directions. If the
    // neighbour goes from vertexA to vertexB and L goes back from B to A, L is counter-clockwise
    // and r is the answer; otherwise r is inverted.
    const bool fCounterClockwise = neighbourForward != loopHasDirectedEdge(edges[neighbourEdge].vertexA,
                                                                           edges[neighbourEdge].vertexB, L.data(), len);
    return fCounterClockwise == r ? 1 : 0;
}

// A new stamp value makes the marks of earlier questions stale without clearing them. An undecided
// face gives false, just like a clockwise one.
bool splinterSurface::runsCounterClockwise(int a, int b, int face) {
    ++visitStamp;
    return edgeOrientationInFace(a, b, face) == 1;
}

// Removes every entry of the face from the edge and returns the last one removed, or a zeroed
// record if there was none. The face's own edge list is not touched, so callers have to deal with
// that side.
EdgeFaceUse splinterSurface::removeFaceUse(int edge, int face) {
    SurfaceEdge& e = edges[edge];
    EdgeFaceUse out;
    std::memset(&out, 0, sizeof out);
    for (int k = 0; k < e.faceCount;) {
        if (e.faces[k] != face) {
            ++k;
            continue;
        }
        out = e.uses[k];
        // The last entry fills the gap and k stays put so that the moved entry is tested as well.
        // Faces and uses must move together, as they are matched by position.
        e.faces[k] = e.faces[e.faceCount - 1];
        e.uses[k] = e.uses[e.faceCount - 1];
        --e.faceCount;
    }
    return out;
}

void splinterSurface::appendFaceUse(int edge, int face, const EdgeFaceUse& use) {
    SurfaceEdge& e = edges[edge];
    if (e.faceCount >= e.faceCapacity) {
        // The face list and the uses grow together and share one capacity.
        int32_t facesCap = e.faceCapacity, usesCap = e.faceCapacity;
        // Each list needs its own capacity variable: growFor updates the one it is given, and with
        // a shared one the second call would find room that the uses do not have.
        growFor(e.faces, facesCap, e.faceCount + 1);
        growFor(e.uses, usesCap, e.faceCount + 1);
        e.faceCapacity = facesCap;
    }
    e.faces[e.faceCount] = face;
    e.uses[e.faceCount] = use;
    ++e.faceCount;
}

// Transfers the listed faces from one edge to another, updating both the faces' edge lists and the
// edges' uses. Corner records move unchanged and so keep their old vertex numbers.
void splinterSurface::moveFaceUses(int fromEdge, int toEdge, const int* faceList, int count) {
    for (int i = 0; i < count; ++i) {
        SurfaceFace& f = faces[faceList[i]];
        for (int k = 0; k < f.edgeCount; ++k) {
            if (f.edges[k] != fromEdge) continue;
            const EdgeFaceUse use = removeFaceUse(fromEdge, faceList[i]);
            // Replaced in place, so the edge keeps its position in the face's list.
            f.edges[k] = toEdge;
            appendFaceUse(toEdge, faceList[i], use);
        }
    }
}

// The face is hidden and taken off its edges, but its number and its own edge list remain, so
// other faces' indices stay valid.
void splinterSurface::detachFace(int face) {
    SurfaceFace& f = faces[face];
    for (int k = 0; k < f.edgeCount; ++k) removeFaceUse(f.edges[k], face);
    f.visible = false;
}

bool splinterSurface::sameEdgeEnds(int e1, int e2) const {
    const SurfaceEdge &a = edges[e1], &b = edges[e2];
    return a.joins(b.vertexA, b.vertexB);
}

// Compares edge numbers, not end vertices. A face built from two vertices is such a case, since
// its way out and its way back register the same edge.
bool splinterSurface::faceHasRepeatedEdge(int face) const {
    const SurfaceFace& f = faces[face];
    for (int i = 0; i < f.edgeCount; ++i)
        for (int j = i + 1; j < f.edgeCount; ++j)
            if (f.edges[i] == f.edges[j]) return true;
    return false;
}

void splinterSurface::detachEdgeFromFace(int edge, int face) {
    SurfaceFace& f = faces[face];
    for (int k = 0; k < f.edgeCount; ++k) {
        if (f.edges[k] != edge) continue;
        // Filling the gap with the last edge breaks any order around the face, which faceLoop
        // restores when it is next called.
        f.edges[k] = f.edges[f.edgeCount - 1];
        --f.edgeCount;
        break;
    }
    removeFaceUse(edge, face);
}

// Overwrites the whole record, vertex number included, for every face on the edge. The edge's own
// vertexA and vertexB do not change.
void splinterSurface::setCornerRecords(int edge, int vertex, const CornerRecord& corner) {
    SurfaceEdge& e = edges[edge];
    for (int k = 0; k < e.faceCount; ++k)
        for (CornerRecord& c : e.uses[k].corner)
            if (c.vertex == vertex) c = corner;
}

void splinterSurface::printCorner(const CornerRecord& corner) const { std::printf("id %d\n", corner.vertex); }

void splinterSurface::printEdge(int edge) const {
    const SurfaceEdge& e = edges[edge];
    const SurfaceVertex &a = vertices[e.vertexA], &b = vertices[e.vertexB];
    std::printf("EDGE %d\n", edge);
    std::printf("vertices %d (%f %f %f)", e.vertexA, a.x, a.y, a.z);
    std::printf(" %d (%f %f %f)\n", e.vertexB, b.x, b.y, b.z);
    std::printf("numfaces %d :", e.faceCount);
    for (int k = 0; k < e.faceCount; ++k) std::printf(" %d", e.faces[k]);
    std::printf("\n");
    std::fputs(e.visible ? "visible\n" : "not visible\n", stdout);
    for (int k = 0; k < e.faceCount; ++k) {
        std::printf("------\n");
        printCorner(e.uses[k].corner[0]);
        printCorner(e.uses[k].corner[1]);
        std::printf("-------\n");
    }
}

// Edges are printed in their current list order, which loop queries may have changed since the
// build.
void splinterSurface::printFace(int face) const {
    const SurfaceFace& f = faces[face];
    std::printf("FACE %d\n", face);
    std::printf("num edges %d\n", f.edgeCount);
    std::fputs(f.visible ? "visible\n" : "not visible\n", stdout);
    for (int k = 0; k < f.edgeCount; ++k) printEdge(f.edges[k]);
}
