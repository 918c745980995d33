// Subcage surface re-triangulation: the faces of a removed group that lie on the object's input
// surface are gathered into planar pieces, turned into polygons with holes, re-triangulated at
// the group's finer element size, and brought back as new nodes and subcage faces; border edges
// the re-triangulator divides are divided in the interface faces, the tetrahedra and the
// boundary triangles that hold them, so that the second pass gets a conforming closed surface.
#include "subcageRetriangulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Csurftri.h"
#include "TetMeshRun.h"
#include "anisotropicMap.h"
#include "densityRegions.h"

namespace tetmesh {

using Node = TetMeshGen::Node;
using Tet = TetMeshGen::Tet;
using Edge = TetMeshGen::Edge;
using EdgeRef = TetMeshGen::EdgeRef;
using Boundary = TetMeshGen::Boundary;
using Piece = TetMeshGen::Piece;
using SubcageFace = TetMeshGen::SubcageFace;

namespace {

// Scale for vectors whose squared length underflows to zero. The factor is a power of two, so
// multiplying a normal double by it adds no rounding error.
constexpr double kTwoTo86 = 7.737125245533627e25;
// Relative tolerance of isBetween: the sideways deviation must stay below about 2.3e-10 of the
// length along the segment.
constexpr double kTwoToMinus32 = 2.3283064365386963e-10;
// Limit on the squared distance between two unit normals, the square of 2^-32, so normals count as
// equal when they differ by less than about 2.3e-10 radians.
constexpr double kTwoToMinus64 = 5.421010862427522e-20;
constexpr int32_t kArrayStep = 64;

double length3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void cross3(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

// Scales v to unit length in place. Squares of very small components underflow: (1e-170, 0, 0)
// gives s = 0, but after scaling by 2^86 the component is about 7.7e-145, its square is
// representable, and the result is (1, 0, 0). If the sum is still zero the direction is taken as
// (0, 0, 1), so callers never divide by zero and always get some unit vector for finite input.
void normalizeVector(double v[3]) {
    double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (s == 0.0) {
        for (int k = 0; k < 3; ++k) v[k] *= kTwoTo86;
        s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (s == 0.0) {
            v[0] = 0.0, v[1] = 0.0, v[2] = 1.0;
            return;
        }
    }
    const double l = std::sqrt(s);
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// True when v lies on the straight segment from a to b, strictly between the ends. Each test
// compares a cross product (sideways part) with a dot product (part along the segment), so it does
// not depend on the model's scale. With a = (0,0,0) and b = (2,0,0), v = (1,0,0) passes both
// tests, v = (3,0,0) fails the second because its dot product is -2, and v equal to a fails
// because 0 < 0 is false.
bool isBetween(const double v[3], const double a[3], const double b[3]) {
    const double va[3] = {v[0] - a[0], v[1] - a[1], v[2] - a[2]};
    const double ba[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double bv[3] = {b[0] - v[0], b[1] - v[1], b[2] - v[2]};
    double c[3];
    cross3(va, ba, c);
    // Written as a negated less-than so that a NaN coordinate also gives false.
    if (!(length3(c) < (va[0] * ba[0] + va[1] * ba[1] + va[2] * ba[2]) * kTwoToMinus32)) return false;
    cross3(bv, ba, c);
    return length3(c) < (bv[0] * ba[0] + bv[1] * ba[1] + bv[2] * ba[2]) * kTwoToMinus32;
}

// Divides each tetrahedron of the list that holds both e0 and e1 at node, and returns how many
// were divided, or -1 when no record could be had; splits made before that stay in place. A
// tetrahedron (e0, e1, c, d) becomes (e0, node, c, d) and its copy (node, e1, c, d). Replacing a
// corner in its own slot keeps the corner order, and so the orientation.
int32_t splitTetsAtEdge(TetMeshGen* gen, Tet*& head, Tet*& tail, Node* node, const Node* e0, const Node* e1) {
    int32_t split = 0;
    for (Tet* tet = head; tet; tet = tet->next) {
        int i0 = -1, i1 = -1;
        for (int c = 0; c < 4; ++c) {
            if (tet->corners[c] == e0) i0 = c;
            if (tet->corners[c] == e1) i1 = c;
        }
        if (i0 < 0 || i1 < 0) continue;
        Tet* copy = gen->getTet();
        if (!copy) return -1;
        std::memcpy(copy->corners, tet->corners, sizeof tet->corners);
        // The copy goes to the tail of the list being walked, so the loop reaches it later. By
        // then it no longer holds e0 and is skipped, which is why the walk ends.
        appendToList(head, tail, copy);
        copy->corners[i0] = node;
        tet->corners[i1] = node;
        // Both halves are smaller than the original, so the stored box of each has to be computed
        // again after the corners change.
        computeTetBox(tet);
        computeTetBox(copy);
        ++split;
    }
    return split;
}

namespace {

// The face across e from f, or null when e has only one face. f must be one of the two faces of e;
// otherwise faceA comes back.
SubcageFace* otherFace(const Edge* e, const SubcageFace* f) { return e->faceA == f ? e->faceB : e->faceA; }

Node* otherNode(const Edge* e, const Node* n) { return e->nodeA == n ? e->nodeB : e->nodeA; }

// The edges must meet in a node: when they do not, the result is simply a's second node, with no
// sign of the mistake.
Node* sharedNode(const Edge* a, const Edge* b) {
    return (a->nodeA == b->nodeA || a->nodeA == b->nodeB) ? a->nodeA : a->nodeB;
}

// Logs the text and returns false in every case, so a caller can leave with "return fail(...)".
bool fail(TetMeshRun& run, const char* text) {
    run.gen->message.set("%s", text);
    run.gen->log();
    return false;
}

// Makes room for `more` entries of `width` elements in a run array growing by 64 entries.
template <class T>
bool reserve(TetMeshRun& run, T*& array, int32_t count, int32_t& capacity, int32_t more, int32_t width) {
    // The capacity counts entries, not elements: with width 3, the first growth from 0 to 64
    // entries asks for 192 elements. When count reaches 64, one more entry raises the capacity to
    // 128.
    if (count + more <= capacity) return true;
    int32_t grown = capacity;
    while (count + more > grown) grown += kArrayStep;
    // The array pointer and its capacity change only after the allocation succeeds, so on failure
    // the two still agree with each other.
    void* p = array;
    if (!reallocLogged(run.gen, &p, size_t(grown) * size_t(width) * sizeof(T))) return false;
    array = static_cast<T*>(p);
    capacity = grown;
    return true;
}

// Appending at the tail is what makes the flood fills here work: a loop walking the target list
// reaches the faces added during the walk and spreads on from them.
void moveFace(SubcageFace*& fromHead, SubcageFace*& fromTail, SubcageFace*& toHead, SubcageFace*& toTail,
              SubcageFace* f) {
    unlinkFromList(fromHead, fromTail, f);
    appendToList(toHead, toTail, f);
}

// Returns a chain of references to the pool; the edges they point to are left alone. The link is
// read before the record is given back, because the pool owns it from then on.
void putRefs(TetMeshGen* gen, EdgeRef* ref) {
    while (ref) {
        EdgeRef* next = ref->next;
        gen->edgeRefPool.put(ref);
        ref = next;
    }
}

// Returns the pieces with their loops and references. Faces still on a piece's own list are not
// returned here; in a completed round makePolygons has already consumed them.
void putPieces(TetMeshRun& run) {
    TetMeshGen* gen = run.gen;
    for (Piece* p = run.pieces; p;) {
        Piece* next = p->next;
        for (Boundary* b = p->boundaries; b;) {
            Boundary* nb = b->next;
            putRefs(gen, b->first);
            gen->boundaryPool.put(b);
            b = nb;
        }
        gen->piecePool.put(p);
        p = next;
    }
    run.pieces = nullptr;
}

void pushEdgeHead(TetMeshRun& run, Edge* e) {
    e->prev = nullptr;
    e->next = run.edgeHead;
    if (run.edgeHead)
        run.edgeHead->prev = e;
    else
        run.edgeTail = e;
    run.edgeHead = e;
}

// S1: edges of the surface faces, keyed by their node pair in identity order.
bool buildEdges(TetMeshRun& run) {
    // The map serves only to find an edge again from its second face. The edges themselves live on
    // the run's edge list and outlast it. At most two surface faces may share an edge, since a
    // further one would replace faceB.
    std::map<std::pair<Node*, Node*>, Edge*> edges;
    for (SubcageFace* f = run.surfaceHead; f; f = f->next) {
        const double* p = f->nodes[0]->meshPos;
        const double* q = f->nodes[1]->meshPos;
        const double* r = f->nodes[2]->meshPos;
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        // The normal follows the vertex order of the face, so neighbours with consistent
        // orientation in one plane get the same normal, not opposite ones.
        cross3(u, w, f->normal);
        normalizeVector(f->normal);
        // Each node notes its slot in this face, so that the slot can be recovered after sorting
        // by address. The next face overwrites it, so the value is good only within this
        // iteration.
        for (int i = 0; i < 3; ++i) f->nodes[i]->index = i;
        Node* s[3] = {f->nodes[0], f->nodes[1], f->nodes[2]};
        std::sort(s, s + 3, std::less<Node*>());
        for (int k = 0; k < 3; ++k) {
            // The pair leaves out s[k] and stays in sorted order: k = 0 gives (s1, s2), k = 1
            // gives (s0, s2), k = 2 gives (s0, s1). Both faces of an edge therefore build the same
            // key. The slot of the left-out node becomes the edge's slot, so edges[i] always lies
            // opposite nodes[i], a rule the loop walk and consumeFace depend on.
            Node* a = s[k == 0 ? 1 : 0];
            Node* b = s[k == 2 ? 1 : 2];
            const int32_t slot = s[k]->index;
            auto found = edges.find({a, b});
            Edge* e;
            if (found != edges.end()) {
                e = found->second;
                e->faceB = f;
                e->slotB = slot;
            } else {
                e = run.gen->getEdge();
                if (!e) return false;
                e->nodeA = a;
                e->nodeB = b;
                e->faceA = f;
                e->slotA = slot;
                pushEdgeHead(run, e);
                edges.emplace(std::make_pair(a, b), e);
            }
            f->edges[slot] = e;
        }
    }
    return true;
}

// Puts a fresh reference (its link still clear) at the end of the unsplit-edge list.
void appendUnsplit(TetMeshRun& run, EdgeRef* ref) {
    if (run.unsplitTail)
        run.unsplitTail->next = ref;
    else
        run.unsplitHead = ref;
    run.unsplitTail = ref;
}

// Unlinks the edge and returns it to the pool. References to it in loops or on the unsplit list
// are not touched and must be dealt with by the caller.
void deleteEdge(TetMeshRun& run, Edge* e) {
    unlinkFromList(run.edgeHead, run.edgeTail, e);
    run.gen->edgePool.put(e);
}

bool normalsClose(const SubcageFace* a, const SubcageFace* b) {
    const double d[3] = {a->normal[0] - b->normal[0], a->normal[1] - b->normal[1], a->normal[2] - b->normal[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < kTwoToMinus64;
}

// S3.3: planar pieces of the component, newest first.
bool splitIntoPieces(TetMeshRun& run) {
    // Each round starts a piece with the first face left and floods across edges to neighbours
    // with nearly equal normals, until the component list is empty.
    while (run.componentHead) {
        Piece* piece = run.gen->getPiece();
        if (!piece) return false;
        piece->next = run.pieces;
        run.pieces = piece;
        const int32_t id = ++run.idCounter;
        SubcageFace* first = run.componentHead;
        moveFace(run.componentHead, run.componentTail, piece->firstFace, piece->lastFace, first);
        first->id = id;
        for (SubcageFace* f = piece->firstFace; f; f = f->next) {
            for (Edge* e : f->edges) {
                SubcageFace* o = otherFace(e, f);
                // The normal is compared with that of the neighbour just crossed, not with the
                // first face of the piece. A face of a finished piece cannot be pulled over here:
                // the test is symmetric, so f would already have joined that piece.
                if (!o || o->id == id || !normalsClose(o, f)) continue;
                moveFace(run.componentHead, run.componentTail, piece->firstFace, piece->lastFace, o);
                o->id = id;
            }
        }
    }
    return true;
}

// S3.4: closed boundary loops of each piece along its faces' orientation, outer loop first.
bool findLoops(TetMeshRun& run) {
    for (Piece* piece = run.pieces; piece; piece = piece->next) {
        // A fresh stamp for each piece, because an edge between two pieces has to appear in a loop
        // of both.
        const int32_t stamp = ++run.loopCounter;
        int32_t faces = 0;
        for (SubcageFace* f = piece->firstFace; f; f = f->next) ++faces;
        for (SubcageFace* start = piece->firstFace; start; start = start->next) {
            int k = -1;
            for (int s = 0; s < 3 && k < 0; ++s) {
                Edge* e = start->edges[s];
                const SubcageFace* o = otherFace(e, start);
                // A border edge of the piece has no second face, or one in another piece. One
                // start per face is enough: two border slots of a triangle are cyclic neighbours,
                // so the walk takes both into the same loop.
                if (e->loopStamp != stamp && (!o || o->id != start->id)) k = s;
            }
            if (k < 0) continue;
            Edge* firstEdge = start->edges[k];
            firstEdge->loopStamp = stamp;
            Boundary* boundary = run.gen->getBoundary();
            EdgeRef* ref = run.gen->getEdgeRef();
            if (!boundary || !ref) return false;
            ref->edge = firstEdge;
            boundary->first = ref;
            // Loops are pushed at the head, so a hole found after the outer loop stands before it
            // until the extent test below reorders them.
            boundary->next = piece->boundaries;
            piece->boundaries = boundary;
            EdgeRef* tail = ref;
            SubcageFace* f = start;
            // Slot j lies opposite node j, so edge j runs from node j+1 to node j+2, and
            // increasing slots follow the face's orientation.
            int j = (k + 1) % 3;
            // Each step appends an edge or crosses into a neighbour; a consistent piece closes
            // long before this bound.
            const int64_t maxSteps = 16 * int64_t(faces) + 16;
            bool closed = false;
            for (int64_t step = 0, t = 0; step < maxSteps && !closed; ++step) {
                Edge* e = f->edges[(j + t) % 3];
                SubcageFace* o = otherFace(e, f);
                // Only border edges carry the stamp, so meeting a stamped one means the walk has
                // come round.
                if (e->loopStamp == stamp) {
                    closed = true;
                } else if (o && o->id == f->id) {
                    // An inner edge is crossed by turning about the node the walk stands on. In
                    // the neighbour the edge runs the other way, so the slot after it starts at
                    // that same node. If the edge sits in slot 2 there, the walk goes on at slot
                    // 0.
                    j = ((e->faceA == o ? e->slotA : e->slotB) + 1) % 3;
                    f = o;
                    t = 0;
                } else {
                    e->loopStamp = stamp;
                    EdgeRef* r = run.gen->getEdgeRef();
                    if (!r) return false;
                    r->edge = e;
                    tail->next = r;
                    tail = r;
                    t = (t + 1) % 3;
                }
            }
            if (!closed) return fail(run, "INTERNAL ERROR: genTetMesh(): boundary loop does not close");
        }
        // The loop with the largest box side is taken as the outer one, since a hole lies inside
        // it and cannot reach further. An outer loop 10 wide beats a hole 2 wide even if the hole
        // is listed first. outerLoopNormal relies on this order.
        if (piece->boundaries && piece->boundaries->next) {
            Boundary* best = nullptr;
            Boundary* bestPrev = nullptr;
            double bestExtent = 0.0;
            for (Boundary *b = piece->boundaries, *prev = nullptr; b; prev = b, b = b->next) {
                double box[6] = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
                for (EdgeRef* r = b->first; r; r = r->next)
                    for (const Node* n : {r->edge->nodeA, r->edge->nodeB})
                        for (int a = 0; a < 3; ++a) {
                            box[2 * a] = std::min(box[2 * a], n->meshPos[a]);
                            box[2 * a + 1] = std::max(box[2 * a + 1], n->meshPos[a]);
                        }
                double extent = 0.0;
                for (int a = 0; a < 3; ++a) extent = std::max(extent, box[2 * a + 1] - box[2 * a]);
                if (extent > bestExtent) best = b, bestPrev = prev, bestExtent = extent;
            }
            // With no bestPrev the chosen loop is already first and nothing has to move.
            if (best && bestPrev) {
                bestPrev->next = best->next;
                best->next = piece->boundaries;
                piece->boundaries = best;
            }
        }
    }
    return true;
}

EdgeRef* cyclicNext(Boundary* b, EdgeRef* r) { return r->next ? r->next : b->first; }

// r must be a reference of b: the search for its predecessor has no end test. Removing the only
// reference leaves the loop empty.
void removeRef(TetMeshGen* gen, Boundary* b, EdgeRef* r) {
    if (b->first == r) {
        b->first = r->next;
    } else {
        EdgeRef* p = b->first;
        while (p->next != r) p = p->next;
        p->next = r->next;
    }
    gen->edgeRefPool.put(r);
}

EdgeRef* refBefore(Boundary* b, const EdgeRef* r, const Edge* e) {
    // The search does not wrap from the last reference to the first, so it gives null when r heads
    // the loop; straightenSeams then ends that run of merges.
    for (EdgeRef* p = b->first; p; p = p->next)
        if (p->edge == e && p->next == r) return p;
    return nullptr;
}

SubcageFace* makeFiller(TetMeshRun& run, Piece* piece, Node* n0, Node* n1, Node* n2, Edge* e0, Edge* e1, Edge* e2) {
    SubcageFace* f = run.gen->getSubcageFace();
    if (!f) return nullptr;
    // The id -1 tells consumeFace that this face never was an outer boundary triangle, so it must
    // not be looked up there.
    f->id = -1;
    f->nodes[0] = n0, f->nodes[1] = n1, f->nodes[2] = n2;
    f->edges[0] = e0, f->edges[1] = e1, f->edges[2] = e2;
    appendToList(piece->firstFace, piece->lastFace, f);
    return f;
}

// S3.5: the inner vertices of a straight seam between two planar pieces leave both loops.
bool straightenSeams(TetMeshRun& run) {
    for (Piece* p = run.pieces; p; p = p->next) {
        for (Boundary* b = p->boundaries; b; b = b->next) {
            for (EdgeRef* r1 = b->first; r1;) {
                const bool lastPair = r1->next == nullptr;
                EdgeRef* r2 = cyclicNext(b, r1);
                if (r2 == r1) break;
                Edge* e1 = r1->edge;
                Edge* e2 = r2->edge;
                Node* v = sharedNode(e1, e2);
                Node* a = otherNode(e1, v);
                Node* bn = otherNode(e2, v);
                // Both edges need a second face. An edge with only one is a border edge that the
                // interface faces also hold, so its vertices have to stay.
                if (e1->faceB && e2->faceB && isBetween(v->meshPos, a->meshPos, bn->meshPos)) {
                    Piece* q = nullptr;
                    Boundary* c = nullptr;
                    EdgeRef* c1 = nullptr; // E1's reference in C
                    EdgeRef* c2 = nullptr; // E2's reference in C, followed by c1
                    // Only later pieces are searched, because seams with earlier ones were handled
                    // when those were p. Neighbouring loops pass a shared edge in opposite
                    // directions, so C must hold e2 directly before e1. That also shows that
                    // nothing else leaves the seam at v.
                    for (Piece* cand = p->next; cand && !c; cand = cand->next)
                        for (Boundary* cb = cand->boundaries; cb && !c; cb = cb->next)
                            for (EdgeRef* cr = cb->first; cr; cr = cr->next)
                                if (cr->edge == e2 && cyclicNext(cb, cr)->edge == e1) {
                                    q = cand, c = cb, c2 = cr, c1 = cyclicNext(cb, cr);
                                    break;
                                }
                    // Each round merges one more seam edge into the straight edge starting at a.
                    // With vertices at 0, 1, 2 and 3 on a line, the first round replaces 0-1 and
                    // 1-2 by 0-2, the second replaces 0-2 and 2-3 by 0-3. The run ends at a
                    // corner, at another piece, or when B has one reference left.
                    while (c) {
                        removeRef(run.gen, b, r2);
                        removeRef(run.gen, c, c1);
                        Edge* e = run.gen->getEdge();
                        if (!e) return false;
                        e->nodeA = a;
                        e->nodeB = bn;
                        pushEdgeHead(run, e);
                        // The flat triangle between the old path and the new edge is added to both
                        // pieces, with opposite orientation as the pieces lie on opposite sides. v
                        // is the last node, so the new edge falls into slot 2, opposite it.
                        SubcageFace* f1 = makeFiller(run, p, a, bn, v, e2, e1, e);
                        SubcageFace* f2 = makeFiller(run, q, bn, a, v, e1, e2, e);
                        if (!f1 || !f2) return false;
                        // With both faces set, the new edge still counts as a seam. If faceB
                        // stayed null, listPolygonEdge would put it on the unsplit list as a
                        // border edge.
                        e->faceA = f1, e->slotA = 2;
                        e->faceB = f2, e->slotB = 2;
                        r1->edge = e;
                        c2->edge = e;
                        v = bn;
                        r2 = cyclicNext(b, r1);
                        e1 = e;
                        e2 = r2->edge;
                        if (r2 == r1) break;
                        bn = otherNode(e2, v);
                        EdgeRef* before = refBefore(c, c2, e2);
                        if (!isBetween(v->meshPos, a->meshPos, bn->meshPos) || !before) break;
                        // The reference that carries the merged edge becomes the one to remove
                        // next, and the reference before it in C will carry the longer edge.
                        c1 = c2;
                        c2 = before;
                    }
                }
                // Once r1 is the last reference, the pair of the last and the first edge has
                // been handled (by the test above or by the straightening that made r1 last).
                if (lastPair || !r1->next) break;
                r1 = r1->next;
            }
        }
    }
    return true;
}

// Edge e's polygon vertices (those not yet listed this generation) and the edge itself, the first
// time a piece's boundary meets it this pass; an edge with no second face also goes on the
// unsplit list. False when an array or record could not be had.
bool listPolygonEdge(TetMeshRun& run, Edge* e) {
    // A seam edge is met once from each of its two pieces but entered once; both polygons then
    // refer to it by the same polyEdgeIndex, which keeps the new triangulation joined along the
    // seam.
    if (e->passStamp == run.passCounter) return true;
    e->passStamp = run.passCounter;
    e->polyEdgeIndex = run.numPolyEdges;
    for (Node* n : {e->nodeA, e->nodeB}) {
        if (n->mark == run.generation) continue;
        n->mark = run.generation;
        if (!reserve(run, run.polyVertices, run.numPolyVertices, run.polyVertexCapacity, 1, 3)) return false;
        n->index = run.numPolyVertices;
        std::memcpy(run.polyVertices + 3 * size_t(run.numPolyVertices++), n->meshPos, 3 * sizeof(double));
        n->vertexLink = run.polygonVertices;
        run.polygonVertices = n;
    }
    if (!reserve(run, run.polyEdges, run.numPolyEdges, run.polyEdgeCapacity, 1, 2)) return false;
    // The node indices are valid here: a node marked with the current generation got its vertex
    // number when it was marked, replacing the slot number buildEdges left there.
    run.polyEdges[2 * run.numPolyEdges] = e->nodeA->index;
    run.polyEdges[2 * run.numPolyEdges + 1] = e->nodeB->index;
    ++run.numPolyEdges;
    // An edge with one surface face is a border edge. It is remembered so that retriangulate can
    // find out whether it was divided.
    if (!e->faceB) {
        EdgeRef* u = run.gen->getEdgeRef();
        if (!u) return false;
        u->edge = e;
        appendUnsplit(run, u);
    }
    return true;
}

// The unit normal of a piece's outer loop (Newell's sums over its vertices in loop order: the
// node each edge shares with the next); zero for a piece without boundaries.
void outerLoopNormal(const Piece* piece, double normal[3]) {
    normal[0] = normal[1] = normal[2] = 0;
    if (Boundary* outer = piece->boundaries) {
        std::vector<const double*> loop;
        for (EdgeRef* r = outer->first; r; r = r->next)
            loop.push_back(sharedNode(r->edge, cyclicNext(outer, r)->edge)->meshPos);
        const size_t m = loop.size();
        for (size_t i = 0; i < m; ++i) {
            const double* pi = loop[i];
            const double* pn = loop[(i + 1) % m];
            const double* pp = loop[(i + m - 1) % m];
            // For the square (0,0), (1,0), (1,1), (0,1) in the plane z = 0 only the z sum is
            // non-zero: 1*(1-0) + 1*(1-0) = 2, twice the area, which gives the normal (0, 0, 1).
            // Summing over the whole loop also works for concave outlines and collinear vertices.
            normal[0] += pi[1] * (pn[2] - pp[2]);
            normal[1] += pi[2] * (pn[0] - pp[0]);
            normal[2] += pi[0] * (pn[1] - pp[1]);
        }
    }
    // Sums of zero, as for a piece without a loop, come out of this call as (0, 0, 1).
    normalizeVector(normal);
}

// Takes face f off the list of outer boundary triangles, where it must be (else a warning).
void dropOuterFace(TetMeshRun& run, const SubcageFace* f) {
    for (int32_t t = 0; t < run.numBoundary; ++t) {
        Node** tri = run.boundary + 3 * size_t(t);
        for (int l = 0; l < 3; ++l) {
            if (tri[l] != f->nodes[0]) continue;
            const Node* x = tri[(l + 1) % 3];
            const Node* y = tri[(l + 2) % 3];
            // Both vertex orders are accepted, so the triangle is found whatever its orientation
            // in the boundary array.
            if ((x == f->nodes[1] && y == f->nodes[2]) || (x == f->nodes[2] && y == f->nodes[1])) {
                --run.numBoundary;
                // The last triangle moves into the gap, so the order of the array is not kept: if
                // entry 3 of 10 goes, entry 9 takes its place.
                std::memcpy(tri, run.boundary + 3 * size_t(run.numBoundary), 3 * sizeof(Node*));
                return;
            }
        }
    }
    run.gen->message.set("WARNING: genTetMesh(): outer face not found");
    run.gen->log();
}

// Consumes a piece's face: off the outer boundary when it lies on it, its nodes (once each) and
// the edges beside them released, the face itself back to its pool.
void consumeFace(TetMeshRun& run, SubcageFace* f) {
    if (f->id != -1) dropOuterFace(run, f);
    for (int i = 0; i < 3; ++i) {
        Node* n = f->nodes[i];
        // A marked node is either a polygon vertex, which must survive, or has been released
        // already. This is why makePolygons lists a piece's loops before it consumes the faces.
        if (n->mark == run.generation) continue;
        n->mark = run.generation;
        unlinkFromList(run.nodeHead, run.nodeTail, n);
        run.gen->nodePool.put(n);
        --run.numNodes;
        // Edge i lies opposite node i, so the other two slots hold the edges that end in the node.
        // The stamp -1 keeps an edge from being released twice, as it may be met again from its
        // other end or its other face.
        for (int s : {(i + 1) % 3, (i + 2) % 3}) {
            Edge* e = f->edges[s];
            if (e->passStamp == -1) continue;
            deleteEdge(run, e);
            e->passStamp = -1;
        }
    }
    run.gen->subcageFacePool.put(f);
}

// S3.6: each piece becomes one polygon; its faces are consumed.
bool makePolygons(TetMeshRun& run) {
    for (Piece* piece = run.pieces; piece; piece = piece->next) {
        int32_t entries = 0;
        for (Boundary* b = piece->boundaries; b; b = b->next) {
            for (EdgeRef* r = b->first; r; r = r->next) {
                Edge* e = r->edge;
                if (!listPolygonEdge(run, e)) return false;
                if (!reserve(run, run.loopEdges, run.numLoopEdges, run.loopEdgeCapacity, 1, 1)) return false;
                // The loops of a piece are written one after another with no separator, and only
                // their total is stored: a square with a triangular hole gives 4 + 3 entries and a
                // count of 7.
                run.loopEdges[run.numLoopEdges++] = e->polyEdgeIndex;
                ++entries;
            }
        }
        if (!reserve(run, run.loopCounts, run.numPolygons, run.loopCountCapacity, 1, 1)) return false;
        if (!reserve(run, run.polyNormals, run.numPolygons, run.polyNormalCapacity, 1, 3)) return false;
        run.loopCounts[run.numPolygons] = entries;
        double normal[3];
        outerLoopNormal(piece, normal);
        std::memcpy(run.polyNormals + 3 * size_t(run.numPolygons), normal, sizeof normal);
        ++run.numPolygons;
        for (SubcageFace* f = piece->firstFace; f;) {
            SubcageFace* next = f->next;
            consumeFace(run, f);
            f = next;
        }
        piece->firstFace = piece->lastFace = nullptr;
    }
    return true;
}

void dropUnsplit(TetMeshRun& run, Edge* e) {
    for (EdgeRef *r = run.unsplitHead, *prev = nullptr; r; prev = r, r = r->next) {
        if (r->edge != e) continue;
        if (prev)
            prev->next = r->next;
        else
            run.unsplitHead = r->next;
        // The tail has to follow when the last reference goes, or appendUnsplit would link new
        // ones to a released record.
        if (run.unsplitTail == r) run.unsplitTail = prev;
        run.gen->edgeRefPool.put(r);
        return;
    }
}

// Splits the first face of (head, tail) holding e0 at t and e1 at t + 1 or t + 2 at node,
// orientation kept: the face takes node for e1, a copy taking node for e0 joins the list.
bool splitFaceAtEdge(TetMeshRun& run, SubcageFace*& head, SubcageFace*& tail, Node* node, Node* e0, Node* e1) {
    for (SubcageFace* f = head; f; f = f->next) {
        for (int t = 0; t < 3; ++t) {
            if (f->nodes[t] != e0) continue;
            // The two nodes may follow each other in either direction. A face (e0, e1, c) becomes
            // (e0, node, c), and the copy becomes (node, e1, c).
            const int m = f->nodes[(t + 1) % 3] == e1 ? (t + 1) % 3 : f->nodes[(t + 2) % 3] == e1 ? (t + 2) % 3 : -1;
            if (m < 0) continue;
            SubcageFace* copy = run.gen->getSubcageFace();
            if (!copy) return false;
            std::memcpy(copy->nodes, f->nodes, sizeof f->nodes);
            copy->id = f->id;
            copy->nodes[t] = node;
            f->nodes[m] = node;
            appendToList(head, tail, copy);
            return true;
        }
    }
    return fail(run, "ERROR: genTetMesh(): did not find subcage face");
}

// The first-pass boundary triangles outside the group that hold a divided border edge are
// divided too; otherwise they would no longer be faces of the split tetrahedra.
bool splitBoundaryAtEdge(TetMeshRun& run, Node* node, Node* e0, Node* e1) {
    // The bound is the count on entry, so the halves appended during the loop are not visited.
    for (int32_t t = 0, n = run.numBoundary; t < n; ++t) {
        Node** tri = run.boundary + 3 * size_t(t);
        int i0 = -1, i1 = -1;
        for (int c = 0; c < 3; ++c) {
            if (tri[c] == e0) i0 = c;
            if (tri[c] == e1) i1 = c;
        }
        if (i0 < 0 || i1 < 0) continue;
        if (run.numBoundary == run.boundaryCapacity) {
            const int32_t grown = run.boundaryCapacity + kArrayStep;
            if (!reallocLogged(run.gen, reinterpret_cast<void**>(&run.boundary), size_t(grown) * 3 * sizeof(Node*)))
                return false;
            run.boundaryCapacity = grown;
            // Reallocation may move the array, so the pointer into it is taken again before it is
            // used.
            tri = run.boundary + 3 * size_t(t);
        }
        Node** copy = run.boundary + 3 * size_t(run.numBoundary++);
        std::memcpy(copy, tri, 3 * sizeof(Node*));
        copy[i0] = node;
        tri[i1] = node;
    }
    return true;
}

// S5: re-triangulate the polygons and bring the result back.
bool retriangulate(TetMeshRun& run, double elementSize) {
    TetMeshGen* gen = run.gen;
    // The triangulator is created on first use and kept in the run for later passes;
    // releaseSubcageState deletes it.
    if (!run.surftri) {
        run.surftri = new (std::nothrow) Csurftri();
        if (!run.surftri) return fail(run, "ERROR: genTetMesh(): surftri failed");
    }
    char switches[128];
    // The area limit grows with the square of the element size: for a size of 2 it is 0.649519 *
    // 4, written as -a2.598076. %f keeps six decimals.
    std::snprintf(switches, sizeof switches, "-a%f -p -q20 -Q", 0.649519052838329 * elementSize * elementSize);
    // The polygon vertices are in meshing space already, where elements are isotropic: the
    // run's scales must not be applied a second time.
    Csurftri& st = *run.surftri;
    if (st.surftri(run.numPolyVertices, run.polyVertices, run.numPolyEdges, run.polyEdges, run.numPolygons,
                   run.loopCounts, run.loopEdges, run.polyNormals, switches, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0,
                   0) != 0)
        return fail(run, "ERROR: genTetMesh(): surftri failed");

    const int32_t nv = st.numOutPoints;
    if (!resetNodeTable(run, nv)) return false;
    const NodesByPosition given = polygonVerticesByPosition(run);
    for (int32_t i = 0; i < nv; ++i) {
        bool fresh;
        Node* node = nodeAt(run, given, st.outPoints + 3 * size_t(i), &fresh);
        if (!node) return false;
        // The index now serves as a flag for the loop over new nodes below: 1 for a node made
        // here, 0 for a polygon vertex found again. The vertex numbers it held are no longer
        // needed, as surftri has already run.
        node->index = fresh ? 1 : 0;
        run.nodeTable[i] = node;
    }

    const int32_t nt = st.numOutTriangles;
    // Room for all new triangles is made at once, since each of them is also written to the outer
    // boundary in the loop below.
    if (run.numBoundary + nt > run.boundaryCapacity) {
        if (!reallocLogged(gen, reinterpret_cast<void**>(&run.boundary),
                           size_t(run.numBoundary + nt) * 3 * sizeof(Node*)))
            return false;
        run.boundaryCapacity = run.numBoundary + nt;
    }
    for (int32_t t = 0; t < nt; ++t) {
        SubcageFace* f = gen->getSubcageFace();
        if (!f) return false;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = st.outTriangles[3 * size_t(t) + c];
            // An index outside the output points gives null and ends the pass, so the node table
            // is never read out of range.
            f->nodes[c] = v >= 0 && v < nv ? run.nodeTable[v] : nullptr;
            if (!f->nodes[c]) return fail(run, "ERROR: genTetMesh(): surftri failed");
            run.boundary[3 * size_t(run.numBoundary) + c] = f->nodes[c];
        }
        ++run.numBoundary;
        for (EdgeRef *r = run.unsplitHead, *prev = nullptr; r;) {
            EdgeRef* next = r->next;
            const Node* a = r->edge->nodeA;
            const Node* b = r->edge->nodeB;
            bool covered = false;
            for (int m = 0; m < 3; ++m)
                if (f->nodes[m] == a && (f->nodes[(m + 1) % 3] == b || f->nodes[(m + 2) % 3] == b)) covered = true;
            if (covered) {
                if (prev)
                    prev->next = next;
                else
                    run.unsplitHead = next;
                if (run.unsplitTail == r) run.unsplitTail = prev;
                gen->edgeRefPool.put(r);
            } else {
                prev = r;
            }
            r = next;
        }
        // The surface list was emptied while the polygons were made, so from here on it holds only
        // new faces.
        appendToList(run.surfaceHead, run.surfaceTail, f);
    }

    for (int32_t i = 0; i < nv; ++i) {
        Node* node = run.nodeTable[i];
        if (node->index != 1) continue;
        EdgeRef* hit = nullptr;
        // A new node inside a piece lies on no unsplit edge and needs nothing more. One that lies
        // on such an edge has to be inserted everywhere the edge is used.
        for (EdgeRef* r = run.unsplitHead; r && !hit; r = r->next)
            if (isBetween(node->meshPos, r->edge->nodeA->meshPos, r->edge->nodeB->meshPos)) hit = r;
        if (!hit) continue;
        Edge* e = hit->edge;
        Node* e0 = e->nodeA;
        Node* e1 = e->nodeB;
        // Bit 2 is set when a new face joins the node to e0, bit 4 when one joins it to e1; such a
        // half is final. So 7 ends the edge, 3 leaves the half to e1, 5 leaves the half to e0, and
        // 1 leaves both. With new nodes 1, 2, 3 on an edge from 0 to 4, taking 2 first gives 1 and
        // keeps 2-0 and 2-4; nodes 1 and 3 then each give 7.
        int flags = 1;
        for (SubcageFace* f = run.surfaceHead; f && flags != 7; f = f->next) {
            int c = -1;
            for (int k = 0; k < 3; ++k)
                if (f->nodes[k] == node) c = k;
            if (c < 0) continue;
            const Node* x = f->nodes[(c + 1) % 3];
            const Node* y = f->nodes[(c + 2) % 3];
            if (x == e0 || y == e0)
                flags |= 2;
            else if (x == e1 || y == e1)
                flags |= 4;
        }
        if (flags == 7) {
            dropUnsplit(run, e);
            deleteEdge(run, e);
        } else if (flags == 3) {
            e->nodeA = node;
            e->nodeB = e1;
        } else {
            e->nodeA = node;
            e->nodeB = e0;
            if (flags == 1) {
                // Neither half is final, so e keeps the one to e0 and a second edge takes the one
                // to e1. It joins the unsplit list so that later nodes can be found on it.
                Edge* other = gen->getEdge();
                EdgeRef* ref = gen->getEdgeRef();
                if (!other || !ref) return false;
                other->nodeA = node;
                other->nodeB = e1;
                pushEdgeHead(run, other);
                ref->edge = other;
                appendUnsplit(run, ref);
            }
        }
        // e may have been changed or released by now, so the calls below use the end nodes saved
        // in e0 and e1. The edge is divided in every list that can hold it; otherwise the node
        // would hang in the middle of an undivided edge.
        if (!splitFaceAtEdge(run, run.interfaceHead, run.interfaceTail, node, e0, e1)) return false;
        if (!splitBoundaryAtEdge(run, node, e0, e1)) return false;
        const int32_t inMain = splitTetsAtEdge(gen, run.tetHead, run.tetTail, node, e0, e1);
        const int32_t inNew = inMain < 0 ? -1 : splitTetsAtEdge(gen, run.newTetHead, run.newTetTail, node, e0, e1);
        // A failure in one list passes on as -1, and the lists after it are left unsplit.
        const int32_t inRemoved = inNew < 0 ? -1 : splitTetsAtEdge(gen, run.removedHead, run.removedTail, node, e0, e1);
        if (inRemoved < 0) return false;
        // Splits in the removed list are not added, because numTets is raised only for the main
        // and the new tetrahedra.
        run.numTets += inMain + inNew;
    }
    // Edges left over are only reported; the pass still counts as successful.
    if (run.unsplitHead) {
        gen->message.set("WARNING: genTetMesh(): unsplit edges");
        gen->log();
    }
    return true;
}

} // namespace

// Runs one pass over the surface faces and returns 0, or -1 on failure. Each connected component
// is split and turned into polygons in turn, but all polygons go to the triangulator in a single
// call.
int retriangulateSubcage(TetMeshRun& run, double elementSize) {
    TetMeshGen* gen = run.gen;
    if (!buildEdges(run)) return -1;
    // Raising the counters makes the marks and stamps of earlier passes stale at once, without
    // walking nodes and edges to clear them. The arrays keep their memory; only their counts
    // restart.
    ++run.generation;
    ++run.passCounter;
    run.numPolygons = run.numLoopEdges = run.numPolyEdges = run.numPolyVertices = 0;
    run.polygonVertices = nullptr;
    // An earlier pass may have ended with unsplit edges, so their references go back to the pool
    // first.
    putRefs(gen, run.unsplitHead);
    run.unsplitHead = run.unsplitTail = nullptr;

    while (run.surfaceHead) {
        const int32_t id = ++run.idCounter;
        SubcageFace* first = run.surfaceHead;
        moveFace(run.surfaceHead, run.surfaceTail, run.componentHead, run.componentTail, first);
        first->id = id;
        for (SubcageFace* f = run.componentHead; f; f = f->next) {
            for (Edge* e : f->edges) {
                SubcageFace* o = otherFace(e, f);
                // Only connection matters here, not the normals, so a component may bend round
                // corners; splitIntoPieces divides it into planar parts.
                if (!o || o->id == id) continue;
                moveFace(run.surfaceHead, run.surfaceTail, run.componentHead, run.componentTail, o);
                o->id = id;
            }
        }
        putPieces(run);
        // The order is fixed: findLoops needs the piece ids, straightenSeams needs the loops of
        // all pieces, and makePolygons comes last because it consumes the faces.
        if (!splitIntoPieces(run) || !findLoops(run) || !straightenSeams(run) || !makePolygons(run)) return -1;
    }
    putPieces(run);
    // Without polygon vertices there is nothing to triangulate, which counts as success.
    if (run.numPolyVertices == 0) return 0;
    return retriangulate(run, elementSize) ? 0 : -1;
}

// Frees the triangulator and the polygon arrays kept between passes. delete and free both accept
// null, so members that were never allocated need no test, and clearing the pointers keeps a
// second call from freeing them again.
void releaseSubcageState(TetMeshRun& run) {
    delete run.surftri;
    run.surftri = nullptr;
    std::free(run.polyVertices);
    std::free(run.polyEdges);
    std::free(run.loopCounts);
    std::free(run.loopEdges);
    std::free(run.polyNormals);
    run.polyVertices = run.polyNormals = nullptr;
    run.polyEdges = run.loopCounts = run.loopEdges = nullptr;
}

} // namespace tetmesh
