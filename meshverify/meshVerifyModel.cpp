// The checker's model of one mesh: construction from the Maya mesh and release.
#include "meshVerify.h"
#include "recordList.h"

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MVector.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

// Holds the model that the checks share and converts a Maya mesh into it. Vertices at one position
// are merged into points, polygons become loops of corners, Maya edges are attached to geometric
// edges between points, and polygon sides are linked to those edges. The steps run in that order
// because each looks up records made by the earlier ones; planes and face measures come last. A
// failed step leaves a partial model in mv with the reason in the returned flags. freeVerifyData
// releases a partial model as well as a full one and resets the state for the next mesh.
MvState mv;

namespace {

// Zeroed record for plain types: links start null and counts at 0. freeVerifyData returns these
// with std::free, so a type that needs a constructor does not belong here.
template <class T>
T* allocateRecord(const char* who) {
    T* p = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!p) {
        mv.message.set("MEMORY: %s(): malloc(%lu) failed", who, static_cast<unsigned long>(sizeof(T)));
        reportLine(mv.message.text());
    }
    return p;
}

// Arrays of records with MObject members are made with new so the handles are constructed.
template <class T>
T* allocateArray(int count) {
    // A count of 0 still allocates one element, and the trailing parentheses zero the plain
    // members. These arrays must be released with delete[].
    T* p = new (std::nothrow) T[size_t(count > 0 ? count : 1)]();
    if (!p) {
        mv.message.set("MEMORY: doVerify(): malloc(%lu) failed", static_cast<unsigned long>(sizeof(T) * size_t(count)));
        reportLine(mv.message.text());
    }
    return p;
}

MvLoop* getLoop(MvFace* face) {
    MvLoop* loop = allocateRecord<MvLoop>("getLoop");
    if (!loop) return nullptr;
    // Order matters: the checks treat the first loop as the outer one and the later ones as holes.
    appendToList(face->firstLoop, face->lastLoop, loop);
    ++face->loopCount;
    return loop;
}

MvCorner* getCorner(MvLoop* loop, MvFace* face) {
    MvCorner* c = allocateRecord<MvCorner>("getCorner");
    if (!c) return nullptr;
    c->face = face;
    c->loop = loop;
    // Linked before a vertex is assigned, so the loop owns the corner and freeVerifyData finds it
    // even when the vertex number proves invalid.
    appendToList(loop->firstCorner, loop->lastCorner, c);
    ++loop->cornerCount;
    return c;
}

// Counts the use twice: on the Maya vertex and on its merged point. Two vertices at one position
// with 2 and 3 corners give their point 5.
void useVertex(MvCorner* c, MvVertex* v) {
    c->vertex = v;
    ++v->cornerUses;
    ++v->point->cornerUses;
}

int pointIndex(const MvPoint* p) { return int(p - mv.points); }

// The geometric edge of the polygon side a-b that no Maya edge joins: a new one, since a side
// between two points that already have an edge must come with a Maya edge; null after a report.
MvEdge* newSideEdge(MvVertex* a, MvVertex* b) {
    MvPoint* lo = a->point;
    MvPoint* hi = b->point;
    // An edge is listed only on its point with the lower index, the same order getEdge uses.
    // Without the swap the search could look through the wrong list and miss an existing edge.
    if (pointIndex(hi) < pointIndex(lo)) std::swap(lo, hi);
    for (MvEdge* e = lo->firstEdge; e; e = e->next) {
        if (e->highPoint == hi) {
            mv.message.set("INTERNAL: edge between vertices %d and %d", int(a - mv.vertices), int(b - mv.vertices));
            reportLine(mv.message.text());
            return nullptr;
        }
    }
    return getEdge(a->point, b->point);
}

// Links the polygon side from corner c to the next corner to its Maya edge and geometric edge,
// and lists c among the edge's loop uses; 0, or 1 after a report.
int linkSide(MvCorner* c, const MvCorner* nextCorner) {
    MvVertex* a = c->vertex;
    MvVertex* b = nextCorner->vertex;
    if (MvMayaEdge* m = findMayaEdge(a, b)) {
        ++m->loopUses;
        c->edge = m->edge;
    } else if (!(c->edge = newSideEdge(a, b))) {
        return 1;
    }
    MvEdge* e = c->edge;
    // Room for two uses is taken at the first and fits an ordinary closed mesh. Beyond that the
    // array grows by one: uses 1 and 2 share one allocation, and uses 3 and 4 each reallocate.
    const int capacity = e->loopUseCount < 2 ? 2 : e->loopUseCount + 1;
    if (e->loopUseCount == 0 || e->loopUseCount >= 2) {
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid. The edge keeps it, and freeVerifyData can still release it.
        void* grown = std::realloc(e->loopEdges, size_t(capacity) * sizeof(MvCorner*));
        if (!grown) {
            mv.message.set("MEMORY: buildLoopEdges(): realloc(%p, %lu) failed", static_cast<void*>(e->loopEdges),
                           static_cast<unsigned long>(size_t(capacity) * sizeof(MvCorner*)));
            reportLine(mv.message.text());
            return 1;
        }
        e->loopEdges = static_cast<MvCorner**>(grown);
    }
    e->loopEdges[e->loopUseCount++] = c;
    return 0;
}

// Links every polygon side to its Maya edge and geometric edge; 0, or 1 after a report.
int buildLoopEdges() {
    for (int f = 0; f < mv.faceCount; ++f) {
        for (MvLoop* loop = mv.faces[f].firstLoop; loop; loop = loop->next) {
            if (!loop->firstCorner) continue;
            // The side from the last corner to the first comes first.
            MvCorner* c = loop->lastCorner;
            for (int k = 0; k < loop->cornerCount; ++k) {
                // The last corner's next is null, so the wrap to the first corner is made
                // explicitly.
                MvCorner* nextCorner = c == loop->lastCorner ? loop->firstCorner : c->next;
                if (linkSide(c, nextCorner) != 0) return 1;
                c = nextCorner;
            }
        }
    }
    return 0;
}

void computeLoopPlane(MvLoop* loop, const MVector& mayaNormal) {
    std::vector<const MvPoint*> q;
    for (MvCorner* c = loop->firstCorner; c; c = c->next) q.push_back(c->vertex->point);
    const size_t n = q.size();
    double nx = 0, ny = 0, nz = 0, cx = 0, cy = 0, cz = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second pass runs only when the squared length came out as 0, and enlarges the sums
        // so that a tiny loop still yields a direction. The factor cancels when the normal is
        // divided by its length.
        const double scale = attempt == 0 ? 1.0 : kMvUnderflowRescue;
        nx = ny = nz = 0;
        for (size_t i = 0; i < n; ++i) {
            const MvPoint* p = q[i];
            const MvPoint* a = q[(i + 1) % n];
            const MvPoint* b = q[(i + n - 1) % n];
            // Newell's sum over all corners, which also gives a usable normal for a loop that is
            // not flat. Its length is twice the area: for the unit square (0,0), (1,0), (1,1),
            // (0,1) the corners with x = 1 add 1 each, so nz is 2.
            nx += p->y * (a->z - b->z);
            ny += p->z * (a->x - b->x);
            nz += p->x * (a->y - b->y);
        }
        nx *= scale, ny *= scale, nz *= scale;
        if (nx * nx + ny * ny + nz * nz != 0) break;
    }
    for (const MvPoint* p : q) cx += p->x, cy += p->y, cz += p->z;
    if (n > 0) cx /= double(n), cy /= double(n), cz /= double(n);
    const double lengthSq = nx * nx + ny * ny + nz * nz;
    if (lengthSq == 0) {
        // A placeholder unit normal keeps later divisions and projections defined. The degenerate
        // mark is what tells the checks that it was not measured.
        nx = ny = 0, nz = 1;
        loop->degenerate = 1;
    } else {
        const double length = std::sqrt(lengthSq);
        nx /= length, ny /= length, nz /= length;
    }
    loop->nx = nx, loop->ny = ny, loop->nz = nz;
    loop->cx = cx, loop->cy = cy, loop->cz = cz;
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    // Number of the normal's largest component, which loopWinding drops when it projects. On a tie
    // one of the equal largest is chosen: ax = ay = 0.7 with az smaller gives 2.
    loop->dominantAxis = ax > ay && ax > az ? 1 : ay > az ? 2 : 3;
    // With this offset n . p + offset is the signed distance of p from the plane through the mean
    // of the corners. computeFaceMeasures relies on that form.
    loop->offset = -(cx * nx + cy * ny + cz * nz);
    // Cosine between the computed normal and Maya's: near 1 when they agree and near -1 when the
    // loop runs the other way round.
    loop->orientation = nx * mayaNormal.x + ny * mayaNormal.y + nz * mayaNormal.z;
}

void computeFaceMeasures(MvFace* face) {
    const MvLoop* outer = face->firstLoop;
    if (!outer) return;
    double radius = 0;
    for (const MvLoop* loop = outer; loop; loop = loop->next) {
        for (const MvCorner* c = loop->firstCorner; c; c = c->next) {
            const MvPoint* p = c->vertex->point;
            radius = std::max(
                radius, std::sqrt((p->x - outer->cx) * (p->x - outer->cx) + (p->y - outer->cy) * (p->y - outer->cy) +
                                  (p->z - outer->cz) * (p->z - outer->cz)));
        }
    }
    face->radius = radius;
    // Three points always lie in one plane, so the deviation is set to exactly 0 and not to a
    // rounding residue.
    if (face->loopCount == 1 && outer->cornerCount == 3) {
        face->deviation = 0;
    } else {
        double worst = 0;
        for (const MvLoop* loop = outer; loop; loop = loop->next) {
            for (const MvCorner* c = loop->firstCorner; c; c = c->next) {
                const MvPoint* p = c->vertex->point;
                worst =
                    std::max(worst, std::fabs(outer->nx * p->x + outer->ny * p->y + outer->nz * p->z + outer->offset));
            }
        }
        // Dividing by the radius makes the deviation independent of scale: 0.02 off the plane at
        // radius 2 gives 0.01. Corners of holes are measured against the outer loop's plane. If
        // all corners coincide this can be 0 / 0, a NaN that checkNonPlanar passes over.
        face->deviation = worst / radius;
    }
    bool first = true;
    for (const MvCorner* c = outer->firstCorner; c; c = c->next) {
        const MvPoint* p = c->vertex->point;
        if (first) {
            face->minX = face->maxX = p->x, face->minY = face->maxY = p->y, face->minZ = face->maxZ = p->z;
            first = false;
        }
        face->minX = std::min(face->minX, p->x), face->maxX = std::max(face->maxX, p->x);
        face->minY = std::min(face->minY, p->y), face->maxY = std::max(face->maxY, p->y);
        face->minZ = std::min(face->minZ, p->z), face->maxZ = std::max(face->maxZ, p->z);
    }
}

int vertexOutOfRange(const char* format, int face, int w) {
    mv.message.set(format, face, w);
    reportLine(mv.message.text());
    return kMvInconsistency | kMvModelIncomplete;
}

} // namespace

namespace {
// Ascending, a NaN after every number (and equal to another NaN here), so the sort's order
// stays strict and weak; the merge walk still never joins a NaN coordinate.
int compareCoordinate(double a, double b) {
    const bool aNaN = std::isnan(a), bNaN = std::isnan(b);
    if (aNaN || bNaN) return aNaN == bNaN ? 0 : aNaN ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
}
} // namespace

// Total order by x, then y, then z, with the address as tie-breaker. Vertices at one position thus
// end up side by side and in index order, which the merge depends on.
int comparePoints(const MvVertex* a, const MvVertex* b) {
    for (const auto& [p, q] : {std::pair{a->x, b->x}, std::pair{a->y, b->y}, std::pair{a->z, b->z}}) {
        if (const int c = compareCoordinate(p, q)) return c;
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

MvEdge* getEdge(MvPoint* a, MvPoint* b) {
    // Finds or creates the one geometric edge between two points. It is stored only in the list of
    // the lower-indexed point, so walking every point's list meets each edge exactly once; the
    // loops over edges and the release depend on this.
    MvPoint* lo = pointIndex(a) <= pointIndex(b) ? a : b;
    MvPoint* hi = lo == a ? b : a;
    for (MvEdge* e = lo->firstEdge; e; e = e->next)
        if (e->highPoint == hi) return e;
    MvEdge* e = allocateRecord<MvEdge>("getEdge");
    if (!e) return nullptr;
    // Zeroed memory would mean island 0, a valid number, so "none yet" has to be written
    // explicitly.
    e->island = -1;
    e->lowPoint = lo, e->highPoint = hi;
    e->minX = std::min(lo->x, hi->x), e->maxX = std::max(lo->x, hi->x);
    e->minY = std::min(lo->y, hi->y), e->maxY = std::max(lo->y, hi->y);
    e->minZ = std::min(lo->z, hi->z), e->maxZ = std::max(lo->z, hi->z);
    ++mv.edgeCount;
    ++lo->edgeUses;
    ++hi->edgeUses;
    appendToList(lo->firstEdge, lo->lastEdge, e);
    return e;
}

// Looks only in the list of the vertex with the lower address, where readMayaEdge files the edge.
// If two Maya edges join the same vertices, the first one read is returned.
MvMayaEdge* findMayaEdge(const MvVertex* a, const MvVertex* b) {
    const MvVertex* lo = a < b ? a : b;
    const MvVertex* hi = a < b ? b : a;
    for (MvMayaEdge* m = lo->firstMayaEdge; m; m = m->next)
        if (m->highVertex == hi) return m;
    return nullptr;
}

// Releases everything reachable from mv and clears it. Counts are set once their arrays exist, so
// a model abandoned halfway is walked only as far as it was built. The options are left alone.
void freeVerifyData() {
    for (int p = 0; p < mv.pointCount; ++p) {
        for (MvEdge* e = mv.points[p].firstEdge; e;) {
            MvEdge* next = e->next;
            // Only the array belongs to the edge. The corners it points to belong to their loops
            // and are released below.
            std::free(e->loopEdges);
            std::free(e);
            e = next;
        }
    }
    for (int f = 0; f < mv.faceCount; ++f) {
        for (MvLoop* loop = mv.faces[f].firstLoop; loop;) {
            MvLoop* next = loop->next;
            for (MvCorner* c = loop->firstCorner; c;) {
                MvCorner* nextCorner = c->next;
                std::free(c);
                c = nextCorner;
            }
            std::free(loop);
            loop = next;
        }
    }
    // The lists hold pointers into the model's arrays and edge records, so just the lists are
    // freed. Any left null by a failed allocation are accepted by std::free.
    for (int j = 0; j < mv.islandCount; ++j) {
        std::free(mv.islands[j].points);
        std::free(mv.islands[j].edges);
        std::free(mv.islands[j].faces);
    }
    delete[] mv.islands;
    std::free(mv.intersectTable);
    std::free(mv.containTable);
    mv.islands = nullptr, mv.intersectTable = nullptr, mv.containTable = nullptr;
    mv.islandCount = 0;
    delete[] mv.vertices;
    delete[] mv.mayaEdges;
    delete[] mv.points;
    delete[] mv.faces;
    mv.vertices = nullptr, mv.mayaEdges = nullptr, mv.points = nullptr, mv.faces = nullptr;
    mv.vertexCount = mv.mayaEdgeCount = mv.pointCount = mv.faceCount = mv.edgeCount = mv.uvSetCount = 0;
    mv.uvsRead = false;
    mv.uvSetNames.clear();
    mv.radius = mv.nearSq = mv.tol = mv.tolSq = mv.tinySq = 0;
}

namespace {

// The model's building steps. Each returns false when the model cannot be completed, with the
// reason added to flags; buildVerifyModel then returns flags as they stand.
bool stop(int& flags, int reason) {
    flags |= reason;
    return false;
}

// Unique points: the vertices sorted by position, those at one position sharing one point.
bool mergeCoincidentVertices(int vertexCount, int& flags) {
    std::vector<MvVertex*> sorted(static_cast<size_t>(vertexCount));
    for (int i = 0; i < vertexCount; ++i) sorted[size_t(i)] = &mv.vertices[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const MvVertex* a, const MvVertex* b) { return comparePoints(a, b) < 0; });
    auto startsPoint = [&](int i) {
        const MvVertex* v = sorted[size_t(i)];
        const MvVertex* u = i > 0 ? sorted[size_t(i) - 1] : nullptr;
        // Comparing with the predecessor is enough because equal positions are adjacent after
        // sorting. A NaN coordinate equals nothing, so such a vertex gets a point of its own.
        return !u || !(v->x == u->x && v->y == u->y && v->z == u->z);
    };
    // Counting first lets the array be allocated once at its final size. Vertices, edges and
    // islands keep pointers into it, so it must not move later.
    int points = 0;
    for (int i = 0; i < vertexCount; ++i)
        if (startsPoint(i)) ++points;
    if (!(mv.points = allocateArray<MvPoint>(points))) return stop(flags, kMvRuntimeError);
    MvPoint* current = nullptr;
    for (int i = 0; i < vertexCount; ++i) {
        MvVertex* v = sorted[size_t(i)];
        if (startsPoint(i)) {
            // The first sorted vertex always starts a point, so current is set before it is used.
            // Sorted positions A, A, B give two points, the first listing two vertices.
            current = &mv.points[mv.pointCount++];
            current->x = v->x, current->y = v->y, current->z = v->z;
            current->island = -1;
        }
        ++current->vertexCount;
        appendToList(current->firstVertex, current->lastVertex, v);
        v->point = current;
    }
    return true;
}

// The model's radius: the largest distance of a point from the points' mean.
void measureRadius() {
    double cx = 0, cy = 0, cz = 0;
    // Taken over merged points, so a position shared by many vertices weighs once. The caller
    // ensures at least one vertex, hence pointCount is not 0.
    for (int p = 0; p < mv.pointCount; ++p) cx += mv.points[p].x, cy += mv.points[p].y, cz += mv.points[p].z;
    cx /= mv.pointCount, cy /= mv.pointCount, cz /= mv.pointCount;
    double largest = 0;
    for (int p = 0; p < mv.pointCount; ++p) {
        const MvPoint& q = mv.points[p];
        largest = std::max(largest, (q.x - cx) * (q.x - cx) + (q.y - cy) * (q.y - cy) + (q.z - cz) * (q.z - cz));
    }
    mv.radius = std::sqrt(largest);
}

bool readVertices(const MPointArray& positions, int vertexCount, int& flags) {
    // An empty mesh is not an error: there are no points and the radius stays as it was.
    if (vertexCount <= 0) return true;
    if (!(mv.vertices = allocateArray<MvVertex>(vertexCount))) return stop(flags, kMvRuntimeError);
    mv.vertexCount = vertexCount;
    for (int i = 0; i < vertexCount; ++i) {
        const MPoint& p = positions[unsigned(i)];
        mv.vertices[i].x = p.x, mv.vertices[i].y = p.y, mv.vertices[i].z = p.z;
    }
    if (!mergeCoincidentVertices(vertexCount, flags)) return false;
    measureRadius();
    return true;
}

// The distances the checks compare with, from the model's radius.
void setTolerances() {
    const double R = mv.radius, g = mv.options.gapThreshold;
    // All limits scale with the model, so the same options suit small and large meshes. tolSq must
    // stay the square of tol, since rayUnusable uses tol for lengths and tolSq for squared
    // distances. With radius 1024, tol is 2^-30.
    mv.nearSq = R * R * g * g;
    mv.tolSq = R * R * std::ldexp(1.0, -80);
    mv.tol = R * std::ldexp(1.0, -40);
    mv.tinySq = R * R * std::ldexp(1.0, -96);
}

// A new corner of face f's loop at vertex w; null, with the reason in flags, when no record could
// be had or w is no vertex (reported with `unknown`, which takes f and w).
MvCorner* addCorner(MvLoop* loop, int f, int w, int vertexCount, const char* unknown, int& flags) {
    MvCorner* c = getCorner(loop, &mv.faces[f]);
    if (!c) {
        flags |= kMvRuntimeError;
        return nullptr;
    }
    // Checked before the number is used as an index. On failure the corner stays in the loop with
    // a null vertex, and buildVerifyModel returns before any step that follows vertex pointers.
    if (w < 0 || w >= vertexCount) {
        flags |= vertexOutOfRange(unknown, f, w);
        return nullptr;
    }
    useVertex(c, &mv.vertices[w]);
    return c;
}

constexpr const char* kUnknownFaceVertex = "INCONSISTENCY: face %d refers to unknown vertex (%d)";

// Face f without holes: one loop of its vertices, with their UVs.
bool readPlainFace(MFnMesh& fn, int f, const MIntArray& list, int vertexCount, int& flags) {
    MvFace* face = &mv.faces[f];
    const int n = int(list.length());
    MvLoop* loop = getLoop(face);
    if (!loop) return stop(flags, kMvRuntimeError);
    for (int k = 0; k < n; ++k) {
        MvCorner* c = addCorner(loop, f, list[unsigned(k)], vertexCount, kUnknownFaceVertex, flags);
        if (!c) return false;
        // Position within the polygon, the number getPolygonUV expects. Corners of faces read by
        // readFaceWithHoles do not get one.
        c->index = k;
        for (int s = 0; s < mv.uvSetCount; ++s) {
            fn.getPolygonUV(f, k, c->u[s], c->v[s], &mv.uvSetNames[unsigned(s)]);
            c->hasUV[s] = 1;
        }
    }
    return true;
}

// One hole of face f: the hole vertices holeVertices[start, end) as a loop, found as a run of the
// face's vertex list (which lists the outer loop first, then each hole); marks them taken.
bool readHole(int f, const MIntArray& list, const MIntArray& holeVertices, int start, int end, int vertexCount,
              std::vector<char>& taken, int& flags) {
    MvFace* face = &mv.faces[f];
    const int n = int(list.length());
    const int incomplete = kMvInconsistency | kMvModelIncomplete;
    if (start < 0 || end > int(holeVertices.length())) return stop(flags, incomplete);
    // Finds where the hole begins. For the list 0 1 2 3 4 5 6 and hole vertices 4 5 6, k stops at
    // 4, and entries 4 to 6 must then match one by one.
    int k = 0;
    while (k < n && list[unsigned(k)] != holeVertices[unsigned(start)]) ++k;
    if (k == n) return stop(flags, incomplete);
    MvLoop* hole = getLoop(face);
    if (!hole) return stop(flags, kMvRuntimeError);
    for (int j = start; j < end; ++j, ++k) {
        const int w = holeVertices[unsigned(j)];
        if (k >= n || list[unsigned(k)] != w) return stop(flags, incomplete);
        if (!addCorner(hole, f, w, vertexCount, "INCONSISTENCY: hole in face %d refers to unknown vertex (%d)", flags))
            return false;
        taken[size_t(k)] = 1;
    }
    return true;
}

// Face f of a mesh with holes: its outer loop (the first run of vertices no hole took) and its
// holes, without UVs.
bool readFaceWithHoles(int f, const MIntArray& list, const MIntArray& holeInfo, const MIntArray& holeVertices,
                       int vertexCount, int& flags) {
    MvFace* face = &mv.faces[f];
    const int n = int(list.length());
    // The outer loop is created before the holes although its corners are added last. This puts it
    // first in the face's list, where the checks expect it.
    MvLoop* outer = getLoop(face);
    if (!outer) return stop(flags, kMvRuntimeError);
    std::vector<char> taken(static_cast<size_t>(n), 0);
    // holeInfo comes in triples of face, number of vertices and start in holeVertices: 5, 4, 8
    // means that face 5 has a hole made of entries 8 to 11. The bound h + 2 leaves out an
    // incomplete triple at the end.
    for (unsigned h = 0; h + 2 < holeInfo.length(); h += 3) {
        if (holeInfo[h] != f) continue;
        const int start = holeInfo[h + 2], end = start + holeInfo[h + 1];
        if (!(start < end)) continue;
        if (!readHole(f, list, holeVertices, start, end, vertexCount, taken, flags)) return false;
    }
    // What the holes left over is the outer loop. If they took every entry, or the list is empty,
    // the face has no outline and the model is marked incomplete.
    int k = 0;
    while (k < n && taken[size_t(k)]) ++k;
    if (k == n) return stop(flags, kMvInconsistency | kMvModelIncomplete);
    for (; k < n && !taken[size_t(k)]; ++k)
        if (!addCorner(outer, f, list[unsigned(k)], vertexCount, kUnknownFaceVertex, flags)) return false;
    return true;
}

// Faces with their loops and corners.
bool readFaces(MFnMesh& fn, int faceCount, int vertexCount, const MIntArray& holeInfo, const MIntArray& holeVertices,
               int holeCount, int& flags) {
    if (faceCount <= 0) return true;
    if (!(mv.faces = allocateArray<MvFace>(faceCount))) return stop(flags, kMvRuntimeError);
    mv.faceCount = faceCount;
    // Done for all faces before any is read. markIsland takes -1 as "not visited", and the zeroed
    // array would otherwise place every face in island 0.
    for (int f = 0; f < faceCount; ++f) mv.faces[f].island = -1;
    fn.getUVSetNames(mv.uvSetNames);
    mv.uvSetCount = std::min(int(mv.uvSetNames.length()), 2);
    // A single hole anywhere in the mesh sends all faces through readFaceWithHoles, which reads no
    // UVs. This flag records that u and v were not filled.
    mv.uvsRead = holeCount == 0;
    for (int f = 0; f < faceCount; ++f) {
        MIntArray list;
        fn.getPolygonVertices(f, list);
        const bool read = holeCount == 0 ? readPlainFace(fn, f, list, vertexCount, flags)
                                         : readFaceWithHoles(f, list, holeInfo, holeVertices, vertexCount, flags);
        if (!read) return false;
    }
    return true;
}

// Maya edge i: its two vertices, lowest address first, listed on the lower vertex and on the
// geometric edge between their points. Two Maya edges between the same two vertices are reported.
bool readMayaEdge(MFnMesh& fn, int i, int vertexCount, int& flags) {
    int2 ends = {0, 0};
    fn.getEdgeVertices(i, ends);
    for (int end = 0; end < 2; ++end) {
        if (ends[end] < 0 || ends[end] >= vertexCount) {
            mv.message.set("INCONSISTENCY: edge %d refers to unknown vertex (%d)", i, ends[end]);
            reportLine(mv.message.text());
            flags |= kMvInconsistency | kMvModelIncomplete;
            return false;
        }
    }
    MvMayaEdge* m = &mv.mayaEdges[i];
    MvVertex* a = &mv.vertices[ends[0]];
    MvVertex* b = &mv.vertices[ends[1]];
    // The vertices lie in one array, so address order is index order. findMayaEdge sorts its two
    // arguments in the same way.
    m->lowVertex = a < b ? a : b;
    m->highVertex = a < b ? b : a;
    ++a->edgeUses;
    ++b->edgeUses;
    // A duplicate is reported once, naming the first match, and then linked like any other edge,
    // so the model stays complete.
    for (MvMayaEdge* other = m->lowVertex->firstMayaEdge; other; other = other->next) {
        if (other->highVertex != m->highVertex) continue;
        mv.message.set("INCONSISTENCY: edges %d and %d connect the same two vertices (%d and %d)", i,
                       int(other - mv.mayaEdges), ends[0], ends[1]);
        reportLine(mv.message.text());
        flags |= kMvInconsistency;
        break;
    }
    appendToList(m->lowVertex->firstMayaEdge, m->lowVertex->lastMayaEdge, m);
    m->edge = getEdge(m->lowVertex->point, m->highVertex->point);
    if (!m->edge) return stop(flags, kMvRuntimeError);
    ++m->edge->mayaEdgeCount;
    // Appended to a second list, the Maya edges that share this geometric edge. It holds more than
    // one when different vertices at the same positions are joined.
    m->prevInEdge = m->edge->lastMayaEdge;
    if (m->edge->lastMayaEdge)
        m->edge->lastMayaEdge->nextInEdge = m;
    else
        m->edge->firstMayaEdge = m;
    m->edge->lastMayaEdge = m;
    return true;
}

bool readMayaEdges(MFnMesh& fn, int edgeCount, int vertexCount, int& flags) {
    if (edgeCount <= 0) return true;
    if (!(mv.mayaEdges = allocateArray<MvMayaEdge>(edgeCount))) return stop(flags, kMvRuntimeError);
    mv.mayaEdgeCount = edgeCount;
    for (int i = 0; i < edgeCount; ++i)
        if (!readMayaEdge(fn, i, vertexCount, flags)) return false;
    return true;
}

// Every loop's plane (against Maya's polygon normal) and every face's measures.
void measureFaces(MFnMesh& fn) {
    for (int f = 0; f < mv.faceCount; ++f) {
        MvFace* face = &mv.faces[f];
        MVector normal;
        fn.getPolygonNormal(f, normal, MSpace::kObject);
        normal.normalize();
        // Plane before measures: computeFaceMeasures reads the outer loop's normal, mean and
        // offset. Holes are compared with the same polygon normal as the outer loop.
        for (MvLoop* loop = face->firstLoop; loop; loop = loop->next) computeLoopPlane(loop, normal);
        computeFaceMeasures(face);
    }
}

} // namespace

// Fills mv from the mesh and returns the flags gathered on the way. Some inconsistencies are only
// noted and the building goes on, while others end it early. Whatever was built stays in mv until
// freeVerifyData is called.
int buildVerifyModel(const MObject& node) {
    int flags = 0;
    MFnMesh fn(node);
    int vertexCount = fn.numVertices();
    const int edgeCount = fn.numEdges();
    const int faceCount = fn.numPolygons();
    MIntArray holeInfo, holeVertices;
    const int holeCount = fn.getHoles(holeInfo, holeVertices);
    if (!mv.options.silent) {
        mv.message.set("(%d vertices)  (%d edges)  (%d polygons)  (%d polygon holes)", vertexCount, edgeCount,
                       faceCount, holeCount);
        showInfo(mv.message.text());
    }
    MPointArray positions;
    fn.getPoints(positions, MSpace::kObject);
    if (int(positions.length()) != vertexCount) {
        mv.message.set("INCONSISTENCY: getPoints() returned %d vertices, but numVertices() returned %d",
                       int(positions.length()), vertexCount);
        reportLine(mv.message.text());
        flags |= kMvInconsistency;
        // From here on the number of positions actually delivered counts, so reading them stays
        // within the array and vertex numbers are checked against what exists.
        vertexCount = int(positions.length());
    }
    if (!mv.options.silent) {
        mv.message.set("length of points (vertices) array %d", vertexCount);
        showInfo(mv.message.text());
    }
    if (holeCount > 0 && int(holeInfo.length()) != 3 * holeCount) {
        reportLine("INCONSISTENCY: length of holeInfoArray is not 3 times the number of polygon holes");
        flags |= kMvInconsistency;
    }
    if (!readVertices(positions, vertexCount, flags)) return flags;
    // Needs the radius measured by readVertices; run earlier, every limit would come from a radius
    // not yet set.
    setTolerances();
    if (!readFaces(fn, faceCount, vertexCount, holeInfo, holeVertices, holeCount, flags)) return flags;
    if (!readMayaEdges(fn, edgeCount, vertexCount, flags)) return flags;
    // Must follow readMayaEdges. linkSide looks up Maya edges first, and without them each side
    // would get a geometric edge of its own making.
    if (buildLoopEdges() != 0) return flags | kMvRuntimeError;
    measureFaces(fn);
    return flags;
}
