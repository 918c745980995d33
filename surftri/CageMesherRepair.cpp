// Repair of the cage mesher: where the front got stuck, a small blocked sphere is put into the
// inflated input, the cage is cut open around it (with every triangle that would leave the front
// pinched), one connected piece is kept and its holes become the new front loops.
// See CageMesher.h for ownership and threads.
#include "CageMesher.h"

#include "cagePredicates.h"
#include "cageVector.h"

#include <cstdlib>
#include <new>

namespace autotet {

namespace {

// Gives null for edges without a common end, which isPinching() skips.
const CageVertex* sharedVertex(const CageEdge* e, const CageEdge* f) {
    if (f->touches(e->start)) return e->start;
    if (f->touches(e->end)) return e->end;
    return nullptr;
}

// More than two of the edges after some front edge in v's list are front edges of its loop.
bool isPinchedVertex(const CageVertex* v) {
    // Looking only at later entries is enough, because the first edge of a loop in the list sees
    // the others. Four front edges of one loop give same = 3 and count as pinched; three give 2
    // and do not.
    for (int i = 0; i < v->edges.count; ++i) {
        const CageEdge* e = v->edges.at<CageEdge>(i);
        if (!e->isFront()) continue;
        int same = 0;
        for (int j = i + 1; j < v->edges.count; ++j) {
            const CageEdge* f = v->edges.at<CageEdge>(j);
            if (f->isFront() && f->loopId == e->loopId) ++same;
        }
        if (same > 2) return true;
    }
    return false;
}

} // namespace

// Goes round the three corners, taking at each the two triangle edges that meet there. Either the
// triangle itself hangs on by a corner, or the corner is pinched by the front as a whole.
bool CageMesher::isPinching(const CageTriangle* t) const {
    for (int k = 0; k < 3; ++k) {
        const CageEdge* e = t->edges[k];
        const CageEdge* f = t->edges[(k + 1) % 3];
        const CageVertex* p = sharedVertex(e, f);
        if (p == nullptr) continue;
        // With both edges on the front, further edges at p belong to a part of the cage joined to
        // t there by the vertex alone. With just two edges, p is an ordinary tip.
        if (e->isFront() && f->isFront() && e->loopId == f->loopId && p->edges.count > 2) return true;
        if (isPinchedVertex(p)) return true;
    }
    return false;
}

// Takes a triangle out of the cage and keeps the loop ids of the front consistent. The ids are
// collected before the edges lose the triangle, since that changes which edges are front. The
// object is moved to removedTriangles, so pointers held elsewhere can still read its removed flag,
// and a second call does nothing.
void CageMesher::deleteTriangle(CageTriangle* t) {
    if (t->removed) return;
    t->removed = 1;
    int ids[3];
    int numIds = 0;
    bool anyFront = false;
    for (const CageEdge* e : t->edges) {
        if (!e->isFront()) continue;
        anyFront = true;
        bool seen = false;
        for (int i = 0; i < numIds; ++i) seen = seen || ids[i] == e->loopId;
        if (!seen) ids[numIds++] = e->loopId;
    }
    if (anyFront) {
        if (numIds > 1) {
            // The loops meet here: every edge of a later loop joins the first.
            for (int i = 0; i < edges.count; ++i) {
                // If the triangle touched loops 4 and 7, the edges labelled 7 become 4, throughout
                // the edge list and not just here.
                CageEdge* e = edges.at<CageEdge>(i);
                for (int k = 1; k < numIds; ++k) {
                    if (e->loopId == ids[k]) e->loopId = ids[0];
                }
            }
        }
        // The edges that were interior until now join the surrounding hole under the same id.
        for (CageEdge* e : t->edges) e->loopId = ids[0];
    } else {
        // An interior triangle opens a new hole.
        for (CageEdge* e : t->edges) e->loopId = nextLoopId;
        ++nextLoopId;
    }
    for (CageEdge* e : t->edges) {
        removeTriangleFromEdge(e, t);
        if (e->triangles.count == 0) deleteEdge(e);
    }
    for (CageVertex* v : t->vertices) v->triangles.removeFromBack(t);
    triangleGrid.removeTriangle(t->corners);
    triangles.removeFromBack(t);
    removedTriangles.push(t);
}

// The whole cage is searched again from the start after each deletion, because a deletion alters
// the front and can make other triangles pinch. It ends because the triangle list shrinks each
// time.
void CageMesher::removeTriangleCascade(CageTriangle* t) {
    if (t->removed) return;
    deleteTriangle(t);
    for (;;) {
        CageTriangle* pinching = nullptr;
        for (int i = 0; i < triangles.count && pinching == nullptr; ++i) {
            CageTriangle* s = triangles.at<CageTriangle>(i);
            if (isPinching(s)) pinching = s;
        }
        if (pinching == nullptr) break;
        deleteTriangle(pinching);
    }
    for (int i = 0; i < edges.count; ++i) edges.at<CageEdge>(i)->stamp = 0;
}

// Pieces are joined through shared vertices, not just shared edges. While startTriangle is still
// in the cage, its piece is the one kept, whatever its size. Label 0 means not yet reached, so
// labels start at 1.
void CageMesher::keepOneComponent() {
    PointerArray work;
    work.init();
    while (triangles.count > 0) {
        for (int i = 0; i < triangles.count; ++i) triangles.at<CageTriangle>(i)->component = 0;
        int label = 1;
        const bool startLive = startTriangle != nullptr && !startTriangle->removed;
        work.clear();
        work.push(startLive ? startTriangle : triangles.at<CageTriangle>(0));
        int bestCount = 0;
        int bestLabel = 0;
        bool finished = false;
        for (;;) {
            int count = 0;
            while (work.count > 0) {
                CageTriangle* t = static_cast<CageTriangle*>(work.popLast());
                t->component = label;
                ++count;
                for (CageVertex* v : t->vertices) {
                    for (int i = 0; i < v->triangles.count; ++i) {
                        CageTriangle* u = v->triangles.at<CageTriangle>(i);
                        if (u->component == 0) work.push(u);
                    }
                }
            }
            if (count > bestCount) {
                bestCount = count;
                bestLabel = label;
            }
            if (startLive || 2 * count >= triangles.count) {
                // The triangles are listed first because deleteTriangle() removes entries from the
                // list being walked. No cascade is needed: a discarded piece goes entirely and has
                // no vertex in common with the kept one.
                PointerArray doomed;
                doomed.init();
                for (int i = 0; i < triangles.count; ++i) {
                    CageTriangle* t = triangles.at<CageTriangle>(i);
                    if (t->component != label) doomed.push(t);
                }
                for (int i = 0; i < doomed.count; ++i) deleteTriangle(doomed.at<CageTriangle>(i));
                doomed.destroy();
                finished = true;
                break;
            }
            CageTriangle* unlabelled = nullptr;
            for (int i = 0; i < triangles.count && unlabelled == nullptr; ++i) {
                if (triangles.at<CageTriangle>(i)->component == 0) unlabelled = triangles.at<CageTriangle>(i);
            }
            if (unlabelled == nullptr) break;
            ++label;
            work.push(unlabelled);
        }
        if (finished) break;
        // No piece was settled on in this round, so startTriangle moves into the piece labelled
        // bestLabel. The next round finds it live and finishes after one flood.
        for (int i = 0; i < triangles.count; ++i) {
            if (triangles.at<CageTriangle>(i)->component == bestLabel) {
                startTriangle = triangles.at<CageTriangle>(i);
                break;
            }
        }
    }
    work.destroy();
}

// Returns -1 when no stuck loop is left to work on. Otherwise the ids are reset so that 0 marks
// edges outside the stuck loops, and the cut is made at the triangle bordering one of those loops
// that is nearest to the centroid of the first.
int CageMesher::repair() {
    if (stuckLoops.count == 0) return -1;
    for (int i = 0; i < edges.count; ++i) edges.at<CageEdge>(i)->loopId = 0;
    double g[3];
    loopCentroid(stuckLoops.at<FrontLoop>(0), g);

    CageTriangle* nearest = nullptr;
    double nearestDistance = 0;
    for (int l = 0; l < stuckLoops.count; ++l) {
        FrontLoop* loop = stuckLoops.at<FrontLoop>(l);
        LoopNode* n = loop->head;
        for (int i = 0; i < loop->count; ++i, n = n->next) {
            CageEdge* e = findEdge(n->vertex, n->next->vertex);
            if (e == nullptr) continue;
            e->loopId = loop->loopId;
            if (e->triangles.count == 0) continue;
            CageTriangle* t = e->triangles.at<CageTriangle>(0);
            const double d = pointTriangleDistance(t->corners, g);
            if (nearest == nullptr || d < nearestDistance) {
                nearest = t;
                nearestDistance = d;
            }
        }
    }

    if (nearest != nullptr) {
        auto* sphere = static_cast<BlockedSphere*>(std::calloc(1, sizeof(BlockedSphere)));
        if (sphere == nullptr) throw std::bad_alloc();
        vecCentroid(sphere->centre, nearest->corners, 3);
        sphere->radius = stepLength / 10;
        sphere->next = blockedSpheres;
        blockedSpheres = sphere;
        int near = 0;
        // The new sphere is already in the list and counts itself. With a stepLength of 0.4 the
        // radius is 0.04: three spheres give 0.0048 and pass, four give 0.0064 and set failed. The
        // cut is still carried out.
        for (const BlockedSphere* s = blockedSpheres; s != nullptr; s = s->next) {
            if (vecDistance(s->centre, sphere->centre) < stepLength / 2) ++near;
        }
        if (near >= 5 || near * sphere->radius * sphere->radius >= 0.005) failed = 1;

        PointerArray doomed;
        doomed.init();
        // The list is fixed before cutting because the cascade shrinks triangles. A cascade may
        // already have taken a later entry, which the removed flag then skips.
        for (int i = 0; i < triangles.count; ++i) {
            CageTriangle* t = triangles.at<CageTriangle>(i);
            if (pointTriangleDistance(t->corners, sphere->centre) < sphere->radius + gap) doomed.push(t);
        }
        for (int i = 0; i < doomed.count; ++i) removeTriangleCascade(doomed.at<CageTriangle>(i));
        doomed.destroy();
    }

    for (int i = 0; i < stuckLoops.count; ++i) freeLoop(stuckLoops.at<FrontLoop>(i));
    stuckLoops.clear();
    keepOneComponent();

    KeyMap seen;
    scratchIds_.clear();
    // The ids are gathered first, since the extraction below relabels edges as it goes.
    for (int i = 0; i < edges.count; ++i) {
        const int id = edges.at<CageEdge>(i)->loopId;
        if (id == 0 || seen.find(static_cast<uint64_t>(id)) >= 0) continue;
        seen.set(static_cast<uint64_t>(id), 1);
        scratchIds_.push_back(id);
    }
    for (int id : scratchIds_) {
        // One id can cover several separate rings. Relabelling the ring just extracted keeps
        // extractLoop() from finding it again, so the next pass gets another ring or null.
        for (int k = 0; k < 100; ++k) {
            FrontLoop* loop = extractLoop(id);
            if (loop == nullptr) break;
            LoopNode* n = loop->head;
            for (int i = 0; i < loop->count; ++i, n = n->next) {
                if (CageEdge* e = findEdge(n->vertex, n->next->vertex)) e->loopId = loop->loopId;
            }
            splitStack.push(loop);
        }
    }

    // The cut can leave nothing to extract (every triangle gone, or a piece closed by itself):
    // then the run stays in phase 1 and ends at the next step; with no triangle left the caller
    // is told to retry.
    FrontLoop* resume = static_cast<FrontLoop*>(splitStack.popLast());
    if (resume == nullptr) {
        if (triangles.count == 0) failed = 1;
        return 1;
    }
    // One loop goes straight back to the advancing phase. Its id on the edges is enough for
    // startClosing() to extract it again, so the nodes can be freed.
    assignLoop(resume);
    freeLoop(resume);
    // A mark one below the count, say 119 for 120 triangles, makes startClosing() choose
    // splitStack even if the advancing phase adds nothing.
    progressMark = triangles.count - 1;
    phase = 0;
    return 1;
}

} // namespace autotet
