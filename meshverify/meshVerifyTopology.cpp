// Consistency of the model with Maya's component iterators, and the topology of vertices, Maya
// edges, unique points and geometric edges.
#include "meshVerify.h"

#include <maya/MItMeshEdge.h>
#include <maya/MItMeshPolygon.h>
#include <maya/MItMeshVertex.h>

#include <cstdarg>
#include <cstdio>

// Appends printf-formatted text to the line at `at`, cut at the end of the message buffer.
char* appendText(char* at, const char* format, ...) {
    // The room left is measured from the shared mv.message buffer, so `at` must point into that
    // buffer and nowhere else.
    char* const end = mv.message.buffer() + ToolMessage::kCapacity;
    // On the last byte only the terminator fits, so a chain of calls on a full line leaves the
    // cursor where it is.
    if (at >= end - 1) return at;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(at, size_t(end - at), format, args);
    va_end(args);
    if (written < 0) return at;
    // vsnprintf returns the length the whole text needed, not what it stored. With 10 bytes left
    // and a 25-character text, 9 characters are kept and the cursor stops at end - 1, on the
    // terminator.
    return at + written < end - 1 ? at + written : end - 1;
}

// Names each Maya edge chained to e and selects it in the same walk. The returned cursor lets the
// caller append the rest of the line; an empty chain returns `at` unchanged.
char* appendEdgeList(char* at, const MvEdge& e, const MDagPath& path, MSelectionList& result) {
    for (const MvMayaEdge* m = e.firstMayaEdge; m; m = m->nextInEdge) {
        // The records lie in one array in Maya index order, so the pointer difference is the Maya
        // index.
        at = appendText(at, " edge %d", int(m - mv.mayaEdges));
        result.add(path, m->component, false);
    }
    return at;
}

namespace {

// The counterpart of appendEdgeList for the Maya vertices that share point p: it extends the line
// and the selection together.
char* appendVertexList(char* at, const MvPoint& p, const MDagPath& path, MSelectionList& result) {
    for (const MvVertex* v = p.firstVertex; v; v = v->next) {
        at = appendText(at, " vertex %d", int(v - mv.vertices));
        result.add(path, v->component, false);
    }
    return at;
}

// Formats over mv.message from its start, so it must not be called while a line is being built
// there with appendText. Returning `bit` lets callers report and collect the flag in one
// expression.
int reportf(int bit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    mv.message.setV(format, args);
    va_end(args);
    reportLine(mv.message.text());
    return bit;
}

// One iterator pass: every element once, in range, with its component; the names fill the
// message texts ("vertex", "MItMeshVertex.vertex()").
template <class Iterator, class Record, class Component>
int iteratorPass(Iterator& it, Record* records, int count, const char* element, const char* call, Component component) {
    // Relies on `visited` being 0 in all records on entry, since that field alone tells a first
    // visit from a repeat.
    int flags = 0;
    for (; !it.isDone(); it.next()) {
        const int i = it.index();
        // The index comes from Maya and is checked before it is used to address records; the pass
        // then goes on with the next element.
        if (i < 0 || i >= count) {
            flags |= reportf(kMvInconsistency, "INCONSISTENCY: Maya %s iterator refers to unknown %s (%d)", element,
                             element, i);
            continue;
        }
        Record& r = records[i];
        if (r.visited) {
            flags |= reportf(kMvInconsistency, "INCONSISTENCY: Maya %s iterator refers to  %s (%d) more than once",
                             element, element, i);
            continue;
        }
        MStatus status;
        // Stored in the record because checkTopology and the list helpers later pass it to the
        // selection.
        r.component = component(it, &status);
        if (status != MStatus::kSuccess) {
            flags |= reportf(kMvInconsistency, "MAYA: %s failed for %s %d", call, element, i);
        } else {
            // Set only once the component was obtained, so an element whose call failed is also
            // listed by the loop below.
            r.visited = 1;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!records[i].visited)
            flags |= reportf(kMvInconsistency, "INCONSISTENCY: Maya %s iterator does not refer to %s (%d)", element,
                             element, i);
    }
    return flags;
}

} // namespace

// Needs the records, use counts and chains in mv to be filled already. The three iterator passes
// come first because they supply the components that the later checks select. The result is the OR
// of the bits of everything reported.
int checkTopology(const MObject& node, const MDagPath& path, MSelectionList& result) {
    int flags = 0;
    {
        MItMeshVertex it(node);
        flags |= iteratorPass(it, mv.vertices, mv.vertexCount, "vertex", "MItMeshVertex.vertex()",
                              [](MItMeshVertex& i, MStatus* s) { return i.vertex(s); });
    }
    {
        MItMeshEdge it(node);
        flags |= iteratorPass(it, mv.mayaEdges, mv.mayaEdgeCount, "edge", "MItMeshEdge.edge()",
                              [](MItMeshEdge& i, MStatus* s) { return i.edge(s); });
    }
    {
        MItMeshPolygon it(node);
        flags |= iteratorPass(it, mv.faces, mv.faceCount, "polygon", "MItMeshPolygon.polygon()",
                              [](MItMeshPolygon& i, MStatus* s) { return i.polygon(s); });
    }

    for (int i = 0; i < mv.vertexCount; ++i) {
        const MvVertex& v = mv.vertices[i];
        if (v.cornerUses == 0) {
            flags |= reportf(kMvIrregularity, "MESH: vertex %d LONE VERTEX: vertex is not used by any polygons", i);
            result.add(path, v.component, false);
        }
        // A vertex no polygon uses is a lone vertex (above), not one the edges miss.
        if (v.edgeUses == 0 && v.cornerUses > 0) {
            flags |= reportf(kMvInconsistency,
                             "INCONSISTENCY: Maya vertex %d is reported by MFnMesh.getPolygonVertices() but not by "
                             "MFnMesh.getEdgeVertices()",
                             i);
            result.add(path, v.component, false);
        }
    }

    for (int i = 0; i < mv.mayaEdgeCount; ++i) {
        const MvMayaEdge& m = mv.mayaEdges[i];
        // Stays 0 for an edge with two uses, and for one with a single use when watertight is off;
        // such an edge is neither reported nor selected.
        int bit = 0;
        if (m.loopUses == 0)
            bit = reportf(kMvIrregularity, "MESH: edge %d LONE EDGE: edge is not used by any polygons", i);
        else if (m.loopUses == 1 && mv.options.watertight)
            bit = reportf(kMvIrregularity, "MESH: edge %d NOT WATERTIGHT: edge is used by only 1 polygon", i);
        else if (m.loopUses > 2)
            bit = reportf(kMvIrregularity, "MESH: edge %d NOT MANIFOLD: edge is used by %d polygons", i, m.loopUses);
        if (bit) result.add(path, m.component, false);
        flags |= bit;
    }

    for (int p = 0; p < mv.pointCount; ++p) {
        const MvPoint& point = mv.points[p];
        if (point.vertexCount > 1) {
            // The line grows in three steps: prefix, vertex names, then the tail. Vertices 3 and 8
            // on one point give "MESH: vertex 3 vertex 8 CO-LOCATED VERTICES: 2 vertices at the
            // same coordinates", named in chain order.
            char* at = appendVertexList(appendText(mv.message.buffer(), "MESH:"), point, path, result);
            appendText(at, " CO-LOCATED VERTICES: %d vertices at the same coordinates", point.vertexCount);
            reportLine(mv.message.text());
            flags |= kMvIrregularity;
        }
        if (point.cornerUses == 0) {
            char* at = appendVertexList(appendText(mv.message.buffer(), "MESH:"), point, path, result);
            appendText(at, " LONE VERTEX: vertex is not used by any polygons");
            reportLine(mv.message.text());
            flags |= kMvIrregularity;
        }
        // Points without any corner use are left to the check above, so one point never gets both
        // lines.
        if (point.edgeUses == 0 && point.cornerUses > 0) {
            char* at = appendVertexList(appendText(mv.message.buffer(), "INCONSISTENCY: {"), point, path, result);
            appendText(at, " } is in polygon(s) but not on any Maya edge");
            reportLine(mv.message.text());
            flags |= kMvInconsistency;
        }
    }

    for (int p = 0; p < mv.pointCount; ++p) {
        for (const MvEdge* e = mv.points[p].firstEdge; e; e = e->next) {
            // Starts the message afresh on each call, so an edge that fails several checks gets a
            // line for each, and its Maya edges are added to the selection each time. Tails
            // without a conversion ignore `number`, as printf does with surplus arguments.
            const auto edgeLine = [&](const char* tailFormat, int number) {
                char* at = appendEdgeList(appendText(mv.message.buffer(), "MESH:"), *e, path, result);
                appendText(at, tailFormat, number);
                reportLine(mv.message.text());
                flags |= kMvIrregularity;
            };
            if (e->mayaEdgeCount == 0) {
                // With no Maya edge there is no index to name and no component to select, hence a
                // plain report in place of edgeLine.
                flags |= reportf(kMvInconsistency, "INCONSISTENCY: edge is in polygon(s) but not on any Maya edge");
            } else if (e->mayaEdgeCount > 1) {
                edgeLine(" CO-LOCATED EDGES: %d edges with the same pair of endpoints", e->mayaEdgeCount);
            }
            // Independent of the Maya edge count above: an edge can be reported both as co-located
            // and for its number of uses.
            if (e->loopUseCount == 0) {
                edgeLine(" LONE EDGE: edge is not used by any polygons", 0);
            } else if (e->loopUseCount == 1) {
                // The option is tested inside the branch; joined to the condition, it would let a
                // single-use edge fall through to the NOT MANIFOLD case when watertight is off.
                if (mv.options.watertight) edgeLine(" NOT WATERTIGHT: edge is used by only 1 polygon", 0);
            } else if (e->loopUseCount == 2) {
                const MvCorner* c0 = e->loopEdges[0];
                const MvCorner* c1 = e->loopEdges[1];
                const double product = c0->loop->orientation * c1->loop->orientation;
                // Compares points, not Maya vertices, so faces that meet through separate but
                // co-located vertices are still matched.
                const bool sameStart = c0->vertex->point == c1->vertex->point;
                // Neighbours that agree run along their shared edge in opposite directions. With
                // orientations 1 and 1, different starts pass and equal starts are reported; with
                // 1 and -1 it is the reverse. A product of 0 reports nothing.
                if (sameStart ? product > 0 : product < 0)
                    edgeLine(" INVERTED NORMAL: edge is between faces with opposite-pointing normals", 0);
            } else {
                edgeLine(" NOT MANIFOLD: edge is used by %d polygons", e->loopUseCount);
            }
            // An exact comparison without tolerance: the extent must be zero on all three axes, so
            // a very short edge passes.
            if (e->minX == e->maxX && e->minY == e->maxY && e->minZ == e->maxZ)
                edgeLine(" DEGENERATE EDGE: edge has co-located endpoints", 0);
        }
    }
    return flags;
}
