// newTetClip: area bookkeeping of cut faces. The pieces cut out of a face (stored reversed as
// Loops on the face) are subtracted from the face polygon as planar loops: junctions are made
// where a piece corner lies on a loop edge or a loop corner on a piece edge, opposite edges
// cancel, the rest is traced into the uncovered remainder, cleaned of slivers and tessellated
// into list B (or A on the classification path).
#include "newTetClip.h"

#include "clipGeometry.h"

#include <cstring>
#include <vector>

using namespace ntc;

namespace {

// Bound on cross product over dot product, in effect the tangent of the angle between two
// directions, so the collinearity tests do not depend on edge length.
constexpr double kAngleTol = 0x1p-32;

// Positive when b points to the left of a.
double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Next reference around a loop, cyclically.
PointRef* nextRef(const Loop* l, PointRef* r) { return r->next ? r->next : l->points; }

} // namespace

void newTetClip::releaseJunctions() {
    junctions_.release();
    junctionRefs_.release();
}

// Rebuilds S from its directed edges: one reference per edge, opposite pairs removed, the rest
// walked into new loops. Returns 0 on success, 1 when storage runs out and 2 on an inconsistency.
int newTetClip::traceJunctions(Loop*& S) {
    // 4. mark and link reset, counts
    int refs = 0, distinct = 0;
    for (Loop* l = S; l; l = l->next)
        for (PointRef* r = l->points; r; r = r->next) {
            // A point may be shared by several loops. The mark lets it count once, and the link
            // has to be null because junctionOf stores an address in it.
            r->point->mark = 0;
            r->point->link = nullptr;
        }
    for (Loop* l = S; l; l = l->next)
        for (PointRef* r = l->points; r; r = r->next) {
            ++refs;
            if (!r->point->mark) {
                r->point->mark = 1;
                ++distinct;
            }
        }
    if (distinct == 0) return 0;
    // 5. junctions and their references
    if (!junctions_.reserve(size_t(distinct), "reportExcess", message_)) return 1;
    // Both arrays get their full size up front, because links and list heads hold addresses inside
    // them and a later growth would break those.
    if (!junctionRefs_.reserve(size_t(refs), "reportExcess", message_)) return 1;
    std::memset(static_cast<void*>(junctions_.data()), 0, sizeof(Junction) * (size_t)distinct);
    std::memset(static_cast<void*>(junctionRefs_.data()), 0, sizeof(JunctionRef) * (size_t)refs);
    int nj = 0, nr = 0;
    auto junctionOf = [&](Point* p) {
        if (!p->link) {
            junctions_[nj].point = p;
            // The link field serves as storage for the junction's address during this call, so
            // every occurrence of a shared point leads to the same junction.
            p->link = reinterpret_cast<Point*>(&junctions_[nj]);
            ++nj;
        }
        return static_cast<int>(reinterpret_cast<Junction*>(p->link) - junctions_.data());
    };
    for (Loop* l = S; l; l = l->next) {
        if (!l->points) continue;
        const int firstJ = junctionOf(l->points->point);
        int prevJ = firstJ;
        for (PointRef* r = l->points->next; r; r = r->next) {
            const int j = junctionOf(r->point);
            JunctionRef* jr = &junctionRefs_[nr++];
            jr->target = j;
            jr->next = junctions_[prevJ].refs;
            junctions_[prevJ].refs = jr;
            prevJ = j;
        }
        // The closing edge, from the last point back to the first. With it a loop of n points
        // yields n references, as the check below expects.
        JunctionRef* jr = &junctionRefs_[nr++];
        jr->target = firstJ;
        jr->next = junctions_[prevJ].refs;
        junctions_[prevJ].refs = jr;
    }
    if (nj != distinct) return msg("INTERNAL ERROR: jn1 - junctions = %ld != %d", (long)nj, distinct), 2;
    if (nr != refs) return msg("INTERNAL ERROR: jr1 - junctionRefs = %ld != %d", (long)nr, refs), 2;
    // Unlinks by address and not by target, so a second reference to the same junction stays in
    // place.
    auto removeRef = [&](int from, JunctionRef* target) {
        for (JunctionRef** p = &junctions_[from].refs; *p; p = &(*p)->next)
            if (*p == target) {
                *p = target->next;
                return;
            }
    };
    // 6. opposite references cancel
    for (int v = 0; v < nj; ++v)
        for (JunctionRef* r = junctions_[v].refs; r;) {
            JunctionRef* next = r->next;
            const int w = r->target;
            JunctionRef* back = nullptr;
            for (JunctionRef* q = junctions_[w].refs; q; q = q->next)
                if (q->target == v) {
                    back = q;
                    break;
                }
            // An edge used in both directions is a border between the face and a piece, or between
            // two pieces, and not an outline of the remainder.
            if (back) {
                removeRef(v, r);
                removeRef(w, back);
                next = junctions_[v].refs; // the list changed: look again from its head
            }
            r = next;
        }
    // 7. trace the remaining references, turning as far left as possible at every junction
    Loop* traced = nullptr;
    for (int t = 0; t < nj; ++t) {
        if (!junctions_[t].refs) continue;
        Loop* loop = getLoop(0);
        if (!loop) return 1;
        loop->next = traced;
        traced = loop;
        PointRef** tail = &loop->points;
        // The walk starts as if it had just arrived over the edge t to k. That edge stays in the
        // list and is used up last, which is how the end of the loop is recognised.
        const int k = junctions_[t].refs->target;
        int l = t, v = k;
        for (int guard = 0; guard <= refs; ++guard) {
            const Point* pv = junctions_[v].point;
            const Point* pl = junctions_[l].point;
            const double ex = pv->u - pl->u, ey = pv->v - pl->v;
            JunctionRef* best = nullptr;
            double bestAngle = 0.0;
            for (JunctionRef* r = junctions_[v].refs; r; r = r->next) {
                const Point* px = junctions_[r->target].point;
                const double dx = px->u - pv->u, dy = px->v - pv->v;
                // Signed turn from the incoming direction. Arriving along (1, 0), a way out along
                // (0, 1) scores +pi/2 and one along (0, -1) scores -pi/2, so the first is taken.
                // This keeps outlines that touch at a junction apart.
                const double angle = std::atan2(cross2(ex, ey, dx, dy), ex * dx + ey * dy);
                if (!best || angle > bestAngle) {
                    best = r;
                    bestAngle = angle;
                }
            }
            if (!best) return msg("INTERNAL ERROR: max not changed"), 2;
            const int x = best->target;
            PointRef* pr = getPointRef();
            if (!pr) return 1;
            pr->point = junctions_[x].point;
            // The new loop has to hold its count before the old loops are released, or the shared
            // points would go back to the pool while in use.
            ++pr->point->refCount;
            *tail = pr;
            tail = &pr->next;
            ++loop->numPoints;
            removeRef(v, best);
            if (v == t && x == k) break;
            l = v;
            v = x;
        }
    }
    releaseLoops(S);
    S = traced;
    return 0;
}

// Subtracts the pieces one at a time. If a square from (0, 0) to (2, 2) has its left half as a
// piece, (1, 0) and (1, 2) are inserted into the square's edges, the three sides on the left
// cancel, and the right half remains. Returns the same codes as traceJunctions.
int newTetClip::excessPieces(Face* F, Loop*& S) {
    const double d = excessTol_;
    // Returns 1 or 2 if t is within tolerance of s or w, 3 if it lies between them and 0
    // otherwise.
    auto onSegment = [d](const Point* t, const Point* s, const Point* w) {
        const double tsx = t->u - s->u, tsy = t->v - s->v;
        const double wtx = w->u - t->u, wty = w->v - t->v;
        const double wsx = w->u - s->u, wsy = w->v - s->v;
        if (std::hypot(tsx, tsy) < d) return 1;
        if (std::hypot(wtx, wty) < d) return 2;
        // The dot products must be positive for this to hold, which confines t to the inside. On
        // the segment from 0 to 4, a point at 5 gives (4 - 5) * 4 = -4 and fails.
        if (std::fabs(cross2(tsx, tsy, wsx, wsy)) < kAngleTol * (tsx * wsx + tsy * wsy) &&
            std::fabs(cross2(wtx, wty, wsx, wsy)) < kAngleTol * (wtx * wsx + wty * wsy))
            return 3;
        return 0;
    };
    // Splits the edge behind a reference by sharing an existing point, which is why the reference
    // count goes up.
    auto insertAfter = [this](Loop* l, PointRef* after, Point* p) {
        PointRef* r = getPointRef();
        if (!r) return false;
        r->point = p;
        ++p->refCount;
        r->next = after->next;
        after->next = r;
        ++l->numPoints;
        return true;
    };
    while (F->loops) {
        Loop* P = F->loops;
        F->loops = P->next;
        P->next = nullptr;
        // From here a mark means that the point's relation to this piece is settled.
        for (Loop* l = S; l; l = l->next)
            for (PointRef* r = l->points; r; r = r->next) r->point->mark = 0;
        // Piece corners on the loops of S.
        for (PointRef* tr = P->points; tr; tr = tr->next) {
            for (Loop* l = S; l; l = l->next) {
                if (!l->points) continue;
                PointRef* sr = l->points;
                for (int e = 0; e < l->numPoints; ++e, sr = nextRef(l, sr)) {
                    PointRef* wr = nextRef(l, sr);
                    Point* t = tr->point;
                    // Already the same point, as after an earlier piece was merged.
                    if (t == sr->point || t == wr->point) {
                        t->mark = 1;
                        break;
                    }
                    const int m = onSegment(t, sr->point, wr->point);
                    if (m == 3) {
                        if (!insertAfter(l, sr, t)) return 1;
                        t->mark = 1;
                        break;
                    }
                    // Near-coincident corners are replaced by the loop's own point. Cancelling
                    // works on point identity, so two points a rounding error apart would leave
                    // both edges standing.
                    if (m == 1 || m == 2) {
                        Point* q = m == 1 ? sr->point : wr->point;
                        if (--t->refCount <= 0) pointPool_.put(t);
                        tr->point = q;
                        ++q->refCount;
                        q->mark = 1;
                        break;
                    }
                }
            }
        }
        // Loop corners on the piece's edges.
        for (Loop* l = S; l; l = l->next)
            for (PointRef* ur = l->points; ur; ur = ur->next) {
                Point* u = ur->point;
                // Points shared with the piece were settled in the pass above.
                if (u->mark) continue;
                PointRef* br = P->points;
                for (int e = 0; e < P->numPoints && br; ++e, br = nextRef(P, br)) {
                    PointRef* cr = nextRef(P, br);
                    // A shared point would have been marked, so meeting one here means the first
                    // pass went wrong.
                    if (u == br->point || u == cr->point) return msg("INTERNAL ERROR: pt1 = pt3 or pt2"), 2;
                    const int m = onSegment(u, br->point, cr->point);
                    if (m == 3) {
                        if (!insertAfter(P, br, u)) return 1;
                        break;
                    }
                    if (m == 1 || m == 2) return msg("INTERNAL ERROR: pt1 touches pc with m = %d", m), 2;
                }
                // Another loop may hold the same point, which must not be inserted into the piece
                // twice.
                u->mark = 1;
            }
        // P joins S after its first loop.
        if (S) {
            P->next = S->next;
            S->next = P;
        } else {
            S = P;
        }
        const int r = traceJunctions(S);
        if (r != 0) return r;
        // Everything cancelled, so the face is fully covered.
        if (!S) break;
    }
    return 0;
}

// Builds the face polygon in plane coordinates, subtracts the pieces, removes slivers and
// tessellates the rest. A face left without a remainder adds nothing and returns 0; result 1
// stands for failed storage and 2 for an inconsistency.
int newTetClip::reportExcess(Surface*, Face* F) {
    const int n = F->numFVs;
    Loop* L = getLoop(n);
    if (!L) return 1;
    Loop* S = L;
    // Captures S by reference, so it releases whatever loops S names at that moment, including
    // those that replaced the original polygon.
    auto finish = [&](int result) {
        releaseLoops(S);
        return result;
    };
    // Without pieces nothing can have been subtracted. A covered face whose loops recordPiece
    // dropped would also fail this test, so it must not be passed in.
    if (!F->loops && F->excessArea != F->area) {
        msg("INTERNAL ERROR: excessArea = %.18g != %.18g = area", F->excessArea, F->area);
        return finish(2);
    }
    excessTol_ = F->tol;
    excessCollinear_ = 4096.0 * F->tol;
    double U[3], V[3];
    planeBasis(F->plane.n, U, V);
    // Measuring from a corner of the face keeps the planar coordinates small even when the face is
    // far from the origin.
    const double* o = F->fvs[0].vertex->pos;
    auto planar = [&](Point* p) {
        double q[3];
        sub3(q, p->pos, o);
        p->u = dot3(U, q);
        p->v = dot3(V, q);
    };
    {
        int i = 0;
        for (PointRef* r = L->points; r; r = r->next, ++i) {
            const FaceVertex& fv = F->fvs[i];
            Point* p = r->point;
            std::memcpy(p->pos, fv.vertex->pos, sizeof p->pos);
            std::memcpy(p->normal, fv.normal, sizeof p->normal);
            std::memcpy(p->tangent1, fv.tangent1, sizeof p->tangent1);
            std::memcpy(p->tangent2, fv.tangent2, sizeof p->tangent2);
            std::memcpy(p->attr, fv.attr, sizeof p->attr);
            planar(p);
        }
    }
    if (F->loops) {
        // recordPiece left coordinates with one axis dropped. They must be in the same basis as
        // the polygon before the two can be compared.
        for (Loop* l = F->loops; l; l = l->next)
            for (PointRef* r = l->points; r; r = r->next) planar(r->point);
        const int r = excessPieces(F, S);
        if (r != 0) return finish(r);
    }
    // Clean-up of slivers and near-duplicate corners.
    const double D = excessCollinear_;
    // v is the corner under test, u and w its neighbours. It goes if two of the three nearly
    // coincide or if they are collinear. For u = 0, v = 1, w = 3 on a line, the sides are -1, 3
    // and -2: two pairs run opposite ways, so v is dropped.
    auto degenerate = [D](const Point* v, const Point* u, const Point* w) {
        if (std::hypot(u->u - v->u, u->v - v->v) < D || std::hypot(w->u - u->u, w->v - u->v) < D ||
            std::hypot(v->u - w->u, v->v - w->v) < D)
            return true;
        const double A[2] = {u->u - v->u, u->v - v->v};
        const double B[2] = {w->u - u->u, w->v - u->v};
        const double C[2] = {v->u - w->u, v->v - w->v};
        auto opposite = [](const double* X, const double* Y) {
            return std::fabs(cross2(X[0], X[1], Y[0], Y[1])) < kAngleTol * (-(X[0] * Y[0] + X[1] * Y[1]));
        };
        return opposite(A, B) + opposite(B, C) + opposite(A, C) >= 2;
    };
    for (Loop** lp = &S; *lp;) {
        Loop* l = *lp;
        bool removed = true;
        // Each removal gives the neighbours a new angle, so the scan starts over until a full pass
        // removes nothing. At two points the loop has no area left and is dropped below.
        while (removed && l->numPoints > 2) {
            removed = false;
            PointRef* prev = nullptr;
            for (PointRef* r = l->points; r; prev = r, r = r->next) {
                PointRef* before = prev;
                // The list is linked one way, so the predecessor of the first corner is found by
                // walking to the end.
                if (!before) {
                    before = l->points;
                    while (before->next) before = before->next;
                }
                PointRef* after = nextRef(l, r);
                if (!degenerate(r->point, before->point, after->point)) continue;
                if (prev)
                    prev->next = r->next;
                else
                    l->points = r->next;
                if (--r->point->refCount <= 0) pointPool_.put(r->point);
                pointRefPool_.put(r);
                --l->numPoints;
                removed = true;
                break;
            }
        }
        if (l->numPoints <= 2) {
            *lp = l->next;
            // releaseLoops takes a whole chain; without cutting the link the loops behind this one
            // would be released too.
            l->next = nullptr;
            releaseLoops(l);
            continue;
        }
        lp = &l->next;
    }
    if (!S) return 0;
    double sum = 0.0;
    for (Loop* l = S; l; l = l->next) {
        PointRef* a = l->points;
        for (int k = 0; k < l->numPoints; ++k) {
            PointRef* b = nextRef(l, a);
            PointRef* c = nextRef(l, b);
            // The sum runs over all loops together, so that holes, which turn the other way, count
            // negative.
            sum += b->point->u * (c->point->v - a->point->v);
            a = b;
        }
    }
    // Written as a negation so that a NaN is rejected as well.
    if (!(sum > 0.0)) {
        msg("INTERNAL ERROR: loop aggregate area = %.18g", sum / 2);
        return finish(2);
    }
    GluPolygon* poly = getGluPolygon();
    if (!poly) return finish(1);
    for (Loop* l = S; l; l = l->next) {
        GluContour* contour = getGluContour(poly);
        if (!contour) {
            releaseGlu();
            return finish(1);
        }
        for (PointRef* r = l->points; r; r = r->next) {
            const Point* p = r->point;
            VertexDataWrapper* w = getVertexDataWrapper(contour);
            OutputCorner* oc = w ? &w->corner : nullptr;
            if (!oc || !(oc->loc = findLoc(p->pos))) {
                releaseGlu();
                return finish(1);
            }
            // Only the address is kept, so the points in S have to outlive the tessellation.
            w->coords = p->pos;
            std::memcpy(oc->normal, p->normal, sizeof oc->normal);
            std::memcpy(oc->tangent1, p->tangent1, sizeof oc->tangent1);
            std::memcpy(oc->tangent2, p->tangent2, sizeof oc->tangent2);
            for (int k = 0; k < numUVSets_; ++k) {
                oc->uvs[2 * k] = p->attr[kU + k];
                oc->uvs[2 * k + 1] = p->attr[kV + k];
            }
            for (int k = 0; k < numColorSets_; ++k) {
                oc->colours[4 * k] = p->attr[kRed + k];
                oc->colours[4 * k + 1] = p->attr[kGreen + k];
                oc->colours[4 * k + 2] = p->attr[kBlue + k];
                oc->colours[4 * k + 3] = p->attr[kAlpha + k];
            }
            oc->faceId = F->faceId;
        }
    }
    // Set for the duration of the tessellation only, and cleared again before the result is
    // returned.
    excessFace_ = F;
    const int result = tessellatePolygons(&lists_[1]);
    releaseGlu();
    excessFace_ = nullptr;
    // The points are consumed only now: the tessellator read their coordinates in place.
    return finish(result);
}
