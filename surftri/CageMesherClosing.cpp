// Phase 1 of the cage mesher: the front edges of a loop are collected into a FrontLoop; long
// loops are split by a bridge triangle or merged with a parked loop by two, short ones closed by
// ears (sharpest first), and a loop that cannot be closed goes back to the advancing phase with
// relaxed acceptance. See CageMesher.h for ownership and threads.
#include "CageMesher.h"

#include "cagePredicates.h"
#include "cageVector.h"

#include <cmath>

namespace autotet {

namespace {

// The returned pointer is triangleBox's own result, so a call can stand directly as an argument of
// gather() or boxUnion().
double* boxOf(double* box, const CageVertex* a, const CageVertex* b, const CageVertex* c) {
    const double* corners[3] = {a->position, b->position, c->position};
    return triangleBox(box, corners);
}

} // namespace

// Picks the queue by comparing the triangle count with progressMark. With a mark of 200, a count
// of 201 sends the loop to splitStack for a closing attempt, while a count still at 200 sends it
// to stuckLoops, from which repair() works. Nothing is queued when no front edge is left or the
// walk fails.
void CageMesher::startClosing() {
    bool anyFront = false;
    for (int i = 0; i < edges.count && !anyFront; ++i) anyFront = edges.at<CageEdge>(i)->isFront();
    if (!anyFront) return;
    FrontLoop* loop = extractLoop(currentLoopId);
    if (loop == nullptr) return;
    if (progressMark < triangles.count) {
        splitStack.push(loop);
    } else {
        stuckLoops.push(loop);
    }
}

// For edges A->B, B->C and C->A the walk starts on A->B and collects B, A, C, so the node order of
// a loop runs opposite to its edges. The loop gets a fresh id while the edges keep the old one
// until a caller relabels them. A result with fewer than three vertices is dropped as null.
FrontLoop* CageMesher::extractLoop(int id) {
    CageEdge* current = nullptr;
    for (int i = 0; i < edges.count && current == nullptr; ++i) {
        CageEdge* e = edges.at<CageEdge>(i);
        if (e->isFront() && e->loopId == id) current = e;
    }
    if (current == nullptr) return nullptr;
    scratchVertices_.clear();
    scratchVertices_.push(current->end);
    // The walk runs against the edge directions. chosen: a walk that finds no further front edge
    // of the id, or runs longer than the edge list, gives up (a consistent front never does);
    // its edges stay open.
    for (int guard = 0;; ++guard) {
        CageVertex* v = current->start;
        if (v == scratchVertices_.at<CageVertex>(0)) break;
        if (guard > edges.count) return nullptr;
        CageEdge* next = nullptr;
        for (int i = 0; i < v->edges.count && next == nullptr; ++i) {
            CageEdge* e = v->edges.at<CageEdge>(i);
            if (e != current && e->isFront() && e->loopId == id) next = e;
        }
        if (next == nullptr) return nullptr;
        scratchVertices_.push(next->end);
        current = next;
    }
    // evaluateEar() compares these normals with that of the ear, so they have to be set before the
    // ears of the loop are judged.
    for (int i = 0; i < scratchVertices_.count; ++i) {
        CageVertex* v = scratchVertices_.at<CageVertex>(i);
        if (v->triangles.count > 0) vecCopy(v->normal, v->triangles.at<CageTriangle>(0)->normal);
    }
    if (scratchVertices_.count < 3) return nullptr;
    FrontLoop* loop = newFrontLoop(nextLoopId++);
    for (int i = 0; i < scratchVertices_.count; ++i) appendVertex(loop, scratchVertices_.at<CageVertex>(i));
    return loop;
}

// Leaves the loop recorded on its edges: with the id written there and made current,
// startClosing() can extract it again after the nodes are gone. Neighbouring nodes without an edge
// between them are skipped.
void CageMesher::assignLoop(FrontLoop* loop) {
    LoopNode* n = loop->head;
    for (int i = 0; i < loop->count; ++i, n = n->next) {
        if (CageEdge* e = findEdge(n->vertex, n->next->vertex)) {
            e->loopId = loop->loopId;
            e->stamp = 0;
        }
    }
    currentLoopId = loop->loopId;
}

void CageMesher::clearEarHeap() {
    // The nodes live on in their loop after the heap is emptied, so their slot numbers must be
    // reset here or they would refer to places that no longer exist.
    for (int i = 0; i < earHeap.count(); ++i) earHeap.nodes.at<LoopNode>(i)->heapSlot = -1;
    earHeap.clear();
}

// One heap serves whichever loop is on top of closeStack, and earLoop records which one that is.
// It has to be rebuilt whenever the top changes. The key is the cosine at the middle vertex of the
// ear, so popMax() yields the sharpest: 60 degrees gives 0.5 and comes before 90 degrees with 0.
void CageMesher::prepareEars() {
    if (closeStack.count == 0) return;
    clearEarHeap();
    FrontLoop* loop = closeStack.at<FrontLoop>(closeStack.count - 1);
    earLoop = loop;
    LoopNode* n = loop->head;
    for (int i = 0; i < loop->count; ++i, n = n->next) {
        if (evaluateEar(n, loop)) {
            n->heapKey = n->earCosine;
            earHeap.push(n);
        }
    }
}

// Loops waiting to be split go first. After that closeStep() works on the top of closeStack, and
// its -1 means that loop is used up (closed, or emptied by giveUpLoop()) and can be freed. Parked
// loops are taken up once closeStack is empty, and repair() runs when they are gone too.
int CageMesher::closeOrRepair() {
    if (splitStack.count > 0) return splitOrMerge();
    for (;;) {
        const int r = closeStep();
        if (r >= 0) return r;
        if (closeStack.count > 0) {
            FrontLoop* done = static_cast<FrontLoop*>(closeStack.popLast());
            // The heap may still hold nodes of this loop, so it must be emptied before freeLoop()
            // releases them.
            if (earLoop == done) {
                clearEarHeap();
                earLoop = nullptr;
            }
            freeLoop(done);
            prepareEars();
        }
        if (closeStack.count > 0) continue;
        // From here parked loops are closed by ears without another try at splitting. The heap
        // ends up describing the last one pushed, which is the top of the stack.
        while (parkedLoops.count > 0) {
            closeStack.push(parkedLoops.popLast());
            prepareEars();
        }
        if (closeStack.count == 0) return repair();
    }
}

CageTriangle* CageMesher::newClosingTriangle(CageEdge* e0, CageEdge* e1, CageEdge* e2) {
    CageTriangle* t = newTriangle(e0, e1, e2);
    t->r2 = 0;
    return t;
}

// Tests the triangle x, y, z on the front edge x-y and, when w is given, also the second triangle
// z, w, x of a merge. Nothing is added to the mesh; the caller builds the edges and triangles
// after a true result.
bool CageMesher::acceptBridge(CageVertex* x, CageVertex* y, CageVertex* z, CageVertex* w) {
    // The caller creates both of these edges anew, so an existing one would end up doubled.
    if (findEdge(x, z) != nullptr || findEdge(y, z) != nullptr) return false;
    const CageEdge* yx = findEdge(y, x);
    if (yx == nullptr || yx->triangles.count == 0) return false;
    const double* nT = yx->triangles.at<CageTriangle>(0)->normal;
    double m[3], d[3], side[3], s[3];
    // The expected third corner is half a step from the midpoint of the edge, in the plane of the
    // neighbouring triangle. If pivot() succeeds, the point it swings to replaces this estimate.
    vecMidpoint(m, y->position, x->position);
    vecCross(side, vecSub(d, x->position, m), nT);
    vecNormalise(side, side);
    for (int k = 0; k < 3; ++k) s[k] = m[k] + stepLength / 2 * side[k];
    double swung[3];
    if (pivot(y->position, x->position, s, false, 120, swung, nullptr, nullptr)) vecCopy(s, swung);
    double n1[3], n2[3];
    triangleNormal(n1, x->position, y->position, s);
    triangleNormal(n2, x->position, y->position, z->position);
    // For unit normals 0.5 is the cosine of 60 degrees: a bridge tilted further than that from the
    // expected triangle is refused.
    if (vecDot(n1, n2) < 0.5) return false;
    double box[6], other[6];
    boxOf(box, x, y, z);
    if (w != nullptr) boxUnion(box, box, boxOf(other, x, w, z));
    gather(box);
    if (acceptOverVertices(x, y, z, -1) == 0) return false;
    if (w == nullptr) return true;
    gather(box);
    return acceptOverVertices(z, w, x, -1) != 0;
}

int CageMesher::splitOrMerge() {
    FrontLoop* loop = static_cast<FrontLoop*>(splitStack.popLast());
    if (loop->count <= 5) {
        closeStack.push(loop);
        prepareEars();
        return 0;
    }

    // Split by the bridge from an edge (a, a') to the node nearest to it.
    LoopNode* a = loop->head;
    for (int i = 0; i < loop->count; ++i, a = a->next) {
        LoopNode* a1 = a->next;
        LoopNode* best = nullptr;
        double bestDistance = 0;
        // The range leaves out the neighbours of a and a1, so both halves get at least three
        // nodes. With nodes 0 to 5 and a = 0, the candidates are 3 and 4. Passing b twice makes
        // segmentDistance() measure from a point.
        for (LoopNode* b = a1->next->next; b != a->previous; b = b->next) {
            const double d =
                segmentDistance(a->vertex->position, a1->vertex->position, b->vertex->position, b->vertex->position);
            if (best == nullptr || d < bestDistance) {
                best = b;
                bestDistance = d;
            }
        }
        if (best == nullptr || !acceptBridge(a->vertex, a1->vertex, best->vertex, nullptr)) continue;
        CageEdge* front = findEdge(a->vertex, a1->vertex);
        CageEdge* ba = newEdge(best->vertex, a->vertex);
        CageEdge* a1b = newEdge(a1->vertex, best->vertex);
        newClosingTriangle(ba, front, a1b);
        FrontLoop* first = newFrontLoop(nextLoopId++);
        // The node best goes into both halves: six nodes with a = 0 and best = 3 give 3, 4, 5, 0
        // and 1, 2, 3. The old nodes are read here, so the loop is freed afterwards.
        for (LoopNode* n = best;; n = n->next) {
            appendVertex(first, n->vertex);
            if (n == a) break;
        }
        FrontLoop* second = newFrontLoop(nextLoopId++);
        for (LoopNode* n = a1;; n = n->next) {
            appendVertex(second, n->vertex);
            if (n == best) break;
        }
        freeLoop(loop);
        splitStack.push(first);
        splitStack.push(second);
        return 1;
    }

    // Merge with a parked loop by two bridges.
    for (int p = 0; p < parkedLoops.count; ++p) {
        FrontLoop* parked = parkedLoops.at<FrontLoop>(p);
        // A common vertex would appear twice in the merged loop.
        if (loopsShareVertex(loop, parked)) continue;
        LoopNode* x = loop->head;
        for (int i = 0; i < loop->count; ++i, x = x->next) {
            LoopNode* y = parked->head;
            for (int j = 0; j < parked->count; ++j, y = y->next) {
                if (!acceptBridge(x->vertex, x->next->vertex, y->vertex, y->next->vertex)) continue;
                LoopNode* x1 = x->next;
                LoopNode* y1 = y->next;
                CageEdge* frontA = findEdge(x->vertex, x1->vertex);
                CageEdge* frontB = findEdge(y->vertex, y1->vertex);
                CageEdge* ba = newEdge(y->vertex, x->vertex);
                CageEdge* a1b = newEdge(x1->vertex, y->vertex);
                newClosingTriangle(ba, frontA, a1b);
                CageEdge* b1a = newEdge(y1->vertex, x->vertex);
                // Both triangles use the edge ba, which closes the gap between them; a1b and b1a
                // become the new links between the two loops.
                newClosingTriangle(ba, frontB, b1a);
                FrontLoop* merged = newFrontLoop(nextLoopId++);
                // The order x1 to x, then y1 to y, makes the joins x-y1 and y-x1 fall on the two
                // new edges. Loops of six and four nodes give one of ten.
                for (LoopNode* n = x1;; n = n->next) {
                    appendVertex(merged, n->vertex);
                    if (n == x) break;
                }
                for (LoopNode* n = y1;; n = n->next) {
                    appendVertex(merged, n->vertex);
                    if (n == y) break;
                }
                splitStack.push(merged);
                freeLoop(loop);
                freeLoop(parked);
                parkedLoops.removeAt(p);
                return 1;
            }
        }
    }
    // The loop waits here as a merge partner for a later one, or until closeOrRepair() moves it to
    // closeStack.
    parkedLoops.push(loop);
    return 0;
}

// Hands the loop back to phase 0. Its id goes onto the edges before the nodes are unlinked, since
// the nodes are what assignLoop() walks. Setting progressMark to the present count lets
// startClosing() see whether the relaxed attempt added a triangle. The emptied loop stays on
// closeStack until closeOrRepair() frees it.
void CageMesher::giveUpLoop(FrontLoop* loop) {
    progressMark = triangles.count;
    phase = 0;
    assignLoop(loop);
    relaxed = 1;
    while (loop->head != nullptr) unlinkNode(loop, loop->head);
    clearEarHeap();
}

int CageMesher::closeStep() {
    if (closeStack.count == 0) return -1;
    FrontLoop* loop = closeStack.at<FrontLoop>(closeStack.count - 1);
    if (loop->count < 3) return -1;
    double box[6];
    if (loop->count > 3) {
        LoopNode* ear = earHeap.popMax();
        if (ear == nullptr) {
            giveUpLoop(loop);
            return 0;
        }
        LoopNode* yNode = ear->next;
        LoopNode* zNode = yNode->next;
        CageVertex* x = ear->vertex;
        CageVertex* y = yNode->vertex;
        CageVertex* z = zNode->vertex;
        gather(boxOf(box, x, y, z));
        if (acceptOverVertices(x, y, z, 0) != 0) {
            // Coinciding ends would give an edge of zero length. The ear has already left the heap
            // and is not queued again here.
            if (vecDistance(z->position, x->position) == 0) return 0;
            CageEdge* xy = findEdge(x, y);
            CageEdge* yz = findEdge(y, z);
            if (xy == nullptr || yz == nullptr) {
                giveUpLoop(loop);
                return 0;
            }
            CageEdge* zx = newEdge(z, x);
            newClosingTriangle(xy, yz, zx);
            // Cutting off y changes the ears that start at the previous node and at ear itself, so
            // both are judged again on the shortened loop. The node y must leave the heap before
            // it is unlinked.
            earHeap.remove(yNode);
            earHeap.remove(ear->previous);
            unlinkNode(loop, yNode);
            for (LoopNode* n : {ear->previous, ear}) {
                if (evaluateEar(n, loop)) {
                    n->heapKey = n->earCosine;
                    earHeap.push(n);
                }
            }
        } else {
            // A cosine is at least -1, so the key -2 puts a refused ear behind those not yet
            // tried. If it comes up again with that key, no untried ear remains and the loop is
            // given up.
            if (ear->heapKey == -2) {
                giveUpLoop(loop);
                return 0;
            }
            ear->heapKey = -2;
            earHeap.push(ear);
        }
    }
    // This is not an else branch: a loop of four that has just lost an ear is closed in the same
    // step. The last triangle needs no new edge, and the two nodes left over make the next call
    // return -1.
    if (loop->count == 3) {
        CageVertex* x = loop->head->vertex;
        CageVertex* y = loop->head->next->vertex;
        CageVertex* z = loop->head->next->next->vertex;
        gather(boxOf(box, x, y, z));
        CageEdge* xy = findEdge(x, y);
        CageEdge* yz = findEdge(y, z);
        CageEdge* xz = findEdge(x, z);
        if (xy == nullptr || yz == nullptr || xz == nullptr || acceptOverVertices(x, y, z, 0) == 0) {
            giveUpLoop(loop);
            return 0;
        }
        newClosingTriangle(xy, yz, xz);
        earHeap.remove(loop->head);
        unlinkNode(loop, loop->head);
    }
    return 1;
}

// Judges the ear n, n->next, n->next->next by shape and by the loop's own vertices; closeStep()
// makes the acceptance test when the ear is popped. On success earCosine is set, and the caller
// copies it into heapKey.
bool CageMesher::evaluateEar(LoopNode* n, FrontLoop* loop) {
    if (loop->count < 3) return false;
    const CageVertex* x = n->vertex;
    const CageVertex* y = n->next->vertex;
    const CageVertex* z = n->next->next->vertex;
    const CagePlane pi = planeThrough(x->position, y->position, z->position);
    // An existing closing edge also rules out ears on a loop of three, which closeStep() handles
    // separately.
    if (findEdge(z, x) != nullptr) return false;
    const CageEdge* xy = findEdge(x, y);
    const CageEdge* yz = findEdge(y, z);
    if (xy == nullptr || yz == nullptr || xy->triangles.count == 0 || yz->triangles.count == 0) return false;
    const CageTriangle* t1 = xy->triangles.at<CageTriangle>(0);
    const CageTriangle* t2 = yz->triangles.at<CageTriangle>(0);
    double c1[3], c2[3];
    vecCentroid(c1, t1->corners, 3);
    vecCentroid(c2, t2->corners, 3);
    if (compatibleNormals(t1->normal, t2->normal)) {
        // The neighbours agree with each other but not with the ear, so the ear stands across the
        // surface. It is kept only if their centroids lie on opposite sides of its plane.
        if (!compatibleNormals(t1->normal, pi.n) && !compatibleNormals(t2->normal, pi.n)) {
            const bool above1 = planeValue(pi, c1) > 0;
            const bool above2 = planeValue(pi, c2) > 0;
            if (above1 == above2) return false;
        }
    } else {
        const CagePlane plane1 = planeThrough(t1->corners[0], t1->corners[1], t1->corners[2]);
        if (planeValue(plane1, c2) < 0 && planeValue(pi, c1) > 0 && planeValue(pi, c2) > 0) return false;
    }
    // A straight ear has no circumcentre: never cut it (it would make a zero-area triangle).
    double cc[3];
    if (!circumcentre(cc, x->position, y->position, z->position)) return false;
    const double r2 = vecDistance2(x->position, cc);
    const CagePlane planes[3] = {triangleEdgePlane(x->position, y->position, z->position),
                                 triangleEdgePlane(z->position, x->position, y->position),
                                 triangleEdgePlane(y->position, z->position, x->position)};
    // Starts at the first node outside the ear. A vertex blocks the ear if its normal is
    // compatible, it lies strictly inside the sphere about the circumcentre and it is within all
    // three edge planes.
    const LoopNode* other = n->next->next->next;
    for (int i = 3; i < loop->count; ++i, other = other->next) {
        const double* p = other->vertex->position;
        if (!compatibleNormals(pi.n, other->vertex->normal)) continue;
        if (!(vecDistance2(p, cc) < r2)) continue;
        if (planeValue(planes[0], p) < 0 && planeValue(planes[1], p) < 0 && planeValue(planes[2], p) < 0) return false;
    }
    double u[3], v[3];
    vecNormalise(u, vecSub(u, x->position, y->position));
    vecNormalise(v, vecSub(v, z->position, y->position));
    n->earCosine = vecDot(u, v);
    return true;
}

} // namespace autotet
