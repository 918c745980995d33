// Iterators over mesh vertices, edges and polygons.
#include "apiInternal.h"

#include <maya/MFnMesh.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MItMeshEdge.h>
#include <maya/MItMeshPolygon.h>
#include <maya/MItMeshVertex.h>

using namespace mayaapi;

namespace {
// Resolves the mesh data behind a shape node, data object or path; null when there is none.
MObject meshObject(const MObject& o, MMatrix* world) {
    MFnMesh fn;
    if (!fn.setObject(o)) return MObject();
    if (world) {
        // Only a node has a place in the scene; bare mesh data gets the identity matrix.
        NodeRec* n = nodeOf(o);
        *world = n ? mayaapi::worldMatrix(n) : MMatrix();
    }
    // Shares ownership of the mesh data instead of copying it, so the data lives as long as the
    // iterator's handle.
    return MObject(fn.meshData()->shared_from_this());
}

// Lists the element indices to visit. A component of the wanted type gives its own elements in its
// own order, less those outside 0 to count - 1: {2, 7} with count 4 gives {2}. A null component or
// one of another type means the whole mesh. A matching component with no valid element gives an
// empty list, not the whole mesh.
std::vector<int> itemsOf(const MObject& component, int count, MFn::Type type) {
    std::vector<int> out;
    auto* c = dynamic_cast<ComponentObj*>(component.impl());
    if (c && c->componentType == type) {
        for (int e : c->elements)
            if (e >= 0 && e < count) out.push_back(e);
        return out;
    }
    for (int i = 0; i < count; ++i) out.push_back(i);
    return out;
}

// Null for an empty handle or for an object that is not mesh data, so callers test the result
// before use.
MeshData* dataOf(const MObject& o) { return dynamic_cast<MeshData*>(o.impl()); }

// Wraps one index in a new component, the form in which the iterators hand out their current
// element.
MObject single(MFn::Type t, int e) {
    MFnSingleIndexedComponent fn;
    MObject c = fn.create(t);
    fn.addElement(e);
    return c;
}
} // namespace

// Generates the constructor from an object and the stepping methods. CountExpr is pasted as text
// and reads a local variable m, so the constructor and count() must both keep that name. fPos is a
// position in fItems, not a mesh index: for items {5, 9}, index() is 9 after one next(). next()
// stops at the end, where index() gives -1 and a failure status. count() is the size of the whole
// mesh, even when a component limits the walk.
#define MESH_ITERATOR_COMMON(Cls, CompType, CountExpr)                                     \
    Cls::Cls(const MObject& mesh, MStatus* st) {                                           \
        fMesh = meshObject(mesh, nullptr);                                                 \
        ok(st, !fMesh.isNull());                                                           \
        if (MeshData* m = dataOf(fMesh)) fItems = itemsOf(MObject(), CountExpr, CompType); \
    }                                                                                      \
    bool Cls::isDone(MStatus* st) const {                                                  \
        ok(st, true);                                                                      \
        return fPos >= fItems.size();                                                      \
    }                                                                                      \
    MStatus Cls::next() {                                                                  \
        if (fPos < fItems.size()) ++fPos;                                                  \
        return MStatus::kSuccess;                                                          \
    }                                                                                      \
    MStatus Cls::reset() {                                                                 \
        fPos = 0;                                                                          \
        return MStatus::kSuccess;                                                          \
    }                                                                                      \
    int Cls::count(MStatus* st) const {                                                    \
        MeshData* m = dataOf(fMesh);                                                       \
        ok(st, m != nullptr);                                                              \
        return m ? (CountExpr) : 0;                                                        \
    }                                                                                      \
    int Cls::index(MStatus* st) const {                                                    \
        const bool g = fPos < fItems.size();                                               \
        ok(st, g);                                                                         \
        return g ? fItems[fPos] : -1;                                                      \
    }

// Vertices, edges and faces differ only in component type and count. An edge's index is its
// position in edges().
MESH_ITERATOR_COMMON(MItMeshVertex, MFn::kMeshVertComponent, static_cast<int>(m->points.size()))
MESH_ITERATOR_COMMON(MItMeshEdge, MFn::kMeshEdgeComponent, static_cast<int>(m->edges().size()))
MESH_ITERATOR_COMMON(MItMeshPolygon, MFn::kMeshPolygonComponent, m->numFaces())

MItMeshVertex::MItMeshVertex(const MDagPath& path, const MObject& comp, MStatus* st) {
    MDagPath p = path;
    // A path to a transform is extended to the shape below it, on a copy because the argument is
    // const. If that finds no mesh, meshObject returns null and the constructor reports failure.
    if (!p.node().hasFn(MFn::kMesh)) p.extendToShape();
    // The node's world matrix is kept for position(), which needs it when the mesh data carries
    // none.
    fMesh = meshObject(p.node(), &fWorld);
    ok(st, !fMesh.isNull());
    if (MeshData* m = dataOf(fMesh))
        fItems = itemsOf(comp, static_cast<int>(m->points.size()), MFn::kMeshVertComponent);
}
MObject MItMeshVertex::vertex(MStatus* st) {
    const bool g = fPos < fItems.size();
    ok(st, g);
    return g ? single(MFn::kMeshVertComponent, fItems[fPos]) : MObject();
}
MPoint MItMeshVertex::position(MSpace::Space space, MStatus* st) const {
    MeshData* m = dataOf(fMesh);
    const bool g = m && fPos < fItems.size();
    ok(st, g);
    if (!g) return MPoint();
    const MPoint& p = m->points[static_cast<size_t>(fItems[fPos])];
    // Every space other than kWorld gets the point as it is stored.
    if (space != MSpace::kWorld) return p;
    // A matrix carried by the mesh data wins over the one taken from the path. Points are row
    // vectors, so the matrix stands on the right.
    return p * (m->hasWorld ? m->world : fWorld);
}
MStatus MItMeshVertex::getConnectedVertices(MIntArray& out) const {
    MeshData* m = dataOf(fMesh);
    if (!m || fPos >= fItems.size()) return MStatus::kFailure;
    // Cleared only after the checks, so a failed call leaves the caller's array alone.
    out.clear();
    const int v = fItems[fPos];
    // Scans all edges of the mesh on each call, so visiting every vertex costs vertices times
    // edges. Neighbours come in edge order, not around the vertex: edges (0,1), (1,2), (3,1) give
    // 0, 2, 3 for vertex 1.
    for (auto& e : m->edges()) {
        if (e.first == v)
            out.append(e.second);
        else if (e.second == v)
            out.append(e.first);
    }
    return MStatus::kSuccess;
}

MItMeshEdge::MItMeshEdge(const MDagPath& path, const MObject& comp, MStatus* st) {
    MDagPath p = path;
    if (!p.node().hasFn(MFn::kMesh)) p.extendToShape();
    // No world matrix is fetched, as the edge methods here return indices and components but no
    // positions.
    fMesh = meshObject(p.node(), nullptr);
    ok(st, !fMesh.isNull());
    if (MeshData* m = dataOf(fMesh))
        fItems = itemsOf(comp, static_cast<int>(m->edges().size()), MFn::kMeshEdgeComponent);
}
MObject MItMeshEdge::edge(MStatus* st) {
    const bool g = fPos < fItems.size();
    ok(st, g);
    return g ? single(MFn::kMeshEdgeComponent, fItems[fPos]) : MObject();
}
// Gives the mesh vertex at one end of the edge, while index() without an end number gives the edge
// itself. Any end other than 0 or 1 fails with -1.
int MItMeshEdge::index(int which, MStatus* st) const {
    MeshData* m = dataOf(fMesh);
    const bool g = m && fPos < fItems.size() && (which == 0 || which == 1);
    ok(st, g);
    if (!g) return -1;
    const auto& e = m->edges()[static_cast<size_t>(fItems[fPos])];
    return which == 0 ? e.first : e.second;
}

MItMeshPolygon::MItMeshPolygon(const MDagPath& path, const MObject& comp, MStatus* st) {
    MDagPath p = path;
    if (!p.node().hasFn(MFn::kMesh)) p.extendToShape();
    fMesh = meshObject(p.node(), nullptr);
    ok(st, !fMesh.isNull());
    // The list is limited to existing faces, which lets the methods below use its entries as face
    // indices without checking them again.
    if (MeshData* m = dataOf(fMesh)) fItems = itemsOf(comp, m->numFaces(), MFn::kMeshPolygonComponent);
}
MObject MItMeshPolygon::polygon(MStatus* st) {
    const bool g = fPos < fItems.size();
    ok(st, g);
    return g ? single(MFn::kMeshPolygonComponent, fItems[fPos]) : MObject();
}
unsigned int MItMeshPolygon::polygonVertexCount(MStatus* st) const {
    MeshData* m = dataOf(fMesh);
    const bool g = m && fPos < fItems.size();
    ok(st, g);
    return g ? static_cast<unsigned int>(m->faceSize(fItems[fPos])) : 0;
}
MStatus MItMeshPolygon::getVertices(MIntArray& out) const {
    MeshData* m = dataOf(fMesh);
    if (!m || fPos >= fItems.size()) return MStatus::kFailure;
    const int f = fItems[fPos];
    // Face f owns the entries of fvVerts from faceStart[f] up to, but not including, faceStart[f +
    // 1]. With starts 0, 4, 7, face 1 is the triangle in entries 4, 5 and 6. The closing start
    // after the last face is therefore required.
    out.items().assign(m->fvVerts.begin() + m->faceStart[f], m->fvVerts.begin() + m->faceStart[f + 1]);
    return MStatus::kSuccess;
}
