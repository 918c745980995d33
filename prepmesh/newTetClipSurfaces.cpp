// newTetClip: surface checks (connected parts, water-tightness, manifoldness, orientation,
// nesting of cavities), the per-surface 2-D grids and the ray-parity inside test of points.
#include "newTetClip.h"

#include "ShuffleRng.h"
#include "clipGeometry.h"
#include "recordList.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace ntc;

namespace {
// Limit per grid direction, so one surface has at most 512 x 512 = 262144 cells and the product of
// the two counts stays well within an int.
constexpr int kMaxSurfaceCells = 512;
constexpr int kRayAttempts = 1000;
// Must stay twice kNearWarn: insideTest halves the squared distance before its strict comparison,
// so a start value that no vertex or edge has lowered halves to exactly kNearWarn and gives no
// warning.
constexpr double kNearStart = 0x1p-37; // squared distance below which a vertex or edge is "near"
constexpr double kNearWarn = 0x1p-38;

// Grid axes by projection axis (1 = x, 2 = y, 3 = z): horz, vtcl and depth coordinate indices.
int horzAxis(int projection) { return projection == 1 ? 1 : projection == 2 ? 2 : 0; }
// The three indices run cyclically: projection 2 gives horz = z (2), vtcl = x (0) and, as
// projection - 1, depth = y (1). Building and querying a grid must share this mapping, or points
// would be looked up under the wrong coordinate.
int vtclAxis(int projection) { return projection == 1 ? 2 : projection == 2 ? 0 : 1; }

// Maps a coordinate, moved by the tolerance t down or (upper) up, to a cell index in [0, cells -
// 1]. With origin 0, size 1 and 4 cells, the border value 2.0 gives 1 as lower and 2 as upper
// index, so an item on a border is filed in both cells. The negated test also sends NaN to cell 0,
// and clamping happens before the cast so that a huge quotient never reaches the int conversion.
int cellOf(double lo, double t, double origin, double size, int cells, bool upper) {
    double c = ((upper ? lo + t : lo - t) - origin) / size;
    if (!(c > 0.0)) return 0;
    if (c > cells - 1) return cells - 1;
    return static_cast<int>(c);
}
} // namespace

// Splits the first surface into its connected parts; surfaces further down the list are not looked
// at, so the geometry to be split must still be in the head surface. An empty list, a surface
// without faces and a single connected part leave everything as it was and return 0.
int newTetClip::separateSurfaces() {
    Surface* s1 = surfHead_;
    if (!s1 || s1->numFaces == 0) return 0;
    const int nf = s1->numFaces, nv = s1->numVertices;
    const size_t qbytes = sizeof(int) * (size_t)nf;
    int* queue = static_cast<int*>(clipMalloc(qbytes));
    if (!queue) return fail("ERROR: separateSurfaces(): malloc(%lu) failed", (unsigned long)qbytes);

    // Faces also belong together when they share an edge by position (both end positions
    // equal), so that a surface whose vertices are split along seams (per-face normals or UVs)
    // stays one surface; faces that touch at a single position stay apart.
    std::vector<int> posId(nv);
    {
        // Sorting indices by position puts equal positions side by side, so one pass can number
        // them: four vertices of which the middle two coincide get the ids 0, 1, 1, 2 in sorted
        // order.
        std::vector<int> order(nv);
        for (int i = 0; i < nv; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [s1](int x, int y) {
            return std::lexicographical_compare(s1->vertices[x].pos, s1->vertices[x].pos + 3, s1->vertices[y].pos,
                                                s1->vertices[y].pos + 3);
        });
        int id = -1;
        for (int i = 0; i < nv; ++i) {
            if (i == 0 ||
                std::memcmp(s1->vertices[order[i]].pos, s1->vertices[order[i - 1]].pos, sizeof(double) * 3) != 0)
                ++id;
            posId[order[i]] = id;
        }
    }
    // The smaller id comes first, so two faces that run along an edge in opposite directions, 7 to
    // 3 and 3 to 7, both yield the key (3, 7).
    auto edgeKey = [&](int f, int j) {
        const Face* face = &s1->faces[f];
        const long x = posId[face->fvs[j].vertex - s1->vertices];
        const long y = posId[face->fvs[(j + 1) % face->numFVs].vertex - s1->vertices];
        return std::make_pair(std::min(x, y), std::max(x, y));
    };
    // One entry per face side. Sorted by key and then by face, the faces on one edge are
    // neighbours and can be found by binary search instead of comparing all pairs of faces.
    std::vector<std::pair<std::pair<long, long>, int>> edges;
    for (int i = 0; i < nf; ++i)
        for (int j = 0; j < s1->faces[i].numFVs; ++j) edges.push_back({edgeKey(i, j), i});
    std::sort(edges.begin(), edges.end());

    // Label the connected parts in the order they are found, breadth first from the first
    // unlabelled face.
    std::vector<int> facePart(nf, -1), vertexPart(nv, -1), partFaces, partVertices;
    int parts = 0;
    for (int startFace = 0; startFace < nf; ++startFace) {
        if (facePart[startFace] >= 0) continue;
        int qn = 0, vCount = 0;
        facePart[startFace] = parts;
        queue[qn++] = startFace;
        for (int qi = 0; qi < qn; ++qi) {
            const Face* f = &s1->faces[queue[qi]];
            // A face is labelled when it enters the queue, not when it leaves it. It can therefore
            // enter only once, which is what keeps the queue within its nf entries.
            auto take = [&](int g) {
                if (facePart[g] >= 0) return;
                facePart[g] = parts;
                queue[qn++] = g;
            };
            for (int j = 0; j < f->numFVs; ++j) {
                const auto key = edgeKey(queue[qi], j);
                // Face indices start at 0, so searching with -1 lands on the first entry of this
                // key. The face itself is among the matches and is turned away by its label.
                auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(key, -1));
                for (; it != edges.end() && it->first == key; ++it) take(it->second);
            }
            // Faces using the same vertex record are joined as well, even if that vertex is all
            // they share. Each vertex's face list is walked only once, when the vertex gets its
            // label.
            for (int j = 0; j < f->numFVs; ++j) {
                Vertex* v = f->fvs[j].vertex;
                const int vi = static_cast<int>(v - s1->vertices);
                if (vertexPart[vi] >= 0) continue;
                vertexPart[vi] = parts;
                ++vCount;
                for (FaceVertex* fv = v->fvHead; fv; fv = fv->next) take(static_cast<int>(fv->face - s1->faces));
            }
        }
        partFaces.push_back(qn);
        partVertices.push_back(vCount);
        ++parts;
    }
    clipFree(queue);
    if (parts == 1) return 0;

    // Every part but the last found moves to a surface of its own, in the order found; the first
    // surface keeps the last part and any vertex no face uses.
    std::vector<Surface*> target(parts, s1);
    for (int p = 0; p + 1 < parts; ++p) {
        Surface* s = getSurface();
        if (!s) return -1;
        target[p] = s;
        const size_t vbytes = sizeof(Vertex) * (size_t)partVertices[p];
        const size_t fbytes = sizeof(Face) * (size_t)partFaces[p];
        s->vertices = static_cast<Vertex*>(clipMalloc(vbytes ? vbytes : 1));
        if (!s->vertices) return fail("ERROR: separateSurfaces(): malloc(%lu) failed", (unsigned long)vbytes);
        s->faces = static_cast<Face*>(clipMalloc(fbytes));
        if (!s->faces) return fail("ERROR: separateSurfaces(): malloc(%lu) failed", (unsigned long)fbytes);
    }
    int keptV = 0, keptF = 0;
    // The first surface is compacted in place. This works because keptV never exceeds i: a slot is
    // overwritten only once its own record has been moved on. The labels are indexed by the old
    // positions, so the arrays must be walked in their old order.
    for (int i = 0; i < nv; ++i) {
        Surface* s = vertexPart[i] < 0 ? s1 : target[vertexPart[i]];
        if (s == s1)
            moveVertex(&s1->vertices[keptV++], &s1->vertices[i]);
        else
            moveVertex(&s->vertices[s->numVertices++], &s1->vertices[i]);
    }
    for (int i = 0; i < nf; ++i) {
        Surface* s = target[facePart[i]];
        if (s == s1)
            moveFace(&s1->faces[keptF++], &s1->faces[i]);
        else
            moveFace(&s->faces[s->numFaces++], &s1->faces[i]);
    }
    s1->numVertices = keptV;
    s1->numFaces = keptF;
    // The arrays were sized from the counts of the search, so the number of records moved in has
    // to agree with them exactly.
    for (int p = 0; p + 1 < parts; ++p) {
        if (target[p]->numVertices != partVertices[p])
            return fail("INTERNAL ERROR: m = %d != %d = vCount", target[p]->numVertices, partVertices[p]);
        if (target[p]->numFaces != partFaces[p])
            return fail("INTERNAL ERROR: m = %d != %d = fCount", target[p]->numFaces, partFaces[p]);
    }
    const size_t vbytes = sizeof(Vertex) * (size_t)(keptV ? keptV : 1);
    Vertex* nvArr = static_cast<Vertex*>(clipRealloc(s1->vertices, vbytes));
    if (!nvArr)
        return fail("ERROR: separateSurfaces(): realloc(%p, %lu) failed", (void*)s1->vertices, (unsigned long)vbytes);
    // When realloc moves the block, addresses of vertices held elsewhere are stale, so each record
    // goes through moveVertex once more, onto itself. The faces below get the same treatment; an
    // unchanged address needs none.
    if (nvArr != s1->vertices) {
        s1->vertices = nvArr;
        for (int i = 0; i < keptV; ++i) moveVertex(&nvArr[i], &nvArr[i]);
    }
    const size_t fbytes = sizeof(Face) * (size_t)(keptF ? keptF : 1);
    Face* nfArr = static_cast<Face*>(clipRealloc(s1->faces, fbytes));
    if (!nfArr)
        return fail("ERROR: separateSurfaces(): realloc(%p, %lu) failed", (void*)s1->faces, (unsigned long)fbytes);
    if (nfArr != s1->faces) {
        s1->faces = nfArr;
        for (int i = 0; i < keptF; ++i) moveFace(&nfArr[i], &nfArr[i]);
    }
    return 0;
}

// Decides whether a defect-free surface's normals point inwards, from the edge at its farthest
// used vertex that is most nearly perpendicular to the vertex's position.
int newTetClip::orientSurface(Surface* s) {
    const Vertex* P = nullptr;
    for (int i = 0; i < s->numVertices; ++i) {
        const Vertex* v = &s->vertices[i];
        if (v->fvHead && (!P || v->tol > P->tol)) P = v;
    }
    s->inward = 0;
    if (!P) return 0; // chosen: a surface without faces is not inward
    const LiteralEdge* best = nullptr;
    double bestDot = 0.0;
    // The lists of all vertices are searched and both ends compared, because P may be either end
    // of an edge record.
    for (int i = 0; i < s->numVertices; ++i)
        for (const LiteralEdge* e = s->vertices[i].edges; e; e = e->next) {
            if (e->a != P && e->b != P) continue;
            double d[3];
            sub3(d, e->b->pos, e->a->pos);
            const double l2 = rescuedLength2(d);
            // A zero-length edge would divide by zero; with length 1 its dot product is simply 0.
            const double len = l2 > 0.0 ? std::sqrt(l2) : 1.0;
            const double dp = std::fabs(dot3(d, P->pos) / len);
            if (!best || dp < bestDot) {
                best = e;
                bestDot = dp;
            }
        }
    if (!best) return 0;
    // An edge without a second face record falls back on its first face, and then both dot
    // products are the same.
    const Face* latest = best->latest ? best->latest : best->first;
    const double u = dot3(latest->plane.n, P->pos);
    const double l = dot3(best->first->plane.n, P->pos);
    // The face that is turned more clearly along or against P decides. With u = -0.9 and l = 0.2
    // the value -0.9 is taken, so the normals point inwards; the weak 0.2 of a face seen nearly
    // edge-on has no say.
    s->inward = (std::fabs(u) > std::fabs(l) ? u : l) < 0.0 ? 1 : 0;
    return 0;
}

// Defects are reported by messages and surfaceDefect_, not by the return value: that is 1 only
// when an edge record could not be obtained. The checks go on to further surfaces after a defect,
// but stop after such a failure.
int newTetClip::checkSurfaces() {
    std::vector<Vertex*> order;
    std::vector<NumericalVertex> numVerts;
    int result = 0;
    for (Surface* s = surfHead_; s && result == 0; s = s->next) {
        order.resize(s->numVertices);
        for (int i = 0; i < s->numVertices; ++i) order[i] = &s->vertices[i];
        // Equal positions are ordered by address, which within one array is index order, so the
        // result does not depend on how std::sort treats ties.
        std::sort(order.begin(), order.end(), [](const Vertex* a, const Vertex* b) {
            for (int k = 0; k < 3; ++k)
                if (a->pos[k] != b->pos[k]) return a->pos[k] < b->pos[k];
            return a < b;
        });
        // Sized before any pointer into it is taken, since a later growth would leave numVertex
        // dangling. One entry per vertex is enough, as there cannot be more distinct positions
        // than vertices.
        numVerts.assign(s->numVertices, NumericalVertex{});
        int distinct = -1;
        for (int i = 0; i < s->numVertices; ++i) {
            if (i == 0 || std::memcmp(order[i]->pos, order[i - 1]->pos, sizeof order[i]->pos) != 0) ++distinct;
            order[i]->numVertex = &numVerts[distinct];
        }
        bool defect = false;
        for (int i = 0; i < s->numFaces && result == 0; ++i) {
            Face* f = &s->faces[i];
            for (int j = 0; j < f->numFVs; ++j) {
                // Side j runs from the previous corner to corner j, and side 0 closes the outline
                // from the last corner.
                Vertex* from = f->fvs[j == 0 ? f->numFVs - 1 : j - 1].vertex;
                Vertex* to = f->fvs[j].vertex;
                if (!getNumericalEdge(from->numVertex, to->numVertex) || !getLiteralEdge(from, to, f)) {
                    result = 1;
                    break;
                }
            }
        }
        if (result == 0) {
            for (int n = 0; n <= distinct; ++n)
                for (const NumericalEdge* e = numVerts[n].edges; e; e = e->next) {
                    // Numerical edges join positions, literal edges join vertex records. Along a
                    // seam with split vertices two faces make two literal edges used once each but
                    // one numerical edge used twice, so the surface counts as closed. That is why
                    // the literal pass below does not report a count of 1.
                    if (e->count == 1) {
                        msg("SURFACE NOT WATER-TIGHT: Numerical edge is used by 1 face");
                        defect = true;
                    } else if (e->count > 2) {
                        msg("SURFACE NON-MANIFOLD: Numerical edge is used by %d faces", e->count);
                        defect = true;
                    }
                }
            for (int i = 0; i < s->numVertices; ++i)
                for (const LiteralEdge* e = s->vertices[i].edges; e; e = e->next) {
                    if (e->count > 2) {
                        msg("SURFACE NON-MANIFOLD: Edge (%d-%d) is used by %d faces", e->a->inputIndex,
                            e->b->inputIndex, e->count);
                        defect = true;
                    } else if (e->count == 2 && e->winding != 0) {
                        msg("SURFACE NOT ORIENTED: Faces using edge (%d-%d) have opposite winding", e->a->inputIndex,
                            e->b->inputIndex);
                        defect = true;
                    }
                }
            // Orientation is worked out only for a surface that passed the checks: it relies on
            // every edge having two faces that agree in winding.
            if (defect)
                surfaceDefect_ = 1;
            else
                orientSurface(s);
        }
        // The edge records die with their pools: no vertex may keep pointing at them.
        for (int i = 0; i < s->numVertices; ++i) s->vertices[i].numVertex = nullptr;
        // The list heads live in numVerts, which is overwritten for the next surface, so the
        // records go back to the pool now. The link is read before put() takes the record.
        for (int n = 0; n <= distinct; ++n)
            for (NumericalEdge* e = numVerts[n].edges; e;) {
                NumericalEdge* next = e->next;
                numEdgePool_.put(e);
                e = next;
            }
    }
    // Literal edges of all surfaces stay allocated until here. Their list heads are cleared before
    // the pools are released, also after an early stop.
    for (Surface* s = surfHead_; s; s = s->next)
        for (int i = 0; i < s->numVertices; ++i) s->vertices[i].edges = nullptr;
    numEdgePool_.release();
    litEdgePool_.release();
    return result;
}

// Joins the faces of a cavity to the surface around it, so that one parity test answers for both.
// A ray from a point in the hollow crosses the cavity wall and the outer wall, 2 crossings, hence
// outside; from the solid between them it crosses the outer wall alone or the cavity twice as
// well, 1 or 3, hence inside. Both arrays are allocated before anything is moved, so a failed
// allocation leaves the two surfaces untouched.
int newTetClip::mergeCavity(Surface* c, Surface* cav) {
    const int nv = c->numVertices + cav->numVertices;
    const int nf = c->numFaces + cav->numFaces;
    const size_t vbytes = sizeof(Vertex) * (size_t)nv;
    const size_t fbytes = sizeof(Face) * (size_t)nf;
    Vertex* verts = static_cast<Vertex*>(clipMalloc(vbytes));
    if (!verts) return fail("ERROR: findVolumes(): malloc(%lu) failed", (unsigned long)vbytes);
    Face* faces = static_cast<Face*>(clipMalloc(fbytes));
    if (!faces) {
        clipFree(verts);
        return fail("ERROR: findVolumes(): malloc(%lu) failed", (unsigned long)fbytes);
    }
    // The container's records come first and keep their indices; the cavity's follow, shifted by
    // the container's counts.
    for (int i = 0; i < c->numVertices; ++i) moveVertex(&verts[i], &c->vertices[i]);
    for (int i = 0; i < cav->numVertices; ++i) moveVertex(&verts[c->numVertices + i], &cav->vertices[i]);
    for (int i = 0; i < c->numFaces; ++i) moveFace(&faces[i], &c->faces[i]);
    for (int i = 0; i < cav->numFaces; ++i) moveFace(&faces[c->numFaces + i], &cav->faces[i]);
    for (Surface* s : {c, cav}) {
        clipFree(s->vertices);
        clipFree(s->faces);
        clipFree(s->cells);
        clipFree(s->cellVertices);
        clipFree(s->cellFaces);
        s->vertices = nullptr;
        s->faces = nullptr;
        s->cells = nullptr;
        s->cellVertices = nullptr;
        s->cellFaces = nullptr;
    }
    c->vertices = verts;
    c->faces = faces;
    c->numVertices = nv;
    c->numFaces = nf;
    // Zero marks the grid as missing, and prepareSurfaces builds a new one for the joined arrays.
    // Until then insideTest finds no cells and answers 0 for any point.
    c->projectionAxis = 0;
    // The joined surface keeps the larger radius, because insideTest turns away points beyond it
    // without looking at a face.
    if (cav->squaredRadius > c->squaredRadius) {
        c->squaredRadius = cav->squaredRadius;
        c->radius = cav->radius;
    }
    // The cavity is unlinked before it is freed, and pointers to it are invalid after this call.
    // surfaceCounter_ is not lowered, so its number stays behind as a gap.
    unlinkFromList(surfHead_, surfTail_, cav);
    clipFree(cav);
    return 0;
}

// Needs the grids from prepareSurfaces and the inward flags from checkSurfaces. Containment is
// judged by the vertices alone: p lies in q when insideTest puts every vertex of p inside q. With
// fewer than two surfaces there is nothing to nest.
int newTetClip::findVolumes() {
    if (!surfHead_ || !surfHead_->next) return 0;
    const int n = surfaceCounter_;
    const size_t bytes = (size_t)n * (size_t)n;
    unsigned char* m = static_cast<unsigned char*>(clipCalloc(bytes));
    if (!m) return fail("findVolumes(): malloc(%lu) failed", (unsigned long)bytes);
    // M(p, q) is 0 while nothing is known, 1 when p lies wholly in q, and 2 when the test of p
    // against q can be skipped. The matrix is indexed by surface number, so numbers must be below
    // surfaceCounter_.
    auto M = [m, n](const Surface* p, const Surface* q) -> unsigned char& { return m[p->number * n + q->number]; };
    for (Surface* p = surfHead_; p; p = p->next)
        for (Surface* q = surfHead_; q; q = q->next) {
            if (p == q || M(p, q) == 2) continue;
            int count = 0;
            for (int i = 0; i < p->numVertices; ++i) {
                const int r = insideTest(q, p->vertices[i].pos, false);
                if (r < 0) {
                    clipFree(m);
                    return -1;
                }
                count += r;
            }
            // As soon as one vertex of p is in q, q is not taken to lie within p, and the reverse
            // test, which may cast a ray per vertex, is saved.
            if (count != 0) M(q, p) = 2;
            if (p->numVertices > 0 && count == p->numVertices) M(p, q) = 1;
        }
    std::vector<Surface*> list;
    for (Surface* p = surfHead_; p; p = p->next) list.push_back(p);
    std::vector<Surface*> container(list.size(), nullptr);
    // Finds the innermost container: a candidate replaces the current one only if it lies inside
    // it. For C in B in A, C first gets A and then B, because M(B, A) is 1; if B comes first, A
    // does not replace it.
    for (size_t i = 0; i < list.size(); ++i)
        for (Surface* c : list)
            if (c != list[i] && M(list[i], c) == 1 && (!container[i] || M(c, container[i]) == 1)) container[i] = c;
    for (size_t i = 0; i < list.size(); ++i) {
        // Inward normals make a surface the wall of a hollow, which makes sense only directly
        // inside an outward one; the two other cases are reported as defects.
        if (!list[i]->inward) continue;
        if (!container[i]) {
            msg("SURFACE INSIDE-OUT: surface with inward face normals is uncontained");
            surfaceDefect_ = 1;
        } else if (container[i]->inward) {
            msg("NESTED CAVITIES: one surface with inward face normals is inside another");
            surfaceDefect_ = 1;
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->inward && container[i] && !container[i]->inward)
            if (mergeCavity(container[i], list[i]) != 0) {
                clipFree(m);
                return -1;
            }
    clipFree(m);
    return 0;
}

// Files the surface's faces and vertices in a 2-D grid seen along one axis. Each cell ends up with
// a slice of one shared face array and one shared vertex array, plus the depth range of its faces.
// Returns 0, or 1 when memory runs out.
int newTetClip::buildSurfaceGrid(Surface* s) {
    for (int a = 0; a < 3; ++a) {
        s->bounds[2 * a] = 1e300;
        s->bounds[2 * a + 1] = -1e300;
    }
    for (int i = 0; i < s->numVertices; ++i)
        for (int a = 0; a < 3; ++a) {
            s->bounds[2 * a] = std::min(s->bounds[2 * a], s->vertices[i].pos[a]);
            s->bounds[2 * a + 1] = std::max(s->bounds[2 * a + 1], s->vertices[i].pos[a]);
        }
    const double ex = s->bounds[1] - s->bounds[0], ey = s->bounds[3] - s->bounds[2], ez = s->bounds[5] - s->bounds[4];
    // Picks the axis of the smallest extent, which spreads the faces over the widest view. Extents
    // 10, 2, 5 give 2 (y); equal extents give 3 (z).
    s->projectionAxis = ey > ex ? (ez > ex ? 1 : 3) : (ez > ey ? 2 : 3);
    const int ha = horzAxis(s->projectionAxis), va = vtclAxis(s->projectionAxis), da = s->projectionAxis - 1;
    double hMax = -1e-300, vMax = -1e-300, hExt = 1e300, vExt = 1e300;
    s->horzMin = 1e300;
    s->vtclMin = 1e300;
    for (int i = 0; i < s->numFaces; ++i) {
        const double* b = s->faces[i].bounds;
        s->horzMin = std::min(s->horzMin, b[2 * ha]);
        s->vtclMin = std::min(s->vtclMin, b[2 * va]);
        hMax = std::max(hMax, b[2 * ha + 1]);
        vMax = std::max(vMax, b[2 * va + 1]);
        // Faces seen edge-on have no extent in this direction and are left out, since a zero would
        // make the cell count below meaningless.
        if (b[2 * ha + 1] - b[2 * ha] > 0.0) hExt = std::min(hExt, b[2 * ha + 1] - b[2 * ha]);
        if (b[2 * va + 1] - b[2 * va] > 0.0) vExt = std::min(vExt, b[2 * va + 1] - b[2 * va]);
    }
    // The smallest face extent sets the cell size: a span of 10 and an extent of 3 give
    // floor(3.33) = 3 cells of 3.33 each. If no face has any extent, a single cell of size 1e300
    // takes in everything.
    auto dimension = [this](double span, double ext, const char* name, int* cells, double* size) {
        if (span != 0.0 && ext != 1e300) {
            // Capped in floating point: a sliver's span / extent need not fit an int.
            *cells = static_cast<int>(std::max(1.0, std::min(std::floor(span / ext), double(kMaxSurfaceCells))));
        } else {
            msg("WARNING: All faces are flat in \"%s\" dimension", name);
            span = 1e300;
            *cells = 1;
        }
        *size = span / *cells;
    };
    dimension(hMax - s->horzMin, hExt, "horz", &s->horzCells, &s->cellWidth);
    dimension(vMax - s->vtclMin, vExt, "vtcl", &s->vtclCells, &s->cellHeight);
    // Tied to the cell size, so the overlap between neighbouring cells keeps its proportion
    // whatever the scale of the model.
    s->gridTolerance = 0x1p-32 * std::min(s->cellWidth, s->cellHeight);
    const double t = s->gridTolerance;
    const int numCells = s->horzCells * s->vtclCells;

    const size_t cbytes = sizeof(GridCell) * (size_t)numCells;
    s->cells = static_cast<GridCell*>(clipCalloc(cbytes));
    if (!s->cells) return fail("ERROR: prepareSurfaces(): malloc(%lu) failed", (unsigned long)cbytes), 1;
    const size_t hbytes = sizeof(void*) * (size_t)numCells;
    FaceRef** fheads = static_cast<FaceRef**>(clipCalloc(hbytes));
    if (!fheads) return fail("ERROR: prepareSurfaces(): malloc(%lu) failed", (unsigned long)hbytes), 1;
    // How many faces a cell gets is not known beforehand, so the references are first chained per
    // cell and counted, then copied into one array of exactly that size.
    long refs = 0;
    for (int i = 0; i < s->numFaces; ++i) {
        const double* b = s->faces[i].bounds;
        const int h0 = cellOf(b[2 * ha], t, s->horzMin, s->cellWidth, s->horzCells, false);
        const int h1 = cellOf(b[2 * ha + 1], t, s->horzMin, s->cellWidth, s->horzCells, true);
        const int v0 = cellOf(b[2 * va], t, s->vtclMin, s->cellHeight, s->vtclCells, false);
        const int v1 = cellOf(b[2 * va + 1], t, s->vtclMin, s->cellHeight, s->vtclCells, true);
        // A face goes into each cell its bounding rectangle touches, widened by the tolerance.
        // That may include cells its outline misses, but never leaves out one it crosses.
        for (int h = h0; h <= h1; ++h)
            for (int v = v0; v <= v1; ++v) {
                FaceRef* r = takeRecord(faceRefPool_, "getFaceRef");
                if (!r) {
                    clipFree(fheads);
                    return 1;
                }
                r->face = &s->faces[i];
                r->next = fheads[h * s->vtclCells + v];
                fheads[h * s->vtclCells + v] = r;
                ++refs;
            }
    }
    const size_t fbytes = sizeof(Face*) * (size_t)refs;
    s->cellFaces = static_cast<Face**>(clipMalloc(fbytes));
    if (!s->cellFaces) {
        clipFree(fheads);
        return fail("ERROR: prepareSurfaces(): malloc(%lu) failed", (unsigned long)fbytes), 1;
    }
    long pos = 0;
    for (int c = 0; c < numCells; ++c) {
        GridCell& cell = s->cells[c];
        cell.faces = s->cellFaces + pos;
        // An empty cell keeps this reversed range, so any depth compared with it is out of range
        // and insideTest answers 0 there.
        cell.depthMin = 1e300;
        cell.depthMax = -1e300;
        for (FaceRef* r = fheads[c]; r; r = r->next) {
            s->cellFaces[pos++] = r->face;
            cell.depthMin = std::min(cell.depthMin, r->face->bounds[2 * da]);
            cell.depthMax = std::max(cell.depthMax, r->face->bounds[2 * da + 1]);
        }
        cell.numFaces = static_cast<int>(cell.faces ? (s->cellFaces + pos) - cell.faces : 0);
    }
    clipFree(fheads);

    VertexRef** vheads = static_cast<VertexRef**>(clipCalloc(hbytes));
    if (!vheads) return fail("ERROR: prepareSurfaces(): malloc(%lu) failed", (unsigned long)hbytes), 1;
    refs = 0;
    for (int i = 0; i < s->numVertices; ++i) {
        const double* p = s->vertices[i].pos;
        // A vertex is filed in one cell, or in up to four when it sits within the tolerance of a
        // corner, so that looking in the point's own cell also finds vertices on its border.
        const int h0 = cellOf(p[ha], t, s->horzMin, s->cellWidth, s->horzCells, false);
        const int h1 = cellOf(p[ha], t, s->horzMin, s->cellWidth, s->horzCells, true);
        const int v0 = cellOf(p[va], t, s->vtclMin, s->cellHeight, s->vtclCells, false);
        const int v1 = cellOf(p[va], t, s->vtclMin, s->cellHeight, s->vtclCells, true);
        for (int h = h0; h <= h1; ++h)
            for (int v = v0; v <= v1; ++v) {
                VertexRef* r = takeRecord(vertexRefPool_, "getVertexRef");
                if (!r) {
                    clipFree(vheads);
                    return 1;
                }
                r->vertex = &s->vertices[i];
                r->next = vheads[h * s->vtclCells + v];
                vheads[h * s->vtclCells + v] = r;
                ++refs;
            }
    }
    const size_t vbytes = sizeof(Vertex*) * (size_t)refs;
    s->cellVertices = static_cast<Vertex**>(clipMalloc(vbytes));
    if (!s->cellVertices) {
        clipFree(vheads);
        return fail("ERROR: prepareSurfaces(): malloc(%lu) failed", (unsigned long)vbytes), 1;
    }
    pos = 0;
    for (int c = 0; c < numCells; ++c) {
        GridCell& cell = s->cells[c];
        cell.vertices = s->cellVertices + pos;
        for (VertexRef* r = vheads[c]; r; r = r->next) s->cellVertices[pos++] = r->vertex;
        cell.numVertices = static_cast<int>((s->cellVertices + pos) - cell.vertices);
    }
    clipFree(vheads);
    return 0;
}

int newTetClip::prepareSurfaces() {
    int maxFaces = 0;
    for (Surface* s = surfHead_; s; s = s->next) {
        // Grids already built are kept, so calling this again after findVolumes only rebuilds
        // surfaces that mergeCavity has changed.
        if (s->projectionAxis == 0 && buildSurfaceGrid(s) != 0) return 1;
        maxFaces = std::max(maxFaces, s->numFaces);
    }
    // The chained references served only to build the grids; the cells now point into arrays of
    // their own.
    faceRefPool_.release();
    vertexRefPool_.release();
    if (!facePtrs_.reserve(size_t(maxFaces), "prepareSurfaces", message_)) return 1;
    return 0;
}

// Collects the distinct faces of a window of cells in facePtrs_ and returns their number, or -1
// when the list cannot grow. The next call overwrites the list, so it must be used up before. min
// and max receive the depth range of the faces, and stay reversed if the window is empty.
int newTetClip::fillFacePtrArray(Surface* s, int hLo, int hHi, int vLo, int vHi, double* min, double* max) {
    *min = 1e300;
    *max = -1e300;
    int count = 0;
    const bool multi = hHi > hLo || vHi > vLo;
    // Stamps are compared for equality only, so advancing the counter forgets the previous query
    // without touching the faces. Zero is kept for "never taken", and the counter is shared, so a
    // wrap has to clear the faces of all surfaces.
    if (++queryStamp_ == 0) {
        // The stamp wrapped around: forget every old one.
        for (Surface* x = surfHead_; x; x = x->next)
            for (int i = 0; i < x->numFaces; ++i) x->faces[i].queryStamp = 0;
        queryStamp_ = 1;
    }
    for (int h = hLo; h <= hHi; ++h)
        for (int v = vLo; v <= vHi; ++v) {
            const GridCell& cell = s->cells[h * s->vtclCells + v];
            const int needed = count + cell.numFaces;
            // Room with 10000 faces to spare, so that a query over many cells grows it seldom.
            if (size_t(needed) > facePtrs_.capacity() &&
                !facePtrs_.reserve(size_t(needed) + 10000, "fillFacePtrArray", message_))
                return -1;
            // A face spanning many cells is taken once (the stamp), so that long slivers do not
            // flood the list; the result is the same as sorting all and keeping one of each.
            for (int i = 0; i < cell.numFaces; ++i) {
                Face* f = cell.faces[i];
                // Within a single cell a face is listed once, so only a window of several cells
                // needs the check.
                if (multi && f->queryStamp == queryStamp_) continue;
                f->queryStamp = queryStamp_;
                facePtrs_[count++] = f;
            }
            *min = std::min(*min, cell.depthMin);
            *max = std::max(*max, cell.depthMax);
        }
    // Faces of one surface live in one array, so address order is index order: deterministic.
    if (multi) std::sort(facePtrs_.data(), facePtrs_.data() + count);
    return count;
}

// Leaves in facePtrs_ the faces whose cells the tet's box touches. They are candidates, not hits:
// cellOf clamps, so a tet beside the grid still gets the faces of the border cells. Returns their
// number, 0 when the depth ranges do not overlap, or -1 on failure.
int newTetClip::queryFaces(Surface* s, const ClipTet* t) {
    if (s->numFaces == 0 || !s->cells) return 0;
    const int ha = horzAxis(s->projectionAxis), va = vtclAxis(s->projectionAxis), da = s->projectionAxis - 1;
    const double tol = s->gridTolerance;
    const int h0 = cellOf(t->bounds[2 * ha], tol, s->horzMin, s->cellWidth, s->horzCells, false);
    const int h1 = cellOf(t->bounds[2 * ha + 1], tol, s->horzMin, s->cellWidth, s->horzCells, true);
    const int v0 = cellOf(t->bounds[2 * va], tol, s->vtclMin, s->cellHeight, s->vtclCells, false);
    const int v1 = cellOf(t->bounds[2 * va + 1], tol, s->vtclMin, s->cellHeight, s->vtclCells, true);
    double mn, mx;
    const int n = fillFacePtrArray(s, h0, h1, v0, v1, &mn, &mx);
    if (n < 0) return -1;
    if (t->bounds[2 * da + 1] < mn || t->bounds[2 * da] > mx) return 0;
    return n;
}

namespace {

// Squared distance from p to the nearest vertex of the cell when below `limit`, else limit; 0
// when p is a vertex.
double nearestVertex2(const GridCell& cell, const double p[3], double limit) {
    double T = limit;
    for (int i = 0; i < cell.numVertices; ++i) {
        const double d2 = dist2(p, cell.vertices[i]->pos);
        if (d2 < T) T = d2;
    }
    return T;
}

// Squared distance from p to the nearest edge of the cell's faces (measured only where p lies
// between the edge's ends) when below `limit`, else limit; 0 when p lies on an edge.
double nearestEdge2(const GridCell& cell, const double p[3], double limit) {
    double T = limit;
    for (int i = 0; i < cell.numFaces; ++i) {
        const Face* f = cell.faces[i];
        for (int j = 0; j < f->numFVs; ++j) {
            const double* a = f->fvs[j == 0 ? f->numFVs - 1 : j - 1].vertex->pos;
            const double* b = f->fvs[j].vertex->pos;
            double E[3], w[3], c[3];
            sub3(E, b, a);
            const double ee = dot3(E, E);
            // A zero-length edge has no direction to divide by; its position is covered by the
            // vertex test.
            if (ee == 0.0) continue;
            sub3(w, p, a);
            const double we = dot3(w, E);
            // Beyond the ends the nearest point is a vertex, which nearestVertex2 has measured
            // already; insideTest hands its result in as the limit.
            if (we < 0.0 || we > ee) continue;
            // Dividing the squared cross product by the squared edge length leaves the squared
            // distance to the line. For a = (0,0,0), b = (4,0,0), p = (1,3,0) the cross product is
            // (0,0,-12), and 144 / 16 = 9.
            cross3(c, w, E);
            const double d2 = dot3(c, c) / ee;
            if (d2 < T) T = d2;
        }
        if (T == 0.0) break;
    }
    return T;
}

// Whether the ray from p along unit u passes edge a-b, and its two ends, at least sqrt(T) away
// (r = sqrt(T); ends and edges wholly behind p by more than r do not count).
bool rayPassesEdge(const double p[3], const double u[3], const double* a, const double* b, double r, double T) {
    // The vector u must have length 1: the cross product with it is then directly the distance
    // from the ray's line, and the formulas below leave out the division by its squared length.
    double qa[3], qb[3];
    sub3(qa, a, p);
    sub3(qb, b, p);
    const double ua = dot3(u, qa), ub = dot3(u, qb);
    for (const double* q : {qa, qb}) {
        const double uq = dot3(u, q);
        if (uq < -r) continue;
        double c[3];
        cross3(c, u, q);
        if (dot3(c, c) < T) return false;
    }
    if (ua < -r && ub < -r) return true;
    double D[3], F[3];
    sub3(D, b, a);
    sub3(F, p, a);
    // Setting the derivatives of |F + rayT u - edgeT D|^2 to zero gives edgeT = (G - J I) / L and
    // rayT = (J G - K I) / L. L is the squared length of the part of D perpendicular to u, so it
    // approaches 0 as edge and ray become parallel.
    const double J = dot3(u, D), K = dot3(D, D), I = dot3(u, F), G = dot3(D, F);
    const double L = K - J * J;
    double rayT, edgeT;
    // Nearly parallel: dividing by L would blow up rounding errors, so the gap is measured at p
    // itself.
    if (L < T) {
        rayT = 0.0;
        edgeT = J > K ? I / J : G / K;
    } else {
        const double num = G - J * I;
        // The closest point falls beyond an end of the edge, and both ends have already been
        // checked above.
        if (num < 0.0 || num > L) return true;
        edgeT = num / L;
        rayT = (J * G - K * I) / L;
    }
    const double gap[3] = {F[0] + rayT * u[0] - edgeT * D[0], F[1] + rayT * u[1] - edgeT * D[1],
                           F[2] + rayT * u[2] - edgeT * D[2]};
    return !(dot3(gap, gap) < T);
}

// Whether the ray from p along unit u passes every edge of the n faces clear (rayPassesEdge).
bool rayPassesFaces(const ClipArray<Face*>& faces, int n, const double p[3], const double u[3], double r, double T) {
    for (int i = 0; i < n; ++i) {
        const Face* f = faces[i];
        for (int j = 0; j < f->numFVs; ++j)
            if (!rayPassesEdge(p, u, f->fvs[j == 0 ? f->numFVs - 1 : j - 1].vertex->pos, f->fvs[j].vertex->pos, r, T))
                return false;
    }
    return true;
}

// Draws up to kRayAttempts random targets R over the grid window [hLo, hHi] x [vLo, vHi], just
// above the top (mx) of its n faces, until the ray from p to one passes all their edges clear;
// returns whether one did (R then holds it; otherwise the last target drawn).
bool findClearRay(const Surface* s, const ClipArray<Face*>& faces, int n, const double p[3], const int window[4],
                  double mx, double r, double T, double R[3]) {
    // For a point inside the window, the whole segment to R stays above the window's cells, and R
    // lies over the top of their faces. The window's faces are therefore enough to count crossings
    // all the way out.
    const int ha = horzAxis(s->projectionAxis), va = vtclAxis(s->projectionAxis), da = s->projectionAxis - 1;
    const int hLo = window[0], hHi = window[1], vLo = window[2], vHi = window[3];
    const double t = s->gridTolerance;
    for (int attempt = 0; attempt < kRayAttempts; ++attempt) {
        // Each attempt advances the generator twice, so the targets drawn here depend on how many
        // draws came before.
        const double s1 = shuffleRng1().next() * ShuffleRng::kToUnit;
        const double s2 = shuffleRng1().next() * ShuffleRng::kToUnit;
        R[ha] = s->horzMin + hLo * s->cellWidth + s1 * (hHi - hLo + 1) * s->cellWidth;
        R[va] = s->vtclMin + vLo * s->cellHeight + s2 * (vHi - vLo + 1) * s->cellHeight;
        R[da] = mx + t;
        // When p lies at the very top, R would be only the tolerance above it and the ray almost
        // flat; one more tolerance lifts it clear.
        if (std::fabs(R[da] - p[da]) <= t) R[da] += t;
        double u[3];
        sub3(u, R, p);
        if (!normalise3(u)) continue;
        if (rayPassesFaces(faces, n, p, u, r, T)) return true;
    }
    return false;
}

// How many of the n faces the segment from p to R crosses inside their outline.
int countCrossings(const ClipArray<Face*>& faces, int n, const double p[3], const double R[3]) {
    int crossings = 0;
    double dir[3];
    sub3(dir, R, p);
    for (int i = 0; i < n; ++i) {
        const Face* f = faces[i];
        const double* nn = f->plane.n;
        // A face without a normal has no plane to cross and is not counted.
        if (nn[0] == 0.0 && nn[1] == 0.0 && nn[2] == 0.0) continue;
        const double sp = dot3(nn, p) + f->plane.d, sr = dot3(nn, R) + f->plane.d;
        // Both ends strictly on one side means the segment does not reach the plane. An end lying
        // exactly on it gives 0 and is not skipped.
        if ((sp > 0.0 && sr > 0.0) || (sp < 0.0 && sr < 0.0)) continue;
        const double den = dot3(dir, nn);
        if (den == 0.0) continue;
        double rp[3];
        sub3(rp, f->plane.ref, p);
        const double sParam = dot3(rp, nn) / den;
        const double X[3] = {p[0] + sParam * dir[0], p[1] + sParam * dir[1], p[2] + sParam * dir[2]};
        // Drops the coordinate named by the face's axis: 1 leaves y and z, 2 leaves x and z, 3
        // leaves x and y.
        const int ua = f->axis == 1 ? 1 : 0;
        const int va2 = f->axis == 3 ? 1 : 2;
        const double xu = X[ua], xv = X[va2];
        int winding = 0;
        // Winding number of the outline around the crossing point, which also works for concave
        // faces and either direction of travel. The half-open ranges count a corner level with the
        // point once, not twice. For the square (0,0), (2,0), (2,2), (0,2) and the point (1,1),
        // side (2,0)-(2,2) has side = 2 and adds 1; (0,2)-(0,0) also has side = 2, not negative,
        // and adds nothing: the result is 1, a crossing.
        for (int j = 0; j < f->numFVs; ++j) {
            const double* a = f->fvs[j == 0 ? f->numFVs - 1 : j - 1].vertex->pos;
            const double* b = f->fvs[j].vertex->pos;
            const double side = (b[ua] - a[ua]) * (xv - a[va2]) - (xu - a[ua]) * (b[va2] - a[va2]);
            if (a[va2] <= xv && xv < b[va2]) {
                if (side > 0.0) ++winding;
            } else if (b[va2] <= xv && xv < a[va2]) {
                if (side < 0.0) --winding;
            }
        }
        if (winding != 0) ++crossings;
    }
    return crossings;
}

} // namespace

// Returns 1 for inside, 0 for outside and -1 when the face list cannot grow. The cheap rejections
// by box, radius and cell depth come first, then the distances to vertices and edges, and last the
// ray. It ignores the inward flag; locateNode accounts for that. It also overwrites facePtrs_.
int newTetClip::insideTest(Surface* s, const double p[3], bool warn) {
    if (s->numFaces == 0 || !s->cells) return 0;
    for (int a = 0; a < 3; ++a)
        if (p[a] < s->bounds[2 * a] || p[a] > s->bounds[2 * a + 1]) return 0;
    if (dot3(p, p) - s->squaredRadius > 0x1p-38) return 0;
    const int ha = horzAxis(s->projectionAxis), va = vtclAxis(s->projectionAxis), da = s->projectionAxis - 1;
    const int nH = s->horzCells, nV = s->vtclCells;
    const double ch = (p[ha] - s->horzMin) / s->cellWidth;
    const double cv = (p[va] - s->vtclMin) / s->cellHeight;
    // chosen: a point beyond the face grid (possible only through vertices no face uses) lies
    // where no face is, so it is outside.
    if (!(ch > -1.0 && ch <= nH && cv > -1.0 && cv <= nV)) return 0;
    // The cast truncates towards zero, so a value between -1 and 0 falls in cell 0, and a point on
    // the far border, such as 4.0 with 4 cells, is brought back to cell 3.
    const int h = std::min(static_cast<int>(ch), nH - 1), v = std::min(static_cast<int>(cv), nV - 1);
    const GridCell& cell = s->cells[h * nV + v];
    if (p[da] < cell.depthMin || p[da] > cell.depthMax) return 0;
    const bool report = warn && clipOpt_ != PM_OPT_CLIP_TETMESH;
    auto coordinates = [&]() { msg("  (%.18g %.18g %.18g)", p[0], p[1], p[2]); };

    // A point on the surface's vertices or edges is inside; one very close to them is warned of.
    double T = nearestVertex2(cell, p, kNearStart);
    if (T == 0.0) {
        if (report) {
            msg("WARNING: tet node coincides with surface vertex");
            coordinates();
        }
        return 1;
    }
    if (warn && T * 0.5 < kNearWarn) {
        msg("WARNING: tet node is very close to a surface vertex");
        coordinates();
    }
    // The vertex result is passed on as the limit, so T ends as the smaller of the two squared
    // distances.
    T = nearestEdge2(cell, p, T);
    if (T == 0.0) {
        if (report) {
            msg("WARNING: tet node coincides with surface edge");
            coordinates();
        }
        return 1;
    }
    // The clearance asked of the ray is half the squared distance p itself has from the nearest
    // vertex or edge found. Without that margin, a ray starting at p could fail at the very edge
    // it starts beside. T is above 0 here, because a 0 has returned already.
    T *= 0.5;
    if (warn && T < kNearWarn) {
        msg("WARNING: tet node is very close to a surface edge");
        coordinates();
    }
    const double r = std::sqrt(T);
    const double t = s->gridTolerance;

    // The window of cells to cast in: the point's cell, and its neighbour where the point lies
    // within the grid's tolerance of their border; widened a ring at a time while no ray passes.
    int window[4] = {h, h, v, v};
    // Offsets of the point within its cell, compared with the tolerance to see whether a
    // neighbouring cell belongs to the first window.
    const double oh = p[ha] - (s->horzMin + h * s->cellWidth);
    const double ov = p[va] - (s->vtclMin + v * s->cellHeight);
    if (oh < t && h > 0)
        window[0] = h - 1;
    else if (oh > s->cellWidth - t && h < nH - 1)
        window[1] = h + 1;
    if (ov < t && v > 0)
        window[2] = v - 1;
    else if (ov > s->cellHeight - t && v < nV - 1)
        window[3] = v + 1;

    double R[3] = {0, 0, 0};
    int n = 0;
    for (int k = 0;; ++k) {
        if (k > 0) {
            window[0] = std::max(h - k, 0);
            window[1] = std::min(h + k, nH - 1);
            window[2] = std::max(v - k, 0);
            window[3] = std::min(v + k, nV - 1);
        }
        double mn, mx;
        // The face list, its count and the target R belong together: countCrossings below must see
        // the ones from the last round of this loop.
        n = fillFacePtrArray(s, window[0], window[1], window[2], window[3], &mn, &mx);
        if (n < 0) return -1;
        if (findClearRay(s, facePtrs_, n, p, window, mx, r, T, R)) break;
        // The window already covers the whole grid and cannot be widened, so the last target drawn
        // is used with a warning.
        if (window[0] == 0 && window[2] == 0 && window[1] == nH - 1 && window[3] == nV - 1) {
            if (warn) {
                msg("WARNING: tet node is very close to a surface vertex or edge");
                coordinates();
            }
            break;
        }
    }
    return countCrossings(facePtrs_, n, p, R) % 2;
}

// Gives the node a zeroed byte per surface number, which the node then owns; numbers left unused
// by merged cavities stay 0. At least one byte is requested even without surfaces.
int newTetClip::locateNode(TetNode* node) {
    const size_t bytes = (size_t)(surfaceCounter_ > 0 ? surfaceCounter_ : 1);
    node->inside = static_cast<unsigned char*>(clipCalloc(bytes));
    if (!node->inside) return fail("ERROR: locateNode(): malloc(%lu) failed", (unsigned long)bytes);
    for (Surface* s = surfHead_; s; s = s->next) {
        const int r = insideTest(s, node->pos, true);
        if (r < 0) return -1;
        // For a surface that is still inward the answer is flipped, because its solid side is the
        // one outside its shell: a point within it, r = 1, is stored as 0.
        node->inside[s->number] = static_cast<unsigned char>(s->inward ? 1 - r : r);
    }
    return 0;
}
