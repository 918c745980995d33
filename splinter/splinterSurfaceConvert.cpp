// Conversion of a clipped splinterSurface back into an applicationMesh: ear cutting of faces with
// four or more edges, writing the visible faces counter-clockwise about their normals, and
// compaction of vertices and attribute entries to those still referred to.
#include "splinterSurface.h"

#include "surfaceArrays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Gives the slot of a face in the edge's list, or -1 when it is not listed. The same slot indexes
// uses, so one lookup finds both the face entry and the corner records that belong to it.
int listPosition(const SurfaceEdge& e, int face) {
    for (int k = 0; k < e.faceCount; ++k)
        if (e.faces[k] == face) return k;
    return -1;
}

// Record of the use at vertex v, else the other one.
const CornerRecord& recordAt(const EdgeFaceUse& use, int v) {
    // Falls back to the second record without looking at its vertex, so a caller has to compare
    // the returned vertex with v, as cutFirstEar does.
    return use.corner[0].vertex == v ? use.corner[0] : use.corner[1];
}

// A count of zero still asks for one element, so an empty mesh gets a real block. The memory is
// uninitialised and comes from malloc, which growTo relies on for realloc.
template <typename T>
T* allocArray(int count) {
    return static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
}

template <typename T>
void growTo(T*& array, int oldCapacity, int newCapacity) {
    (void)oldCapacity;
    // Entries already written keep their values and the new tail is uninitialised. The bytes may
    // move, so T must be a plain type and pointers into the old block must not be used afterwards.
    array = static_cast<T*>(std::realloc(array, sizeof(T) * static_cast<size_t>(newCapacity)));
}

} // namespace

// Splits the triangle b, c, d at the start of the loop off face F into a new face T and closes
// both with a new edge d-b. A loop 0 1 2 3 4 gives triangle 0 1 2 and leaves F as 0 2 3 4. It
// returns 0 on success and -1 when the ear cannot be found. F loses one edge per call, which is
// what ends the loop in toApplicationMesh.
int splinterSurface::cutFirstEar(int F) {
    std::vector<int> loop(static_cast<size_t>(faces[F].edgeCount) + 2);
    faceLoop(F, loop.data());
    const int b = loop[0], c = loop[1], d = loop[2];
    int e = -1, f = -1;
    // Edges are looked up by their end vertices, not by position, because the order of a face's
    // edge list need not follow its loop; the replacement further down reorders it.
    for (int k = 0; k < faces[F].edgeCount; ++k) {
        const int E = faces[F].edges[k];
        if (e < 0 && edges[E].joins(b, c)) e = E;
        if (f < 0 && edges[E].joins(c, d)) f = E;
    }
    if (e < 0 || f < 0) {
        std::printf("2 couldn't find face %d in edge %d\n", F, e < 0 ? e : f);
        return -1;
    }
    const int fPos = listPosition(edges[f], F);
    if (fPos < 0) {
        // Chosen: an ear edge that does not list its face fails like the other ear edge does.
        std::printf("2 couldn't find face %d in edge %d\n", F, f);
        return -1;
    }
    const EdgeFaceUse& fUse = edges[f].uses[fPos];
    // Copied by value, so the record stays usable after the appends below even if they move the
    // edge table.
    const CornerRecord atD = recordAt(fUse, d);
    // A mismatch is reported but does not stop the cut; the record that recordAt fell back to is
    // then used.
    if (atD.vertex != d)
        std::printf("BAD REDUCE FACE EDGE v0 %d %d choices %d %d\n", d, atD.vertex, fUse.corner[0].vertex,
                    fUse.corner[1].vertex);
    const int ePos = listPosition(edges[e], F);
    if (ePos < 0) {
        std::printf("2 couldn't find face %d in edge %d\n", F, e);
        return -1;
    }
    const CornerRecord atB = recordAt(edges[e].uses[ePos], b);
    if (atB.vertex != b) std::printf("BAD REDUCE FACE EDGE v1 %d %d\n", b, atB.vertex);
    // A loop that returns to b after two edges would need a closing edge with both ends at one
    // vertex. This is the last check before anything is appended, so the failures above add no
    // edge or face.
    if (d == b) {
        std::printf("bad close edge 2 vert %d\n", b);
        return -1;
    }

    // Both appends come before any reference into edges or faces is taken, because growing a table
    // could leave such a reference dangling.
    const int h = appendEdge(d, b, 20);
    const int T = appendFace(20);
    {
        SurfaceEdge& H = edges[h];
        H.faceCount = 2;
        H.faces[0] = F;
        H.faces[1] = T;
        // The mirror repeats the face list, so the two have to be written together.
        H.faceMirror[0] = F;
        H.faceMirror[1] = T;
        // The diagonal has no records of its own: its end at d takes those F uses on edge f, and
        // its end at b those F uses on edge e.
        H.uses[0].corner[0] = atD;
        H.uses[0].corner[1] = atB;
        // Both sides get equal records because the diagonal lies inside what was one face, so
        // normals, texture coordinates and colours run across it without a seam.
        H.uses[1] = H.uses[0];
        H.onCut = false;
        H.shell = faces[F].shell;
    }
    {
        SurfaceFace& t = faces[T];
        const SurfaceFace& src = faces[F];
        t.edgeCount = 3;
        t.edges[0] = e;
        t.edges[1] = f;
        t.edges[2] = h;
        // The piece inherits group, ID, normals and shell from F, so several output faces can
        // carry the same ID after cutting.
        t.group = src.group;
        t.ID = src.ID;
        std::memcpy(t.normal, src.normal, sizeof t.normal);
        std::memcpy(t.capNormal, src.capNormal, sizeof t.capNormal);
        t.shell = src.shell;
        t.opening = src.opening;
        t.visible = true;
        t.visitStamp = 0;
    }
    // Edges e and f now border T instead of F. The entry is overwritten in its slot, so the corner
    // records in uses at that slot stay paired with the face and the face count does not change.
    auto replaceFace = [&](int edge, const char* message) {
        SurfaceEdge& E = edges[edge];
        const int k = listPosition(E, F);
        if (k < 0) {
            std::printf(message, F);
            return;
        }
        E.faces[k] = T;
        // The mirror has a fixed number of slots, so positions beyond it exist in the face list
        // alone.
        if (k < kFaceMirrorSize) E.faceMirror[k] = T;
    };
    replaceFace(e, "1 COULD NOT FIND FACE %d\n");
    replaceFace(f, "2 COULD NOT FIND FACE %d\n");

    SurfaceFace& src = faces[F];
    // Removes e by moving the last edge into its place. With edges e, x, y, f the list becomes f,
    // x, y.
    for (int k = 0; k < src.edgeCount; ++k) {
        if (src.edges[k] != e) continue;
        src.edges[k] = src.edges[src.edgeCount - 1];
        --src.edgeCount;
        break;
    }
    // The search starts again from the front because f may just have been moved. Replacing it by h
    // turns f, x, y into h, x, y, which is F without its ear.
    for (int k = 0; k < src.edgeCount; ++k) {
        if (src.edges[k] != f) continue;
        src.edges[k] = h;
        break;
    }
    return 0;
}

// Writes the visible faces into m and returns the number of face vertices, or -1 if the corners of
// a face cannot be read. Vertex and attribute indices are still those of the surface here;
// toApplicationMesh renumbers them. On failure the arrays allocated so far stay with m.
int splinterSurface::emitFaces(applicationMesh& m) {
    m.faceCapacity = 20;
    m.faceCount = 0;
    // Room for 20 triangles at three vertices each; both capacities double on demand.
    m.faceVertexCapacity = 60;
    m.faceVertexCounts = allocArray<int>(m.faceCapacity);
    m.faceGroups = allocArray<int>(m.faceCapacity);
    m.faceIDs = allocArray<int>(m.faceCapacity);
    m.faceVertexIndices = allocArray<int>(m.faceVertexCapacity);
    m.faceVertexFlags = allocArray<int>(m.faceVertexCapacity);
    m.normalIndices = allocArray<int>(m.faceVertexCapacity);
    m.tangentIndices = allocArray<int>(m.faceVertexCapacity);
    m.uvSetCount = uvSetCount;
    m.colorSetCount = colorSetCount;
    for (int s = 0; s < uvSetCount; ++s) m.uvIndices[s] = allocArray<int>(m.faceVertexCapacity);
    for (int s = 0; s < colorSetCount; ++s) m.colorIndices[s] = allocArray<int>(m.faceVertexCapacity);

    int used = 0; // face vertices written
    std::vector<CornerRecord> corners;
    for (int face = 0; face < faceCount; ++face) {
        if (!faces[face].visible) continue;
        corners.resize(static_cast<size_t>(faces[face].edgeCount) + 1);
        const int n = faceCorners(face, corners.data());
        if (n < 0) return -1;
        if (m.faceCount == m.faceCapacity) {
            const int cap = m.faceCapacity * 2;
            growTo(m.faceVertexCounts, m.faceCapacity, cap);
            growTo(m.faceGroups, m.faceCapacity, cap);
            growTo(m.faceIDs, m.faceCapacity, cap);
            m.faceCapacity = cap;
        }
        // A face can have many corners, so doubling repeats until it fits: with 58 used and 3 to
        // add, 61 exceeds 60 and the capacity becomes 120. The parallel arrays share one capacity
        // and must grow together.
        if (used + n > m.faceVertexCapacity) {
            int cap = m.faceVertexCapacity;
            while (used + n > cap) cap *= 2;
            growTo(m.faceVertexIndices, m.faceVertexCapacity, cap);
            growTo(m.faceVertexFlags, m.faceVertexCapacity, cap);
            growTo(m.normalIndices, m.faceVertexCapacity, cap);
            growTo(m.tangentIndices, m.faceVertexCapacity, cap);
            for (int s = 0; s < uvSetCount; ++s) growTo(m.uvIndices[s], m.faceVertexCapacity, cap);
            for (int s = 0; s < colorSetCount; ++s) growTo(m.colorIndices[s], m.faceVertexCapacity, cap);
            m.faceVertexCapacity = cap;
        }
        m.faceVertexCounts[m.faceCount] = n;
        m.faceGroups[m.faceCount] = faces[face].group;
        m.faceIDs[m.faceCount] = faces[face].ID;
        ++m.faceCount;
        // The first two corners decide the direction of the whole face. If they run against its
        // normal, three corners are written as 2, 1, 0, and each record moves with its attributes.
        const bool forward = n >= 2 && runsCounterClockwise(corners[0].vertex, corners[1].vertex, face);
        for (int i = 0; i < n; ++i) {
            const CornerRecord& c = corners[static_cast<size_t>(forward ? i : n - 1 - i)];
            m.faceVertexIndices[used] = c.vertex;
            m.faceVertexFlags[used] = c.cornerFlag;
            m.normalIndices[used] = c.normalIndex;
            m.tangentIndices[used] = c.tangentIndex;
            for (int s = 0; s < uvSetCount; ++s) m.uvIndices[s][used] = c.uvIndices[s];
            for (int s = 0; s < colorSetCount; ++s) m.colorIndices[s][used] = c.colorIndices[s];
            ++used;
        }
    }
    // Each set has one index per face vertex, so the counts all equal the number written.
    for (int s = 0; s < uvSetCount; ++s) m.uvIndexCounts[s] = used;
    for (int s = 0; s < colorSetCount; ++s) m.colorIndexCounts[s] = used;
    return used;
}

// Returns a new mesh that the caller owns, or nullptr on failure. The cuts are made in the surface
// itself and remain there afterwards, whatever the result.
applicationMesh* splinterSurface::toApplicationMesh() {
    // The bound is read anew on each pass, so faces appended by the cuts are visited too; having
    // three edges, they need no cutting.
    for (int face = 0; face < faceCount; ++face)
        while (faces[face].visible && faces[face].edgeCount >= 4)
            if (cutFirstEar(face) != 0) return nullptr;

    auto* m = new applicationMesh;
    // Maps from record index to output index; -1 for entries that are not written.
    std::vector<int> vertexMap(static_cast<size_t>(vertexCount), -1);
    // Visible vertices are numbered in order: flags yes, no, yes give the map 0, -1, 1 and a count
    // of 2.
    int visibleVertices = 0;
    for (int v = 0; v < vertexCount; ++v)
        if (vertices[v].visible) vertexMap[static_cast<size_t>(v)] = visibleVertices++;
    m->vertexCount = visibleVertices;
    m->points = allocArray<double>(3 * visibleVertices);
    for (int v = 0; v < vertexCount; ++v) {
        const int o = vertexMap[static_cast<size_t>(v)];
        if (o < 0) continue;
        m->points[3 * o] = vertices[v].x;
        m->points[3 * o + 1] = vertices[v].y;
        m->points[3 * o + 2] = vertices[v].z;
    }

    // Marks left from earlier work, such as those set when cap normals are appended, would keep
    // unused entries, so they are cleared before the visible edges set them again.
    for (int i = 0; i < normalCount; ++i) normals[i].used = false;
    for (int i = 0; i < tangentCount; ++i) tangents[i].used = false;
    for (int s = 0; s < uvSetCount; ++s)
        for (int i = 0; i < uvCounts[s]; ++i) uvs[s][i].used = false;
    for (int s = 0; s < colorSetCount; ++s)
        for (int i = 0; i < colorCounts[s]; ++i) colors[s][i].used = false;

    const int total = emitFaces(*m);
    if (total < 0) {
        delete m;
        return nullptr;
    }

    // Only indices inside an array mark an entry; renumbering treats the others as "no entry".
    for (int e = 0; e < edgeCount; ++e) {
        if (!edges[e].visible) continue;
        // All uses of a visible edge count, without asking whether the face of that use is
        // visible.
        for (int k = 0; k < edges[e].faceCount; ++k)
            for (const CornerRecord& c : edges[e].uses[k].corner) {
                if (normals && c.normalIndex >= 0 && c.normalIndex < normalCount) normals[c.normalIndex].used = true;
                if (tangents && c.tangentIndex >= 0 && c.tangentIndex < tangentCount)
                    tangents[c.tangentIndex].used = true;
                for (int s = 0; s < uvSetCount; ++s)
                    if (c.uvIndices[s] >= 0 && c.uvIndices[s] < uvCounts[s]) uvs[s][c.uvIndices[s]].used = true;
                for (int s = 0; s < colorSetCount; ++s)
                    if (c.colorIndices[s] >= 0 && c.colorIndices[s] < colorCounts[s])
                        colors[s][c.colorIndices[s]].used = true;
            }
    }

    std::vector<int> normalMap(static_cast<size_t>(normalCount), -1);
    // Sized for all normals, while normalCount counts just those copied, so the block may be
    // longer than its contents. Kept entries stay in their original order.
    m->normals = allocArray<double>(3 * normalCount);
    for (int i = 0; i < normalCount; ++i) {
        if (!normals[i].used) continue;
        const int o = m->normalCount++;
        normalMap[static_cast<size_t>(i)] = o;
        m->normals[3 * o] = normals[i].x;
        m->normals[3 * o + 1] = normals[i].y;
        m->normals[3 * o + 2] = normals[i].z;
    }
    // Tangents and binormals share one index, so one map serves both arrays.
    std::vector<int> tangentMap(static_cast<size_t>(tangentCount), -1);
    m->tangents = allocArray<double>(3 * tangentCount);
    m->binormals = allocArray<double>(3 * tangentCount);
    for (int i = 0; i < tangentCount; ++i) {
        if (!tangents[i].used) continue;
        const int o = m->tangentCount++;
        tangentMap[static_cast<size_t>(i)] = o;
        const SurfaceTangent& t = tangents[i];
        m->binormals[3 * o] = t.bx;
        m->binormals[3 * o + 1] = t.by;
        m->binormals[3 * o + 2] = t.bz;
        m->tangents[3 * o] = t.tx;
        m->tangents[3 * o + 1] = t.ty;
        m->tangents[3 * o + 2] = t.tz;
    }
    std::vector<int> uvMap[kMaxAttributeSets], colorMap[kMaxAttributeSets];
    for (int s = 0; s < uvSetCount; ++s) {
        uvMap[s].assign(static_cast<size_t>(uvCounts[s]), -1);
        m->uvScales[s] = uvScales[s];
        m->uvs[s] = allocArray<double>(2 * uvCounts[s]);
        for (int i = 0; i < uvCounts[s]; ++i) {
            if (!uvs[s][i].used) continue;
            const int o = m->uvCounts[s]++;
            uvMap[s][static_cast<size_t>(i)] = o;
            m->uvs[s][2 * o] = uvs[s][i].u;
            m->uvs[s][2 * o + 1] = uvs[s][i].v;
        }
    }
    for (int s = 0; s < colorSetCount; ++s) {
        colorMap[s].assign(static_cast<size_t>(colorCounts[s]), -1);
        // The mesh stores these colours by channel first and set second.
        m->newFaceColors[0][s] = newColorRed[s];
        m->newFaceColors[1][s] = newColorGreen[s];
        m->newFaceColors[2][s] = newColorBlue[s];
        m->newFaceColors[3][s] = newColorAlpha[s];
        m->colors[s] = allocArray<double>(4 * colorCounts[s]);
        for (int i = 0; i < colorCounts[s]; ++i) {
            if (!colors[s][i].used) continue;
            const int o = m->colorCounts[s]++;
            colorMap[s][static_cast<size_t>(i)] = o;
            const SurfaceColor& c = colors[s][i];
            m->colors[s][4 * o] = c.r;
            m->colors[s][4 * o + 1] = c.g;
            m->colors[s][4 * o + 2] = c.b;
            m->colors[s][4 * o + 3] = c.a;
        }
    }

    // An index below its count maps through the map; one that maps to -1 names an entry that was
    // not written, which only an internal inconsistency can cause.
    bool unmapped = false;
    // With the map 0, -1, 1, index 2 becomes 1, while index 1 or a negative index sets the flag.
    // Index 5 lies past the end and is left alone, as is any index when the map is empty.
    auto renumber = [&unmapped](int& index, const std::vector<int>& map) {
        if (map.empty() || index >= static_cast<int>(map.size())) return;
        if (index < 0 || map[static_cast<size_t>(index)] < 0) {
            unmapped = true;
            return;
        }
        index = map[static_cast<size_t>(index)];
    };
    for (int k = 0; k < total; ++k) {
        renumber(m->faceVertexIndices[k], vertexMap);
        renumber(m->normalIndices[k], normalMap);
        // Without a tangent array the indices pass through as written.
        if (tangents) renumber(m->tangentIndices[k], tangentMap);
        for (int s = 0; s < uvSetCount; ++s) renumber(m->uvIndices[s][k], uvMap[s]);
        for (int s = 0; s < colorSetCount; ++s) renumber(m->colorIndices[s][k], colorMap[s]);
    }
    // The flag is tested after all indices, and a single unmapped one rejects the whole mesh.
    if (unmapped) {
        std::fputs("bad application mesh conversion\n", stdout);
        delete m;
        return nullptr;
    }
    return m;
}
