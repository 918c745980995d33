// newTetClip: interior faces. The slices that the cutting left on each tetrahedron face are
// chained into runs, traced into point loops of the face's part inside the surface, and handed
// to the GLU tessellator (odd winding rule) whose triangles go to list C. The same tessellator
// callbacks serve the area bookkeeping, whose triangles go to list B or A.
#include "newTetClip.h"

#include "ShuffleRng.h"
#include "clipGeometry.h"
#include "gluAdapter.h"
#include "recordList.h"

#include <cstring>

using namespace ntc;

namespace {

// An absolute distance of about 3.6e-12 in the units of the coordinates; it does not grow with the
// size of the face.
constexpr double kProbeClearance = 0x1p-38;

bool endsCoincide(const End* a, const End* b) { return pointsCoincide(a->pos, a->tol, b->pos, b->tol); }

// Writes point loops into a LoopBuffer: a count word, then x, y, z per point.
struct LoopWriter {
    LoopBuffer* lb;
    int start; // index of the current loop's count word
    int write; // next free index
    int loops; // loops closed with at least one point
    bool full = false;

    explicit LoopWriter(LoopBuffer* b) : lb(b), start(0), write(1), loops(0) {}
    bool append(const double p[3]) {
        // The extra slot is for the zero that finish() writes. With room for 8 values, two points
        // fill slots 1 to 6, a third is refused since 7 + 4 > 8, and the zero still fits in slot
        // 7.
        if (write + 3 + 1 > LoopBuffer::kCapacity) {
            full = true;
            return false;
        }
        std::memcpy(lb->data + write, p, sizeof(double) * 3);
        write += 3;
        return true;
    }
    // A count word of 0 ends the buffer, so an empty loop must not be written. The count is in
    // coordinates, not points: a triangle has 9.
    void close() {
        const int count = write - start - 1;
        if (count == 0) return;
        lb->data[start] = count;
        start = write;
        write = start + 1;
        ++loops;
    }
    // After one triangle the buffer reads 9, nine coordinates, 0, and pos is 10, the index of that
    // closing zero.
    void finish() {
        close();
        lb->data[start] = 0.0;
        lb->pos = start;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Joining slices into runs

int newTetClip::joinRun(TetFace* F, Run* R) {
    // Nearest pair between the free ends of slice a and the free ends of the slices after `after`.
    struct Pair {
        Slice* s;
        int endOfA;
        int endOfS;
        double d2;
    };
    // Only slices behind `after` are searched, that is, those not yet chained. An end marked used
    // already joins two slices and is passed over. With nothing left, s stays null.
    auto nearest = [](Slice* a, Slice* after) {
        Pair best{nullptr, 0, 0, 1e300};
        for (int ea = 0; ea < 2; ++ea) {
            if (a->ends[ea]->used) continue;
            for (Slice* s = after->next; s; s = s->next)
                for (int es = 0; es < 2; ++es) {
                    if (s->ends[es]->used) continue;
                    const double d2 = dist2(a->ends[ea]->pos, s->ends[es]->pos);
                    if (d2 < best.d2) best = Pair{s, ea, es, d2};
                }
        }
        return best;
    };
    // Being nearest is not enough: the two ends must also coincide within their tolerances. If the
    // nearest pair does not, the chain stops growing on that side.
    auto joins = [](Slice* a, const Pair& p) { return p.s && endsCoincide(a->ends[p.endOfA], p.s->ends[p.endOfS]); };
    // R is captured by reference because it moves on to the next run further down; unlinking has
    // to update the head and tail of the run being worked on.
    auto unlink = [&R](Slice* s) { unlinkFromList(R->head, R->tail, s); };
    // s takes a's end in place of its own.
    auto share = [this](Slice* a, int ea, Slice* s, int es) {
        // Afterwards both slices point to one End, and the one s had is given back, so no pointer
        // to it may be kept. The used mark stops a third slice from joining there.
        End* kept = a->ends[ea];
        kept->used = 1;
        freeEnd(s->ends[es]);
        s->ends[es] = kept;
    };

    // The slices from R->head to d form the chain built so far; those behind d are still loose.
    // Both passes move slices across that border.
    Slice* d = R->head;
    int count = 1;
    for (;;) {
        Slice* first = R->head;
        // Forward.
        while (d->next) {
            const Pair p = nearest(d, d);
            if (!joins(d, p)) break;
            share(d, p.endOfA, p.s, p.endOfS);
            if (p.s != d->next) {
                unlink(p.s);
                p.s->prev = d;
                p.s->next = d->next;
                if (d->next)
                    d->next->prev = p.s;
                else
                    R->tail = p.s;
                d->next = p.s;
            }
            // The swaps make d->ends[1] and p.s->ends[0] the shared end, the order in which the
            // tracing later reads a run. For d this can only matter at the chain's first slice,
            // since later ones have ends[0] in use already.
            if (p.endOfA == 0) std::swap(d->ends[0], d->ends[1]);
            if (p.endOfS == 1) std::swap(p.s->ends[0], p.s->ends[1]);
            ++count;
            d = p.s;
        }
        // Backward.
        while (d->next) {
            first = R->head;
            // Now the chain grows at its head: the search starts from the first slice but still
            // covers only the loose ones behind d.
            const Pair p = nearest(first, d);
            if (!joins(first, p)) break;
            share(first, p.endOfA, p.s, p.endOfS);
            unlink(p.s);
            p.s->next = R->head;
            R->head->prev = p.s;
            R->head = p.s;
            // With two or more slices in the chain, the head's ends[1] is shared with the second
            // slice. With one, the forward pass has already turned down this same pair. A join can
            // therefore only be at ends[0].
            if (p.endOfA == 1) return fail("line %d: ERROR: j = 1", 5660);
            if (p.endOfS == 0) std::swap(p.s->ends[0], p.s->ends[1]);
            ++count;
        }
        first = R->head;
        // Closing.
        if (first != d && first->next != d) {
            // The condition above asks for at least three slices, as two straight ones cannot
            // enclose an area.
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (d->ends[i]->used) continue;
                for (int c = 0; c < 2; ++c) {
                    if (first->ends[c]->used || !endsCoincide(d->ends[i], first->ends[c])) continue;
                    share(d, i, first, c);
                    // Bit 2 marks the run as closed: the tail's ends[1] and the head's ends[0] are
                    // now the same End. The tracing takes such a run as a loop of its own.
                    R->flags |= 2;
                    if (i == 0) return fail("line %d: ERROR: j = 0", 5705);
                    if (c == 1) return fail("line %d: ERROR: k = 1", 5714);
                    closed = true;
                    break;
                }
            }
        }
        if (!d->next) {
            R->numSlices = count;
            return 0;
        }
        // The loose slices become a run of their own and the outer loop starts over on it. With 7
        // slices of which 4 are chained, the new run gets 3; its count must be taken before
        // R->numSlices is overwritten.
        Run* nr = getRun(F);
        if (!nr) return -1;
        nr->head = d->next;
        nr->tail = R->tail;
        nr->head->prev = nullptr;
        nr->numSlices = R->numSlices - count;
        d->next = nullptr;
        R->tail = d;
        R->numSlices = count;
        R = nr;
        d = R->head;
        count = 1;
    }
}

// Expects a face's slices together in its first run; joinRun() then divides them into as many runs
// as there are separate chains. A run of one slice has nothing to join and is left as it is.
int newTetClip::joinSlices(ClipTet* t) {
    for (int f = 0; f < 4; ++f) {
        TetFace* F = &t->faces[f];
        Run* R = F->runHead;
        if (!R || R->numSlices < 2) continue;
        if (joinRun(F, R) != 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Loops of a tetrahedron face

// Traces the part of one tetrahedron face inside a surface into the face's loop buffer: each
// closed run as one loop, turned by whether it bounds the inside; the open runs joined into
// loops along the face's edges through the nodes inside; the whole face when nothing cuts it and
// it lies inside. Nodes a loop passed through are marked with bit 2 of their inside flags.
struct NewTetClipFaceTrace {
    // Holds the state for tracing one face against one surface. trace() is the entry; the other
    // methods share the run marks, the nodes' inside flags and the writer, so their order matters.
    newTetClip& clip;
    TetFace* F;
    TetNode* N[3];
    int sn;
    Run* first;
    LoopWriter w;

    NewTetClipFaceTrace(newTetClip& c, TetFace* face, const Surface* s)
        : clip(c), F(face), N{face->nodes[0], face->nodes[1], face->nodes[2]}, sn(s->number), first(face->runHead),
          w(face->loopBuffer) {}

    bool inside(int j) const { return (N[j]->inside[sn] & 1) != 0; }
    int full() { return clip.fail("ERROR: too many points on tet face"); }

    int trace() {
        // The visited mark is kept per node and surface, not per face, so one left by a
        // neighbouring face would mislead traceOpenLoop().
        for (TetNode* n : N) n->inside[sn] &= ~2;
        if (!first || (!first->next && first->numSlices == 0)) return traceUncutFace();
        // placeOpenRunEnds() has to come first, even without closed runs: it clears the traced
        // marks and sets the edges and distances by which the open runs are found.
        if (placeOpenRunEnds() && traceClosedRuns() != 0) return -1;
        const int loopsBefore = w.loops;
        for (;;) {
            int j = 0;
            bool nearIsHead = false;
            Run* run = nearestOpenRun(j, nearIsHead);
            if (!run) break;
            if (traceOpenLoop(run, j, nearIsHead) != 0) return -1;
        }
        // No open run means that the outline of the face is not cut. If node 0 is inside, the
        // whole face is the outer loop, and the odd winding rule takes the closed runs out of it
        // or puts them back. The three nodes must then agree.
        if (w.loops == loopsBefore && inside(0)) {
            if (!inside(1) || !inside(2)) return clip.fail("ERROR: the three nodes are not all inside the surface");
            for (int k = 2; k >= 0; --k)
                if (!w.append(N[k]->pos)) return full();
            w.close();
        }
        w.finish();
        return 0;
    }

    // A face no slice crosses: one loop of its nodes when any of them is inside, else none.
    int traceUncutFace() {
        // The slices give no clue here, so the nodes decide. One inside node is enough to take the
        // whole face, and the others are assumed to lie on the surface.
        const int k = inside(0) + inside(1) + inside(2);
        if (k > 0) {
            if (k < 3)
                clip.msg("line %d: WARNING: tet face with no slices is assumed to have %d nodes on the surface itself",
                         6041, 3 - k);
            for (int j = 2; j >= 0; --j)
                if (!w.append(N[j]->pos)) return full();
            w.close();
        }
        w.finish();
        return 0;
    }

    // The face edge nearest end e (the least distance from the edge's line), with the squared
    // distance of e from that edge's first node; returns the squared distance from the line.
    double nearestEdge(const End* e, int* edge, double* sq) const {
        double best = 0.0;
        *edge = -1;
        for (int m = 0; m < 3; ++m) {
            // The leg's direction is a unit vector, so the cross product is as long as the
            // distance from e to the edge's line. The line is not cut off at the nodes.
            double q[3], c[3];
            sub3(q, e->pos, N[m]->pos);
            cross3(c, F->legs[m].dir, q);
            const double d2 = dot3(c, c);
            if (*edge < 0 || d2 < best) {
                best = d2;
                *edge = m;
                *sq = dot3(q, q);
            }
        }
        return best;
    }

    // Clears every run's traced mark (empty runs are marked traced at once) and places each open
    // run's ends on the face's edges; returns whether any run is closed.
    bool placeOpenRunEnds() {
        bool anyClosed = false;
        for (Run* r = first; r; r = r->next) {
            r->flags &= ~1;
            if (r->numSlices == 0 || !r->head) {
                r->flags |= 1; // an empty run has nothing to trace
                continue;
            }
            if (r->flags & 2) {
                anyClosed = true;
                continue;
            }
            // joinRun() leaves a run's free ends at ends[0] of its first slice and ends[1] of its
            // last. In a run of a single slice both belong to that slice.
            const End* head = r->head->ends[0];
            const End* tail = r->tail->ends[1];
            const double hd = nearestEdge(head, &r->headEdge, &r->headSqDist);
            const double td = nearestEdge(tail, &r->tailEdge, &r->tailSqDist);
            // The distance and tol are both squared here. An end too far off is only reported and
            // still placed on its nearest edge; an exact zero passes even when tol is zero.
            if (!(hd < head->tol) && hd != 0.0)
                clip.msg("line %d: WARNING: head end of open run is %.18g from the nearest tet face edge", 6117,
                         std::sqrt(hd));
            if (!(td < tail->tol) && td != 0.0)
                clip.msg("line %d: WARNING: tail end of open run is %.18g from the nearest tet face edge", 6123,
                         std::sqrt(td));
        }
        return anyClosed;
    }

    // Each closed run as one loop, in the plane of the two axes the face's normal leans on least.
    int traceClosedRuns() {
        const double* n = F->plane.n;
        // Dropping the axis in which the normal is largest keeps the projected face from
        // collapsing to a line.
        const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
        const int axis = (ax > ay && ax > az) ? 1 : (ay > az ? 2 : 3);
        const int ua = axis == 1 ? 1 : 0, va = axis == 3 ? 1 : 2;
        auto project = [&](End* e) {
            e->u = e->pos[ua];
            e->v = e->pos[va];
        };
        // Taking ends[0] of each slice covers each joint once. An open run has one more point, the
        // last ends[1]; in a closed run that is the head's ends[0] again.
        for (Run* r = first; r; r = r->next) {
            for (Slice* sl = r->head; sl; sl = sl->next) project(sl->ends[0]);
            if (!(r->flags & 2) && r->tail) project(r->tail->ends[1]);
        }
        const double O[2] = {N[0]->pos[ua], N[0]->pos[va]};
        for (Run* H = first; H; H = H->next) {
            if (!(H->flags & 2) || (H->flags & 1)) continue;
            H->flags |= 1;
            double P[2] = {0, 0};
            const int probe = findProbe(H, O, P);
            if (probe < 0) return -1;
            if (probe == 0) return clip.fail("ERROR: no segment is far from all endpoints");
            if (writeClosedRun(H, crossingsOf(H, O, P)) != 0) return -1;
        }
        return 0;
    }

    // A point P on closed run H such that the ray from node 0 (O, projected) through it passes no
    // end of another run closer than kProbeClearance: 1 when found, 0 when none is, -1 on failure.
    int findProbe(const Run* H, const double O[2], double P[2]) {
        for (Slice* sl = H->head; sl; sl = sl->next) {
            // The 256 trial points run from the slice's first end almost to its second, where the
            // next slice takes over. The first one with a clear ray is used.
            for (int q = 0; q < 256; ++q) {
                const double t = q / 256.0;
                const End* a = sl->ends[0];
                const End* b = sl->ends[1];
                P[0] = a->u + t * (b->u - a->u);
                P[1] = a->v + t * (b->v - a->v);
                double d[3] = {P[0] - O[0], P[1] - O[1], 0.0};
                if (!normalise3(d)) return clip.fail("ERROR: tessellateTetFace(): null unit vector");
                if (rayClearOfEnds(H, O, d)) return 1;
            }
        }
        return 0;
    }

    // Whether the line through O along d passes every end of the runs other than H at least
    // kProbeClearance away.
    bool rayClearOfEnds(const Run* H, const double O[2], const double d[3]) const {
        auto far = [&](const End* e) {
            // As d is a unit vector, this is the end's distance from the line. A ray close to a
            // joint could count two slices there or none, which would upset the parity of the
            // crossings.
            return std::fabs(d[0] * (e->v - O[1]) - (e->u - O[0]) * d[1]) >= kProbeClearance;
        };
        for (Run* r = first; r; r = r->next) {
            if (r == H) continue;
            for (Slice* x = r->head; x; x = x->next)
                if (!far(x->ends[0])) return false;
            if (!(r->flags & 2) && r->tail && !far(r->tail->ends[1])) return false;
        }
        return true;
    }

    // How many slices of the runs other than H the segment O-P crosses.
    int crossingsOf(const Run* H, const double O[2], const double P[2]) const {
        int crossings = 0;
        for (Run* r = first; r; r = r->next) {
            if (r == H) continue;
            for (Slice* x = r->head; x; x = x->next) {
                const double A[2] = {x->ends[0]->u, x->ends[0]->v};
                const double B[2] = {x->ends[1]->u, x->ends[1]->v};
                // Only contact value 2 counts as a crossing; other contacts do not change the
                // parity.
                if (segmentContact(O, P, A, B) == 2) ++crossings;
            }
        }
        return crossings;
    }

    // Closed run H as one loop, turned so that it bounds the inside: its turn at its leftmost
    // slice against the face's normal, and whether node 0 lies inside the loop (the crossings).
    int writeClosedRun(const Run* H, int crossings) {
        // At the loop's leftmost point the corner always bulges outwards, so the turn there is the
        // turn of the whole loop. At an inward corner the sign would be reversed.
        Slice* A = H->head;
        for (Slice* x = H->head; x; x = x->next)
            if (x->ends[0]->u < A->ends[0]->u) A = x;
        const Slice* before = A->prev ? A->prev : H->tail;
        double bg[3], qg[3], c[3];
        sub3(bg, before->ends[0]->pos, A->ends[0]->pos);
        sub3(qg, A->ends[1]->pos, A->ends[0]->pos);
        cross3(c, bg, qg);
        const double orient = dot3(c, F->plane.n);
        // Another closed run that encloses H is crossed an odd number of times, one that does not
        // an even number. The parity thus tells whether the area just outside H is inside the
        // surface. With node 0 outside and no crossings it is 0, so H encloses an inside area and
        // is written anticlockwise about the normal; a hole is written clockwise.
        const int parity = (crossings + (inside(0) ? 1 : 0)) % 2;
        const bool backward = orient > 0.0 ? parity == 0 : parity == 1;
        if (backward) {
            for (Slice* x = H->tail; x; x = x->prev)
                if (!w.append(x->ends[0]->pos)) return full();
        } else {
            for (Slice* x = H->head; x; x = x->next)
                if (!w.append(x->ends[0]->pos)) return full();
        }
        w.close();
        return 0;
    }

    // The untraced open run with an end on the lowest-numbered edge that has one, the end
    // nearest that edge's first node; j is set to the edge, nearIsHead to which end it is.
    Run* nearestOpenRun(int& j, bool& nearIsHead) const {
        Run* run = nullptr;
        // The loop steps j once more after a run has been found, and the decrement below takes
        // that back. When no edge has a run, j ends at 2 and the result is null.
        for (j = 0; j < 3 && !run; ++j) {
            double best = 0.0;
            for (Run* r = first; r; r = r->next) {
                if (r->flags & 3) continue;
                if (r->headEdge == j && (!run || r->headSqDist < best)) {
                    run = r;
                    nearIsHead = true;
                    best = r->headSqDist;
                }
                if (r->tailEdge == j && (!run || r->tailSqDist < best)) {
                    run = r;
                    nearIsHead = false;
                    best = r->tailSqDist;
                }
            }
        }
        --j;
        return run;
    }

    // The untraced open run with an end on edge m beyond h and short of curSqDist (squared
    // distances from the edge's first node), the farthest such end; atHead says which end.
    Run* nextRunAlong(int m, double h, double curSqDist, bool& atHead) const {
        Run* next = nullptr;
        double best = 0.0;
        for (Run* r = first; r; r = r->next) {
            if (r->flags & 3) continue;
            // The walk goes towards the edge's first node, so the farthest end still ahead is met
            // first. With ends at 0.04, 0.25 and 0.81 and curSqDist = 0.64, the one at 0.25 is
            // taken.
            if (r->headEdge == m && r->headSqDist > h && r->headSqDist < curSqDist && (!next || r->headSqDist > best)) {
                next = r;
                atHead = true;
                best = r->headSqDist;
            }
            if (r->tailEdge == m && r->tailSqDist > h && r->tailSqDist < curSqDist && (!next || r->tailSqDist > best)) {
                next = r;
                atHead = false;
                best = r->tailSqDist;
            }
        }
        return next;
    }

    // Writes the run from the end where the walk enters it; a run of two slices gives three
    // points. A false result may leave part of the run in the buffer, and the callers then give up
    // the face.
    bool appendRun(const Run* r, bool fromHead) {
        if (fromHead) {
            if (!w.append(r->head->ends[0]->pos)) return false;
            for (Slice* x = r->head; x; x = x->next)
                if (!w.append(x->ends[1]->pos)) return false;
        } else {
            if (!w.append(r->tail->ends[1]->pos)) return false;
            for (Slice* x = r->tail; x; x = x->prev)
                if (!w.append(x->ends[0]->pos)) return false;
        }
        return true;
    }

    // An outside node is reported but still added, so the loop stays complete. The mark keeps
    // traceOpenLoop() from starting another loop at this node.
    bool addNode(int j, int line) {
        if (!inside(j)) {
            clip.msg("INTERNAL ERROR: line %d: outside node being added", line);
            clip.msg("  (%.18g %.18g %.18g)", N[j]->pos[0], N[j]->pos[1], N[j]->pos[2]);
        }
        N[j]->inside[sn] |= 2;
        return w.append(N[j]->pos);
    }

    // One loop from open run `run`, whose near end lies on edge j: along the run, then along the
    // face's edges (backwards, through the nodes inside) from run to run until it is back on the
    // edge it started from.
    int traceOpenLoop(Run* run, int j, bool nearIsHead) {
        run->flags |= 1;
        int startEdge, m;
        double subSqDist, curSqDist;
        // The near end is the one closest to node j. If that node is inside, the loop runs from
        // the far end to the near end, on to the node, and then back along edge (j + 2) % 3, which
        // ends at node j. With only node 0 inside and a run between edges 0 and 2, the loop is far
        // end, near end, node 0.
        if (inside(j) && !(N[j]->inside[sn] & 2)) {
            if (!appendRun(run, !nearIsHead)) return full();
            startEdge = nearIsHead ? run->tailEdge : run->headEdge;
            subSqDist = nearIsHead ? run->tailSqDist : run->headSqDist;
            if (!addNode(j, 6515)) return full();
            m = (j + 2) % 3;
            curSqDist = F->legs[m].len2;
        } else {
            // Here the stretch between node j and the near end is not part of this loop, so the
            // run is entered at its near end, and the walk goes on from the far one until it is
            // back on edge j.
            if (!appendRun(run, nearIsHead)) return full();
            startEdge = j;
            subSqDist = nearIsHead ? run->headSqDist : run->tailSqDist;
            m = nearIsHead ? run->tailEdge : run->headEdge;
            curSqDist = nearIsHead ? run->tailSqDist : run->headSqDist;
        }
        for (;;) {
            bool atHead = false;
            // On the starting edge the walk may not pass the loop's first point, so subSqDist is
            // the lower limit there; on the other edges it is the first node.
            Run* next = nextRunAlong(m, m == startEdge ? subSqDist : 0.0, curSqDist, atHead);
            if (next) {
                next->flags |= 1;
                if (!appendRun(next, atHead)) return full();
                const int emergeEdge = atHead ? next->tailEdge : next->headEdge;
                const double emerge = atHead ? next->tailSqDist : next->headSqDist;
                // A run entered on the starting edge must come out on it too, and not beyond the
                // loop's first point, or the loop could no longer close there.
                if (m == startEdge) {
                    if (emergeEdge != m) return clip.fail("ERROR: emergeEdge = %d != %d = m", emergeEdge, m);
                    if (emerge < subSqDist)
                        return clip.fail("ERROR: curSqDist = %.18g < %.18g = subSqDist", emerge, subSqDist);
                }
                m = emergeEdge;
                curSqDist = emerge;
                continue;
            }
            if (m == startEdge) break;
            // No run is left on this edge, so its first node is the next point. The walk then
            // takes the previous edge from its far end: 2, 1, 0, 2 and so on.
            if (!addNode(m, 6641)) return full();
            m = (m + 2) % 3;
            curSqDist = F->legs[m].len2;
        }
        w.close();
        return 0;
    }
};

// The writer starts at the beginning of the loop buffer, so tracing a second surface overwrites
// the first one's loops. They have to be used before that.
int newTetClip::tessellateTetFace(TetFace* F, Surface* s) { return NewTetClipFaceTrace(*this, F, s).trace(); }

// The slices must be joined first, since the tracing reads the order, the shared ends and the
// closed mark. Faces with a nonzero flags value are not traced.
int newTetClip::joinAndTessellate(ClipTet* t) {
    if (joinSlices(t) != 0) return -1;
    for (int f = 0; f < 4; ++f)
        if (t->faces[f].flags == 0 && tessellateTetFace(&t->faces[f], curSurface_) != 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Tessellation records

VertexDataWrapper* newTetClip::getVertexDataWrapper(GluContour* contour) {
    VertexDataWrapper* w = newRecord<VertexDataWrapper>("getVertexDataWrapper");
    if (!w) return nullptr;
    if (getVuvVcolor(&w->corner) != 0) {
        clipFree(w);
        return nullptr;
    }
    // Corners of a contour keep the order in which they were added, which is the outline's order.
    // A null contour is for corners made by tessCombine(); they go on the loose list only so that
    // releaseGlu() finds them.
    if (contour) {
        appendToList(contour->head, contour->tail, w);
        ++contour->count;
    } else {
        w->next = looseHead_;
        if (looseHead_) looseHead_->prev = w;
        looseHead_ = w;
        ++numLoose_;
    }
    return w;
}

GluContour* newTetClip::getGluContour(GluPolygon* polygon) {
    GluContour* c = newRecord<GluContour>("getGluContour");
    if (!c) return nullptr;
    appendToList(polygon->head, polygon->tail, c);
    ++polygon->count;
    return c;
}

GluPolygon* newTetClip::getGluPolygon() {
    GluPolygon* p = newRecord<GluPolygon>("getGluPolygon");
    if (!p) return nullptr;
    appendToList(polyHead_, polyTail_, p);
    ++numPolygons_;
    return p;
}

// Frees the polygons, contours and corners together with the loose ones. Records are linked in as
// soon as they are made, so a half-built set can be released after a failure. The tessellator
// works on pointers to these corners, so call this only when it is done.
void newTetClip::releaseGlu() {
    auto freeWrappers = [](VertexDataWrapper* w) {
        while (w) {
            VertexDataWrapper* n = w->next;
            freeCornerArrays(&w->corner);
            clipFree(w);
            w = n;
        }
    };
    for (GluPolygon* p = polyHead_; p;) {
        GluPolygon* pn = p->next;
        for (GluContour* c = p->head; c;) {
            GluContour* cn = c->next;
            freeWrappers(c->head);
            clipFree(c);
            c = cn;
        }
        clipFree(p);
        p = pn;
    }
    polyHead_ = polyTail_ = nullptr;
    numPolygons_ = 0;
    freeWrappers(looseHead_);
    looseHead_ = nullptr;
    numLoose_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Tessellator callbacks

namespace {
newTetClip* self(void* data) { return static_cast<newTetClip*>(data); }
} // namespace

// The callbacks return nothing, so failures inside them are kept in tessErrorMark_, which
// tessellatePolygons() returns at the end.
struct NewTetClipTess {
    static void begin(int type, void* data) {
        self(data)->primMode_ = type;
        self(data)->primCount_ = 0;
    }
    static void vertex(void* vertexData, void* data) { self(data)->tessVertex(static_cast<OutputCorner*>(vertexData)); }
    static void combine(const double coords[3], void* const neighbours[4], const float weights[4], void** out,
                        void* data) {
        self(data)->tessCombine(coords, neighbours, weights, out);
    }
    static void error(int code, void* data) { self(data)->tessError(code); }
    static void end(void*) {}
};

// Copies the corner as a plain struct, so the list's entry and c then point to the same uv and
// colour arrays. The caller has to give c new ones, as tessTriangle() does.
int newTetClip::appendShared(CornerList& list, const OutputCorner* c) {
    if (list.count == list.capacity) {
        const int cap = list.capacity ? 2 * list.capacity : 64;
        const size_t bytes = sizeof(OutputCorner) * (size_t)cap;
        void* p = clipRealloc(list.data, bytes);
        if (!p) return fail("ERROR: emitCorner(): realloc(%p, %lu) failed", (void*)list.data, (unsigned long)bytes);
        list.data = static_cast<OutputCorner*>(p);
        list.capacity = cap;
    }
    list.data[list.count++] = *c;
    return 0;
}

void newTetClip::tessTriangle(OutputCorner* a, OutputCorner* b, OutputCorner* c) {
    const double* pa = a->loc->pos;
    const double* pb = b->loc->pos;
    const double* pc = c->loc->pos;
    auto same = [](const double* p, const double* q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; };
    if (same(pa, pb) || same(pb, pc) || same(pa, pc)) return;
    CornerList* list = tessList_;
    // For list C the corner's own normal decides which way the triangle faces; in the area
    // bookkeeping it is the plane of the surface face.
    const double* ref = c->normal;
    int mode = 0; // 0 as given, 1 located into A, 2 uncovered into B
    if (tessList_ != &lists_[2]) {
        const Face* f = excessFace_;
        ref = f->plane.n;
        const double centroid[3] = {(pa[0] + pb[0] + pc[0]) / 3, (pa[1] + pb[1] + pc[1]) / 3,
                                    (pa[2] + pb[2] + pc[2]) / 3};
        // The centroid stands for the whole triangle. A negative result, or one with bit 30 set,
        // does not count as located, and then the triangle goes to list B or is dropped, depending
        // on the options.
        const int at = (options_ & PM_OPT_CLASSIFY) ? locatePoint(centroid[0], centroid[1], centroid[2]) : -1;
        // A face lying wholly inside a classified tetrahedron runs along none of its faces and so
        // never gets kFaceCutByTetFace; its remainder still belongs to that tetrahedron.
        if (at >= 0 && !(at & (1 << 30)) && ((f->flags & kFaceCutByTetFace) || tets_[at].classified)) {
            list = &lists_[0];
            mode = 1;
        } else if (options_ & PM_OPT_QUIET_LOCATE) {
            list = &lists_[1];
            mode = 2;
        } else {
            return;
        }
    }
    double ab[3], ac[3], cr[3];
    sub3(ab, pb, pa);
    sub3(ac, pc, pa);
    cross3(cr, ab, ac);
    OutputCorner* order[3] = {a, b, c};
    // The tessellator's order may turn against the reference normal; swapping two corners turns
    // the triangle over.
    if (dot3(cr, ref) < 0.0) std::swap(order[0], order[1]);
    for (OutputCorner* oc : order) {
        if (appendShared(*list, oc) != 0) {
            tessErrorMark_ = 1;
            return;
        }
        // This reference is taken after the append, because growing the list can move its data.
        OutputCorner& out = list->data[list->count - 1];
        const double* p = oc->loc->pos;
        if (mode == 1) {
            out.pieceTet = out.vertexTet = locatePoint(p[0], p[1], p[2]) & ~(1 << 30);
        } else if (mode == 2) {
            out.pieceTet = 0x1fffffff;
            out.vertexTet = (options_ & PM_OPT_LOCATE_EXCESS) ? locatePoint(p[0], p[1], p[2]) & ~(1 << 30) : 0x1fffffff;
        }
    }
    // The list now owns the arrays the three corners pointed at: give them copies of their own.
    for (OutputCorner* oc : {c, a, b})
        if (reInstanceVuvVcolor(oc) != 0) {
            tessErrorMark_ = 1;
            return;
        }
}

// Rebuilds triangles from the tessellator's fans, strips and separate triangles. scratch_ keeps a
// fan's centre and the last two corners; primCount_ starts at 0 with each primitive.
void newTetClip::tessVertex(OutputCorner* c) {
    OutputCorner* centre = &scratch_[0];
    OutputCorner* prev = &scratch_[1];
    OutputCorner* before = &scratch_[2];
    switch (primMode_) {
    case glu::kTriangleFan:
        if (primCount_ == 0) {
            if (copyCorner(centre, c) != 0) {
                tessErrorMark_ = 1;
                return;
            }
        } else if (primCount_ >= 2) {
            tessTriangle(centre, prev, c);
        }
        break;
    case glu::kTriangles:
        if (primCount_ % 3 == 2) tessTriangle(before, prev, c);
        break;
    case glu::kTriangleStrip:
        if (primCount_ >= 2) {
            // In a strip each second triangle turns the other way. Corners 0, 1, 2, 3 give (0, 1,
            // 2) and then (2, 1, 3), so that both face the same side.
            if (primCount_ % 2 == 0)
                tessTriangle(before, prev, c);
            else
                tessTriangle(prev, before, c);
        }
        break;
    default:
        msg("ERROR: unrecognized mode (%lu) (vertexCount = %d)", (unsigned long)primMode_, primCount_);
        tessErrorMark_ = 1;
        return;
    }
    ++primCount_;
    // The older corner must be replaced first; the other way round, both would hold c.
    if (copyCorner(before, prev) != 0 || copyCorner(prev, c) != 0) tessErrorMark_ = 1;
}

// Makes the corner for a point the tessellator adds, such as the crossing of two edges. It stays
// on the loose list until releaseGlu(), since later vertex callbacks receive it.
void newTetClip::tessCombine(const double coords[3], void* const neighbours[4], const float weights[4], void** out) {
    VertexDataWrapper* w = getVertexDataWrapper(nullptr);
    if (!w) {
        tessErrorMark_ = 1;
        return;
    }
    OutputCorner* c = &w->corner;
    c->loc = findLoc(coords);
    if (!c->loc) {
        tessErrorMark_ = 1;
        return;
    }
    const OutputCorner* firstN = nullptr;
    for (int i = 0; i < 4; ++i) {
        const OutputCorner* nb = static_cast<const OutputCorner*>(neighbours[i]);
        if (!nb || weights[i] == 0.0f) continue;
        if (!firstN) firstN = nb;
        // The weighted values are added on, so the arrays of a new corner have to start at zero.
        // Weights of 0.25 and 0.75 on u = 0 and u = 1 give 0.75.
        for (int k = 0; k < 2 * numUVSets_; ++k) c->uvs[k] += weights[i] * nb->uvs[k];
        for (int k = 0; k < 4 * numColorSets_; ++k) c->colours[k] += weights[i] * nb->colours[k];
    }
    if (!firstN) firstN = static_cast<const OutputCorner*>(neighbours[0]);
    if (firstN) {
        // Normal, tangents and ids are copied rather than mixed, from the first neighbour with a
        // nonzero weight.
        std::memcpy(c->normal, firstN->normal, sizeof c->normal);
        std::memcpy(c->tangent1, firstN->tangent1, sizeof c->tangent1);
        std::memcpy(c->tangent2, firstN->tangent2, sizeof c->tangent2);
        c->pieceTet = firstN->pieceTet;
        c->vertexTet = firstN->vertexTet;
        c->faceId = firstN->faceId;
    }
    *out = c;
}

void newTetClip::tessError(int code) {
    const int gl = glu::lastGlError();
    msg("error() invoked with errNum = %lu", (unsigned long)code);
    msg("glGetError() returned %lu", (unsigned long)gl);
    msg("gluErrorString(%lu) = \"%s\"", (unsigned long)code, glu::errorString(code));
    msg("gluErrorString(%lu) = \"%s\"", (unsigned long)gl, glu::errorString(gl));
    tessErrorMark_ = 1;
}

int newTetClip::tessellatePolygons(CornerList* list) {
    glu::Tessellator* tess = glu::newTessellator();
    if (!tess) return fail("ERROR: gluNewTess() failed");
    // A point is filled when an odd number of loops surrounds it: 1 inside an outer loop, 2 in a
    // hole within it, 3 on an island in that hole.
    glu::setWindingRule(tess, glu::Winding::Odd);
    glu::setBeginCallback(tess, &NewTetClipTess::begin);
    glu::setVertexCallback(tess, &NewTetClipTess::vertex);
    glu::setCombineCallback(tess, &NewTetClipTess::combine);
    glu::setErrorCallback(tess, &NewTetClipTess::error);
    glu::setEndCallback(tess, &NewTetClipTess::end);
    // Both must be set before the first polygon, as the callbacks write to them. One error does
    // not stop the remaining polygons, but the result is then nonzero.
    tessList_ = list;
    tessErrorMark_ = 0;
    for (GluPolygon* p = polyHead_; p; p = p->next) {
        glu::beginPolygon(tess, this);
        for (GluContour* c = p->head; c; c = c->next) {
            glu::beginContour(tess);
            for (VertexDataWrapper* w = c->head; w; w = w->next) glu::addVertex(tess, w->coords, &w->corner);
            glu::endContour(tess);
        }
        glu::endPolygon(tess);
    }
    glu::deleteTessellator(tess);
    return tessErrorMark_;
}

// ---------------------------------------------------------------------------------------------
// Interior faces of one tetrahedron

int newTetClip::emitInteriorFaces(ClipTet* t) {
    const int ti = static_cast<int>(t - tets_);
    auto failed = [this]() {
        releaseGlu();
        return 1;
    };
    for (int i = 0; i < 4; ++i) {
        TetFace* F = &t->faces[i];
        LoopBuffer* lb = F->loopBuffer;
        // Each tetrahedron has four marks in a row. In a swapped one, faces 0 and 1 trade places:
        // face 0 of tetrahedron 5 is mark 4 * 5 + 1 = 21.
        const int mark = 4 * ti + (t->swapped && i < 2 ? 1 - i : i);
        const bool report = (options_ & PM_OPT_AREA_REPORT) && boundaryMarks_;
        if (!lb || lb->data[0] == 0.0) {
            if (report)
                for (Surface* s = surfHead_; s; s = s->next)
                    if ((F->nodes[0]->inside[s->number] & 1) && (F->nodes[1]->inside[s->number] & 1) &&
                        (F->nodes[2]->inside[s->number] & 1)) {
                        // The break keeps this to one addition, however many surfaces contain the
                        // three nodes.
                        boundaryMarks_[mark] += 4;
                        break;
                    }
            continue;
        }
        if (report) boundaryMarks_[mark] += 2;
        GluPolygon* poly = getGluPolygon();
        if (!poly) return failed();
        // One random angle per face turns the tangents and the texture coordinates together. The
        // generator's draws are used in order, so an added or removed draw changes the placement
        // on later faces.
        const double theta = shuffleRng1().next() * ShuffleRng::kToUnit * kTwoPi;
        const double c = std::cos(theta), s = std::sin(theta);
        double U[3], V[3], t1[3], t2[3];
        planeBasis(F->plane.n, U, V);
        for (int k = 0; k < 3; ++k) {
            t1[k] = c * V[k] - s * U[k];
            t2[k] = c * U[k] + s * V[k];
        }
        // The first point of the first loop is the origin for the whole face, so that the texture
        // runs on across its separate loops.
        const double* p0 = lb->data + 1;
        // Each step jumps from count word to count word. Two triangular loops have theirs at 0 and
        // 10, and the closing zero is at 20.
        for (int at = 0; lb->data[at] != 0.0;) {
            const int count = static_cast<int>(lb->data[at]);
            if (count % 3 != 0) {
                fail("ERROR: loop coordinate count (%d) is not a multiple of 3", count);
                return failed();
            }
            GluContour* contour = getGluContour(poly);
            if (!contour) return failed();
            for (int q = 0; q < count; q += 3) {
                const double* p = lb->data + at + 1 + q;
                VertexDataWrapper* w = getVertexDataWrapper(contour);
                if (!w) return failed();
                OutputCorner* oc = &w->corner;
                oc->loc = findLoc(p);
                if (!oc->loc) return failed();
                // This points into the loop buffer itself, which must stay unchanged until
                // tessellatePolygons() has run.
                w->coords = p;
                double d[3];
                sub3(d, p, p0);
                w->u = dot3(U, d);
                w->v = dot3(V, d);
                for (int k = 0; k < 3; ++k) {
                    // tessTriangle() turns the triangles to match this normal, so they face
                    // against the normal of the face's plane.
                    oc->normal[k] = -F->plane.n[k];
                    oc->tangent1[k] = t1[k];
                    oc->tangent2[k] = t2[k];
                }
                // Bit 31 is set, bits 29 and 30 hold the face number and the rest the tetrahedron,
                // whose index must stay below 2^29. Face 2 of tetrahedron 5 gives 0xC0000005.
                oc->pieceTet = static_cast<int>((unsigned(i) << 29) | 0x80000000u | unsigned(ti));
                oc->vertexTet = ti;
                oc->faceId = -1;
            }
            at += 1 + count;
        }
        for (int k = 0; k < numUVSets_; ++k) {
            const double a = shuffleRng1().next() * ShuffleRng::kToUnit;
            const double b = shuffleRng1().next() * ShuffleRng::kToUnit;
            const double scale = uvSets_[k].uvScale;
            for (GluContour* ct = poly->head; ct; ct = ct->next)
                for (VertexDataWrapper* w = ct->head; w; w = w->next) {
                    // The first coordinate grows along tangent2 and the second along tangent1, the
                    // same rotation by theta as above; a and b shift the pattern at random for
                    // each set.
                    w->corner.uvs[2 * k] = a + scale * (c * w->u + s * w->v);
                    w->corner.uvs[2 * k + 1] = b + scale * (c * w->v - s * w->u);
                }
        }
        for (int k = 0; k < numColorSets_; ++k)
            for (GluContour* ct = poly->head; ct; ct = ct->next)
                for (VertexDataWrapper* w = ct->head; w; w = w->next)
                    std::memcpy(w->corner.colours + 4 * k, colorSets_[k].newFaceColor, sizeof(double) * 4);
    }
    if (!polyHead_) return 0;
    // The faces' polygons are tessellated together in one go, and the records are released whether
    // or not that worked.
    const int r = tessellatePolygons(&lists_[2]);
    releaseGlu();
    return r;
}
