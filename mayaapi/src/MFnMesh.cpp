// MFnMesh: creation, topology, points, normals, UV sets, tangents and blind data.
#include "apiInternal.h"

#include <maya/MFnMesh.h>

#include <cmath>

using namespace mayaapi;

namespace {
// Normals transform with the inverse transpose (row-vector convention: n * (M^-1)^T).
MVector transformNormal(const MVector& n, const MMatrix& m) {
    // The shortcut returns the input as it is, without normalizing it. Otherwise the result has
    // unit length: scaling x by 2 turns (1, 1, 0) into (0.5, 1, 0), which becomes about (0.447,
    // 0.894, 0) and stays perpendicular to the scaled surface.
    if (m == MMatrix::identity) return n;
    return (n * m.inverse().transpose()).normal();
}

// Finds the face vertex (corner) where a vertex sits on a face, as an index into fvVerts for the
// whole mesh and not relative to the face. Returns -1 when the vertex is not on the face. The
// caller must have checked the face index.
int cornerOf(const MeshData& m, int face, int vertex) {
    for (int k = m.faceStart[face]; k < m.faceStart[face + 1]; ++k)
        if (m.fvVerts[static_cast<size_t>(k)] == vertex) return k;
    return -1;
}
} // namespace

MFnMesh::MFnMesh(const MObject& object, MStatus* st) {
    MStatus s = setObject(object);
    if (st) *st = s;
}
MFnMesh::MFnMesh(const MDagPath& path, MStatus* st) {
    MStatus s = setObject(path);
    if (st) *st = s;
}

// Points the function set at bare mesh data or at a mesh shape node. The old state is dropped
// before the checks, so after a failure meshData() is null and the other methods report an error.
MStatus MFnMesh::attachMesh(const MObject& object) {
    fObject = object;
    fMeshData = MObject();
    fPath = MDagPath();
    if (dynamic_cast<MeshData*>(object.impl())) {
        // Bare data gets no path. World space then depends on a matrix stored in the data itself,
        // and meshChanged() has nothing to signal.
        fMeshData = object;
        return MStatus::kSuccess;
    }
    NodeRec* n = nodeOf(object);
    if (!n || !n->alive || n->nodeType->apiType != MFn::kMesh) return MStatus::kInvalidParameter;
    PlugValue* pv = pull(plugFor(n, n->nodeType->findAttr("outMesh")));
    if (!pv) return MStatus::kInvalidParameter;
    // A shape without geometry gets an empty mesh stored in its plug value. fMeshData then refers
    // to the same object as the plug, so edits made here are edits of the shape.
    if (!pv->v.data) pv->v.data = std::make_shared<MeshData>();
    fMeshData = MObject(pv->v.data);
    MDagPath::getAPathTo(object, fPath);
    return MStatus::kSuccess;
}

MStatus MFnMesh::setObject(const MObject& object) { return attachMesh(object); }
MStatus MFnMesh::setObject(const MDagPath& path) {
    MDagPath p = path;
    // Works on a copy, since extending changes the path. When the transform has no shape or
    // several, extendToShape leaves the path at the transform and attachMesh rejects it.
    if (!p.node().hasFn(MFn::kMesh)) p.extendToShape();
    return attachMesh(p.node());
}

// Geometry stored in a mesh shape changed in place: what reads the shape must see it.
void MFnMesh::meshChanged() {
    // The path is empty for bare mesh data, and no node is notified in that case.
    NodeRec* n = fPath.length() ? nodeOf(fPath.node()) : nullptr;
    if (n && n->alive && n->nodeType->apiType == MFn::kMesh) valueChanged(plugFor(n, n->nodeType->findAttr("outMesh")));
}

MeshData* MFnMesh::meshData(MStatus* st) const {
    auto* m = dynamic_cast<MeshData*>(fMeshData.impl());
    ok(st, m != nullptr);
    return m;
}

// The order matters: a matrix stored with the data wins over the path, and without either the
// result is the identity. Spaces other than kWorld also give the identity, so callers can apply
// the result without a separate object-space branch.
MMatrix MFnMesh::worldMatrixOf(MSpace::Space space) const {
    if (space != MSpace::kWorld) return MMatrix();
    MeshData* m = meshData();
    if (m && m->hasWorld) return m->world;
    if (fPath.length()) return fPath.inclusiveMatrix();
    return MMatrix();
}

// ---- creation ----

MObject MFnMesh::createImpl(int nv, int np, std::vector<MPoint> pts, const MIntArray& counts, const MIntArray& connects,
                            MObject owner, MStatus* st) {
    Scene& s = scene();
    auto fail = [&](MStatus::MStatusCode c) {
        if (st) *st = c;
        return MObject();
    };
    if (s.fault("MFnMesh::create")) return fail(MStatus::kFailure);
    // More points than nv are accepted and cut off below; fewer are an error. The face counts must
    // match np exactly.
    if (nv < 0 || np < 0 || static_cast<int>(pts.size()) < nv || static_cast<int>(counts.length()) != np)
        return fail(MStatus::kInvalidParameter);
    pts.resize(static_cast<size_t>(nv));
    auto m = std::make_shared<MeshData>();
    m->points = std::move(pts);
    int at = 0;
    for (int f = 0; f < np; ++f) {
        const int c = counts[static_cast<unsigned>(f)];
        // A face needs three corners, and its slice must end within connects, so the loop below
        // does not read past the array.
        if (c < 3 || at + c > static_cast<int>(connects.length())) return fail(MStatus::kInvalidParameter);
        for (int k = 0; k < c; ++k) {
            const int v = connects[static_cast<unsigned>(at + k)];
            // The modulo compares the last corner with the first as well: in a quad, corner 3 is
            // checked against corner 0. Two equal neighbours would form an edge without length and
            // are refused.
            const int w = connects[static_cast<unsigned>(at + (k + 1) % c)];
            if (v < 0 || v >= nv || v == w) return fail(MStatus::kInvalidParameter);
            m->fvVerts.push_back(v);
        }
        at += c;
        m->outerCount.push_back(c);
        // Records where the face ends, which is where the next one starts. Corners of face f run
        // from faceStart[f] up to but not including faceStart[f + 1]; with counts 3 and 4 the ends
        // are 3 and 7, so face 1 owns corners 3 to 6.
        m->faceStart.push_back(at);
    }
    // Indices left over after the last face mean that counts and connects do not belong together.
    if (at != static_cast<int>(connects.length())) return fail(MStatus::kInvalidParameter);
    // A new mesh starts with one empty UV set, so there is a current set to work on before any is
    // created by name.
    m->uvSets.push_back(UVSet{"map1", {}, {}, {}});

    if (auto* target = dynamic_cast<MeshData*>(owner.impl())) {
        // Keep the owner's identity: handles to it see the new geometry.
        const MMatrix w = target->world;
        const bool hw = target->hasWorld;
        *target = *m;
        target->world = w;
        target->hasWorld = hw;
        target->invalidate();
        attachMesh(owner);
        if (st) *st = MStatus::kSuccess;
        return owner;
    }
    NodeRec* parent = nodeOf(owner);
    // Checked before a node is created, so a wrong owner leaves the scene untouched.
    if (!owner.isNull() && (!parent || parent->nodeType->apiType != MFn::kTransform))
        return fail(MStatus::kInvalidParameter);
    MStatus cs;
    if (!parent) {
        MObject tr = createNode("transform", "polySurface1", nullptr, &cs);
        if (tr.isNull()) return fail(MStatus::kFailure);
        parent = nodeOf(tr);
    }
    MObject shape = createNode("mesh", "polySurfaceShape1", parent, &cs);
    if (shape.isNull()) return fail(MStatus::kFailure);
    NodeRec* sn = nodeOf(shape);
    PlugValue* pv = storage(sn, plugFor(sn, sn->nodeType->findAttr("outMesh")), true);
    // The geometry goes into the plug before valueChanged, so whatever reacts to the change finds
    // the new mesh. Attaching comes last, because attachMesh reads the same plug.
    pv->v.data = m;
    markTree(*pv, false, false);
    valueChanged(plugFor(sn, sn->nodeType->findAttr("outMesh")));
    attachMesh(shape);
    if (st) *st = MStatus::kSuccess;
    return owner.isNull() ? handleOf(parent) : shape;
}

MObject MFnMesh::create(int nv, int np, const MFloatPointArray& va, const MIntArray& counts, const MIntArray& connects,
                        MObject owner, MStatus* st) {
    std::vector<MPoint> pts;
    for (unsigned i = 0; i < va.length(); ++i) pts.emplace_back(va[i]);
    return createImpl(nv, np, std::move(pts), counts, connects, owner, st);
}
MObject MFnMesh::create(int nv, int np, const MPointArray& va, const MIntArray& counts, const MIntArray& connects,
                        MObject owner, MStatus* st) {
    return createImpl(nv, np, va.items(), counts, connects, owner, st);
}

// The source is opened through a separate function set, so this one keeps its target until the
// copy has a place to go.
MObject MFnMesh::copy(const MObject& source, MObject owner, MStatus* st) {
    MFnMesh src(source);
    MeshData* sm = src.meshData();
    if (!sm) {
        ok(st, false);
        return MObject();
    }
    auto copy = std::static_pointer_cast<MeshData>(sm->clone());
    // worldMatrixOf prefers a stored matrix, so a copied one would leave the new mesh in the
    // source's position. Without it, a new shape takes its placement from its own DAG path.
    copy->hasWorld = false;
    if (auto* target = dynamic_cast<MeshData*>(owner.impl())) {
        *target = *copy;
        target->invalidate();
        attachMesh(owner);
        ok(st, true);
        return owner;
    }
    MIntArray counts, connects;
    // Creates an empty mesh to get the nodes and the attachment, then fills the attached data with
    // the clone. This reuses the owner rules of createImpl, including which object is returned.
    MObject made = createImpl(0, 0, {}, counts, connects, owner, st);
    if (made.isNull()) return made;
    MeshData* m = meshData();
    *m = *copy;
    m->invalidate();
    return made;
}

// ---- counts and topology ----

int MFnMesh::numVertices(MStatus* st) const {
    MeshData* m = meshData(st);
    return m ? static_cast<int>(m->points.size()) : 0;
}
int MFnMesh::numEdges(MStatus* st) const {
    MeshData* m = meshData(st);
    return m ? static_cast<int>(m->edges().size()) : 0;
}
int MFnMesh::numPolygons(MStatus* st) const {
    MeshData* m = meshData(st);
    return m ? m->numFaces() : 0;
}
int MFnMesh::numFaceVertices(MStatus* st) const {
    MeshData* m = meshData(st);
    return m ? static_cast<int>(m->fvVerts.size()) : 0;
}
// Without explicit normals there is one default normal per vertex. getNormals and getFaceNormalIds
// make the same choice, so the count, the array and the ids fit together in both states.
int MFnMesh::numNormals(MStatus* st) const {
    MeshData* m = meshData(st);
    if (!m) return 0;
    return static_cast<int>(m->normals.empty() ? m->points.size() : m->normals.size());
}
int MFnMesh::numUVSets(MStatus* st) const {
    MeshData* m = meshData(st);
    return m ? static_cast<int>(m->uvSets.size()) : 0;
}
int MFnMesh::numUVs(MStatus* st) const { return numUVs(currentUVSetName(), st); }
int MFnMesh::numUVs(const MString& set, MStatus* st) const {
    MeshData* m = meshData(st);
    UVSet* s = m ? m->findUVSet(set.str()) : nullptr;
    ok(st, s != nullptr);
    return s ? static_cast<int>(s->u.size()) : 0;
}
int MFnMesh::polygonVertexCount(int p, MStatus* st) const {
    MeshData* m = meshData(st);
    const bool good = m && p >= 0 && p < m->numFaces();
    ok(st, good);
    return good ? m->faceSize(p) : 0;
}
MStatus MFnMesh::getPolygonVertices(int p, MIntArray& list) const {
    MeshData* m = meshData();
    if (!m || p < 0 || p >= m->numFaces()) return MStatus::kInvalidParameter;
    list.items().assign(m->fvVerts.begin() + m->faceStart[p], m->fvVerts.begin() + m->faceStart[p + 1]);
    return MStatus::kSuccess;
}
MStatus MFnMesh::getVertices(MIntArray& counts, MIntArray& list) const {
    MeshData* m = meshData();
    if (!m) return MStatus::kInvalidParameter;
    counts.clear();
    for (int f = 0; f < m->numFaces(); ++f) counts.append(m->faceSize(f));
    list.items() = m->fvVerts;
    return MStatus::kSuccess;
}
MStatus MFnMesh::getEdgeVertices(int e, int2& v) const {
    MeshData* m = meshData();
    if (!m || e < 0 || e >= static_cast<int>(m->edges().size())) return MStatus::kInvalidParameter;
    v[0] = m->edges()[static_cast<size_t>(e)].first;
    v[1] = m->edges()[static_cast<size_t>(e)].second;
    return MStatus::kSuccess;
}
// Writes three numbers per hole into info: the face, the number of hole vertices and the offset of
// its first vertex in verts. Two holes of 3 and 4 vertices get offsets 0 and 3.
int MFnMesh::getHoles(MIntArray& info, MIntArray& verts, MStatus* st) const {
    MeshData* m = meshData(st);
    info.clear();
    verts.clear();
    if (!m) return 0;
    for (const auto& h : m->holes) {
        info.append(h.face);
        info.append(h.count);
        info.append(static_cast<int>(verts.length()));
        // h.start counts from the first corner of the face. A hole with start 4 in a face whose
        // corners begin at 10 reads corners 14 and onwards.
        for (int k = 0; k < h.count; ++k)
            verts.append(m->fvVerts[static_cast<size_t>(m->faceStart[h.face] + h.start + k)]);
    }
    return static_cast<int>(m->holes.size());
}
// counts holds triangles per face, while verts holds three entries per triangle, so a reader must
// advance by three times the count.
MStatus MFnMesh::getTriangles(MIntArray& counts, MIntArray& verts) const {
    MeshData* m = meshData();
    if (!m) return MStatus::kInvalidParameter;
    counts.clear();
    verts.clear();
    for (int f = 0; f < m->numFaces(); ++f) {
        auto tris = m->triangulate(f);
        counts.append(static_cast<int>(tris.size()));
        // triangulate numbers corners within the face. Adding faceStart and looking in fvVerts
        // turns them into mesh vertex ids: the triple 0, 2, 3 of a face starting at 6 reads
        // corners 6, 8 and 9.
        for (auto& t : tris)
            for (int c : t) verts.append(m->fvVerts[static_cast<size_t>(m->faceStart[f] + c)]);
    }
    return MStatus::kSuccess;
}
MStatus MFnMesh::getPolygonTriangleVertices(int p, int t, int out[3]) const {
    MeshData* m = meshData();
    if (!m || p < 0 || p >= m->numFaces()) return MStatus::kInvalidParameter;
    // The face is triangulated again on each call, so a loop over many triangles is cheaper with
    // getTriangles.
    auto tris = m->triangulate(p);
    if (t < 0 || t >= static_cast<int>(tris.size())) return MStatus::kInvalidParameter;
    for (int i = 0; i < 3; ++i)
        out[i] =
            m->fvVerts[static_cast<size_t>(m->faceStart[p] + tris[static_cast<size_t>(t)][static_cast<size_t>(i)])];
    return MStatus::kSuccess;
}

// ---- points ----

MStatus MFnMesh::getPoints(MPointArray& out, MSpace::Space space) const {
    MeshData* m = meshData();
    if (!m) return MStatus::kInvalidParameter;
    const MMatrix w = worldMatrixOf(space);
    out.items() = m->points;
    if (w != MMatrix::identity)
        for (auto& p : out.items()) p = p * w;
    return MStatus::kSuccess;
}
// On failure the output ends up empty, because it is cleared and refilled from an array that was
// not written.
MStatus MFnMesh::getPoints(MFloatPointArray& out, MSpace::Space space) const {
    MPointArray pts;
    MStatus s = getPoints(pts, space);
    out.clear();
    for (unsigned i = 0; i < pts.length(); ++i) out.append(MFloatPoint(pts[i]));
    return s;
}
MStatus MFnMesh::getPoint(int v, MPoint& p, MSpace::Space space) const {
    MeshData* m = meshData();
    if (!m || v < 0 || v >= static_cast<int>(m->points.size())) return MStatus::kInvalidParameter;
    p = m->points[static_cast<size_t>(v)] * worldMatrixOf(space);
    return MStatus::kSuccess;
}
// Replaces the positions of the existing vertices; the number must match, as the topology stays
// the same. World-space input is multiplied by the inverse matrix because points are stored in
// object space.
MStatus MFnMesh::setPoints(const MPointArray& pts, MSpace::Space space) {
    MeshData* m = meshData();
    if (!m || pts.length() != m->points.size()) return MStatus::kInvalidParameter;
    const MMatrix inv = worldMatrixOf(space).inverse();
    for (unsigned i = 0; i < pts.length(); ++i) m->points[i] = space == MSpace::kWorld ? pts[i] * inv : pts[i];
    // Both point setters end with invalidate() and then meshChanged(). Keep that order, so that
    // whatever reads the mesh because of the signal comes after the invalidation.
    m->invalidate();
    meshChanged();
    return MStatus::kSuccess;
}
MStatus MFnMesh::setPoints(const MFloatPointArray& pts, MSpace::Space space) {
    MPointArray d;
    for (unsigned i = 0; i < pts.length(); ++i) d.append(MPoint(pts[i]));
    return setPoints(d, space);
}
MStatus MFnMesh::setPoint(int v, const MPoint& p, MSpace::Space space) {
    MeshData* m = meshData();
    if (!m || v < 0 || v >= static_cast<int>(m->points.size())) return MStatus::kInvalidParameter;
    m->points[static_cast<size_t>(v)] = space == MSpace::kWorld ? p * worldMatrixOf(space).inverse() : p;
    m->invalidate();
    meshChanged();
    return MStatus::kSuccess;
}

// ---- normals ----

MStatus MFnMesh::getPolygonNormal(int p, MVector& n, MSpace::Space space) const {
    MeshData* m = meshData();
    if (!m || p < 0 || p >= m->numFaces()) return MStatus::kInvalidParameter;
    n = transformNormal(m->faceNormal(p), worldMatrixOf(space));
    return MStatus::kSuccess;
}
MStatus MFnMesh::getFaceVertexNormal(int face, int vertex, MVector& n, MSpace::Space space) const {
    MeshData* m = meshData();
    if (!m || face < 0 || face >= m->numFaces()) return MStatus::kInvalidParameter;
    const int k = cornerOf(*m, face, vertex);
    if (k < 0) return MStatus::kInvalidParameter;
    // The two sources are indexed differently: explicit normals through the id stored for the
    // corner, defaults directly by vertex. Default normals are therefore the same on all faces
    // that share the vertex.
    if (!m->normals.empty())
        n = MVector(m->normals[static_cast<size_t>(m->fvNormalIds[static_cast<size_t>(k)])]);
    else
        n = MVector(m->defaultVertexNormals()[static_cast<size_t>(vertex)]);
    n = transformNormal(n, worldMatrixOf(space));
    return MStatus::kSuccess;
}
MStatus MFnMesh::getFaceVertexNormals(int face, MFloatVectorArray& out, MSpace::Space space) const {
    MeshData* m = meshData();
    if (!m || face < 0 || face >= m->numFaces()) return MStatus::kInvalidParameter;
    out.clear();
    // Static storage keeps the reference below valid when explicit normals exist and the defaults
    // are not needed.
    static const std::vector<MFloatVector> kNone;
    const auto& defaults = m->normals.empty() ? m->defaultVertexNormals() : kNone;
    const MMatrix w = worldMatrixOf(space);
    // The output follows the corner order of the face, so entry 0 belongs to corner
    // faceStart[face]. faceVertexFrames uses this to pair normals with corners.
    for (int k = m->faceStart[face]; k < m->faceStart[face + 1]; ++k) {
        MVector n = m->normals.empty()
                        ? MVector(defaults[static_cast<size_t>(m->fvVerts[static_cast<size_t>(k)])])
                        : MVector(m->normals[static_cast<size_t>(m->fvNormalIds[static_cast<size_t>(k)])]);
        out.append(MFloatVector(transformNormal(n, w)));
    }
    return MStatus::kSuccess;
}
MStatus MFnMesh::getNormals(MFloatVectorArray& out, MSpace::Space space) const {
    MeshData* m = meshData();
    if (!m) return MStatus::kInvalidParameter;
    out.items() = m->normals.empty() ? m->defaultVertexNormals() : m->normals;
    const MMatrix w = worldMatrixOf(space);
    if (w != MMatrix::identity)
        for (auto& n : out.items()) n = MFloatVector(transformNormal(MVector(n), w));
    return MStatus::kSuccess;
}
// The ids index the array from getNormals. While the mesh uses default normals, that array has one
// entry per vertex, so the vertex id serves as the normal id.
MStatus MFnMesh::getFaceNormalIds(int face, MIntArray& ids) const {
    MeshData* m = meshData();
    if (!m || face < 0 || face >= m->numFaces()) return MStatus::kInvalidParameter;
    ids.clear();
    for (int k = m->faceStart[face]; k < m->faceStart[face + 1]; ++k)
        ids.append(m->normals.empty() ? m->fvVerts[static_cast<size_t>(k)] : m->fvNormalIds[static_cast<size_t>(k)]);
    return MStatus::kSuccess;
}
// Sets normals for matching triples of normal, face and vertex. The corners are looked up before
// any data changes, so one bad face or vertex leaves the mesh as it was.
MStatus MFnMesh::setFaceVertexNormals(MVectorArray& normals, MIntArray& faces, MIntArray& vertices,
                                      MSpace::Space space) {
    MeshData* m = meshData();
    if (!m || normals.length() != faces.length() || faces.length() != vertices.length())
        return MStatus::kInvalidParameter;
    if (scene().fault("MFnMesh::setFaceVertexNormals")) return MStatus::kFailure;
    std::vector<int> corners;
    for (unsigned i = 0; i < faces.length(); ++i) {
        if (faces[i] < 0 || faces[i] >= m->numFaces()) return MStatus::kInvalidParameter;
        const int k = cornerOf(*m, faces[i], vertices[i]);
        if (k < 0) return MStatus::kInvalidParameter;
        corners.push_back(k);
    }
    if (m->normals.empty()) {
        // First explicit normal: every face vertex gets its own copy of the smooth default.
        const std::vector<MFloatVector> d = m->defaultVertexNormals();
        // Afterwards the ids run in corner order: a cube with 8 vertices and 24 corners gets 24
        // normals. Corners not named in this call thus keep the look they had before.
        m->fvNormalIds.resize(m->fvVerts.size());
        for (size_t k = 0; k < m->fvVerts.size(); ++k) {
            m->fvNormalIds[k] = static_cast<int>(m->normals.size());
            m->normals.push_back(d[static_cast<size_t>(m->fvVerts[k])]);
        }
    }
    const MMatrix inv = worldMatrixOf(space).inverse();
    for (size_t i = 0; i < corners.size(); ++i) {
        // Passing the inverse to transformNormal reverses what the getters do, so a unit normal
        // set in world space reads back the same in world space, apart from rounding.
        MVector n = space == MSpace::kWorld ? transformNormal(normals[static_cast<unsigned>(i)], inv)
                                            : normals[static_cast<unsigned>(i)];
        // The new value is appended and the corner is pointed at it. The previous entry is not
        // overwritten, because other corners may share its id; the array grows with each call.
        m->fvNormalIds[static_cast<size_t>(corners[i])] = static_cast<int>(m->normals.size());
        m->normals.push_back(MFloatVector(n));
    }
    meshChanged();
    return MStatus::kSuccess;
}
MStatus MFnMesh::setFaceVertexNormal(MVector& normal, int faceId, int vertexId, MSpace::Space space) {
    MVectorArray n(1, normal);
    MIntArray f(1, faceId), v(1, vertexId);
    return setFaceVertexNormals(n, f, v, space);
}

// ---- UV sets ----

namespace {
// Chooses the UV set for the methods with an optional name: a null pointer means the current set,
// otherwise the set with that name. Returns null when there is no mesh or no such set, which
// callers report as an error.
UVSet* setOf(MeshData* m, const MString* name) {
    if (!m) return nullptr;
    if (!name)
        return m->currentUVSet < static_cast<int>(m->uvSets.size()) ? &m->uvSets[static_cast<size_t>(m->currentUVSet)]
                                                                    : nullptr;
    return m->findUVSet(name->str());
}
} // namespace

MStatus MFnMesh::getUVSetNames(MStringArray& names) const {
    MeshData* m = meshData();
    if (!m) return MStatus::kInvalidParameter;
    names.clear();
    for (auto& s : m->uvSets) names.append(MString(s.name));
    return MStatus::kSuccess;
}
MString MFnMesh::currentUVSetName(MStatus* st, int) const {
    MeshData* m = meshData();
    UVSet* s = setOf(m, nullptr);
    ok(st, s != nullptr);
    return s ? MString(s->name) : MString();
}
MStatus MFnMesh::getCurrentUVSetName(MString& name, int instance) const {
    MStatus s;
    name = currentUVSetName(&s, instance);
    return s;
}
// The current set is kept as an index into uvSets, so code that removes or reorders sets has to
// adjust it. An unknown name leaves the index unchanged.
MStatus MFnMesh::setCurrentUVSetName(const MString& name, MDGModifier*, const void*) {
    MeshData* m = meshData();
    if (!m) return MStatus::kInvalidParameter;
    for (size_t i = 0; i < m->uvSets.size(); ++i)
        if (m->uvSets[i].name == name.str()) {
            m->currentUVSet = static_cast<int>(i);
            meshChanged();
            return MStatus::kSuccess;
        }
    return MStatus::kInvalidParameter;
}
// An empty or already used name is refused, as sets are looked up by name. The new set has no UVs
// and does not become the current one.
MStatus MFnMesh::createUVSet(MString& name, MDGModifier*, const void*) {
    MeshData* m = meshData();
    if (!m || name.length() == 0 || m->findUVSet(name.str())) return MStatus::kFailure;
    m->uvSets.push_back(UVSet{name.str(), {}, {}, {}});
    meshChanged();
    return MStatus::kSuccess;
}
MString MFnMesh::createUVSetWithName(const MString& name, MDGModifier* mod, const void* inst, MStatus* st) {
    MString n = name;
    MStatus s = createUVSet(n, mod, inst);
    if (st) *st = s;
    return s ? n : MString();
}
MStatus MFnMesh::deleteUVSet(const MString& name, MDGModifier*, void*) {
    MeshData* m = meshData();
    // The last remaining set cannot be deleted, so a mesh that has a UV set keeps at least one.
    if (!m || m->uvSets.size() < 2) return MStatus::kFailure;
    for (size_t i = 0; i < m->uvSets.size(); ++i)
        if (m->uvSets[i].name == name.str()) {
            m->uvSets.erase(m->uvSets.begin() + static_cast<long>(i));
            if (m->currentUVSet >= static_cast<int>(m->uvSets.size()) || m->currentUVSet == static_cast<int>(i))
                m->currentUVSet = 0;
            else if (m->currentUVSet > static_cast<int>(i))
                --m->currentUVSet;
            meshChanged();
            return MStatus::kSuccess;
        }
    return MStatus::kInvalidParameter;
}
// Replaces the UV values but not the ids assigned to corners. If the new arrays are shorter, old
// ids may point past the end, which getPolygonUV and faceVertexFrames check for. Equal lengths are
// required, since one id indexes both arrays.
MStatus MFnMesh::setUVs(const MFloatArray& u, const MFloatArray& v, const MString* set) {
    UVSet* s = setOf(meshData(), set);
    if (!s || u.length() != v.length()) return MStatus::kInvalidParameter;
    if (scene().fault("MFnMesh::setUVs")) return MStatus::kFailure;
    s->u = u.items();
    s->v = v.items();
    meshChanged();
    return MStatus::kSuccess;
}
MStatus MFnMesh::getUVs(MFloatArray& u, MFloatArray& v, const MString* set) const {
    UVSet* s = setOf(meshData(), set);
    if (!s) return MStatus::kInvalidParameter;
    u.items() = s->u;
    v.items() = s->v;
    return MStatus::kSuccess;
}
MStatus MFnMesh::assignUV(int face, int corner, int uvId, const MString* set) {
    MeshData* m = meshData();
    UVSet* s = setOf(m, set);
    if (!s || face < 0 || face >= m->numFaces() || corner < 0 || corner >= m->faceSize(face))
        return MStatus::kInvalidParameter;
    if (uvId < 0 || uvId >= static_cast<int>(s->u.size())) return MStatus::kInvalidParameter;
    // An id of -1 marks a corner without a UV. The first assignment to a set sizes its list to one
    // entry per corner, and entries that are already there are kept.
    s->fvIds.resize(m->fvVerts.size(), -1);
    s->fvIds[static_cast<size_t>(m->faceStart[face] + corner)] = uvId;
    meshChanged();
    return MStatus::kSuccess;
}
// Replaces the whole assignment of a set. A face lists either 0 ids, which leaves it unmapped, or
// one per corner. For faces of 3, 3 and 4 corners, counts 3, 0, 4 use seven ids: the last four go
// to corners 6 to 9, and corners 3 to 5 stay -1.
MStatus MFnMesh::assignUVs(const MIntArray& counts, const MIntArray& ids, const MString* set) {
    MeshData* m = meshData();
    UVSet* s = setOf(m, set);
    if (!s || static_cast<int>(counts.length()) != m->numFaces()) return MStatus::kInvalidParameter;
    // Filled on the side and moved in at the end, so a bad count or id leaves the old assignment
    // in place.
    std::vector<int> fv(m->fvVerts.size(), -1);
    unsigned at = 0;
    for (int f = 0; f < m->numFaces(); ++f) {
        const int c = counts[static_cast<unsigned>(f)];
        if (c != 0 && c != m->faceSize(f)) return MStatus::kInvalidParameter;
        for (int k = 0; k < c; ++k, ++at) {
            if (at >= ids.length() || ids[at] < 0 || ids[at] >= static_cast<int>(s->u.size()))
                return MStatus::kInvalidParameter;
            fv[static_cast<size_t>(m->faceStart[f] + k)] = ids[at];
        }
    }
    // Ids left unused mean that the two arrays do not match, so the call is refused.
    if (at != ids.length()) return MStatus::kInvalidParameter;
    s->fvIds = std::move(fv);
    meshChanged();
    return MStatus::kSuccess;
}
// Reports the number of mapped corners for each face and lists their ids in corner order. A set
// without assignments gives a 0 for each face and no ids.
MStatus MFnMesh::getAssignedUVs(MIntArray& counts, MIntArray& ids, const MString* set) const {
    MeshData* m = meshData();
    UVSet* s = setOf(m, set);
    if (!s) return MStatus::kInvalidParameter;
    counts.clear();
    ids.clear();
    for (int f = 0; f < m->numFaces(); ++f) {
        int c = 0;
        for (int k = m->faceStart[f]; k < m->faceStart[f + 1]; ++k)
            if (static_cast<size_t>(k) < s->fvIds.size() && s->fvIds[static_cast<size_t>(k)] >= 0) {
                ids.append(s->fvIds[static_cast<size_t>(k)]);
                ++c;
            }
        counts.append(c);
    }
    return MStatus::kSuccess;
}
MStatus MFnMesh::getPolygonUVid(int face, int corner, int& id, const MString* set) const {
    MeshData* m = meshData();
    UVSet* s = setOf(m, set);
    if (!s || face < 0 || face >= m->numFaces() || corner < 0 || corner >= m->faceSize(face))
        return MStatus::kInvalidParameter;
    const size_t k = static_cast<size_t>(m->faceStart[face] + corner);
    // kFailure means a valid corner without a UV, while kInvalidParameter means a wrong face,
    // corner or set. Callers can use this to tell unmapped corners from wrong arguments.
    if (k >= s->fvIds.size() || s->fvIds[k] < 0) return MStatus::kFailure;
    id = s->fvIds[k];
    return MStatus::kSuccess;
}
MStatus MFnMesh::getPolygonUV(int face, int corner, float& u, float& v, const MString* set) const {
    int id = -1;
    MStatus s = getPolygonUVid(face, corner, id, set);
    if (!s) return s;
    UVSet* us = setOf(meshData(), set);
    if (id >= static_cast<int>(us->u.size())) return MStatus::kFailure;
    u = us->u[static_cast<size_t>(id)];
    v = us->v[static_cast<size_t>(id)];
    return MStatus::kSuccess;
}

// ---- tangents ----

namespace {
// Per face vertex tangent (and binormal = normal x tangent); empty when the set leaves a face
// vertex without UV.
bool faceVertexFrames(const MFnMesh& fn, const MeshData& m, const UVSet& s, std::vector<MVector>& tangents,
                      std::vector<MVector>& binormals) {
    // A set that has not been assigned has no list, or one of a different size, and is turned down
    // before its ids are read.
    if (s.fvIds.size() != m.fvVerts.size()) return false;
    for (int id : s.fvIds)
        if (id < 0 || id >= static_cast<int>(s.u.size())) return false;
    tangents.assign(m.fvVerts.size(), MVector());
    binormals.assign(m.fvVerts.size(), MVector());
    for (int f = 0; f < m.numFaces(); ++f) {
        // Sums the tangents of the face's triangles, so the corners of a face start from one
        // common direction and differ through their normals.
        MVector t;
        for (auto& tri : m.triangulate(f)) {
            int k[3];
            for (int i = 0; i < 3; ++i) k[i] = m.faceStart[f] + tri[static_cast<size_t>(i)];
            const MPoint& p0 = m.points[static_cast<size_t>(m.fvVerts[static_cast<size_t>(k[0])])];
            const MVector e1 = m.points[static_cast<size_t>(m.fvVerts[static_cast<size_t>(k[1])])] - p0;
            const MVector e2 = m.points[static_cast<size_t>(m.fvVerts[static_cast<size_t>(k[2])])] - p0;
            const double du1 = s.u[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[1])])] -
                               s.u[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[0])])];
            const double dv1 = s.v[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[1])])] -
                               s.v[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[0])])];
            const double du2 = s.u[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[2])])] -
                               s.u[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[0])])];
            const double dv2 = s.v[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[2])])] -
                               s.v[static_cast<size_t>(s.fvIds[static_cast<size_t>(k[0])])];
            // Solves the two edges for the direction in which u grows. For edges (1, 0, 0) and (0,
            // 1, 0) with UV steps (1, 0) and (0, 1), det is 1 and the tangent is (1, 0, 0).
            const double det = du1 * dv2 - du2 * dv1;
            // A zero determinant means the triangle has no area in UV space. It adds nothing,
            // which also avoids dividing by zero.
            if (det != 0.0) t += (e1 * dv2 - e2 * dv1) / det;
        }
        MFloatVectorArray normals;
        fn.getFaceVertexNormals(f, normals);
        for (int k = m.faceStart[f]; k < m.faceStart[f + 1]; ++k) {
            const MVector n(normals[static_cast<unsigned>(k - m.faceStart[f])]);
            // Takes out the part along the normal so that the tangent is perpendicular to it: t
            // (1, 0, 1) with n (0, 0, 1) becomes (1, 0, 0), and the binormal is then (0, 1, 0).
            const MVector tt = (t - n * (n * t)).normal();
            tangents[static_cast<size_t>(k)] = tt;
            binormals[static_cast<size_t>(k)] = (n ^ tt).normal();
        }
    }
    return true;
}
} // namespace

namespace {
// Shared by getTangents and getBinormals. An incompletely mapped set gives success with an empty
// array, so callers must check the length before indexing.
MStatus frameArray(const MFnMesh& fn, MFloatVectorArray& out, const MMatrix& w, const MString* set, bool binormals) {
    MeshData* m = fn.meshData();
    UVSet* s = setOf(m, set);
    if (!s) return MStatus::kInvalidParameter;
    out.clear();
    std::vector<MVector> t, b;
    if (!faceVertexFrames(fn, *m, *s, t, b)) return MStatus::kSuccess;
    // Tangents and binormals run along the surface, so they are multiplied by the matrix itself
    // and not by the inverse transpose used for normals. Normalizing afterwards removes the effect
    // of scale.
    for (auto& v : binormals ? b : t) out.append(MFloatVector((v * w).normal()));
    return MStatus::kSuccess;
}
} // namespace

MStatus MFnMesh::getTangents(MFloatVectorArray& out, MSpace::Space space, const MString* set) const {
    return frameArray(*this, out, worldMatrixOf(space), set, false);
}
MStatus MFnMesh::getBinormals(MFloatVectorArray& out, MSpace::Space space, const MString* set) const {
    return frameArray(*this, out, worldMatrixOf(space), set, true);
}
// The id is the corner index, which fits because getTangents and getBinormals write one entry per
// corner in that order. A face or vertex that does not match gives -1 and a failed status.
int MFnMesh::getTangentId(int face, int vertex, MStatus* st) const {
    MeshData* m = meshData();
    const int k = m && face >= 0 && face < m->numFaces() ? cornerOf(*m, face, vertex) : -1;
    ok(st, k >= 0);
    return k;
}

// ---- blind data ----

namespace {
// Looks up a field of a blind data template by its long or short name. Entries are long name,
// short name and format, in that order; an unknown id or name gives null.
const std::array<std::string, 3>* blindField(int id, const std::string& attr) {
    auto& t = scene().blindTemplates;
    auto it = t.find(id);
    if (it == t.end()) return nullptr;
    for (auto& f : it->second)
        if (f[0] == attr || f[1] == attr) return &f;
    return nullptr;
}
int compCount(const MeshData& m, MFn::Type t) {
    if (t == MFn::kMeshVertComponent) return static_cast<int>(m.points.size());
    if (t == MFn::kMeshEdgeComponent) return static_cast<int>(m.edges().size());
    if (t == MFn::kMeshPolygonComponent) return m.numFaces();
    // With -1 as the count, the check comp >= compCount in setIntBlindData holds for every
    // non-negative index, so other component types are refused.
    return -1;
}
} // namespace

// Templates belong to the scene and not to a mesh, so an id is shared by all meshes. An id that
// exists cannot be redefined; the three arrays must be non-empty and equally long.
MStatus MFnMesh::createBlindDataType(int id, MStringArray longNames, MStringArray shortNames, MStringArray formats) {
    auto& t = scene().blindTemplates;
    if (t.count(id) || longNames.length() == 0 || longNames.length() != shortNames.length() ||
        longNames.length() != formats.length())
        return MStatus::kFailure;
    std::vector<std::array<std::string, 3>> fields;
    for (unsigned i = 0; i < longNames.length(); ++i)
        fields.push_back({longNames[i].str(), shortNames[i].str(), formats[i].str()});
    t[id] = std::move(fields);
    return MStatus::kSuccess;
}
// Tells whether a template with this id has been registered, not whether a mesh holds values for
// it.
bool MFnMesh::isBlindDataTypeUsed(int id, MStatus* st) const {
    ok(st, true);
    return scene().blindTemplates.count(id) != 0;
}
MStatus MFnMesh::setIntBlindData(int comp, MFn::Type type, int id, const MString& attr, int value) {
    MeshData* m = meshData();
    const auto* f = blindField(id, attr.str());
    if (!m || !f || (*f)[2] != "int" || comp < 0 || comp >= compCount(*m, type)) return MStatus::kInvalidParameter;
    // The key uses the long name from the template, so a value set through the short name is found
    // again through the long one.
    m->intBlind[{static_cast<int>(type), id, (*f)[0]}][comp] = value;
    meshChanged();
    return MStatus::kSuccess;
}
// Stops at the first entry that fails; values written before it stay in place.
MStatus MFnMesh::setIntBlindData(const MIntArray& comps, MFn::Type type, int id, const MString& attr,
                                 const MIntArray& data) {
    if (comps.length() != data.length()) return MStatus::kInvalidParameter;
    for (unsigned i = 0; i < comps.length(); ++i) {
        MStatus s = setIntBlindData(comps[i], type, id, attr, data[i]);
        if (!s) return s;
    }
    return MStatus::kSuccess;
}
MStatus MFnMesh::getIntBlindData(MFn::Type type, int id, const MString& attr, MIntArray& comps, MIntArray& data) const {
    MeshData* m = meshData();
    const auto* f = blindField(id, attr.str());
    comps.clear();
    data.clear();
    if (!m || !f) return MStatus::kInvalidParameter;
    auto it = m->intBlind.find({static_cast<int>(type), id, (*f)[0]});
    // A valid field without values is a success with empty arrays, whereas the single-component
    // overload reports kFailure when its component has no value.
    if (it == m->intBlind.end()) return MStatus::kSuccess;
    for (auto& [c, v] : it->second) {
        comps.append(c);
        data.append(v);
    }
    return MStatus::kSuccess;
}
MStatus MFnMesh::getIntBlindData(int comp, MFn::Type type, int id, const MString& attr, int& value) const {
    MeshData* m = meshData();
    const auto* f = blindField(id, attr.str());
    if (!m || !f) return MStatus::kInvalidParameter;
    auto it = m->intBlind.find({static_cast<int>(type), id, (*f)[0]});
    if (it == m->intBlind.end() || !it->second.count(comp)) return MStatus::kFailure;
    value = it->second.at(comp);
    return MStatus::kSuccess;
}
MStatus MFnMesh::getBlindDataTypes(MFn::Type type, MIntArray& ids) const {
    MeshData* m = meshData();
    ids.clear();
    if (!m) return MStatus::kInvalidParameter;
    // Keys combine type, id and field name, so a template with two filled fields appears twice.
    // The search through ids keeps its id from being listed again.
    for (auto& [key, values] : m->intBlind)
        if (std::get<0>(key) == static_cast<int>(type) && !values.empty()) {
            const int id = std::get<1>(key);
            bool seen = false;
            for (unsigned i = 0; i < ids.length(); ++i) seen = seen || ids[i] == id;
            if (!seen) ids.append(id);
        }
    return MStatus::kSuccess;
}
bool MFnMesh::hasBlindData(MFn::Type type, MStatus* st) const {
    MIntArray ids;
    MStatus s = getBlindDataTypes(type, ids);
    if (st) *st = s;
    return ids.length() > 0;
}
